/*
 * Turns UTF-8 text, either plain or with simple HTML-style tags, into a flat sequence of
 * characters that each carry their own resolved style. The markup parser makes one forward pass:
 * tags change a stack of styles or add line breaks, and text and entities are emitted with
 * whatever style is on top at that moment. The small helpers read attribute values, colours,
 * numbers and entity names, and return nullopt for input they can't use, so the parser can fall
 * back without failing. Sizes taken from markup are converted from points to twips, 20 per point.
 */
#include "render/text/text_markup.hpp"

#include "swf/strings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace orvex::render {

namespace {

// One level of the open-element stack. Each level is a full copy of its parent with changes
// applied, so closing an element restores the earlier style just by dropping entries.
struct Style {
    std::array<float, 4> color;
    float size;
    bool bold = false;
    bool italic = false;
    std::string face;
    std::string tag;  // the element that opened this style
    bool kerning = false;
    float letter_spacing = 0.0f;
};

// Works byte by byte and keeps the length, so an offset found in the lowered copy is valid in the
// original too; attribute() depends on this.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The value of attribute `name` in a tag's text (quoted with ' or ", or bare).
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    const std::string lt = lower(tag);
    std::size_t pos = 0;
    while ((pos = lt.find(name, pos)) != std::string::npos) {
        // The name must follow whitespace, so a search for "face" doesn't match inside "typeface".
        // A rejected match moves the search on instead of ending it.
        const bool word_start = pos > 0 && std::isspace(static_cast<unsigned char>(lt[pos - 1]));
        std::size_t p = pos + name.size();
        while (p < lt.size() && std::isspace(static_cast<unsigned char>(lt[p]))) ++p;
        if (!word_start || p >= lt.size() || lt[p] != '=') {
            pos += name.size();
            continue;
        }
        ++p;
        while (p < lt.size() && std::isspace(static_cast<unsigned char>(lt[p]))) ++p;
        // The value is cut from the original tag, not the lowered copy, so a font face keeps its
        // case. With no closing quote, the value runs to the end of the tag.
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
            const char q = tag[p];
            const std::size_t end = tag.find(q, p + 1);
            return std::string(tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
        }
        std::size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return std::string(tag.substr(p, end - p));
    }
    return std::nullopt;
}

