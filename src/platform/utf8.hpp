#pragma once
// The project's one UTF-8 codec. Text from files, tools and the file system (instance
// names, edit-text contents, labels, tool output, watermark text, file names) is decoded
// lossily: each maximal invalid subsequence becomes one U+FFFD, so a cut two-byte sequence
// gives one replacement wherever it is decoded.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::platform {

// `bytes` as valid UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode scalar values of `bytes` decoded as by utf8_lossy.
std::u32string utf8_lossy_codes(std::string_view bytes);

// True when `bytes` is valid UTF-8 as it stands.
bool is_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// The UTF-8 form of a sequence of scalar values.
std::string utf8_encode(std::u32string_view codes);

// The first `max_chars` characters of `text`, counted as utf8_lossy counts them (an
// invalid subsequence is one character); the bytes are returned unchanged.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// A path as text: the one rule wherever a path is shown or answered (JSON replies, the job
// list, messages). A name that is not UTF-8 keeps its valid parts; each invalid run
// becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvex::platform
