/*
 * Wraps preview pixels in shared, read-only handles whose last release returns the buffer to its
 * pool, and keeps the newest few pictures under rising serial numbers. The store's methods take
 * one mutex, so a lookup waits only for another short store operation.
 */
#include "service/preview_frames.hpp"

#include <algorithm>

namespace orvex::service {

model::FramePixels share_pooled(std::vector<std::uint8_t>&& bytes, const std::shared_ptr<render::FrameBufferPool>& pool) {
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    return model::FramePixels(owned, [pool](const std::vector<std::uint8_t>* pixels) {
        // The last holder is done: no one reads these bytes any more.
        std::unique_ptr<std::vector<std::uint8_t>> buffer(const_cast<std::vector<std::uint8_t>*>(pixels));
        if (pool) pool->give_back(std::move(*buffer));
    });
}

void PreviewFrameStore::publish(model::PreviewFrame& frame) {
    std::lock_guard lock(mutex_);
    // Compares the shared handles, not the bytes. The store's own hold on the newest buffer keeps
    // its address from being reused for a different picture.
    if (!kept_.empty() && kept_.back().rgba == frame.rgba && kept_.back().width == frame.width &&
        kept_.back().height == frame.height) {
        frame.serial = kept_.back().serial;
        return;
    }
    frame.serial = next_serial_++;
    kept_.push_back({frame.serial, frame.width, frame.height, frame.rgba});
    while (kept_.size() > kKeptPreviewFrames) kept_.pop_front();
}

std::optional<StoredFrame> PreviewFrameStore::find(std::uint64_t serial) const {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(kept_, serial, &StoredFrame::serial);
    if (found == kept_.end()) return std::nullopt;
    return *found;
}

void PreviewFrameStore::clear() {
    // Declared outside the lock's scope because releasing the last hold runs the deleter, which
    // calls into the buffer pool.
    std::deque<StoredFrame> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(kept_);
    }
    // The pixels are let go outside the lock.
}

}  // namespace orvex::service
