#pragma once
// One frame of a media file grabbed through FFmpeg at the preview size, and the rule that
// limits every preview image to 960 pixels on its longer side.
#include "model/convert_error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvex::service {

inline constexpr std::uint32_t kPreviewMaxSide = 960;
// A grab that takes longer than this is ended and fails.
inline constexpr std::chrono::seconds kGrabTimeLimit{30};

struct GrabbedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Sides of at least 1; when the longer is above 960 both are scaled so it becomes 960,
// rounded half away from zero and made even, and never below 2.
std::pair<std::uint32_t, std::uint32_t> fit_preview_size(std::uint32_t width, std::uint32_t height);

// "1.500": seconds with three decimals.
std::string preview_time_text(double seconds);

// The FFmpeg arguments of a grab (without the program).
std::vector<std::string> grab_arguments(const std::filesystem::path& media, std::uint32_t width, std::uint32_t height,
                                        double seconds);

// Runs FFmpeg once for the frame at `seconds`, scaled to fit_preview_size(width, height).
model::Result<GrabbedFrame> extract_media_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                                std::uint32_t width, std::uint32_t height, double seconds,
                                                std::chrono::milliseconds time_limit = kGrabTimeLimit);

}  // namespace orvex::service
