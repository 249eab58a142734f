/*
 * Trims blanks at both ends without copying; the result is a view into the caller's text.
 */
#include "swf/strings.hpp"

namespace orvex::swf {

std::string_view trim_blanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace orvex::swf
