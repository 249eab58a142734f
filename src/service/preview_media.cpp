/*
 * Shows single frames of a media file by steering one long-lived FFmpeg decoder. Both seek and
 * advance go through read_at, which reads the running decoder on when the wanted frame is close
 * ahead and otherwise starts a new one; an empty result sends seek to the backward search and
 * advance to frame 0. decoder_next_ must match the stream position of decoder_, so it moves with
 * the frames read, and a decoder that fails or runs out is dropped. The shown picture changes only
 * after a complete frame has arrived, so a failed step leaves the former one.
 */
#include "service/preview_media.hpp"

#include "service/preview_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvex::service {

using model::ConvertError;

namespace {

// NaN needs its own test because it compares false with 1.0.
double frame_rate(double fps) { return (std::isnan(fps) || fps < 1.0) ? 1.0 : fps; }

ConvertError no_frame(std::uint32_t width, std::uint32_t height) {
    auto [w, h] = fit_preview_size(width, height);
    return ConvertError::render(
        fmt::format("FFmpeg produced insufficient data: expected {} bytes, got 0", std::size_t{w} * h * 4));
}

}  // namespace

double media_seek_time(std::uint32_t index, double fps) {
    // At 30 fps, frame 30 gives 29.5 / 30 = 0.983333 s, after frame 29 (0.966667 s) and before
    // frame 30 (1.0 s). Frame 0 stays at exactly 0, for which grab_arguments leaves out the seek.
    return index == 0 ? 0.0 : (index - 0.5) / frame_rate(fps);
}

MediaSession::MediaSession(std::filesystem::path media, std::filesystem::path ffmpeg, const model::SwfInfo& probe,
                           std::optional<std::string> video_decoder)
    : media_path_(std::move(media)),
      ffmpeg_exe_(std::move(ffmpeg)),
      video_decoder_(std::move(video_decoder)),
      fps_(probe.fps),
      width_(probe.width),
      height_(probe.height),
      total_frames_(probe.total_frames),
      buffers_(std::make_shared<render::FrameBufferPool>(kPreviewIdleBuffers)) {}

model::PreviewFrame MediaSession::frame(std::uint32_t index) const {
    return {last_frame_width_, last_frame_height_, index, last_frame_};
}

model::Result<bool> MediaSession::show_next(FrameDecoder& decoder) {
    auto buffer = buffers_->take(std::size_t{decoder.width()} * decoder.height() * 4);
    auto got = decoder.read(buffer);
    if (!got || !*got) {
        buffers_->give_back(std::move(buffer));
        return got;
    }
    last_frame_ = share_pooled(std::move(buffer), buffers_);
    last_frame_width_ = decoder.width();
    last_frame_height_ = decoder.height();
    return true;
}

model::Result<FrameDecoder> MediaSession::start_decoder(std::uint32_t index) const {
    return FrameDecoder::start(ffmpeg_exe_, media_path_, width_, height_, media_seek_time(index, fps_), std::nullopt,
                               video_decoder_);
}

model::Result<bool> MediaSession::start_and_read(std::uint32_t index) {
    // The old decoder ends while the new one starts up; it is reaped once that has started.
    if (decoder_) decoder_->stop();
    auto started = start_decoder(index);
    decoder_.reset();
    if (!started) return model::fail(started.error());
    decoder_.emplace(std::move(*started));
    auto got = show_next(*decoder_);
    if (!got || !*got) {
        decoder_.reset();
        return got;
    }
    decoder_next_ = index + 1;
    return true;
}

std::uint32_t MediaSession::read_on_reach() const {
    // 23.976 fps gives 24, 5 fps gives 8 and 120 fps gives 60.
    return static_cast<std::uint32_t>(std::clamp(std::ceil(frame_rate(fps_)), 8.0, 60.0));
}

model::Result<bool> MediaSession::read_on_to(std::uint32_t index) {
    FrameDecoder& decoder = *decoder_;
    if (decoder_next_ < index) {
        // One buffer takes the skipped frames in turn, each overwriting the one before.
        std::vector<std::uint8_t> passed = buffers_->take(std::size_t{decoder.width()} * decoder.height() * 4);
        model::Result<bool> got = true;
        while (decoder_next_ < index && got && *got) {
            got = decoder.read(passed);
            if (got && *got) ++decoder_next_;
        }
        buffers_->give_back(std::move(passed));
        if (!got || !*got) return got;
    }
    auto got = show_next(decoder);
    if (got && *got) decoder_next_ = index + 1;
    return got;
}

