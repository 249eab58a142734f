#pragma once
// The project's one UTF-8 codec. Text from files and tools (instance names, edit-text
// contents, labels, tool output, watermark text) is decoded lossily: each maximal invalid
// subsequence becomes one U+FFFD, so a cut two-byte sequence gives one replacement
// wherever it is decoded.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::swf {

// `bytes` as valid UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode scalar values of `bytes` decoded as by utf8_lossy.
std::u32string utf8_lossy_codes(std::string_view bytes);

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// The UTF-8 form of a sequence of scalar values.
std::string utf8_encode(std::u32string_view codes);

// The first `max_chars` characters of `text`, counted as utf8_lossy counts them (an
// invalid subsequence is one character); the bytes are returned unchanged.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// `s` without blanks, tabs and line ends at both ends.
std::string_view trim_blanks(std::string_view s);

}  // namespace orvex::swf
