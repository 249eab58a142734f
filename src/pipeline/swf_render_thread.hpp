#pragma once
// The render thread of an encoded SWF run: renders every frame of the range, in order,
// into the frame channel, honouring pause and cancel between frames. Progress is reported
// by the side that writes the frames.
#include "model/convert_error.hpp"
#include "pipeline/frame_channel.hpp"
#include "pipeline/run_skeleton.hpp"
#include "pipeline/swf_frame_source.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvex::pipeline {

struct RenderThreadInput {
    FrameSender sender;
    PipelineControl control;  // shares the run's cells
    std::uint32_t width = 0;  // render size
    std::uint32_t height = 0;
    std::uint32_t start = 0;  // frame range, end exclusive
    std::uint32_t end = 0;
    FrameSourceFactory sources;
    std::uint32_t workers = 1;  // render threads, each with its own frame source
    std::uint32_t chunk = 0;    // consecutive frames per worker turn; 0: the default
    render::SharedMovie movie;  // loaded once and shared by every source
    std::shared_ptr<render::FrameBufferPool> frame_buffers;  // where sources take frame buffers; may be none
    // Builds `movie` on the render thread when there is none yet: the load overlaps the
    // encoder's start, and the first frame source is set up while it runs.
    std::function<render::SharedMovie()> load_movie;
    // The frames of the range to render, ascending, when the output rate skips some; none:
    // every frame from start to end. Frames between are prepared, not rendered.
    std::shared_ptr<const std::vector<std::uint32_t>> shown;

    // Frames to render, and the j-th of them.
    std::uint32_t count() const;
    std::uint32_t frame_at(std::uint32_t j) const;
};

// Builds `source` from the factory unless it is built already; the failure is logged.
model::Status ensure_source(std::unique_ptr<SwfFrameSource>& source, const FrameSourceFactory& sources,
                            std::uint32_t width, std::uint32_t height);

// Loads the run's shared movie into a source and hands it the run's frame buffers.
model::Status load_into(SwfFrameSource& source, const render::SharedMovie& movie,
                        const std::shared_ptr<render::FrameBufferPool>& frame_buffers);

// With more than one worker, the frames are rendered ahead on that many threads and
// handed over in order. Success also when it stops for cancel (state Cancelled) or because the receiver is gone;
// an engine error otherwise. The sending end is closed on every way out.
model::Status swf_render_thread(RenderThreadInput in);

}  // namespace orvex::pipeline
