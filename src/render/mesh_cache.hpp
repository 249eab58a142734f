#pragma once
// Tessellated meshes by what was tessellated and the full transform it was drawn with.
// Bounded: the least recently used entries go first when the entry or byte budget is
// exceeded, so a movie with ever-moving shapes cannot grow it without limit.
#include "render/renderer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace orvex::render {

// What a cached mesh list was made from. `variant` tells apart the forms of one character
// (a morph ratio, a text's glyph run); `transform` is the twips-to-output-pixels transform.
struct MeshKey {
    enum class Kind : std::uint8_t { Shape = 0, Morph = 1, Text = 2, Bitmap = 3, ButtonShape = 4 };
    Kind kind = Kind::Shape;
    std::uint16_t id = 0;
    std::uint32_t variant = 0;
    Affine transform;

    bool operator==(const MeshKey& o) const;
};

struct MeshKeyHash {
    std::size_t operator()(const MeshKey& k) const;
};

struct MeshCacheStats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;
};

class MeshCache {
public:
    static constexpr std::size_t kDefaultMaxEntries = 8192;
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

    explicit MeshCache(std::size_t max_entries = kDefaultMaxEntries, std::size_t max_bytes = kDefaultMaxBytes);

    // The meshes stored under the key (marked as just used), or nullptr.
    const std::vector<MeshRef>* find(const MeshKey& key);
    // Stores the meshes under the key (replacing an entry) and evicts the least recently
    // used entries beyond the budgets; returns the stored list.
    const std::vector<MeshRef>& insert(const MeshKey& key, std::vector<MeshRef> meshes);
    void clear();

    std::size_t size() const { return index_.size(); }
    std::size_t bytes() const { return bytes_; }
    const MeshCacheStats& stats() const { return stats_; }

private:
    struct Entry {
        MeshKey key;
        std::vector<MeshRef> meshes;
        std::size_t bytes = 0;
    };
    using Lru = std::list<Entry>;  // most recently used first

    void evict();

    Lru lru_;
    std::unordered_map<MeshKey, Lru::iterator, MeshKeyHash> index_;
    std::size_t max_entries_;
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    MeshCacheStats stats_;
};

// Approximate memory of one mesh (contours, triangles, gradient stops).
std::size_t mesh_bytes(const Mesh& mesh);

}  // namespace orvex::render
