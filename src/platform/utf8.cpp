/*
 * Decodes and encodes UTF-8 without ever failing: bad input turns into U+FFFD. Decoding goes
 * through next_scalar, which moves a byte index forward by at least one, so the loops over it end.
 * Encoding goes through append_utf8, and the lossy conversion, the validity test and the path text
 * are built from these two.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace orvex::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`, advancing past it, or past the maximal invalid subpart.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // Needs `i` below the size of `s`; the callers' loops test this.
    const auto b0 = static_cast<std::uint8_t>(s[i++]);
    if (b0 < 0x80) return b0;
    int need;
    char32_t cp;
    // Allowed range of the next byte, narrowed only for the first one after E0, ED, F0 or F4. This
    // keeps out overlong forms, surrogates and values above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) return kReplacement;
        const auto b = static_cast<std::uint8_t>(s[i]);
        // The offending byte is not consumed and starts the next scalar: E2 82 41 gives one U+FFFD
        // and then 'A'.
        if (b < lo || b > hi) return kReplacement;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 02 and 2C, giving the bytes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII are copied as they stand.
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        append_utf8(out, next_scalar(bytes, i));
    }
    return out;
}

// Valid text survives the round trip unchanged, including a genuine U+FFFD, while lossy output is
// valid, so invalid input cannot equal it.
bool is_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

std::u32string utf8_lossy_codes(std::string_view bytes) {
    std::u32string out;
    // Each scalar uses at least one byte, so this is enough room.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) out.push_back(next_scalar(bytes, i));
    return out;
}

std::string utf8_encode(std::u32string_view codes) {
    std::string out;
    out.reserve(codes.size());
    for (char32_t cp : codes) append_utf8(out, cp);
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    // Only the position matters here: for C3 A9 41 and a maximum of 1 it stops at 2, so a
    // character is not cut in half.
    for (std::size_t count = 0; pos < text.size() && count < max_chars; ++count) next_scalar(text, pos);
    return std::string(text.substr(0, pos));
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace orvex::platform
