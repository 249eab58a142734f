#pragma once
// The preview's pictures on their way to the page: pixel buffers reused from one frame to
// the next, and the store the page's frame route reads the latest pictures from, by number,
// without waiting for the preview thread.
#include "model/records.hpp"
#include "render/frame_buffer_pool.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvex::service {

// Buffers kept idle for the next frames of one preview session.
inline constexpr std::size_t kPreviewIdleBuffers = 4;
// Pictures the store keeps: the newest and a few before it, for a page that asks for a
// picture just after a newer one was made.
inline constexpr std::size_t kKeptPreviewFrames = 3;

// Shares `bytes` as one picture's pixels; the buffer goes back to `pool` when the last
// holder lets go of it (on whichever thread that is).
model::FramePixels share_pooled(std::vector<std::uint8_t>&& bytes, const std::shared_ptr<render::FrameBufferPool>& pool);

struct StoredFrame {
    std::uint64_t serial = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    model::FramePixels rgba;
};

class PreviewFrameStore {
public:
    // Keeps the frame's pixels as the newest picture and gives the frame their number. The
    // pixels of the newest picture keep the number they have.
    void publish(model::PreviewFrame& frame);
    // The picture of that number, while it is kept.
    std::optional<StoredFrame> find(std::uint64_t serial) const;
    // Forgets every picture (a new file, or none, is shown).
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<StoredFrame> kept_;  // oldest first
    std::uint64_t next_serial_ = 1;
};

}  // namespace orvex::service
