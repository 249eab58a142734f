#include "pipeline/swf_timeline.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::pipeline {

namespace {
// Output frames of one run at most (an absurd rate asked for a long range).
constexpr double kMaxOutputFrames = 10'000'000.0;
}  // namespace

SwfTimeline make_swf_timeline(std::uint32_t start, std::uint32_t end, double movie_fps, double out_fps) {
    SwfTimeline t;
    if (end <= start) return t;
    const std::uint32_t range = end - start;
    const bool rates_known = std::isfinite(movie_fps) && movie_fps > 0 && std::isfinite(out_fps) && out_fps > 0;
    // Movie frames per output frame.
    const double step = rates_known ? movie_fps / out_fps : 1.0;
    const double frames = std::clamp(std::round(range / step), 1.0, kMaxOutputFrames);
    t.output_frames = static_cast<std::uint32_t>(frames);
    for (std::uint32_t k = 0; k < t.output_frames; ++k) {
        // The small bias keeps k x step from landing just below a whole frame by rounding.
        const auto offset = static_cast<std::uint64_t>(std::floor(k * step + 1e-9));
        const auto frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(start + offset, end - 1));
        if (!t.shown.empty() && t.shown.back() == frame) {
            ++t.repeats.back();
        } else {
            t.shown.push_back(frame);
            t.repeats.push_back(1);
        }
    }
    return t;
}

}  // namespace orvex::pipeline
