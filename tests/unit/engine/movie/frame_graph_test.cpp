/*
 * Compiles small hand-built movies into frame graphs and then runs the optimiser on such graphs.
 * Tags go through movie_with and compile_frame_graph, which gives each frame its ops, its nodes in
 * depth order and a flag for placements; optimize_frame_graph then folds frames into the last kept
 * one and counts the repeats. Objects stay on the display list from frame to frame, so a frame
 * with nothing but ShowFrame still shows what was placed before. Character ids in the tests refer
 * to the fixed set that movie_with registers.
 */
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

// A tx of 0 leaves the matrix unset instead of carrying an identity matrix.
PlaceControl place(std::uint16_t depth, std::uint16_t id, std::int32_t tx = 0) {
    PlaceControl p;
    p.depth = depth;
    p.action = PlaceAction::place(id);
    if (tx != 0) {
        Matrix m;
        m.tx = tx;
        p.matrix = m;
    }
    return p;
}

// The matrix is carried even when it is a default one, so this can move an object back to where it
// started.
PlaceControl modify(std::uint16_t depth, Matrix m) {
    PlaceControl p;
    p.depth = depth;
    p.action = PlaceAction::modify();
    p.matrix = m;
    return p;
}

// Registers one character of each kind under ids 1 to 7. Id 4 is a font, which does not resolve to
// a drawable node, and sprite 2 declares 5 frames but has no tags. Ids outside the range, such as
// 99, are unknown to the movie.
ParsedMovie movie_with(std::vector<FrameTags> frames) {
    ParsedMovie m;
    m.characters[1] = ShapeCharacter{1};
    m.characters[2] = SpriteCharacter{2, 5, {}};
    m.characters[3] = BitmapCharacter{3, 1, 1, nullptr};
    m.characters[4] = FontCharacter{4};
    m.characters[5] = TextCharacter{5};
    m.characters[6] = VideoStreamCharacter{6};
    m.characters[7] = ButtonCharacter{7, {}};
    m.frames = std::move(frames);
    // Has to follow the move above, since it counts the frames in their new place.
    m.total_frames = static_cast<std::uint32_t>(m.frames.size());
    m.frame_rate = 12;
    m.width = 550;
    m.height = 400;
    return m;
}

TEST(FrameGraph, EmptyMovieKeepsItsOwnFrameCount) {
    ParsedMovie m;
    // No frames back this number; the graph must carry the declared 7, not the size of the empty
    // list.
    m.total_frames = 7;
    auto g = compile_frame_graph(m);
    EXPECT_TRUE(g.frames.empty());
    EXPECT_EQ(g.total_frames, 7u);
}

TEST(FrameGraph, OpsAndPlacementsPerFrame) {
    auto replace = place(4, 1);
    replace.action = PlaceAction::replace(3);
    auto m = movie_with({
        {place(4, 1), ShowFrameControl{}},
        {replace, ShowFrameControl{}},
        {modify(4, Matrix{}), ShowFrameControl{}},
        {RemoveControl{std::nullopt, 4}, ShowFrameControl{}},
        {ShowFrameControl{}},
    });
    auto g = compile_frame_graph(m);
    ASSERT_EQ(g.frames.size(), 5u);
    EXPECT_EQ(g.total_frames, 5u);
    EXPECT_EQ(g.width, 550u);

    ASSERT_EQ(g.frames[0].ops.size(), 1u);
    const auto& placed = std::get<PlaceOp>(g.frames[0].ops[0]).object;
    EXPECT_EQ(placed.matrix, Matrix::identity());
    EXPECT_TRUE(placed.color_transform.is_identity());

    // A replacement is compiled to a removal followed by a placement, so this frame counts as
    // having placements although its tag was neither.
    ASSERT_EQ(g.frames[1].ops.size(), 2u);
    EXPECT_EQ(std::get<RemoveOp>(g.frames[1].ops[0]), (RemoveOp{std::nullopt, 4}));
    EXPECT_EQ(std::get<PlaceOp>(g.frames[1].ops[1]).object.character_id, 3);
    EXPECT_TRUE(g.frames[1].has_placements);
    ASSERT_EQ(g.frames[1].nodes.size(), 1u);
    EXPECT_EQ(g.frames[1].nodes[0].kind.kind, NodeKind::Kind::Bitmap);

    // Changing an object in place does not set the flag, while the lone removal in frame 3 does.
    EXPECT_FALSE(g.frames[2].has_placements);
    EXPECT_TRUE(std::holds_alternative<ModifyOp>(g.frames[2].ops[0]));
    EXPECT_TRUE(g.frames[3].has_placements);
    EXPECT_TRUE(g.frames[3].nodes.empty());
    EXPECT_FALSE(g.frames[4].has_placements);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(g.frames[i].index, i);
}

