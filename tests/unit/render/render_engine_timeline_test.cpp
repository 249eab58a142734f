// Sprite playheads: every placed instance starts at its frame 0 when placed, advances one
// frame per tick and loops; seeks give the playheads a player would have at that frame.
#include "render_engine_fixtures.hpp"

namespace orvex::render::test {
namespace {

// A sprite (id 10) of `frames` frames showing shape i+1 in its frame i.
TagListWriter counting_sprite(int frames) {
    TagListWriter s;
    for (int i = 0; i < frames; ++i) {
        if (i > 0) s.remove(1);
        s.place(static_cast<std::uint16_t>(i + 1), 1).show_frame();
    }
    return s;
}

void define_shapes(SwfWriter& w, int count) {
    for (int i = 0; i < count; ++i) w.define_shape(static_cast<std::uint16_t>(i + 1), rect_shape(0, 0, 200, 200, kRed));
}

// The playhead of the instance at root depth `depth`.
std::optional<std::uint32_t> playhead(const RenderEngine& e, std::uint16_t depth) {
    for (const auto& [key, inst] : e.state().instances) {
        if (key.first == depth) return inst.frame;
    }
    return std::nullopt;
}

TEST(SpriteTimeline, LoopingSpriteOnAOneFrameRoot) {
    SwfWriter w(10, 20, 20);
    define_shapes(w, 3);
    w.define_sprite(10, counting_sprite(3)).place(10, 1).show_frame();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks_to_frame = {{1, 0}, {2, 1}, {3, 2}, {4, 0}, {7, 0}, {8, 1}};
    for (auto [ticks, expected] : ticks_to_frame) {
        auto e = loaded_engine(w, 20, 20);
        run_ticks(*e, ticks);
        EXPECT_EQ(playhead(*e, 1), expected) << "after " << ticks << " ticks";
    }
}

TEST(SpriteTimeline, InstancesPlacedAtDifferentTimesKeepTheirOwnPlayheads) {
    SwfWriter w(10, 20, 20);
    define_shapes(w, 4);
    w.define_sprite(10, counting_sprite(4));
    w.place(10, 1).show_frame();  // root frame 0: the early instance
    w.show_frame().show_frame();
    w.place(10, 2).show_frame();  // root frame 3: the late instance, same character
    w.show_frame().show_frame();
    auto e = loaded_engine(w, 20, 20);
    for (std::uint32_t n = 0; n <= 5; ++n) ASSERT_TRUE(e->prepare_frame(n).has_value());
    EXPECT_EQ(playhead(*e, 1), 5u % 4u);
    EXPECT_EQ(playhead(*e, 2), 2u);
    // Drawn: the early instance shows shape 2, the late one shape 3 (both at depth 1 of
    // their sprite), so the draw list holds two meshes.
    EXPECT_TRUE(e->render_frame(5).has_value());
}

TEST(SpriteTimeline, RootLoopKeepsInstancesThatStayPlaced) {
    SwfWriter w(10, 20, 20);
    define_shapes(w, 5);
    w.define_sprite(10, counting_sprite(5)).place(10, 1).show_frame().show_frame();
    auto e = loaded_engine(w, 20, 20);
    run_ticks(*e, 4);  // root frames 0, 1, 0, 1: the instance was never removed
    EXPECT_EQ(playhead(*e, 1), 3u);
}

TEST(SpriteTimeline, ReplacedInstanceStartsOver) {
    SwfWriter w(10, 20, 20);
    define_shapes(w, 3);
    w.define_sprite(10, counting_sprite(3)).place(10, 1).show_frame().show_frame();
    w.remove(1).place(10, 1).show_frame();  // a new placement of the same sprite at the same depth
    auto e = loaded_engine(w, 20, 20);
    run_ticks(*e, 3);
    EXPECT_EQ(playhead(*e, 1), 0u);
}

TEST(SpriteTimeline, NestedSpritesAdvanceInsideTheirParent) {
    TagListWriter outer;
    outer.place(10, 1).show_frame().show_frame();  // two frames, the inner sprite stays placed
    SwfWriter w(10, 20, 20);
    define_shapes(w, 3);
    w.define_sprite(10, counting_sprite(3)).define_sprite(11, outer).place(11, 1).show_frame();
    auto e = loaded_engine(w, 20, 20);
    run_ticks(*e, 5);
    const auto& root = e->state().instances;
    ASSERT_EQ(root.size(), 1u);
    const auto& outer_inst = root.begin()->second;
    EXPECT_EQ(outer_inst.frame, 0u);  // 4 % 2
    ASSERT_EQ(outer_inst.children.size(), 1u);
    EXPECT_EQ(outer_inst.children.begin()->second.frame, 1u);  // 4 % 3
}

TEST(SpriteTimeline, SeeksGiveThePlayheadsOfPlayingInOrder) {
    SwfWriter w(10, 20, 20);
    define_shapes(w, 3);
    w.define_sprite(10, counting_sprite(3)).place(10, 1);
    for (int i = 0; i < 10; ++i) w.show_frame();
    auto stepped = loaded_engine(w, 20, 20);
    for (std::uint32_t n = 0; n <= 9; ++n) ASSERT_TRUE(stepped->prepare_frame(n).has_value());
    ASSERT_TRUE(stepped->prepare_frame(3).has_value());  // backward without a reset

    auto seeked = loaded_engine(w, 20, 20);
    ASSERT_TRUE(seeked->prepare_frame(7).has_value());
    seeked->reset();
    EXPECT_TRUE(seeked->state().instances.empty());
    ASSERT_TRUE(seeked->prepare_frame(3).has_value());

    auto in_order = loaded_engine(w, 20, 20);
    for (std::uint32_t n = 0; n <= 3; ++n) ASSERT_TRUE(in_order->prepare_frame(n).has_value());

    EXPECT_EQ(playhead(*stepped, 1), 0u);  // 3 % 3
    EXPECT_EQ(playhead(*seeked, 1), playhead(*in_order, 1));
    EXPECT_EQ(playhead(*stepped, 1), playhead(*in_order, 1));
    EXPECT_EQ(seeked->state().display_list, in_order->state().display_list);
    // Preparing the same frame again is not a tick.
    ASSERT_TRUE(in_order->prepare_frame(3).has_value());
    EXPECT_EQ(playhead(*in_order, 1), 0u);
}

TEST(SpriteTimeline, FrameScriptsStopAndGoTo) {
    struct Case {
        const char* name;
        int script_frame;
        orvex::test::Bytes actions;
        std::uint32_t ticks;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"stop", 1, {0x07, 0x00}, 6, 1},
        {"goto 0 and stop", 2, {0x81, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00}, 6, 0},
        {"goto 1 and play", 2, {0x81, 0x02, 0x00, 0x01, 0x00, 0x06, 0x00}, 5, 1},  // 0 1 1 1 1
        {"script with other actions", 1, {0x96, 0x03, 0x00, 0x00, 0x61, 0x00, 0x17, 0x07, 0x00}, 6, 1},
        {"truncated record", 1, {0x81, 0x09}, 4, 0},
    };
    for (const auto& c : cases) {
        TagListWriter sprite;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) sprite.remove(1);
            sprite.place(static_cast<std::uint16_t>(i + 1), 1);
            if (i == c.script_frame) sprite.raw(swf::code::DoAction, c.actions);
            sprite.show_frame();
        }
        SwfWriter w(10, 20, 20);
        define_shapes(w, 3);
        w.define_sprite(10, sprite).place(10, 1).show_frame();
        auto e = loaded_engine(w, 20, 20);
        run_ticks(*e, c.ticks);
        EXPECT_EQ(playhead(*e, 1), c.expected) << c.name;
    }
}

TEST(SpriteTimeline, SelfContainingSpriteEndsAndDraws) {
    TagListWriter self;
    self.place(1, 1).place(10, 2, orvex::test::translate(20, 20)).show_frame();
    SwfWriter w(10, 20, 20);
    define_shapes(w, 1);
    w.define_sprite(10, self).place(10, 1).show_frame();
    auto e = loaded_engine(w, 20, 20);
    auto f = run_ticks(*e, 3);
    EXPECT_EQ(pixel(f, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace orvex::render::test
