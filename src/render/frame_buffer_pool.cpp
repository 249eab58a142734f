#include "render/frame_buffer_pool.hpp"

#include <utility>

namespace orvex::render {

std::vector<std::uint8_t> FrameBufferPool::take(std::size_t bytes) {
    std::vector<std::uint8_t> buffer;
    {
        std::lock_guard lock(mutex_);
        // The most recently returned buffer is the most likely still cached.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->capacity() == bytes) {
                buffer = std::move(*it);
                idle_.erase(std::next(it).base());
                break;
            }
        }
    }
    // Within the buffer's memory: no allocation (a buffer cut down in place grows back here).
    buffer.resize(bytes);
    return buffer;
}

void FrameBufferPool::give_back(std::vector<std::uint8_t>&& buffer) {
    std::vector<std::uint8_t> taken = std::move(buffer);
    buffer.clear();
    if (taken.capacity() == 0 || max_idle_ == 0) return;
    std::vector<std::uint8_t> oldest;  // freed outside the lock
    std::lock_guard lock(mutex_);
    if (idle_.size() >= max_idle_) {
        oldest = std::move(idle_.front());
        idle_.erase(idle_.begin());
    }
    idle_.push_back(std::move(taken));
}

std::size_t FrameBufferPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace orvex::render
