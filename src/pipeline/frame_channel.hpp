#pragma once
// The channel that carries rendered frames from an SWF run's render thread to its worker.
// Its fixed capacity keeps rendering at most 32 frames ahead of encoding and bounds the
// memory a run holds, however long the movie.
#include "pipeline/bounded_queue.hpp"
#include "render/renderer.hpp"

#include <cstddef>
#include <utility>

namespace orvex::pipeline {

inline constexpr std::size_t kFrameChannelCapacity = 32;

using FrameSender = Sender<render::RenderedFrame>;
using FrameReceiver = Receiver<render::RenderedFrame>;

struct FrameChannel {
    static std::pair<FrameSender, FrameReceiver> create(std::size_t capacity = kFrameChannelCapacity) {
        return make_channel<render::RenderedFrame>(capacity);
    }
};

}  // namespace orvex::pipeline