// Accepts exactly six hex digits after an optional '#'. For example, "#FF8000" gives 1.0, 128/255
// and 0.0; alpha is passed through because the markup has none.
std::optional<std::array<float, 4>> parse_color(std::string_view v, float alpha) {
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    if (v.size() != 6) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
    if (ec != std::errc{} || p != v.data() + v.size()) return std::nullopt;
    return std::array<float, 4>{((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                                (value & 0xFF) / 255.0f, alpha};
}

// Takes the text between '&' and ';'. Names are case-sensitive; numeric forms may be decimal or
// hex, so "#65" and "#x41" both give 'A'. Zero and values above 0x10FFFF are refused.
std::optional<char32_t> entity(std::string_view name) {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "amp") return U'&';
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    if (name == "nbsp") return U' ';
    if (name.size() > 1 && name[0] == '#') {
        unsigned v = 0;
        const bool hex = name.size() > 2 && (name[1] == 'x' || name[1] == 'X');
        auto digits = name.substr(hex ? 2 : 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        if (ec == std::errc{} && p == digits.data() + digits.size() && v > 0 && v <= 0x10FFFF) return char32_t(v);
    }
    return std::nullopt;
}

// A decimal attribute value ("1", "-0.5", "2.000000").
std::optional<double> number(std::string_view v) {
    double value = 0.0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The whole string has to be consumed, so "2px" fails. from_chars also accepts "inf" and
    // "nan", hence the finiteness test.
    if (ec != std::errc{} || p != v.data() + v.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

// Markup characters get no special treatment here: '<' and '&' come out as ordinary characters.
std::vector<StyledChar> plain_text(std::string_view utf8, std::array<float, 4> color, float size) {
    std::vector<StyledChar> out;
    for (char32_t cp : swf::utf8_lossy_codes(utf8)) out.push_back({cp, color, size});
    return out;
}

std::vector<StyledChar> parse_html_text(std::string_view utf8, std::array<float, 4> color, float size) {
    std::vector<StyledChar> out;
    // The bottom entry is the caller's style with an empty tag. It is never removed, so
    // stack.back() is valid throughout.
    std::vector<Style> stack{{color, size, false, false, {}, {}}};
    auto styled = [&](char32_t cp) {
        const Style& st = stack.back();
        return StyledChar{cp, st.color, st.size, st.bold, st.italic, st.face, st.kerning, st.letter_spacing};
    };
    std::size_t i = 0;
    auto emit_text = [&](std::string_view text) {
        for (char32_t cp : swf::utf8_lossy_codes(text)) out.push_back(styled(cp));
    };
    while (i < utf8.size()) {
        const char c = utf8[i];
        if (c == '<') {
            const std::size_t end = utf8.find('>', i);
            // A '<' with no matching '>' ends parsing, and the rest of the input is dropped.
            if (end == std::string_view::npos) break;
            std::string_view tag = utf8.substr(i + 1, end - i - 1);
            i = end + 1;
            const bool closing = !tag.empty() && tag[0] == '/';
            if (closing) tag.remove_prefix(1);
            std::size_t name_end = 0;
            while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end]))) ++name_end;
            const std::string name = lower(tag.substr(0, name_end));
            if (name == "br") {
                out.push_back(styled(U'\n'));
            } else if (name == "p" || name == "li") {
                // The break comes from the closing tag, so "<p>a</p><p>b</p>" yields a, newline,
                // b, newline before the final trim.
                if (closing) out.push_back(styled(U'\n'));
            } else if (closing && (name == "font" || name == "b" || name == "i")) {
                // Close the innermost element of that name and everything opened inside it.
                auto it = std::find_if(stack.rbegin(), stack.rend() - 1, [&](const Style& st) { return st.tag == name; });
                // The search stops short of the bottom entry, so an unmatched closing tag changes
                // nothing. With font, b, i open, "</b>" removes both b and i, and a later "</i>"
                // is ignored.
                if (it != stack.rend() - 1) stack.erase(std::prev(it.base()), stack.end());
            } else if (name == "b" || name == "i") {
                Style s = stack.back();
                s.tag = name;
                (name == "b" ? s.bold : s.italic) = true;
                stack.push_back(s);
            } else if (name == "font") {
                {
                    Style s = stack.back();
                    s.tag = name;
                    if (auto v = attribute(tag, "face")) s.face = *v;
                    if (auto v = attribute(tag, "color")) {
                        if (auto col = parse_color(*v, s.color[3])) s.color = *col;
                    }
                    // An absent attribute leaves the inherited value alone, while one that doesn't
                    // parse as a number turns kerning off.
                    if (auto v = attribute(tag, "kerning")) s.kerning = number(*v).value_or(0.0) != 0.0;
                    if (auto v = attribute(tag, "letterspacing")) s.letter_spacing = static_cast<float>(number(*v).value_or(0.0) * 20.0);
                    if (auto v = attribute(tag, "size")) {
                        int pt = 0;
                        const char* first = v->data();
                        const bool relative = !v->empty() && (v->front() == '+' || v->front() == '-');
                        // from_chars accepts a leading '-' but not '+', so the plus sign is
                        // skipped by hand.
                        if (!v->empty() && v->front() == '+') ++first;
                        auto [p, ec] = std::from_chars(first, v->data() + v->size(), pt);
                        if (ec == std::errc{}) {
                            // A signed value adjusts the enclosing size: inside 240 twips, "+2"
                            // gives 280, while a bare "12" gives 240. A result of zero or less is
                            // discarded and the inherited size stays.
                            const float twips = relative ? s.size + pt * 20.0f : pt * 20.0f;
                            if (twips > 0) s.size = twips;
                        }
                    }
                    stack.push_back(s);
                }
            }
            continue;
        }
        if (c == '&') {
            const std::size_t semi = utf8.find(';', i);
            // Bounds the entity's length so that a stray '&' doesn't pair with a distant ';'. The
            // longest code point in hex, "&#x10FFFF;", has its semicolon at distance 9 and fits.
            if (semi != std::string_view::npos && semi - i <= 10) {
                if (auto cp = entity(utf8.substr(i + 1, semi - i - 1))) {
                    out.push_back(styled(*cp));
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Searching from i + 1 guarantees progress: an '&' that formed no entity is emitted as
        // literal text along with what follows it.
        std::size_t next = utf8.find_first_of("<&", i + 1);
        if (next == std::string_view::npos) next = utf8.size();
        emit_text(utf8.substr(i, next - i));
        i = next;
    }
    // At most one newline is removed, so an extra break before the last closing paragraph still
    // shows as an empty line.
    if (!out.empty() && out.back().cp == U'\n') out.pop_back();  // the last paragraph's end
    return out;
}

}  // namespace orvex::render