TEST(FrameGraph, NodesResolveKindsAndSpritesInDepthOrder) {
    // Depths are given out of order. Id 4 (the font) and the unknown id 99 must still produce
    // nodes, of kind None, at depths 9 and 8.
    auto m = movie_with({{place(9, 4), place(8, 99), place(5, 2), place(2, 2), place(1, 1), place(3, 5),
                          place(4, 6), place(6, 7), ShowFrameControl{}}});
    auto g = compile_frame_graph(m);
    const auto& f = g.frames.at(0);
    using K = NodeKind::Kind;
    std::vector<std::pair<std::uint16_t, K>> got;
    for (const auto& n : f.nodes) got.emplace_back(n.depth, n.kind.kind);
    EXPECT_EQ(got, (std::vector<std::pair<std::uint16_t, K>>{{1, K::Shape}, {2, K::Sprite}, {3, K::Text},
                                                               {4, K::Video}, {5, K::Sprite}, {6, K::Button},
                                                               {8, K::None}, {9, K::None}}));
    ASSERT_EQ(f.sprite_refs.size(), 2u);
    EXPECT_EQ(f.sprite_refs[0].depth, 2);
    EXPECT_EQ(f.sprite_refs[1].depth, 5);
    // The 5 is the count the sprite declares; its own frame list is empty.
    EXPECT_EQ(f.sprite_refs[0].frame_count, 5);
}

TEST(FrameGraph, SpriteTimelineSnapshots) {
    // Declares 5 frames but has tags for two: frame_count stays 5 while there are two snapshots.
    // Each snapshot is the list after that frame, so the removal leaves the second one empty.
    SpriteCharacter s{9, 5, {{place(1, 1), ShowFrameControl{}}, {RemoveControl{std::nullopt, 1}, ShowFrameControl{}}}};
    auto t = compile_sprite_timeline(s);
    EXPECT_EQ(t.character_id, 9);
    EXPECT_EQ(t.frame_count, 5);
    ASSERT_EQ(t.snapshots.size(), 2u);
    EXPECT_EQ(t.snapshots[0].size(), 1u);
    EXPECT_TRUE(t.snapshots[1].empty());
}

// --- optimiser

FrameGraph graph_of(const std::vector<FrameTags>& frames) { return compile_frame_graph(movie_with(frames)); }

Matrix at_x(std::int32_t tx) {
    Matrix m;
    m.tx = tx;
    return m;
}

TEST(FrameGraphOptimizer, EmptyInput) {
    auto o = optimize_frame_graph(FrameGraph{});
    EXPECT_TRUE(o.frames.empty());
    // With no source frames there is nothing to divide by, and the reduction is reported as 0.
    EXPECT_EQ(o.reduction_percent, 0.0f);
    EXPECT_EQ(o.source_frame_count, 0u);
}

TEST(FrameGraphOptimizer, IdenticalFramesMergeIntoOne) {
    std::vector<FrameTags> frames(10, FrameTags{ShowFrameControl{}});
    // Only the first frame places anything; the other nine inherit both objects and look the same.
    frames[0] = {place(1, 1), place(2, 3), ShowFrameControl{}};
    auto o = optimize_frame_graph(graph_of(frames));
    ASSERT_EQ(o.frames.size(), 1u);
    EXPECT_EQ(o.frames[0].repeat_count, 10u);
    EXPECT_FLOAT_EQ(o.reduction_percent, 90.0f);
    // The first frame has no predecessor, so all its nodes count as added, and its similarity is
    // set to 1.
    EXPECT_EQ(o.frames[0].added_nodes.size(), 2u);
    EXPECT_TRUE(o.frames[0].removed_depths.empty());
    EXPECT_TRUE(o.frames[0].changed_nodes.empty());
    EXPECT_EQ(o.frames[0].similarity, 1.0f);
    // The bitmap at depth 2 is placed once but counted for each of the 10 source frames.
    EXPECT_EQ(o.bitmap_reuse.at(3), 10u);
    EXPECT_NE(o.kept_frame(0), nullptr);
    // Lookup is by source frame index, and a frame that was merged away is not found.
    EXPECT_EQ(o.kept_frame(5), nullptr);
}

