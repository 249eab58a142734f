#pragma once
// A media file in the preview: its facts from the probe, the frame shown last, and one
// FFmpeg decoder kept running after it, so a step to the next frame reads that frame from
// the decoder instead of starting FFmpeg again, and so does a frame a little ahead. Any
// other frame starts a decoder there.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "render/frame_buffer_pool.hpp"
#include "service/preview_grab.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::service {

class MediaSession {
public:
    // Probed facts of the file; nothing runs until the first frame is asked for. The
    // picture is decoded by `video_decoder` when given (one that keeps its alpha).
    MediaSession(std::filesystem::path media, std::filesystem::path ffmpeg, const model::SwfInfo& probe,
                 std::optional<std::string> video_decoder = std::nullopt);

    // Shows frame min(frame, total - 1) (frame 0 when the total is unknown), or, when the
    // file ends before it, the last frame it has. Returns the index shown.
    model::Result<std::uint32_t> seek(std::uint32_t frame);
    // Shows the frame after `current`: frame 0 after the last one, and also when the file
    // ends before its probed frame count. Returns the index shown.
    model::Result<std::uint32_t> advance(std::uint32_t current);
    // The frame shown last, under `index`; its pixels are shared, not copied.
    model::PreviewFrame frame(std::uint32_t index) const;
    std::uint32_t total_frames() const { return total_frames_; }

private:
    // The decoder's next frame becomes the frame shown: true, or false at the end of its stream.
    model::Result<bool> show_next(FrameDecoder& decoder);
    // Frame `index` from the running decoder when it is there or a little ahead of it, else
    // from a decoder started at it; nullopt when the file has no frame there.
    model::Result<std::optional<std::uint32_t>> read_at(std::uint32_t index);
    // How far ahead the running decoder reads on to a frame instead of a new decoder starting
    // there: a second of frames (8 to 60). A new decoder costs FFmpeg's start-up and the
    // decoding from the keyframe before the frame, a few hundred milliseconds at 1080p, while
    // reading on costs a few milliseconds a frame.
    std::uint32_t read_on_reach() const;
    // Reads the running decoder on to frame `index` (at or after its next frame) and shows it:
    // true, or false when its stream ends first.
    model::Result<bool> read_on_to(std::uint32_t index);
    model::Result<bool> start_and_read(std::uint32_t index);
    // The last frame the file has at or before `index`, searched backwards from it.
    model::Result<std::uint32_t> last_frame_before(std::uint32_t index);
    model::Result<FrameDecoder> start_decoder(std::uint32_t index) const;

    std::filesystem::path media_path_;
    std::filesystem::path ffmpeg_exe_;
    std::optional<std::string> video_decoder_;
    double fps_ = 0.0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t total_frames_ = 0;
    // Frame buffers reused from step to step: a step allocates nothing new.
    std::shared_ptr<render::FrameBufferPool> buffers_;
    model::FramePixels last_frame_;
    std::uint32_t last_frame_width_ = 0;
    std::uint32_t last_frame_height_ = 0;
    std::optional<FrameDecoder> decoder_;
    std::uint32_t decoder_next_ = 0;  // the index of the decoder's next frame
};

// Where a decoder starts so that its first frame is frame `index` (at index / fps seconds,
// a rate below 1 or not a number counting as 1): half a frame before that time, so that
// rounding never passes the frame.
double media_seek_time(std::uint32_t index, double fps);

}  // namespace orvex::service
