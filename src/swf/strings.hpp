#pragma once
// Text stored in SWF files (instance names, edit-text contents, labels) is read as UTF-8;
// invalid sequences become U+FFFD.
#include <string>
#include <string_view>

namespace orvex::swf {

// `bytes` as valid UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode scalar values of `bytes` decoded as by utf8_lossy.
std::u32string utf8_lossy_codes(std::string_view bytes);

}  // namespace orvex::swf
