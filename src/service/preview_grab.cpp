#include "service/preview_grab.hpp"

#include "platform/process.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvex::service {

using model::ConvertError;

namespace {

// The first `count` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_preview_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = std::max<std::uint32_t>(width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(height, 1);
    const std::uint32_t longest = std::max(w, h);
    if (longest <= kPreviewMaxSide) return {w, h};
    const double scale = static_cast<double>(kPreviewMaxSide) / longest;
    auto fit = [scale](std::uint32_t side) {
        double v = std::round(side * scale);
        auto even = static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)) & ~1u;
        return std::max<std::uint32_t>(even, 2);  // an elongated source still gets a visible side
    };
    return {fit(w), fit(h)};
}

std::string preview_time_text(double seconds) { return fmt::format("{:.3f}", std::max(seconds, 0.0)); }

std::vector<std::string> grab_arguments(const std::filesystem::path& media, std::uint32_t width, std::uint32_t height,
                                        double seconds) {
    auto [w, h] = fit_preview_size(width, height);
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(media, ec);
    // "file:" keeps a name that starts with '-' or looks like a protocol a plain file.
    return {"-y",       "-loglevel", "error", "-ss", preview_time_text(seconds),
            "-i",       "file:" + swf::utf8_lossy((ec ? media : abs).string()),
            "-frames:v", "1",        "-vf",   fmt::format("scale={}:{}", w, h),
            "-f",       "rawvideo",  "-pix_fmt", "rgba", "-s", fmt::format("{}x{}", w, h), "pipe:1"};
}

model::Result<GrabbedFrame> extract_media_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                                std::uint32_t width, std::uint32_t height, double seconds,
                                                std::chrono::milliseconds time_limit) {
    auto [w, h] = fit_preview_size(width, height);
    const std::size_t expected = std::size_t{w} * h * 4;
    std::vector<std::string> argv = grab_arguments(media, width, height, seconds);
    argv.insert(argv.begin(), ffmpeg.string());
    platform::RunOptions options;
    options.timeout = time_limit;
    options.max_stdout = expected + 1;
    auto run = platform::run_process(argv, options);
    if (!run) {
        if (run.error() == std::errc::no_such_file_or_directory) return model::fail(ConvertError::ffmpeg_not_found());
        return model::fail(ConvertError::system("Failed to run FFmpeg for preview: " + model::os_error_text(run.error())));
    }
    if (run->timed_out) {
        return model::fail(ConvertError::render(
            fmt::format("FFmpeg frame extraction failed: no frame within {} s", time_limit.count() / 1000)));
    }
    if (!run->status.success()) {
        return model::fail(ConvertError::render("FFmpeg frame extraction failed: " + first_chars(swf::utf8_lossy(run->err), 300)));
    }
    if (run->out.size() < expected) {
        return model::fail(ConvertError::render(
            fmt::format("FFmpeg produced insufficient data: expected {} bytes, got {}", expected, run->out.size())));
    }
    GrabbedFrame frame{w, h, std::vector<std::uint8_t>(run->out.begin(), run->out.begin() + expected)};
    return frame;
}

}  // namespace orvex::service
