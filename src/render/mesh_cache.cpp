/*
 * Keeps tessellated meshes in a list ordered by last use, with a hash index of iterators into it.
 * A lookup moves its entry to the front; an insertion adds one there and then trims the back until
 * both budgets hold or one entry is left. The list, the index and the byte total must change
 * together, since a node erased on its own would leave a dangling iterator in the index.
 */
#include "render/mesh_cache.hpp"

#include <bit>
#include <functional>

namespace orvex::render {

namespace {

void mix(std::size_t& h, std::uint64_t v) {
    // 64-bit mixing step (splitmix-style) over the running hash.
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

}  // namespace

MeshKey mesh_key(MeshKey::Kind kind, std::uint16_t id, std::uint32_t variant, const Affine& transform) {
    return MeshKey{kind, id, variant, {transform.a, transform.b, transform.c, transform.d}};
}

bool MeshKey::operator==(const MeshKey& o) const {
    // Bitwise comparison of the transform: -0.0 and 0.0 count as different keys, which
    // only costs a second tessellation, never a wrong mesh.
    for (std::size_t i = 0; i < linear.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(linear[i]) != std::bit_cast<std::uint32_t>(o.linear[i])) return false;
    }
    return kind == o.kind && id == o.id && variant == o.variant;
}

// Hashes the same bit patterns operator== compares, so equal keys get equal hashes.
std::size_t MeshKeyHash::operator()(const MeshKey& k) const {
    std::size_t h = static_cast<std::size_t>(k.kind) * 31 + k.id;
    mix(h, k.variant);
    for (float w : k.linear) mix(h, std::bit_cast<std::uint32_t>(w));
    return h;
}

std::size_t mesh_bytes(const Mesh& mesh) {
    std::size_t n = sizeof(Mesh) + mesh.vertices.size() * sizeof(Vertex) + mesh.indices.size() * sizeof(std::uint32_t) +
                    mesh.paint.stops.size() * sizeof(GradientStop);
    for (const auto& c : mesh.contours) n += sizeof(Contour) + c.size() * sizeof(Point);
    return n;
}

MeshCache::MeshCache(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries == 0 ? 1 : max_entries), max_bytes_(max_bytes) {}

const std::vector<MeshRef>* MeshCache::find(const MeshKey& key) {
    auto it = index_.find(key);
    if (it == index_.end()) {
        ++stats_.misses;
        return nullptr;
    }
    ++stats_.hits;
    // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return &it->second->meshes;
}

const std::vector<MeshRef>& MeshCache::insert(const MeshKey& key, std::vector<MeshRef> meshes) {
    std::size_t bytes = sizeof(Entry);
    for (const auto& m : meshes) {
        if (m) bytes += mesh_bytes(*m);
    }
    // A replaced entry first gives back the bytes recorded for it, or they would be counted twice.
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->bytes;
        lru_.erase(it->second);
        index_.erase(it);
    }
    lru_.push_front(Entry{key, std::move(meshes), bytes});
    index_.emplace(key, lru_.begin());
    bytes_ += bytes;
    evict();
    // evict() spares the front entry, so this reference is still valid on return.
    return lru_.front().meshes;
}

void MeshCache::evict() {
    // The newest entry always stays, even when it alone is over the byte budget.
    while (lru_.size() > 1 && (lru_.size() > max_entries_ || bytes_ > max_bytes_)) {
        auto& last = lru_.back();
        bytes_ -= last.bytes;
        // The index entry goes first because the key is read from the list node.
        index_.erase(last.key);
        lru_.pop_back();
        ++stats_.evictions;
    }
}

void MeshCache::clear() {
    lru_.clear();
    index_.clear();
    bytes_ = 0;
}

}  // namespace orvex::render
