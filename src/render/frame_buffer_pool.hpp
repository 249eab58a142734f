#pragma once
// Pixel buffers of finished frames, reused: a run gives each frame's buffer back once the
// frame is written, and renderers take their next output buffer from here instead of
// allocating and zero-filling a new one per frame. A buffer is a vector moved in and out,
// so it has one owner at a time: it cannot be handed out twice, and whoever gave it back
// no longer holds it. Buffers are matched by the memory they hold, exactly: a run that uses
// two sizes (rendered frames and frames scaled to the encode size) keeps buffers of both
// instead of growing one into the other on every take. A buffer cut down in place (a crop)
// still comes back as the size it was taken at.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvex::render {

class FrameBufferPool {
public:
    // Keeps at most `max_idle` buffers; beyond that the longest idle one is freed, so a size
    // no longer asked for leaves the pool.
    explicit FrameBufferPool(std::size_t max_idle) : max_idle_(max_idle) {}

    // A buffer of exactly `bytes` bytes with unspecified contents: the caller writes all of it.
    // An idle buffer that holds exactly that much memory, else a new one.
    std::vector<std::uint8_t> take(std::size_t bytes);
    // Returns a buffer for reuse (whatever its size now); the caller's vector is left empty.
    void give_back(std::vector<std::uint8_t>&& buffer);
    std::size_t idle() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> idle_;
    std::size_t max_idle_;
};

}  // namespace orvex::render
