#pragma once
// Text helpers of the SWF reader: the UTF-8 codec (shared with every layer, see
// platform/utf8.hpp) and blank trimming.
#include "platform/utf8.hpp"

#include <string_view>

namespace orvex::swf {

using platform::append_utf8;
using platform::utf8_encode;
using platform::utf8_lossy;
using platform::utf8_lossy_codes;
using platform::utf8_prefix;

// `s` without blanks, tabs and line ends at both ends.
std::string_view trim_blanks(std::string_view s);

}  // namespace orvex::swf
