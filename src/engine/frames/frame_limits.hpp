#pragma once
// The largest frame the converter renders, composes and hands to its encoders, checked
// before anything of that size is allocated. FFmpeg refuses a picture once
// (width + 128) x (height + 128) x 8 reaches 2^31 and MPEG-2 a side above 16383 pixels;
// memory is the tighter bound: a run at 8192x4320 ("8K") peaks near 4 GiB in the VP9
// encoder (mkv, webm) and 0.8 GiB in x264, one at 8192x8192 near 7.3 GiB. The limit admits
// what every output format encodes in the memory of a desktop machine.
#include "model/settings.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::engine {

inline constexpr std::uint32_t kMaxFrameSide = model::kMaxOutputSide;
inline constexpr std::uint64_t kMaxFramePixels = 8192ull * 4320;

// Whether a frame (or a movie's stage) of width x height stays within the limit; a side of
// 0 is not judged here.
constexpr bool frame_size_within_limit(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxFrameSide && height <= kMaxFrameSide && width * height <= kMaxFramePixels;
}

// "<what> WxH is too large: the converter takes at most 16383 pixels a side and 35389440
// pixels in all (8192x4320)".
std::string frame_size_limit_text(std::string_view what, std::uint64_t width, std::uint64_t height);

}  // namespace orvex::engine
