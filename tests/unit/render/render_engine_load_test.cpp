// Loading a movie: the facts read back, the errors of unreadable input, and a second load
// replacing everything derived from the first.
#include "render_engine_fixtures.hpp"

#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::render::test {
namespace {

// The output size belongs to the renderer, so it is known before a movie is loaded. Preparing and
// rendering are refused separately, each with the same detail, so neither depends on the other
// having been called first.
TEST(RenderEngineLoad, FreshEngineReportsDefaultsAndRefusesFrames) {
    auto e = cpu_engine(64, 48);
    EXPECT_DOUBLE_EQ(e->frame_rate(), 24.0);
    EXPECT_EQ(e->total_frames(), 0u);
    EXPECT_EQ(e->background(), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(e->size(), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
    auto prepared = e->prepare_frame(0);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().kind(), model::ErrorKind::SwfRuntime);
    EXPECT_EQ(prepared.error().detail(), "No SWF loaded");
    auto rendered = e->render_frame(0);
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().detail(), "No SWF loaded");
}

TEST(RenderEngineLoad, UnreadableInputFailsWithTheStepThatFailed) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* prefix;
    };
    SwfWriter good;
    good.show_frame();
    // The bytes added go in before the last two of the file. Read little-endian, 0x00BF is tag
    // code 2 with a length field of 63, which says that a 32-bit length follows: 0x0000FFFF, or
    // 65535 bytes. The file must be uncompressed here, or the damage would show up as a
    // decompression error instead.
    auto truncated_tags = good.bytes();
    // A tag header claiming more bytes than the file holds.
    truncated_tags.insert(truncated_tags.end() - 2, {0xBF, 0x00, 0xFF, 0xFF, 0x00, 0x00});
    // All four cases give the same error kind, so only the prefix tells a failure to unpack from a
    // failure to read the tags. In the zlib case the signature CWS is valid, but the stream starts
    // with byte 1, whose low four bits name method 1 where zlib requires 8.
    const std::vector<Case> cases = {
        {"not an SWF", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "SWF decompression failed: "},
        {"empty", {}, "SWF decompression failed: "},
        {"broken zlib", {'C', 'W', 'S', 10, 50, 0, 0, 0, 1, 2, 3, 4, 5}, "SWF decompression failed: "},
        {"tag past the end", truncated_tags, "SWF parsing failed: "},
    };
    for (const auto& c : cases) {
        auto e = cpu_engine(32, 32);
        auto st = e->load_swf(c.bytes);
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_EQ(st.error().kind(), model::ErrorKind::SwfParse) << c.name;
        EXPECT_TRUE(st.error().detail().starts_with(c.prefix)) << c.name << ": " << st.error().detail();
        EXPECT_TRUE(st.error().message().starts_with("SWF parse error: ")) << c.name;
        // A failed load leaves the engine answering as a fresh one does.
        EXPECT_EQ(e->prepare_frame(0).error().detail(), "No SWF loaded") << c.name;
    }
}

TEST(RenderEngineLoad, HeaderFactsAndBackground) {
    SwfWriter w;
    // The stage is 550 x 400 pixels, drawn at a tenth of that size. The raw rate is 8.8 fixed
    // point: 0x18 whole frames and 0x00 / 256 of a frame, so 24 a second.
    w.stage({0, 11000, 0, 8000}).frame_rate_raw(0x1800);
    w.background({10, 20, 30, 255});
    for (int i = 0; i < 120; ++i) w.show_frame();
    auto e = loaded_engine(w, 55, 40);
    EXPECT_DOUBLE_EQ(e->frame_rate(), 24.0);
    EXPECT_EQ(e->total_frames(), 120u);
    EXPECT_EQ(e->background(), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
    // Nothing on stage: a frame of the background colour, stamped with its index and time.
    ASSERT_TRUE(e->prepare_frame(12).has_value());
    auto f = e->render_frame(12);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->frame, 12u);
    // Frame 12 at 24 frames a second starts at 12 / 24 = 0.5 seconds.
    EXPECT_DOUBLE_EQ(f->timestamp, 0.5);
    EXPECT_EQ(pixel(*f, 20, 20), (std::array<int, 4>{10, 20, 30, 255}));
}

TEST(RenderEngineLoad, FirstBackgroundColourHolds) {
    SwfWriter w(10, 20, 20);
    // Green competes within the same frame and blue in a later one; neither may replace the first
    // colour.
    w.background({244, 0, 0, 255}).background({0, 255, 0, 255}).show_frame();
    w.background({0, 0, 255, 255}).show_frame();
    auto e = loaded_engine(w, 20, 20);
    EXPECT_EQ(e->background(), (std::array<std::uint8_t, 4>{244, 0, 0, 255}));
    // Two ticks reach the second frame, where blue would show if its tag counted.
    auto f = run_ticks(*e, 2);
    EXPECT_EQ(pixel(f, 5, 5), (std::array<int, 4>{244, 0, 0, 255}));
}

