#pragma once
// The compiled main timeline: per frame the operations of its control tags, every object
// on stage after it resolved against the dictionary, and the sprite instances among them;
// and the baked per-frame display lists of sprite characters.
#include "engine/movie/display_list.hpp"
#include "engine/movie/movie.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvex::engine {

// What a node's character is. `sprite_frames` is the declared frame count of a Sprite.
struct NodeKind {
    enum class Kind : std::uint8_t { Shape = 0, Sprite = 1, Bitmap = 2, Text = 3, Video = 4, Button = 5, None = 6 };
    Kind kind = Kind::None;
    std::uint16_t sprite_frames = 0;
    bool operator==(const NodeKind&) const = default;
};

// The kind of the dictionary entry `id` (None for fonts and ids not in the dictionary).
NodeKind node_kind_of(const ParsedMovie& movie, std::uint16_t id);

struct RenderNode {
    std::optional<std::uint16_t> clip_depth;
    NodeKind kind;
    Matrix matrix;
    ColorTransform color_transform;
    std::uint16_t depth = 0;
    std::uint16_t character_id = 0;
    // Kept for drawing: the placement's morph ratio (morph shapes are interpolated by it,
    // video objects select their frame by it) and its instance serial (DisplayObject).
    std::optional<std::uint16_t> ratio;
    std::uint32_t instance = 0;
    std::optional<Rgba> background;
    bool operator==(const RenderNode&) const = default;
};

struct SpriteRef {
    ColorTransform color_transform;
    Matrix matrix;
    std::uint16_t character_id = 0;
    std::uint16_t depth = 0;
    std::uint16_t frame_count = 0;
    bool operator==(const SpriteRef&) const = default;
};

struct PlaceOp {
    DisplayObject object;
    bool operator==(const PlaceOp&) const = default;
};
struct ModifyOp {
    std::uint16_t depth = 0;
    std::optional<Matrix> matrix;
    std::optional<ColorTransform> color_transform;
    std::optional<std::uint16_t> ratio;
    std::optional<std::uint16_t> clip_depth;
    bool operator==(const ModifyOp&) const = default;
};
struct RemoveOp {
    std::optional<std::uint16_t> character_id;
    std::uint16_t depth = 0;
    bool operator==(const RemoveOp&) const = default;
};
using FrameOp = std::variant<PlaceOp, ModifyOp, RemoveOp>;

struct GraphFrame {
    std::vector<FrameOp> ops;
    std::vector<RenderNode> nodes;  // ascending depth
    std::vector<SpriteRef> sprite_refs;
    std::uint32_t index = 0;
    bool has_placements = false;
};

struct FrameGraph {
    std::vector<GraphFrame> frames;
    double frame_rate = 0.0;
    std::uint32_t total_frames = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rgba background{255, 255, 255, 255};
};

struct SpriteTimeline {
    std::vector<DisplayList> snapshots;  // one per frame list of the sprite
    std::uint16_t character_id = 0;
    std::uint16_t frame_count = 0;  // declared; may differ from snapshots.size()
};

FrameGraph compile_frame_graph(const ParsedMovie& movie);
SpriteTimeline compile_sprite_timeline(const SpriteCharacter& sprite);

}  // namespace orvex::engine
