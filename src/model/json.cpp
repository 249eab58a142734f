/*
 * Converts between JSON text and Json values, and reads single values into typed C++ results.
 * Parse failures come back as texts that give line and column where these can be found. The jread
 * readers know only the value, so their texts name no field; field_error puts the name in front,
 * once for each level of nesting, which builds a dotted path.
 */
#include "model/json.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace orvex::model {

// Indented output uses two spaces per level; -1 puts everything on one line.
std::expected<std::string, std::string> dump_json(const Json& value, bool indented) {
    try {
        // Texts are UTF-8 by the time they reach a record (paths through path_text); should
        // one still hold an invalid byte, it is replaced rather than losing the whole answer.
        return value.dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

namespace {
// Thrown from the parser callback to stop at the first repeated key. It is not derived from the
// library's exceptions, so parse_json catches it separately and still has the key.
struct DuplicateKey {
    std::string key;
};

// An exception's text without its tag ("[json.exception.parse_error.101] ").
std::string untagged(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

// Finds where and why a text fails to parse: a second pass that only follows the syntax,
// run once the parser has refused the text. Number overflow (1e400) is reported here with
// its place as well, which the parser's own exception does not carry.
struct FaultLocator : nlohmann::json_sax<Json> {
    std::size_t position = 0;
    std::string reason;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the pass at the first fault, so position and reason belong together.
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
        position = pos;
        reason = untagged(ex);
        return false;
    }
};

// "malformed JSON at line L, column C: <reason>". The parser's own errors carry their place;
// number overflow (1e400) does not, so a second pass that only follows the syntax finds it.
std::string malformed(std::string_view text, const nlohmann::json::exception& e) {
    const std::string reason = untagged(e);
    if (reason.starts_with("parse error at line ")) return "malformed JSON" + platform::utf8_lossy(reason.substr(11));
    FaultLocator locator;
    // When the second pass accepts the text or gives no reason, the first error is reported
    // without a place.
    if (Json::sax_parse(text.begin(), text.end(), &locator) || locator.reason.empty()) {
        return "malformed JSON: " + platform::utf8_lossy(reason);
    }
    const std::size_t end = std::min(locator.position, text.size());
    const std::size_t line_start = end == 0 ? 0 : text.rfind('\n', end - 1) + 1;  // npos + 1 == 0
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    return "malformed JSON at line " + std::to_string(line) + ", column " + std::to_string(end - line_start) + ": " +
           platform::utf8_lossy(locator.reason);
}
}  // namespace

// Repeated keys within one object are an error unless the caller allows them; then the library
// keeps the last value.
JsonResult parse_json(std::string_view text, bool allow_duplicate_keys) {
    // The library's parser would skip a byte-order mark silently, so it has to be refused before
    // parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return std::unexpected("malformed JSON at line 1, column 1: a byte-order mark is not allowed");
    }
    try {
        if (allow_duplicate_keys) return Json::parse(text.begin(), text.end());
        // One set per open object, innermost last. The same name may therefore recur at another
        // level: {"a":{"a":1}} passes, {"a":1,"a":2} is refused.
        std::vector<std::set<std::string>> keys;
        Json::parser_callback_t cb = [&keys](int, Json::parse_event_t event, Json& parsed) {
            switch (event) {
                case Json::parse_event_t::object_start: keys.emplace_back(); break;
                case Json::parse_event_t::object_end: keys.pop_back(); break;
                case Json::parse_event_t::key: {
                    const auto& k = parsed.get_ref<const std::string&>();
                    if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateKey{k};
                    break;
                }
                default: break;
            }
            // False would make the parser discard the value.
            return true;
        };
        return Json::parse(text.begin(), text.end(), cb);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate field `" + platform::utf8_lossy(d.key) + "`");
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(malformed(text, e));
    }
}

Json json_f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    std::from_chars(buf, end, d);
    return d;
}

Json json_path(const std::filesystem::path& path) { return platform::path_text(path); }

