/*
 * Turns the JSON arguments of a command into typed values. A required value goes through member,
 * which finds the key, then through a reader function that converts it, and refuse words the
 * error. Failures are returned as values in ArgResult, so callers must test the result before
 * using it.
 */
#include "commands/command_args.hpp"

namespace orvex::commands {

using model::Json;

// For key `path` and a command_ of get_swf_info, a missing key reads: invalid argument `path` of
// command `get_swf_info`: missing required key.
std::string CommandArgs::refuse(std::string_view key, std::string_view reason) const {
    return "invalid argument `" + std::string(key) + "` of command `" + command_ + "`: " + std::string(reason);
}

// The pointer on success is never null and points into args_, so it must not outlive those
// arguments. JSON null is refused here, which means the readers are not handed one.
ArgResult<const Json*> CommandArgs::member(std::string_view key) const {
    if (!args_.is_object()) return std::unexpected(refuse(key, "the arguments are not an object"));
    auto it = args_.find(key);
    if (it == args_.end()) return std::unexpected(refuse(key, "missing required key"));
    if (it->is_null()) return std::unexpected(refuse(key, "null where a value is required"));
    return &*it;
}

// True in exactly the cases where member would succeed, so it can guard a read of an optional key.
bool CommandArgs::has(std::string_view key) const {
    if (!args_.is_object()) return false;
    auto it = args_.find(key);
    return it != args_.end() && !it->is_null();
}

template <class T>
ArgResult<T> CommandArgs::read(std::string_view key, std::expected<T, std::string> (*reader)(const Json&)) const {
    auto v = member(key);
    // An error from member already names the key and command, so it is passed on as it is; only
    // the reader's bare reason is wrapped below.
    if (!v) return std::unexpected(v.error());
    auto r = reader(**v);
    if (!r) return std::unexpected(refuse(key, r.error()));
    return r;
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const { return read(key, &model::jread::text); }

ArgResult<std::filesystem::path> CommandArgs::path(std::string_view key) const {
    return read(key, &model::jread::path);
}

ArgResult<std::vector<std::filesystem::path>> CommandArgs::path_list(std::string_view key) const {
    return read(key, &model::jread::path_list);
}

ArgResult<std::uint32_t> CommandArgs::u32(std::string_view key) const { return read(key, &model::jread::u32); }

// An absent or null key means false, but a present value must satisfy the boolean reader.
// Arguments that are not an object skip this shortcut and are refused through read.
ArgResult<bool> CommandArgs::optional_flag(std::string_view key) const {
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) return false;
    }
    return read(key, &model::jread::boolean);
}

ArgResult<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
    return list_of(key, &model::jread::text);
}

ArgResult<std::vector<std::uint8_t>> CommandArgs::bytes(std::string_view key) const {
    return list_of(key, &model::jread::u8);
}

template <class T>
ArgResult<std::vector<T>> CommandArgs::list_of(std::string_view key,
                                               std::expected<T, std::string> (*reader)(const Json&)) const {
    auto v = member(key);
    if (!v) return std::unexpected(v.error());
    const Json& arr = **v;
    if (!arr.is_array()) {
        return std::unexpected(refuse(key, "invalid type: " + model::jread::describe(arr) + ", expected a sequence"));
    }
    std::vector<T> out;
    out.reserve(arr.size());
    // The first bad item refuses the whole list: if the third of five fails, the two already
    // converted are dropped. An empty array gives an empty vector, not an error.
    for (const Json& item : arr) {
        auto x = reader(item);
        if (!x) return std::unexpected(refuse(key, x.error()));
        out.push_back(std::move(*x));
    }
    return out;
}

// Goes through read, so missing or null settings are refused and not replaced by defaults.
ArgResult<model::ConvertSettings> CommandArgs::convert_settings(std::string_view key) const {
    return read(key, &model::convert_settings_from_json);
}

ArgResult<model::AppSettings> CommandArgs::app_settings(std::string_view key) const {
    return read(key, &model::app_settings_from_json);
}

}  // namespace orvex::commands
