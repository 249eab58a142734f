/*
 * Formats the message for an oversized frame; the limits come from the header's constants, while
 * the closing 8192x4320 is literal text to change with them.
 */
#include "engine/frames/frame_limits.hpp"

#include <fmt/format.h>

namespace orvex::engine {

std::string frame_size_limit_text(std::string_view what, std::uint64_t width, std::uint64_t height) {
    return fmt::format("{} {}x{} is too large: the converter takes at most {} pixels a side and {} pixels in all "
                       "(8192x4320)",
                       what, width, height, kMaxFrameSide, kMaxFramePixels);
}

}  // namespace orvex::engine