TEST(RenderEngineLoad, FrameBeyondTheEndKeepsThePreparedStateAndIsStamped) {
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 800, 800, kRed)).place(1, 1).show_frame();
    auto e = loaded_engine(w, 40, 40);
    ASSERT_TRUE(e->prepare_frame(0).has_value());
    // The movie has only frame 0. Preparing frame 5 still succeeds and leaves the square placed by
    // frame 0 on stage; the rendered frame carries the number asked for, not the last real one.
    ASSERT_TRUE(e->prepare_frame(5).has_value());
    auto f = e->render_frame(5);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->frame, 5u);
    EXPECT_EQ(pixel(*f, 10, 10), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(RenderEngineLoad, SecondMovieReplacesEverythingOfTheFirst) {
    TagListWriter sprite;
    sprite.place(1, 1).show_frame().show_frame();
    SwfWriter first(10, 40, 40);
    first.define_shape(1, rect_shape(0, 0, 800, 800, kRed)).define_sprite(2, sprite).place(2, 1).show_frame();
    auto e = loaded_engine(first, 40, 40);
    run_ticks(*e, 1);
    // The first movie must have filled this state, or the checks for emptiness after the second
    // load would pass even if loading cleared nothing.
    EXPECT_GT(e->state().mesh_cache.size(), 0u);
    EXPECT_FALSE(e->state().instances.empty());

    // This movie defines no characters and has its own background, so anything left of the red
    // square would show against the blue.
    SwfWriter second(10, 40, 40);
    second.background({0, 0, 255, 255}).show_frame();
    ASSERT_TRUE(e->load_swf(second.bytes()).has_value());
    // Checked before any tick, so it is the load itself that must drop the old state, not the
    // first prepared frame.
    EXPECT_EQ(e->state().mesh_cache.size(), 0u);
    EXPECT_TRUE(e->state().instances.empty());
    EXPECT_TRUE(e->state().display_list.empty());
    EXPECT_FALSE(e->state().jpeg_frame.has_value());
    auto f = run_ticks(*e, 1);
    EXPECT_EQ(pixel(f, 10, 10), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(RenderEngineLoad, CompressedFormsRenderAlike) {
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 400, 400, kGreen)).place(1, 1).show_frame();
    // The square covers 400 twips, or 20 pixels, so (5, 5) lies inside it and (30, 30) shows the
    // default white background.
    for (auto c : {swf::Compression::None, swf::Compression::Zlib, swf::Compression::Lzma}) {
        auto e = cpu_engine(40, 40);
        ASSERT_TRUE(e->load_swf(w.bytes(c)).has_value());
        auto f = run_ticks(*e, 1);
        EXPECT_EQ(pixel(f, 5, 5), (std::array<int, 4>{0, 255, 0, 255}));
        EXPECT_EQ(pixel(f, 30, 30), (std::array<int, 4>{255, 255, 255, 255}));
    }
}

}  // namespace
}  // namespace orvex::render::test

namespace orvex::render::test {
namespace {

// A stage or an output size beyond the largest frame the converter takes is refused before
// anything of that size is allocated: by the engine, and by the frame tool, which ends at once.
TEST(RenderEngineLoad, SizesBeyondTheFrameLimitAreRefusedBeforeAllocating) {
    struct Case {
        std::uint32_t width, height;
        bool fits;
    };
    // Both limits are tried at their edges. 16384 x 64 is only 1048576 pixels and fails on its
    // side alone; 8192 x 4321 has sides that fit but is one row, 8192 pixels, over the total. For
    // 100000 x 100000 the product, 10000000000, no longer fits in 32 bits.
    const Case cases[] = {
        {16383, 64, true},   {64, 16383, true},  {16384, 64, false},       {64, 16384, false},
        {8192, 4321, false}, {65535, 65535, false}, {100000, 100000, false},
    };
    // One directory serves all the cases: huge.swf is written anew for each, and since no run may
    // create out.png, nothing needs removing between them.
    orvex::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SwfWriter movie(10, c.width, c.height);
        movie.show_frame();

        // The engine's own output is a mere 32 x 32, so only the stage size can be refused here;
        // create gets the same size as an output, with no movie involved.
        auto stage = cpu_engine(32, 32)->load_swf(movie.bytes());
        auto output = RenderEngine::create(c.width, c.height);
        if (c.fits) {
            EXPECT_TRUE(stage) << stage.error().message();
            EXPECT_TRUE(output) << output.error().message();
            // Sizes that fit are only accepted, not rendered, and the tool is not run for them.
            continue;
        }
        ASSERT_FALSE(stage);
        EXPECT_EQ(stage.error().message(),
                  "Render error: Stage " + size +
                      " is too large: the converter takes at most 16383 pixels a side and 35389440 pixels in all "
                      "(8192x4320)");
        ASSERT_FALSE(output);
        EXPECT_TRUE(output.error().message().starts_with("Render error: Output size " + size + " is too large"));

        // The tool renders at the stage size unless told otherwise; either way it refuses.
        movie.write(dir / "huge.swf");
        // With --size 64x48 the output is small, so the second run fails on the stage alone, and
        // its error must still name the stage size.
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--size", "64x48"}}) {
            std::vector<std::string> argv{ORVEX_RENDER_TOOL_PATH, (dir / "huge.swf").string(), "-o",
                                          (dir / "out.png").string()};
            argv.insert(argv.end(), extra.begin(), extra.end());
            // Refused before rendering: the tool ends at once (a frame of that size took
            // minutes and gigabytes, or ended the tool with bad_alloc). The limit only
            // allows for a sanitizer build starting on a loaded machine.
            const auto started = std::chrono::steady_clock::now();
            // The timeout is longer than the 20 seconds allowed below, so a run that is merely
            // slow can finish and fail on that check with its error text at hand.
            auto run = platform::run_process(argv, {.timeout = std::chrono::milliseconds(60000)});
            ASSERT_TRUE(run);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
            // The refusal must be an orderly exit: code 1, the reason on the error stream and no
            // output file, not even a partial one.
            EXPECT_EQ(run->status.code, 1) << run->err;
            EXPECT_NE(run->err.find(size + " is too large"), std::string::npos) << run->err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
        }
    }
}

}  // namespace
}  // namespace orvex::render::test
