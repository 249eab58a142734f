#pragma once
// The render engine's store of bitmaps seen while drawing: shared, immutable pixel data
// under a memory budget, evicted by the frame that last used it.
#include "render/renderer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvex::render {

// The identity of a bitmap's content.
struct BitmapKey {
    std::uint64_t content_hash = 0;  // FNV-1a over the first 4096 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t character_id = 0;
    bool operator==(const BitmapKey&) const = default;
};

struct BitmapKeyHash {
    std::size_t operator()(const BitmapKey& k) const;
};

struct CachedBitmap {
    BitmapRef bitmap;  // shared; the pixels are never copied on a hit
    BitmapKey key;
    std::uint32_t last_used_frame = 0;
    std::uint32_t hit_count = 0;
};

inline constexpr std::uint64_t kBitmapCacheBudgetMb = 256;
using SharedPixels = std::shared_ptr<const std::vector<std::uint8_t>>;

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);
// The key of a bitmap character: the hash covers at most its first 4096 bytes.
BitmapKey bitmap_key(std::uint16_t character_id, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba);

class BitmapCache {
public:
    explicit BitmapCache(std::uint64_t max_memory_mb = kBitmapCacheBudgetMb) : max_memory_mb_(max_memory_mb) {}

    // A hit marks the entry used in `frame`; a miss is counted.
    std::optional<CachedBitmap> get(const BitmapKey& key, std::uint32_t frame);
    // Stores the bytes under the key (replacing an entry with that key), evicting the
    // least recently used entries first while the budget would be exceeded. A single
    // entry larger than the budget is still stored. Returns the stored bitmap, which
    // shares the bytes.
    BitmapRef insert(const BitmapKey& key, SharedPixels rgba, std::uint32_t frame);
    BitmapRef insert(const BitmapKey& key, std::vector<std::uint8_t> rgba, std::uint32_t frame);
    // get, or insert after a miss: the bitmap of a character for a frame. The bytes are
    // shared, never copied (engines drawing one movie hold the same pixels).
    BitmapRef acquire(std::uint16_t character_id, std::uint32_t width, std::uint32_t height, const SharedPixels& rgba,
                      std::uint32_t frame);
    // The entry last stored or hit for a character id (no counters change), or null.
    BitmapRef find_by_id(std::uint16_t character_id) const;

    std::uint64_t current_memory() const { return current_memory_; }
    std::uint64_t budget_bytes() const { return max_memory_mb_ << 20; }
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }
    std::size_t size() const { return entries_.size(); }

private:
    void evict_one();

    std::unordered_map<BitmapKey, CachedBitmap, BitmapKeyHash> entries_;
    std::unordered_map<std::uint16_t, BitmapKey> by_id_;
    std::uint64_t max_memory_mb_;
    std::uint64_t current_memory_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    std::uint64_t next_bitmap_id_ = 1;
};

}  // namespace orvex::render