// Joins a field name to a reader's message. For the name "video", "fps: invalid type: ..." becomes
// "video.fps: invalid type: ...", while "invalid type: null, expected u8" becomes "video: invalid
// type: null, expected u8", because the space before its first colon rules out a path. A new
// message that starts with a single lower-case word and ": " would be mistaken for a path.
std::string field_error(std::string_view name, const std::string& message) {
    // A nested refusal starts with a field path (letters, digits, '_' and '.') and ": ".
    const auto colon = message.find(": ");
    const bool nested = colon != std::string::npos && colon > 0 &&
                        message.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.") == colon;
    return std::string(name) + (nested ? "." : ": ") + message;
}

namespace jread {

// Strings go through dump() and so appear quoted and escaped; arrays and objects are named by kind
// only, without their contents.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {
// The cast is not checked again, so max must fit T. For u8, 256 and -1 are invalid values, while
// 1.0 is an invalid type: a float is refused even when it is whole.
template <class T>
std::expected<T, std::string> unsigned_int(const Json& v, const char* what, std::uint64_t max) {
    // Parsed text gives non-negative integers as unsigned; a value built in code may hold them signed.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        auto x = v.get<std::uint64_t>();
        if (x > max) return std::unexpected("invalid value: " + describe(v) + ", expected " + what);
        return static_cast<T>(x);
    }
    if (v.is_number_integer()) {  // a negative integer
        return std::unexpected("invalid value: " + describe(v) + ", expected " + what);
    }
    return std::unexpected("invalid type: " + describe(v) + ", expected " + what);
}
}  // namespace

std::expected<std::uint8_t, std::string> u8(const Json& v) { return unsigned_int<std::uint8_t>(v, "u8", 255); }
std::expected<std::uint32_t, std::string> u32(const Json& v) {
    return unsigned_int<std::uint32_t>(v, "u32", std::numeric_limits<std::uint32_t>::max());
}
std::expected<std::uint64_t, std::string> u64(const Json& v) {
    return unsigned_int<std::uint64_t>(v, "u64", std::numeric_limits<std::uint64_t>::max());
}

// Integers are accepted too; above 2^53 they may be rounded.
std::expected<double, std::string> f64(const Json& v) {
    if (!v.is_number()) return std::unexpected("invalid type: " + describe(v) + ", expected f64");
    return v.get<double>();
}

std::expected<float, std::string> f32(const Json& v) {
    if (!v.is_number()) return std::unexpected("invalid type: " + describe(v) + ", expected f32");
    return static_cast<float>(v.get<double>());
}

// There is no conversion: 0, 1 and "true" are refused.
std::expected<bool, std::string> boolean(const Json& v) {
    if (!v.is_boolean()) return std::unexpected("invalid type: " + describe(v) + ", expected a boolean");
    return v.get<bool>();
}

std::expected<std::string, std::string> text(const Json& v) {
    if (!v.is_string()) return std::unexpected("invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
}

// The path is not looked up on disk, and an empty string gives an empty path.
std::expected<std::filesystem::path, std::string> path(const Json& v) {
    if (!v.is_string()) return std::unexpected("invalid type: " + describe(v) + ", expected path string");
    return std::filesystem::path(v.get<std::string>());
}

// The first bad element refuses the whole list, and the message does not say which one it was. An
// empty array gives an empty list.
std::expected<std::vector<std::filesystem::path>, std::string> path_list(const Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected a sequence");
    std::vector<std::filesystem::path> out;
    for (const auto& item : v) {
        auto p = path(item);
        if (!p) return std::unexpected(p.error());
        out.push_back(std::move(*p));
    }
    return out;
}

// Returns the index of the matching name, so the order of names must agree with whatever the
// caller maps the index to. The comparison is exact, case included. The quoted list is built first
// because both errors show it.
std::expected<std::size_t, std::string> name_of(const Json& v, std::span<const std::string_view> names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) list += ", ";
        list += '`';
        list += names[i];
        list += '`';
    }
    if (!v.is_string()) return std::unexpected("invalid type: " + describe(v) + ", expected one of " + list);
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == s) return i;
    }
    return std::unexpected("unknown variant `" + s + "`, expected one of " + list);
}

}  // namespace jread
}  // namespace orvex::model
