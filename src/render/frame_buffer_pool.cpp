#include "render/frame_buffer_pool.hpp"

#include <utility>

namespace orvex::render {

std::vector<std::uint8_t> FrameBufferPool::take(std::size_t bytes) {
    std::vector<std::uint8_t> buffer;
    {
        std::lock_guard lock(mutex_);
        // The most recently returned buffer of the right size is the most likely still cached.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->size() == bytes) {
                buffer = std::move(*it);
                idle_.erase(std::next(it).base());
                return buffer;
            }
        }
        // Another size (the output size changed): its memory is still worth reusing.
        if (!idle_.empty()) {
            buffer = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    buffer.resize(bytes);
    return buffer;
}

void FrameBufferPool::give_back(std::vector<std::uint8_t>&& buffer) {
    std::vector<std::uint8_t> taken = std::move(buffer);
    buffer.clear();
    if (taken.empty()) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(taken));
    // Otherwise `taken` is freed here, outside the pool.
}

std::size_t FrameBufferPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

}  // namespace orvex::render
