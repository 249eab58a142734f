#pragma once
// Tessellated meshes by what was tessellated and the transform it was drawn with, less its
// translation: meshes are made at the origin and moved where the object is when drawn
// (DrawItem::offset), so a shape that only moves, as in a motion tween, is tessellated
// once. The offset is applied exactly, sub-pixel part included, so the coverage of a moved
// edge is what tessellating it in place would give. Bounded: the least recently used
// entries go first when the entry or byte budget is exceeded, so a movie with shapes
// ever scaled or turned cannot grow it without limit.
#include "render/renderer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace orvex::render {

// What a cached mesh list was made from. `variant` tells apart the forms of one character
// (a morph ratio, a text's glyph run); `linear` is the twips-to-output-pixels transform
// without its translation (a, b, c, d).
struct MeshKey {
    enum class Kind : std::uint8_t { Shape = 0, Morph = 1, Text = 2, Bitmap = 3, ButtonShape = 4 };
    Kind kind = Kind::Shape;
    std::uint16_t id = 0;
    std::uint32_t variant = 0;
    std::array<float, 4> linear{1.0f, 0.0f, 0.0f, 1.0f};

    bool operator==(const MeshKey& o) const;
};

// The key of what `transform` draws. The meshes are made with `at_origin(transform)` and
// drawn moved by `translation_of(transform)`.
MeshKey mesh_key(MeshKey::Kind kind, std::uint16_t id, std::uint32_t variant, const Affine& transform);
inline Affine at_origin(const Affine& m) { return Affine{m.a, m.b, m.c, m.d, 0.0f, 0.0f}; }
inline Point translation_of(const Affine& m) { return Point{m.tx, m.ty}; }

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
