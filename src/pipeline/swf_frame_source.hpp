#pragma once
// Where the SWF runs get their frames: the render engine behind a small interface (so a
// run can be driven by a stand-in in tests), and the cursor that walks a frame range the
// way a player does.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "render/player/loaded_movie.hpp"
#include "render/renderer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvex::pipeline {

// One loaded movie rendering frames of one size; owned by one thread.
class SwfFrameSource {
public:
    virtual ~SwfFrameSource() = default;
    virtual model::Status load_swf(std::vector<std::uint8_t> file_bytes) = 0;
    // A movie loaded once for the whole run and shared by every source of it; a source
    // that cannot share one loads the movie's bytes.
    virtual model::Status load_movie(const render::SharedMovie& movie);
    // Frames take their pixel buffers from the pool; a source may ignore it.
    virtual void use_frame_buffers(std::shared_ptr<render::FrameBufferPool> /*pool*/) {}
    virtual model::Status prepare_frame(std::uint32_t n) = 0;
    virtual model::Result<render::RenderedFrame> render_frame(std::uint32_t n) = 0;
    virtual void reset() = 0;
    virtual std::uint32_t total_frames() const = 0;
};

// Builds a source rendering at width x height.
using FrameSourceFactory =
    std::function<model::Result<std::unique_ptr<SwfFrameSource>>(std::uint32_t width, std::uint32_t height)>;

// The render engine.
// Render engines that find FFmpeg (for embedded video) through `app`.
FrameSourceFactory render_engine_sources(const model::AppSettings& app);

// Renders the frames start, start + 1, ... in order, each exactly once. Frames are
// prepared one after the other from 0 (or from the start frame after a reset); a frame
// at or past the movie's end repeats the last prepared state.
class FrameCursor {
public:
    explicit FrameCursor(SwfFrameSource& source) : source_(source) {}
    // Positions the movie before the first frame of a range starting at `start`.
    model::Status position(std::uint32_t start);
    // Moves forward to `start` (at or after the next frame to prepare) by preparing the
    // frames between without rendering them, so every playhead is where a player has it.
    model::Status skip_to(std::uint32_t start);
    // Prepares (while the movie has frames left) and renders frame i.
    model::Result<render::RenderedFrame> next(std::uint32_t i);

private:
    SwfFrameSource& source_;
    std::uint32_t cursor_ = 0;  // the next frame to prepare
};

}  // namespace orvex::pipeline