TEST(FrameGraphOptimizer, ChangeToleranceAndMotion) {
    // Frame 1 moves the object at depth 1 by `step` twips and places a second object so that
    // it is kept (similarity = score of depth 1 / 2 nodes).
    struct Case {
        std::int32_t step;
        std::size_t changed;
        std::size_t vectors;
        float similarity;
    };
    // A move of 10 twips is within tolerance, 11 counts as a change, and 400 also yields a motion
    // vector. Only the last lowers the score of depth 1, to 0.5, so the similarity is 0.5 / 2 =
    // 0.25; in the other cases it is 1 / 2.
    for (const Case c : {Case{10, 0, 0, 0.5f}, Case{11, 1, 0, 0.5f}, Case{400, 1, 1, 0.25f}}) {
        SCOPED_TRACE(c.step);
        auto o = optimize_frame_graph(
            graph_of({{place(1, 1), ShowFrameControl{}}, {modify(1, at_x(c.step)), place(2, 5), ShowFrameControl{}}}));
        ASSERT_EQ(o.frames.size(), 2u);
        const auto& f = o.frames[1];
        EXPECT_EQ(f.index, 1u);
        EXPECT_EQ(f.added_nodes.size(), 1u);
        EXPECT_EQ(f.changed_nodes.size(), c.changed);
        ASSERT_EQ(f.motion_vectors.size(), c.vectors);
        EXPECT_FLOAT_EQ(f.similarity, c.similarity);
        if (c.vectors) {
            EXPECT_EQ(f.motion_vectors[0].kind, MotionKind::Translate);
            // Deltas are in pixels, 400 / 20, while the target matrix keeps its twips.
            EXPECT_FLOAT_EQ(f.motion_vectors[0].delta_x, 20.0f);
            EXPECT_EQ(f.motion_vectors[0].to.tx, 400);
        }
    }
}

TEST(FrameGraphOptimizer, MotionKinds) {
    // Adds to the scale terms in 16.16 fixed point, where 65536 is 1.0; starting from 1.0 it
    // doubles the scale.
    auto scaled = [](std::int32_t da, std::int32_t dd) {
        Matrix m;
        m.a += da;
        m.d += dd;
        return m;
    };
    struct Case {
        Matrix to;
        MotionKind kind;
        float dx, dy;
    };
    // For ScaleX the change is in delta_x alone, but for ScaleY both deltas hold it: 32768 / 65536
    // = 0.5. Scaling on both axes is Complex and leaves the deltas at 0.
    for (const Case c : {Case{scaled(65536, 0), MotionKind::ScaleX, 1.0f, 0.0f},
                         Case{scaled(0, 32768), MotionKind::ScaleY, 0.5f, 0.5f},
                         Case{scaled(65536, 65536), MotionKind::Complex, 0.0f, 0.0f}}) {
        auto o = optimize_frame_graph(
            graph_of({{place(1, 1), ShowFrameControl{}}, {modify(1, c.to), place(2, 5), ShowFrameControl{}}}));
        ASSERT_EQ(o.frames.size(), 2u);
        ASSERT_EQ(o.frames[1].motion_vectors.size(), 1u);
        const auto& mv = o.frames[1].motion_vectors[0];
        EXPECT_EQ(mv.kind, c.kind);
        EXPECT_FLOAT_EQ(mv.delta_x, c.dx);
        EXPECT_FLOAT_EQ(mv.delta_y, c.dy);
    }
}