model::Result<std::optional<std::uint32_t>> MediaSession::read_at(std::uint32_t index) {
    // The order of the tests matters: the subtraction is unsigned and would wrap for a frame
    // behind the decoder. At 30 fps with decoder_next_ at 10, frames 10 to 40 are read on to,
    // while 9 or 41 starts a new decoder.
    if (decoder_ && !decoder_->finished() && index >= decoder_next_ && index - decoder_next_ <= read_on_reach()) {
        auto got = read_on_to(index);
        if (got && *got) return index;
        decoder_.reset();
        if (got) return std::nullopt;  // the stream ended before this frame
        // A decoder that failed on the way (ended from outside, say) gets one fresh start.
    }
    auto got = start_and_read(index);
    if (!got) return model::fail(got.error());
    if (!*got) return std::nullopt;
    return index;
}

model::Result<std::uint32_t> MediaSession::last_frame_before(std::uint32_t index) {
    decoder_.reset();
    // Decode forward from a little before `index` to the end, keeping the last frame; when
    // nothing comes, look further back.
    std::uint64_t window = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(2 * frame_rate(fps_))), 8);
    auto [w, h] = fit_preview_size(width_, height_);
    std::vector<std::uint8_t> best = buffers_->take(std::size_t{w} * h * 4);
    std::vector<std::uint8_t> scratch = buffers_->take(best.size());
    // Returns both buffers on every way out, errors included. After a success best has been moved
    // into the shown frame, so an empty vector goes back in its place.
    struct GiveBack {
        render::FrameBufferPool& pool;
        std::vector<std::uint8_t>& a;
        std::vector<std::uint8_t>& b;
        ~GiveBack() {
            pool.give_back(std::move(a));
            pool.give_back(std::move(b));
        }
    } give_back{*buffers_, best, scratch};
    for (;;) {
        // For index 100 at 30 fps the window is 60 and decoding starts at frame 40; if that yields
        // nothing, the window becomes 240 and the start is 0.
        const std::uint32_t start = index > window ? static_cast<std::uint32_t>(index - window) : 0;
        auto started = start_decoder(start);
        if (!started) return model::fail(started.error());
        std::uint32_t count = 0;
        // Counted in 64 bits so that the sum cannot wrap near the top of the index range.
        while (start + std::uint64_t{count} <= index) {
            auto got = started->read(scratch);
            if (!got) return model::fail(got.error());
            if (!*got) break;
            // After the swap best holds the newest full frame, and a next read that ends early
            // only spoils scratch.
            std::swap(best, scratch);
            ++count;
        }
        if (count > 0) {
            last_frame_ = share_pooled(std::move(best), buffers_);
            last_frame_width_ = started->width();
            last_frame_height_ = started->height();
            // Still running means the loop stopped at index, not at the end of the stream, so
            // later frames can be read on from here.
            if (!started->finished()) {
                decoder_.emplace(std::move(*started));
                decoder_next_ = start + count;
            }
            return start + count - 1;
        }
        if (start == 0) return model::fail(no_frame(width_, height_));
        window *= 4;
    }
}

model::Result<std::uint32_t> MediaSession::seek(std::uint32_t frame) {
    const std::uint32_t target = total_frames_ == 0 ? 0 : std::min(frame, total_frames_ - 1);
    auto got = read_at(target);
    if (!got) return model::fail(got.error());
    if (*got) return **got;
    return last_frame_before(target);
}

model::Result<std::uint32_t> MediaSession::advance(std::uint32_t current) {
    if (total_frames_ == 0) return current;
    const std::uint32_t next = current + 1 >= total_frames_ ? 0 : current + 1;
    auto got = read_at(next);
    if (got && !*got && next != 0) got = read_at(0);  // the file ends before its probed length
    if (!got) return model::fail(got.error());
    if (!*got) return model::fail(no_frame(width_, height_));
    return **got;
}

}  // namespace orvex::service
