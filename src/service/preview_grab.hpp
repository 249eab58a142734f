#pragma once
// Frames of a media file decoded by FFmpeg at the preview size (a decoder kept running so
// consecutive frames come from one process, or a single grab), and the rule that limits
// every preview image to 960 pixels on its longer side.
#include "model/convert_error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex::service {

inline constexpr std::uint32_t kPreviewMaxSide = 960;
// A frame that takes longer than this to arrive ends its decoder, and the read fails.
inline constexpr std::chrono::seconds kGrabTimeLimit{30};

struct GrabbedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Sides of at least 1; when the longer is above 960 both are scaled so it becomes 960,
// rounded half away from zero and made even, and never below 2.
std::pair<std::uint32_t, std::uint32_t> fit_preview_size(std::uint32_t width, std::uint32_t height);

// "1.500000": seconds with six decimals (three would round some frame times past their
// frame, e.g. the last frame of a 30 fps clip).
std::string preview_time_text(double seconds);

// The FFmpeg arguments (without the program) of a decoder of `media` from `seconds` on, its
// frames scaled to fit_preview_size(width, height) as raw RGBA; at most `max_frames`. The
// picture is decoded by `video_decoder` when given (one that keeps its alpha).
std::vector<std::string> grab_arguments(const std::filesystem::path& media, std::uint32_t width, std::uint32_t height,
                                        double seconds, std::optional<std::uint32_t> max_frames = std::nullopt,
                                        const std::optional<std::string>& video_decoder = std::nullopt);

// One FFmpeg process decoding a media file from a start time, read a frame at a time from
// its standard output. Ending or dropping it ends the process.
class FrameDecoder {
public:
    static model::Result<FrameDecoder> start(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                             std::uint32_t width, std::uint32_t height, double seconds,
                                             std::optional<std::uint32_t> max_frames = std::nullopt,
                                             const std::optional<std::string>& video_decoder = std::nullopt);
    FrameDecoder(FrameDecoder&&) noexcept;
    FrameDecoder& operator=(FrameDecoder&&) noexcept;
    ~FrameDecoder();

    // The next frame into `rgba` (resized to one frame): true, or false when the stream
    // ended cleanly before another frame. A decoder that failed or timed out is ended.
    model::Result<bool> read(std::vector<std::uint8_t>& rgba,
                             std::chrono::milliseconds time_limit = kGrabTimeLimit);
    std::uint32_t width() const;
    std::uint32_t height() const;
    // Whether the stream has ended (or failed): no frame will come any more.
    bool finished() const;
    // Tells FFmpeg to end at once without waiting for it (ending or dropping the decoder
    // waits): it goes away while the next decoder starts up.
    void stop();

private:
    struct State;
    explicit FrameDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One frame at `seconds`, from an FFmpeg run of its own.
model::Result<GrabbedFrame> extract_media_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                                std::uint32_t width, std::uint32_t height, double seconds,
                                                std::chrono::milliseconds time_limit = kGrabTimeLimit);

}  // namespace orvex::service
