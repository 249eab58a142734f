// The Info and Warn lines the model writes at the default level.
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"
#include "engine/movie/movie_parser.hpp"
#include "engine/movie/swf_analyzer.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/logging.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

using namespace orvex::test;

// Sends the log to a temporary directory of its own for each test, so a test sees only lines
// written during its run.
class ModelLog : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test reads a log that was
    // never set up.
    void SetUp() override { ASSERT_TRUE(platform::init_logging_in(dir_.path())); }
    // Switches logging to another directory while dir_ still exists, since members are destroyed
    // after TearDown. The result is dropped, so a failed switch does not fail the test.
    void TearDown() override { (void)platform::init_logging_in(dir_.path() / "after"); }
    // Reads the file again on each call, so lines must have reached it by the time the logging
    // call returns.
    std::string text() const { return read_file(dir_ / "orvexconverter.log"); }
    void expect_line(const std::string& target_and_message) const {
        // Looks for a substring anywhere in the log, so neither the order of lines nor what
        // precedes the target matters.
        EXPECT_NE(text().find(target_and_message), std::string::npos) << "missing: " << target_and_message << "\n" << text();
    }
    TempDir dir_;
};

swf::Tag tag(std::uint16_t c, swf::TagBody body) { return swf::Tag{c, std::move(body)}; }

TEST_F(ModelLog, ParseMovieLines) {
    swf::DefineButtonTag button;
    button.id = 8;
    button.version = 2;
    // Two default records, neither marked for the up state, which brings on the fallback that uses
    // both.
    button.records.resize(2);
    swf::DefineFontTag font;
    font.id = 3;
    font.glyphs = {swf::Glyph{{}, 'a', 512, std::nullopt}, swf::Glyph{{}, 'b', -7, std::nullopt}};
    std::vector<swf::Tag> tags{tag(swf::code::DefineVideoStream, swf::DefineVideoStreamTag{1, 2, 8, 8, 0, false, 7}),
                               tag(swf::code::VideoFrame, swf::VideoFrameTag{1, 0, {1}}),
                               tag(swf::code::VideoFrame, swf::VideoFrameTag{1, 299, {1}}),
                               tag(swf::code::DefineButton2, button),
                               tag(swf::code::DefineFont2, font),
                               tag(300, swf::UnknownTag{300, {}}),
                               tag(301, swf::UnknownTag{301, {}}),
                               tag(swf::code::ShowFrame, swf::ShowFrameTag{})};
    parse_movie(tags, 10, 10, 12.0, 1);
    const std::string target = "orvexconverter_lib::engine::display_list] ";
    expect_line(target + "  [Button] No UP state records found for button2 id=8, using all 2 records as fallback");
    expect_line(target + "  [parse] DefineFont2 id=3 glyph_codes=[97, 98] advances=[512, -7]");
    // The 300 is the highest video frame number plus one, 299 + 1, although only two video frames
    // are present.
    expect_line(target + "[parse_movie] Video SWF detected: using 300 frames from video stream data");
    expect_line(target + "[parse_movie] Unknown tag codes encountered: 2 total");
    // The three characters are the video stream, the button and the font; the single ShowFrame
    // gives the one frame.
    expect_line(target + "[parse_movie] Total: 8 tags processed, 3 characters registered, 1 frames");
    expect_line(target + "[parse_movie] Video: has_video_stream=true, has_shape_defs=false, is_video_swf=true, video_streams=1");
    EXPECT_EQ(text().find("DEBUG"), std::string::npos);
}

TEST_F(ModelLog, FrameGraphOptimiserAndAnalyserLines) {
    ParsedMovie m;
    m.characters[1] = ShapeCharacter{1};
    auto place = [](std::uint16_t depth, std::int32_t tx = 0) {
        PlaceControl p;
        p.depth = depth;
        p.action = PlaceAction::place(1);
        Matrix mx;
        mx.tx = tx;
        p.matrix = mx;
        return p;
    };
    m.frames = {{place(1), place(2), place(3)}, {place(4)}, {ShowFrameControl{}}};
    // Subtree keys round translations to 5 twips: 100/102, 103/107 and -3/2 pair up.
    ParsedMovie keys = m;
    // Six objects in three pairs give the 3 reused subtrees expected below. The last pair lies on
    // both sides of zero.
    keys.frames = {{place(1, 100), place(2, 102), place(3, 103), place(4, 107), place(5, -3), place(6, 2)}};
    optimize_frame_graph(compile_frame_graph(keys));
    expect_line("[FrameGraphOptimizer] 1 -> 1 frames (0.0% reduction), 3 reused subtrees, 0 motion vectors");
    auto g = compile_frame_graph(m);
    // The returned graphs are not needed; the calls are made for the lines they log.
    optimize_frame_graph(g);
    optimize_frame_graph(FrameGraph{});
    // The frames have 3, 4 and 4 nodes; the average of 11 / 3 is logged without its fraction, as
    // 3.
    expect_line("orvexconverter_lib::engine::frame_graph] [TimelineCompiler] Compiled 3 frames, 3 render nodes avg, 0 sprite refs");
    // Frame 1 adds an object and is kept, frame 2 changes nothing and merges, so one frame of
    // three is saved. All objects share one subtree key, which counts once however many use it.
    expect_line("orvexconverter_lib::engine::frame_graph_optimizer] [FrameGraphOptimizer] 3 -> 2 frames (33.3% reduction), 1 reused subtrees, 0 motion vectors");
    expect_line("[FrameGraphOptimizer] 0 -> 0 frames (0.0% reduction), 0 reused subtrees, 0 motion vectors");

    SwfWriter w;
    // One ShowFrame and no characters is enough for the analyser to succeed and log its verdict.
    w.show_frame();
    ASSERT_TRUE(analyze_swf_data(w.bytes()));
    expect_line("orvexconverter_lib::engine::swf_analyzer] [SwfAnalyzer] Analysis complete: score=100%, type=Static Banner/Ad, mode=Compile, convertible=true");
}

}  // namespace
}  // namespace orvex::engine
