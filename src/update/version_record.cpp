/*
 * Finds the installer to offer in a version record that may be JSON or plain lines. The trimmed
 * record is read as JSON if it starts like an object or array, and as lines if that yields
 * nothing. Arrays and lines give the newest version, the later entry winning a tie; an object
 * gives the first usable value in the order of kProductKeys. A candidate is built only with a
 * version that parse_version accepts, which lets the comparisons dereference its result unchecked.
 */
#include "update/version_record.hpp"

#include "model/json.hpp"

#include <algorithm>
#include <vector>

namespace orvex::update {

namespace {

// One unsigned 32-bit decimal: an optional '+', then one or more ASCII digits.
std::optional<std::uint32_t> read_component(std::string_view part) {
    // Drops a single sign: "+7" reads as 7, while "+" and "++7" are refused.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit value cannot overflow however long the text is.
        // 4294967295 passes, 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII. Full Unicode lower-casing gives the same answer here: no
// character outside ASCII lower-cases into the letters of the prefixes or the suffix.
bool equal_lower(std::string_view text, std::string_view lower) {
    // Only `text` is folded, so `lower` must already be in lower case. The size test comes first
    // because std::equal reads as many characters from `lower` as `text` has.
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

// The code point that starts at `i` when it is Unicode white space, with its length; 0 else.
std::size_t space_length_at(std::string_view s, std::size_t i) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The two-byte forms of U+0085 (next line) and U+00A0 (no-break space).
    if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned b1 = u(i + 1), b2 = u(i + 2);
    // Joins the payload bits of a three-byte sequence: E2 80 83 gives 0x2000 + 0 + 3 = U+2003. The
    // value means something only once the lead and continuation bytes pass the next test.
    std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if ((c & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                 cp == 0x205F || cp == 0x3000;
    return space ? 3 : 0;
}

// The length of the white space code point that ends at `end`, or 0.
std::size_t space_length_before(std::string_view s, std::size_t end) {
    // Tries each possible start and demands that the character found there end exactly at `end`.
    // For E2 80 83 lengths 1 and 2 find nothing, and length 3 matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_length_at(s, end - len) == len) return len;
    }
    return 0;
}

// Both versions must parse. Equality counts as newer, which is what makes the later of two equal
// entries win.
bool newer_or_equal(const Candidate& a, const Candidate& b) { return *parse_version(a.version) >= *parse_version(b.version); }

// An installer-name candidate from a name, or nothing.
std::optional<Candidate> name_candidate(const std::string& name) {
    auto version = match_installer_name(name);
    if (!version) return std::nullopt;
    return Candidate{std::move(*version), name};
}

std::optional<Candidate> from_json_array(const model::Json& array) {
    std::optional<Candidate> best;
    for (const auto& element : array) {
        // Elements that are not strings, or not installer names, are passed over without failing
        // the array.
        if (!element.is_string()) continue;
        auto c = name_candidate(element.get<std::string>());
        if (c && (!best || newer_or_equal(*c, *best))) best = std::move(c);
    }
    return best;
}

std::optional<Candidate> from_json_object(const model::Json& object) {
    for (std::string_view key : kProductKeys) {
        auto it = object.find(std::string(key));
        if (it == object.end() || !it->is_string()) continue;
        const auto value = it->get<std::string>();
        // A value may be a full installer name or just a version. A bare version such as "1.2.0"
        // is put between kBareVersionPrefix and kInstallerSuffix to form the name.
        if (auto c = name_candidate(value)) return c;
        std::string built = std::string(kBareVersionPrefix) + value + std::string(kInstallerSuffix);
        // parse_version ignores what follows a third dot, so the built name still has to be
        // checked as a whole.
        if (parse_version(value) && is_plain_installer_name(built)) return Candidate{value, std::move(built)};
    }
    return std::nullopt;
}

std::optional<Candidate> from_json(std::string_view text) {
    auto json = model::parse_json(text);
    if (!json) return std::nullopt;
    if (json->is_array()) return from_json_array(*json);
    if (json->is_object()) return from_json_object(*json);
    return std::nullopt;
}

std::optional<Candidate> from_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // When no line feed is left, `end` becomes the text size and `start` moves one past it, which
    // ends the loop after the last line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = trim_unicode_space(text.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    // `rest` is a view into `lines`, so `lines` must stay alive and unchanged until the search
    // ends.
    auto [first, rest] = find_installer_line(lines);
    if (!first) return std::nullopt;
    return latest_installer_line(rest, std::move(*first));
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < 3) {
        std::size_t dot = text.find('.', start);
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count < 2) return std::nullopt;
    VersionTriple v{0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        auto component = read_component(parts[i]);
        if (!component) return std::nullopt;
        v[i] = *component;
    }
    return v;
}

// Tests characters only: an empty name passes, and so do "." and "..", so callers that cannot use
// those must refuse them.
bool is_plain_installer_name(std::string_view name) {
    static constexpr std::string_view kRefused = "/\\?#%:<>\"'&`";
    return std::none_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        // Blanks, controls and anything outside ASCII (the name goes into an address as written).
        return c <= 0x20 || c >= 0x7F || kRefused.find(ch) != std::string_view::npos;
    });
}

std::optional<std::string> match_installer_name(std::string_view name) {
    if (!is_plain_installer_name(name) || name.size() < kInstallerSuffix.size()) return std::nullopt;
    if (!equal_lower(name.substr(name.size() - kInstallerSuffix.size()), kInstallerSuffix)) return std::nullopt;
    for (std::string_view prefix : kInstallerPrefixes) {
        // The name must have room for prefix and suffix side by side; otherwise the length
        // computed below would wrap around.
        if (name.size() < prefix.size() + kInstallerSuffix.size() || !equal_lower(name.substr(0, prefix.size()), prefix)) continue;
        // What lies between the two: a 30-character name with a 10-character prefix and a
        // 4-character suffix leaves 16 characters from offset 10.
        std::string_view version = name.substr(prefix.size(), name.size() - prefix.size() - kInstallerSuffix.size());
        // The first matching prefix decides; a bad version after it ends the search without trying
        // the later prefixes.
        if (!parse_version(version)) return std::nullopt;
        return std::string(version);
    }
    return std::nullopt;
}

std::pair<std::optional<Candidate>, std::span<const std::string>> find_installer_line(std::span<const std::string> lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Returns the lines after the match too, so that the search for a newer one need not start
        // over.
        if (auto c = name_candidate(lines[i])) return {std::move(c), lines.subspan(i + 1)};
    }
    return {std::nullopt, {}};
}

// Starts from a known candidate, so it has an answer even when `rest` is empty or holds no
// installer name.
Candidate latest_installer_line(std::span<const std::string> rest, Candidate first) {
    for (const auto& line : rest) {
        auto c = name_candidate(line);
        if (c && newer_or_equal(*c, first)) first = std::move(*c);
    }
    return first;
}

std::optional<Candidate> find_candidate(std::string_view record) {
    record = trim_unicode_space(record);
    if (record.empty()) return std::nullopt;
    if (record.front() == '{' || record.front() == '[') {
        // Text that only looks like JSON, or JSON without a usable entry, still gets a second
        // chance as lines.
        if (auto c = from_json(record)) return c;
    }
    return from_lines(record);
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = space_length_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    // Stops at `begin`, so text made up of white space gives an empty view. The result points into
    // the argument and copies nothing.
    while (end > begin) {
        std::size_t n = space_length_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvex::update
