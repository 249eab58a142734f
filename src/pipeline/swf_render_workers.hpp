#pragma once
// Render-ahead on several threads for an encoded SWF run. The range is cut into chunks of
// consecutive frames dealt round-robin to N workers, each with its own frame source; a
// worker walks the movie forward through the frames of other workers' chunks (prepared,
// not rendered), so sprite playheads match a single player. The calling thread takes the
// chunks back in order and feeds the frame channel, so the encoder sees frames in order.
#include "model/convert_error.hpp"
#include "pipeline/swf_render_thread.hpp"

#include <cstdint>

namespace orvex::pipeline {

// Frames per chunk: long enough that skipping the other workers' frames stays cheap next
// to rendering, short enough that the workers start together and stay balanced.
inline constexpr std::uint32_t kRenderChunkFrames = 4;

// Threads that render one run. One for short or tiny movies (a second engine costs more
// than it saves) and for movies with embedded video (each engine would decode the whole
// stream again); otherwise a third of the cores, the rest left to FFmpeg's encoder, at
// most 4.
std::uint32_t render_worker_count(std::uint32_t width, std::uint32_t height, std::uint32_t frames, bool has_video,
                                  unsigned hardware_threads);

// Renders in.start..in.end on in.workers threads into in.sender, in order. Same outcome
// rules as swf_render_thread; `sent` counts frames handed over. The first worker takes
// `first` as its frame source when one is given.
model::Status render_ahead(RenderThreadInput& in, std::uint32_t& sent, std::unique_ptr<SwfFrameSource> first = nullptr);

}  // namespace orvex::pipeline