TEST(FrameGraphOptimizer, MergeRules) {
    ColorTransform half;
    half.a_mult = 128;
    PlaceControl tint;
    tint.depth = 1;
    tint.action = PlaceAction::modify();
    tint.color_transform = half;
    // A colour-only change (similarity 1.0) merges.
    auto o = optimize_frame_graph(graph_of({{place(1, 1), ShowFrameControl{}}, {tint, ShowFrameControl{}}}));
    EXPECT_EQ(o.frames.size(), 1u);
    EXPECT_EQ(o.frames[0].repeat_count, 2u);

    // Frame 1 removes and re-places the same object (similarity 1.0: merged despite placements);
    // frame 2 vacates depth 2 and fills depth 3 (similarity 0.5 with placements: kept); frame 3
    // moves by 5 twips (similarity 1.0: merged); frame 4 jumps 4000 twips (similarity 0.5, no
    // placements, layout no longer matches kept frame 2: kept).
    auto g = graph_of({
        {place(1, 1), place(2, 1), ShowFrameControl{}},
        {RemoveControl{std::nullopt, 1}, place(1, 1), ShowFrameControl{}},
        {RemoveControl{std::nullopt, 2}, place(3, 1), ShowFrameControl{}},
        {modify(3, at_x(5)), ShowFrameControl{}},
        {modify(3, at_x(4000)), ShowFrameControl{}},
    });
    o = optimize_frame_graph(g);
    std::vector<std::uint32_t> kept;
    std::vector<std::uint32_t> repeats;
    for (const auto& f : o.frames) {
        kept.push_back(f.index);
        repeats.push_back(f.repeat_count);
    }
    // The repeat counts add up to the five source frames: 0 and 1, then 2 and 3, then 4 alone.
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{0, 2, 4}));
    EXPECT_EQ(repeats, (std::vector<std::uint32_t>{2, 2, 1}));
    // Frame 2 no longer has depth 2, which frame 0 still showed.
    EXPECT_EQ(o.frames[1].removed_depths, (std::vector<std::uint16_t>{2}));
    // Three of five frames remain, so the reduction is 2 / 5.
    EXPECT_NEAR(o.reduction_percent, 40.0f, 1e-4);
}

TEST(FrameGraphOptimizer, PlacementsKeepAFrameThatMatchesTheKeptOne) {
    // 60 objects; frames 1-3 each jump one object away (similarity 59.5/60: merged), frame 4
    // puts all three back (similarity 58.5/60 against frame 3) and so matches kept frame 0.
    for (const bool with_placement : {true, false}) {
        SCOPED_TRACE(with_placement);
        std::vector<FrameTags> frames(5);
        // Names the variant alternative explicitly and builds the control in place.
        auto add = [&](std::size_t f, PlaceControl p) { frames[f].emplace_back(std::in_place_type<PlaceControl>, std::move(p)); };
        for (std::uint16_t d = 1; d <= 60; ++d) add(0, place(d, 1));
        // The index serves both as frame number and as depth, so each frame moves a different
        // object and the earlier ones stay displaced.
        for (std::uint16_t i = 1; i <= 3; ++i) add(i, modify(i, at_x(4000)));
        for (std::uint16_t i = 1; i <= 3; ++i) add(4, modify(i, at_x(0)));
        if (with_placement) {
            // Removing and re-placing object 60 leaves the picture as it was but marks the frame
            // as having placements. That alone decides between the two runs: with it frame 4 is
            // kept, without it the frame merges.
            frames[4].emplace_back(std::in_place_type<RemoveControl>, std::nullopt, std::uint16_t{60});
            add(4, place(60, 1));
        }
        auto o = optimize_frame_graph(graph_of(frames));
        ASSERT_EQ(o.frames.size(), with_placement ? 2u : 1u);
        EXPECT_EQ(o.frames[0].repeat_count, with_placement ? 4u : 5u);
        if (with_placement) {
            EXPECT_EQ(o.frames[1].index, 4u);
            // Three objects move back and score 0.5 each, the other 57 score 1: 57 + 1.5 = 58.5.
            EXPECT_NEAR(o.frames[1].similarity, 58.5f / 60.0f, 1e-6);
        }
    }
}

TEST(FrameGraphOptimizer, BitmapReuseCountsMergedFrames) {
    std::vector<FrameTags> frames(30, FrameTags{ShowFrameControl{}});
    frames[0] = {place(1, 3), place(2, 3, 2000), ShowFrameControl{}};
    auto o = optimize_frame_graph(graph_of(frames));
    // Counted per node and source frame: two objects using bitmap 3, each shown in 30 frames.
    EXPECT_EQ(o.bitmap_reuse.at(3), 60u);
    EXPECT_EQ(o.frames.size(), 1u);
}

}  // namespace
}  // namespace orvex::engine
