#pragma once
// JSON forms of the program's records: ordered objects, strict readers that name the first
// missing or ill-typed field, and writers that answer every path by one rule (path_text).
#include "model/json_fwd.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::model {

using JsonResult = std::expected<Json, std::string>;


// Parses text; `allow_duplicate_keys` false refuses an object that names a key twice.
// Leading / trailing blanks are allowed, a byte-order mark or any other trailing text is not.
JsonResult parse_json(std::string_view text, bool allow_duplicate_keys = true);

// An f32 written as the shortest decimal that reads back as the same f32.
Json json_f32(float value);
// A path as its JSON text (platform::path_text: invalid UTF-8 runs become U+FFFD), the same
// in every reply, the job list and the settings file.
Json json_path(const std::filesystem::path& path);
template <class T>
Json json_opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Value readers: the wording follows the form "invalid type: <found>, expected <what>".
namespace jread {
std::string describe(const Json& v);
std::expected<std::uint8_t, std::string> u8(const Json& v);
std::expected<std::uint32_t, std::string> u32(const Json& v);
std::expected<std::uint64_t, std::string> u64(const Json& v);
std::expected<float, std::string> f32(const Json& v);
std::expected<double, std::string> f64(const Json& v);
std::expected<bool, std::string> boolean(const Json& v);
std::expected<std::string, std::string> text(const Json& v);
std::expected<std::filesystem::path, std::string> path(const Json& v);
std::expected<std::vector<std::filesystem::path>, std::string> path_list(const Json& v);
// One of `names`, matched exactly; the index of the match.
std::expected<std::size_t, std::string> name_of(const Json& v, std::span<const std::string_view> names);
}  // namespace jread

// A field's refusal: "name: message", or "name.inner: message" when the message is already
// a nested record's field refusal, so every refusal says which field it is about.
std::string field_error(std::string_view name, const std::string& message);

// Reads a JSON object into a record field by field: members in document order, unknown
// members skipped, then the first missing required field (in field order) named.
template <class Rec>
class RecordReader {
public:
    enum class Missing { Required, Optional };
    using ReadFn = std::function<std::expected<void, std::string>(const Json&, Rec&)>;
    struct Field {
        std::string_view name;
        Missing missing;
        ReadFn read;
    };

    explicit RecordReader(std::vector<Field> fields) : fields_(std::move(fields)) {}

    std::expected<Rec, std::string> read(const Json& v, Rec rec) const {
        if (!v.is_object()) return std::unexpected("invalid type: " + jread::describe(v) + ", expected a map");
        std::vector<bool> seen(fields_.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (fields_[i].name != it.key()) continue;
                seen[i] = true;
                if (auto r = fields_[i].read(it.value(), rec); !r) {
                    return std::unexpected(field_error(fields_[i].name, r.error()));
                }
                break;
            }
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!seen[i] && fields_[i].missing == Missing::Required) {
                return std::unexpected("missing field `" + std::string(fields_[i].name) + "`");
            }
        }
        return rec;
    }

private:
    std::vector<Field> fields_;
};

// Field helpers: read a member into `Rec::*member`, optionally (null -> unset).
template <class Rec, class T, class Fn>
typename RecordReader<Rec>::ReadFn into(T Rec::*member, Fn reader) {
    return [member, reader](const Json& v, Rec& r) -> std::expected<void, std::string> {
        auto x = reader(v);
        if (!x) return std::unexpected(x.error());
        r.*member = std::move(*x);
        return {};
    };
}

template <class Rec, class T, class Fn>
typename RecordReader<Rec>::ReadFn into_opt(std::optional<T> Rec::*member, Fn reader) {
    return [member, reader](const Json& v, Rec& r) -> std::expected<void, std::string> {
        if (v.is_null()) {
            r.*member = std::nullopt;
            return {};
        }
        auto x = reader(v);
        if (!x) return std::unexpected(x.error());
        r.*member = std::move(*x);
        return {};
    };
}

}  // namespace orvex::model
