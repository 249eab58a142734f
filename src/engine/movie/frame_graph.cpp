/*
 * Compiles per-frame control tags into frames that can be read without replaying the timeline.
 * compile_frame_graph carries one display list through the main timeline and, for each frame,
 * stores both the operations from derive_ops and the full stage after them, with each object's
 * kind looked up by node_kind_of. compile_sprite_timeline replays a sprite's tags the same way but
 * stores plain copies of the list. Frames must be visited in order, since each builds on the list
 * left by the one before.
 */
#include "engine/movie/frame_graph.hpp"

#include "platform/logging.hpp"

namespace orvex::engine {

namespace {
// The static reference means the logger is looked up once, on the first call.
spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::frame_graph");
    return logger;
}

// Works from the tags alone, without the display list. A Replace therefore becomes a removal and a
// placement that carries just the tag's own fields, with identity transforms where absent and
// serial 0; the state merged with the old object is found in the frame's nodes.
void derive_ops(const FrameTags& tags, std::vector<FrameOp>& ops) {
    for (const auto& tag : tags) {
        if (const auto* place = std::get_if<PlaceControl>(&tag)) {
            switch (place->action.kind) {
                case PlaceAction::Kind::Place:
                    ops.emplace_back(PlaceOp{object_from_place(*place, place->action.character_id)});
                    break;
                case PlaceAction::Kind::Replace:
                    ops.emplace_back(RemoveOp{std::nullopt, place->depth});
                    ops.emplace_back(PlaceOp{object_from_place(*place, place->action.character_id)});
                    break;
                case PlaceAction::Kind::Modify:
                    ops.emplace_back(
                        ModifyOp{place->depth, place->matrix, place->color_transform, place->ratio, place->clip_depth});
                    break;
            }
        } else if (const auto* remove = std::get_if<RemoveControl>(&tag)) {
            ops.emplace_back(RemoveOp{remove->character_id, remove->depth});
        }
    }
}

}  // namespace

// The last branch of the visitor takes whatever has no branch of its own, at present the fonts. A
// kind added to Character would compile and be reported as None until it gets a branch here.
NodeKind node_kind_of(const ParsedMovie& movie, std::uint16_t id) {
    using K = NodeKind::Kind;
    const Character* c = movie.find(id);
    if (!c) return {K::None, 0};
    return std::visit(
        [](const auto& ch) -> NodeKind {
            using T = std::decay_t<decltype(ch)>;
            if constexpr (std::is_same_v<T, ShapeCharacter>) return {K::Shape, 0};
            else if constexpr (std::is_same_v<T, SpriteCharacter>) return {K::Sprite, ch.num_frames};
            else if constexpr (std::is_same_v<T, BitmapCharacter>) return {K::Bitmap, 0};
            else if constexpr (std::is_same_v<T, TextCharacter>) return {K::Text, 0};
            else if constexpr (std::is_same_v<T, VideoStreamCharacter>) return {K::Video, 0};
            else if constexpr (std::is_same_v<T, ButtonCharacter>) return {K::Button, 0};
            else return {K::None, 0};
        },
        *c);
}

FrameGraph compile_frame_graph(const ParsedMovie& movie) {
    FrameGraph graph;
    graph.frames.reserve(movie.frames.size());
    DisplayList running;
    std::uint64_t total_nodes = 0;
    std::uint64_t total_refs = 0;
    for (std::size_t i = 0; i < movie.frames.size(); ++i) {
        const auto& tags = movie.frames[i];
        GraphFrame frame;
        frame.index = static_cast<std::uint32_t>(i);
        derive_ops(tags, frame.ops);
        // The list must be advanced before the nodes are read, as they show the stage after this
        // frame's tags.
        apply_control_tags(running, tags);
        frame.nodes.reserve(running.size());
        // Covers objects kept from earlier frames too: if frame 0 places at depth 1 and frame 1 at
        // depth 2, frame 1 has two nodes. An id missing from the dictionary still gets a node,
        // with kind None.
        for (const auto& [depth, obj] : running) {
            NodeKind kind = node_kind_of(movie, obj.character_id);
            frame.nodes.push_back(
                RenderNode{obj.clip_depth, kind, obj.matrix, obj.color_transform, depth, obj.character_id, obj.ratio,
                           obj.instance, obj.background});
            if (kind.kind == NodeKind::Kind::Sprite) {
                frame.sprite_refs.push_back(
                    SpriteRef{obj.color_transform, obj.matrix, obj.character_id, depth, kind.sprite_frames});
            }
        }
        // Set by a removal as well as a placement; a frame with only Modify operations, or none,
        // stays false.
        for (const auto& op : frame.ops) {
            if (!std::holds_alternative<ModifyOp>(op)) {
                frame.has_placements = true;
                break;
            }
        }
        // Counted before the frame is moved into the graph, which empties its vectors.
        total_nodes += frame.nodes.size();
        total_refs += frame.sprite_refs.size();
        graph.frames.push_back(std::move(frame));
    }
    graph.frame_rate = movie.frame_rate;
    graph.width = movie.width;
    graph.height = movie.height;
    graph.background = movie.background;
    const std::size_t n = graph.frames.size();
    // The number of frame lists wins over the movie's own figure: 8 lists with total_frames 10
    // give 8. The figure is used only when there are no lists.
    graph.total_frames = n == 0 ? movie.total_frames : static_cast<std::uint32_t>(n);
    if (log().should_log(spdlog::level::info)) {
        // The average is an integer division, so 7 nodes over 2 frames log as 3; the zero check
        // avoids dividing by no frames.
        log().info("[TimelineCompiler] Compiled {} frames, {} render nodes avg, {} sprite refs", n,
                 n == 0 ? 0 : total_nodes / n, total_refs);
    }
    return graph;
}

SpriteTimeline compile_sprite_timeline(const SpriteCharacter& sprite) {
    SpriteTimeline timeline;
    timeline.snapshots.reserve(sprite.frames.size());
    DisplayList running;
    for (const auto& tags : sprite.frames) {
        apply_control_tags(running, tags);
        // Stores a copy, so later tags cannot alter earlier snapshots. Serials carry over between
        // copies, which lets two snapshots be compared for kept instances.
        timeline.snapshots.push_back(running);
    }
    timeline.character_id = sprite.id;
    // This is the declared count, so index `snapshots` by its own size and not by this value.
    timeline.frame_count = sprite.num_frames;
    return timeline;
}

}  // namespace orvex::engine
