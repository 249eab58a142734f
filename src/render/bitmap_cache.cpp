/*
 * Keeps bitmaps by content key and remembers, per character id, the key last stored or hit.
 * acquire builds the key, tries get, and falls back to insert, which evicts by oldest frame until
 * the new bytes fit. current_memory_ must follow each change to entries_, since eviction relies on
 * it.
 */
#include "render/bitmap_cache.hpp"

#include <algorithm>
#include <memory>

namespace orvex::render {

std::size_t BitmapKeyHash::operator()(const BitmapKey& k) const {
    std::uint64_t h = k.content_hash;
    // Width and height fill separate halves, so 2 by 3 becomes 0x0000000200000003 and differs from
    // 3 by 2.
    h ^= (static_cast<std::uint64_t>(k.width) << 32 | k.height) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.character_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

BitmapKey bitmap_key(std::uint16_t character_id, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba) {
    // The min is needed because first must not ask for more than the span holds: 100 bytes hash as
    // 100, 40000 as 4096.
    return {fnv1a64(rgba.first(std::min<std::size_t>(rgba.size(), 4096))), width, height, character_id};
}

std::optional<CachedBitmap> BitmapCache::get(const BitmapKey& key, std::uint32_t frame) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        ++misses_;
        return std::nullopt;
    }
    it->second.last_used_frame = frame;
    ++it->second.hit_count;
    ++hits_;
    // A character may have entries in several sizes; a hit makes this one the answer of
    // find_by_id.
    by_id_[key.character_id] = key;
    return it->second;
}

// Scans all entries for the smallest frame. The map must not be empty, as there would be no victim
// to read; insert checks this.
void BitmapCache::evict_one() {
    auto victim = std::min_element(entries_.begin(), entries_.end(), [](const auto& x, const auto& y) {
        return x.second.last_used_frame < y.second.last_used_frame;
    });
    current_memory_ -= victim->second.bitmap->rgba.size();
    auto id = victim->first.character_id;
    // The id may already point to another entry of the same character, which must stay. This comes
    // before the erase that ends victim's life.
    if (auto b = by_id_.find(id); b != by_id_.end() && b->second == victim->first) by_id_.erase(b);
    entries_.erase(victim);
}

BitmapRef BitmapCache::insert(const BitmapKey& key, std::vector<std::uint8_t> rgba, std::uint32_t frame) {
    return insert(key, std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)), frame);
}

BitmapRef BitmapCache::insert(const BitmapKey& key, SharedPixels rgba, std::uint32_t frame) {
    // Taken before rgba is moved away below. With a budget of 1 MB (1048576 bytes), 900000 held
    // and 200000 new make 1100000, so the oldest entry goes.
    const std::uint64_t n = rgba ? rgba->size() : 0;
    while (current_memory_ + n > budget_bytes() && !entries_.empty()) evict_one();
    // Looked up only now, since eviction may have removed it. The old entry must go because
    // emplace leaves an existing key unchanged.
    if (auto it = entries_.find(key); it != entries_.end()) {
        current_memory_ -= it->second.bitmap->rgba.size();
        entries_.erase(it);
    }
    auto bitmap = make_bitmap(key.width, key.height, std::move(rgba), next_bitmap_id_++);
    entries_.emplace(key, CachedBitmap{bitmap, key, frame, 1});
    by_id_[key.character_id] = key;
    current_memory_ += n;
    return bitmap;
}

BitmapRef BitmapCache::acquire(std::uint16_t character_id, std::uint32_t width, std::uint32_t height,
                               const SharedPixels& rgba, std::uint32_t frame) {
    // Null pixels are hashed as an empty span.
    auto key = bitmap_key(character_id, width, height, rgba ? std::span<const std::uint8_t>(*rgba) : std::span<const std::uint8_t>());
    if (auto hit = get(key, frame)) return hit->bitmap;
    return insert(key, rgba, frame);
}

BitmapRef BitmapCache::find_by_id(std::uint16_t character_id) const {
    auto id = by_id_.find(character_id);
    if (id == by_id_.end()) return nullptr;
    auto it = entries_.find(id->second);
    return it == entries_.end() ? nullptr : it->second.bitmap;
}

}  // namespace orvex::render
