// Converted files judged in time: clips with a white flash and a beep at each whole second
// (constant rate, variable rate, a video that starts after its sound, a rotated phone clip,
// rate changes) go through the frame-pipe road and the one-process road into each video
// container; the picture must last as long as the input, the sound end with it and each
// flash meet its beep. Also the GIF rate limit.
#include "engine/media/media_probe.hpp"
#include "fixtures/av_marks.hpp"
#include "generic_test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

constexpr int kSeconds = 3;

enum class Input { ConstantRate, VariableRate, LateVideo, Rotated, Rate30To15, Rate25To50 };

struct InputCase {
    Input kind;
    const char* name;
    double rate;                  // the clip's rate
    std::optional<double> fps;    // the rate asked for
    bool portrait;
};

const InputCase kInputs[] = {
    {Input::ConstantRate, "ConstantRate", 25, std::nullopt, false},
    {Input::VariableRate, "VariableRate", 30, std::nullopt, false},
    {Input::LateVideo, "LateVideo", 30, std::nullopt, false},
    {Input::Rotated, "Rotated", 30, std::nullopt, true},
    {Input::Rate30To15, "Rate30To15", 30, 15.0, false},
    {Input::Rate25To50, "Rate25To50", 25, 50.0, false},
};

struct FormatCase {
    OutputFormat format;
    const char* name;
};
const FormatCase kFormats[] = {
    {OutputFormat::Mp4, "Mp4"}, {OutputFormat::Mkv, "Mkv"}, {OutputFormat::WebM, "WebM"}, {OutputFormat::Avi, "Avi"}};

// The frame-pipe road is taken for any frame work the one-process road leaves to the
// program; a background colour is such work and leaves an opaque picture unchanged.
enum class Road { Pipe, Direct };

using Param = std::tuple<InputCase, Road, FormatCase>;

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Road r, std::ostream* os) { *os << (r == Road::Pipe ? "Pipe" : "Direct"); }

// The clip: H.264 with lossless sound, so the input itself carries no offset of its own.
// Matroska, which no output takes by stream copy; the rotated clip is a camera-style MOV
// with PCM sound, stored landscape and shown portrait.
fs::path make_input(const fs::path& dir, const InputCase& c) {
    std::string video = test::flash_video_source(c.kind == Input::Rotated ? "160x96" : "160x120", c.rate, kSeconds);
    std::vector<std::string> extra;
    switch (c.kind) {
        case Input::VariableRate:
            // Full rate, then a second at a third of it, then full rate again.
            video += ",select='not(between(t\\,1.5\\,2.5))+not(mod(n\\,3))'";
            extra = {"-fps_mode", "vfr"};
            break;
        case Input::LateVideo:
            video += ",trim=start=0.5";  // keeps its timestamps: the picture begins at 0.5 s
            break;
        default:
            break;
    }
    const std::string graph = video + "[out0];" + test::beep_audio_source(kSeconds) + "[out1]";
    const fs::path stored = dir / (c.kind == Input::Rotated ? "stored.mov" : "input.mkv");
    std::vector<std::string> args{"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-preset", "ultrafast",
                                  "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(stored.string());
    test::run_ffmpeg(args);
    if (c.kind != Input::Rotated) return stored;
    const fs::path rotated = dir / "input.mov";
    test::run_ffmpeg({"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});
    return rotated;
}

std::string case_name(const Param& p) {
    return std::string(std::get<0>(p).name) + (std::get<1>(p) == Road::Pipe ? "_Pipe_" : "_Direct_") +
           std::get<2>(p).name;
}

class GenericTimeline : public ::testing::TestWithParam<Param> {
protected:
    test::TempDir dir;
};

TEST_P(GenericTimeline, PictureAndSoundKeepTheInputTimeline) {
    const auto& [input, road, format] = GetParam();
    const fs::path clip = make_input(dir.path(), input);
    auto probe = engine::probe_media(clip, model::AppSettings{});
    ASSERT_TRUE(probe) << probe.error().message();
    const auto source = test::measure_av_marks(clip);
    ASSERT_TRUE(source) << source.error();

    model::ConvertSettings s;
    s.output_format = format.format;
    s.fps = input.fps;
    if (road == Road::Pipe) s.background_color = "#000000";
    auto out = generic_pipeline_worker(test::run_input(clip, *probe, s, dir / "out"));
    ASSERT_TRUE(out) << out.error().message();
    const auto got = test::measure_av_marks(*out);
    ASSERT_TRUE(got) << got.error();

    const double frame = 1.0 / input.fps.value_or(input.rate);
    // The input's timeline is kSeconds long, also when its picture begins late; the output
    // shows a picture from the start (a container may shift all streams by a frame or an
    // audio priming) and lasts the whole timeline.
    EXPECT_LE(got->picture_start, 0.045);
    EXPECT_NEAR(got->picture_secs - got->picture_start, kSeconds, frame + 0.002);
    EXPECT_NEAR(got->frame_secs, frame, 0.002);
    EXPECT_NEAR(got->audio_secs, got->picture_secs, 0.150);
    ASSERT_EQ(got->flashes.size(), std::size_t{kSeconds - 1});
    ASSERT_EQ(got->beeps.size(), std::size_t{kSeconds - 1});
    EXPECT_LE(test::worst_flash_to_beep(*got), 0.045);
    // Both marks stay where the input has them, not only together.
    for (int k = 0; k < kSeconds - 1; ++k) EXPECT_NEAR(got->flashes[k], k + 1.0, frame + 0.045) << "flash " << k;
    EXPECT_EQ(got->width, source->width);
    EXPECT_EQ(got->height, source->height);
    EXPECT_EQ(got->height > got->width, input.portrait);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GenericTimeline,
    ::testing::Combine(::testing::ValuesIn(kInputs), ::testing::Values(Road::Pipe, Road::Direct),
                       ::testing::ValuesIn(kFormats)),
    [](const ::testing::TestParamInfo<Param>& info) { return case_name(info.param); });

TEST(GenericGifTiming, FastInputIsSlowedToTheGifLimitAndKeepsItsLength) {
    test::TempDir dir;
    const fs::path clip = dir / "fast.mkv";
    test::run_ffmpeg({"-f", "lavfi", "-i", test::flash_video_source("160x120", 60, 3), "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
    auto probe = engine::probe_media(clip, model::AppSettings{});
    ASSERT_TRUE(probe) << probe.error().message();
    model::ConvertSettings s;
    s.output_format = OutputFormat::Gif;
    auto out = generic_pipeline_worker(test::run_input(clip, *probe, s, dir / "out"));
    ASSERT_TRUE(out) << out.error().message();
    const auto got = test::measure_av_marks(*out);
    ASSERT_TRUE(got) << got.error();
    EXPECT_NEAR(got->picture_secs, 3.0, 3.0 * 0.05);
    // No delay under 2 centiseconds: players would stretch those.
    EXPECT_GE(got->frame_secs, 0.0199);
    EXPECT_EQ(got->flashes.size(), 2u);
}

}  // namespace
}  // namespace orvex::pipeline
