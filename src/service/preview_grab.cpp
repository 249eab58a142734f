#include "service/preview_grab.hpp"

#include "engine/media/ffmpeg_tool.hpp"
#include "platform/pipe_size.hpp"
#include "platform/process.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvex::service {

using model::ConvertError;

namespace {

// A decoder whose output has ended has this long to exit before it is killed.
constexpr std::chrono::seconds kExitLimit{10};
constexpr std::size_t kErrorKeep = 16u << 10;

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

std::string preview_time_text(double seconds) {
    return fmt::format("{:.6f}", std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0);
}

std::vector<std::string> grab_arguments(const std::filesystem::path& media, std::uint32_t width, std::uint32_t height,
                                        double seconds, std::optional<std::uint32_t> max_frames,
                                        const std::optional<std::string>& video_decoder) {
    auto [w, h] = fit_preview_size(width, height);
    // Two decoding threads: FFmpeg's default (one per core and more) costs far more to set up
    // than it gains for one picture, and two keep up with 1080p playback.
    std::vector<std::string> args{"-nostdin", "-y", "-loglevel", "error", "-threads", "2"};
    // The start needs no seek: a file without a seek index (an FLV as FFmpeg writes it) fails
    // even a seek to 0 and would show nothing.
    if (seconds > 0.0) args.insert(args.end(), {"-ss", preview_time_text(seconds)});
    if (video_decoder) args.insert(args.end(), {"-c:v", *video_decoder});
    // The stream the probe described, one frame out per decoded frame.
    args.insert(args.end(), {"-i", engine::ffmpeg_input_arg(media), "-map", "0:v:0", "-fps_mode", "passthrough"});
    if (max_frames) {
        args.emplace_back("-frames:v");
        args.push_back(std::to_string(*max_frames));
    }
    // The scale converts to RGBA itself, in one step from the source's planes.
    args.insert(args.end(), {"-vf", fmt::format("scale={}:{},format=rgba", w, h), "-f", "rawvideo", "-pix_fmt",
                             "rgba", "-s", fmt::format("{}x{}", w, h), "pipe:1"});
    return args;
}

struct FrameDecoder::State {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<platform::ChildProcess> child;
    std::optional<platform::OutputDrain> errors;
    bool finished = false;

    ~State() { end(true); }

    // Waits for FFmpeg to exit (killing it first with `stop`, or when it outstays the
    // limit), then collects its error output.
    platform::ExitStatus end(bool stop) {
        finished = true;
        platform::ExitStatus status;
        if (child) {
            child->close_stdout();
            if (stop) child->kill();
            auto exited = child->wait(std::chrono::duration_cast<platform::Millis>(kExitLimit));
            if (!exited) {
                child->kill();
                exited = child->wait();
            }
            status = exited.value_or(platform::ExitStatus{});
            child.reset();
        }
        if (errors) errors->join();
        return status;
    }

    std::string error_text() const { return errors ? first_chars(swf::utf8_lossy(errors->tail()), 300) : std::string(); }
};

FrameDecoder::FrameDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrameDecoder::FrameDecoder(FrameDecoder&&) noexcept = default;
FrameDecoder& FrameDecoder::operator=(FrameDecoder&&) noexcept = default;
FrameDecoder::~FrameDecoder() = default;

model::Result<FrameDecoder> FrameDecoder::start(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                                std::uint32_t width, std::uint32_t height, double seconds,
                                                std::optional<std::uint32_t> max_frames,
                                                const std::optional<std::string>& video_decoder) {
    auto child = engine::start_tool(engine::FfmpegTools::at(ffmpeg), engine::FfmpegProgram::Ffmpeg,
                                    grab_arguments(media, width, height, seconds, max_frames, video_decoder), {}, false,
                                    {model::ErrorKind::System, "Failed to run FFmpeg for preview: "});
    if (!child) return model::fail(child.error());
    auto state = std::make_unique<State>();
    std::tie(state->width, state->height) = fit_preview_size(width, height);
    // Room for (part of) a frame in the pipe: FFmpeg decodes on while a frame is shown. A
    // user's pipes are capped at 1 MiB (a larger request would be refused outright).
    platform::grow_pipe(child->stdout_fd(),
                        std::min(std::size_t{state->width} * state->height * 4, platform::kFramePipeBytes));
    int err = child->release_stderr();
    state->child.emplace(std::move(*child));
    try {
        state->errors.emplace(err, nullptr, kErrorKeep);
    } catch (const std::exception& e) {
        return model::fail(ConvertError::system(std::string("Failed to run FFmpeg for preview: ") + e.what()));
    }
    return FrameDecoder(std::move(state));
}

model::Result<bool> FrameDecoder::read(std::vector<std::uint8_t>& rgba, std::chrono::milliseconds time_limit) {
    State& s = *state_;
    if (s.finished) return false;
    const std::size_t expected = std::size_t{s.width} * s.height * 4;
    rgba.resize(expected);
    auto got = s.child->read_stdout(rgba, time_limit);
    if (got && *got == expected) return true;
    if (!got && got.error() == std::errc::timed_out) {
        s.end(true);
        return model::fail(ConvertError::render(
            fmt::format("FFmpeg frame extraction failed: no frame within {} s", time_limit.count() / 1000)));
    }
    const std::size_t received = got ? *got : 0;
    auto status = s.end(false);
    if (!status.success()) return model::fail(ConvertError::render("FFmpeg frame extraction failed: " + s.error_text()));
    if (received == 0) return false;
    return model::fail(ConvertError::render(
        fmt::format("FFmpeg produced insufficient data: expected {} bytes, got {}", expected, received)));
}

std::uint32_t FrameDecoder::width() const { return state_->width; }
std::uint32_t FrameDecoder::height() const { return state_->height; }
bool FrameDecoder::finished() const { return state_->finished; }

void FrameDecoder::stop() {
    State& s = *state_;
    s.finished = true;
    if (!s.child) return;
    s.child->close_stdout();
    s.child->kill();
}

model::Result<GrabbedFrame> extract_media_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& media,
                                                std::uint32_t width, std::uint32_t height, double seconds,
                                                std::chrono::milliseconds time_limit) {
    auto decoder = FrameDecoder::start(ffmpeg, media, width, height, seconds, 1);
    if (!decoder) return model::fail(decoder.error());
    GrabbedFrame frame{decoder->width(), decoder->height(), {}};
    auto got = decoder->read(frame.rgba, time_limit);
    if (!got) return model::fail(got.error());
    if (!*got) {
        return model::fail(ConvertError::render(fmt::format("FFmpeg produced insufficient data: expected {} bytes, got 0",
                                                            frame.rgba.size())));
    }
    return frame;
}

}  // namespace orvex::service
