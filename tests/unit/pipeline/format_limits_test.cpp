// Formats whose limits an input can exceed, met by converting: clips with a white flash and
// a beep at each whole second and sound or rates the format cannot carry as they are (120 fps
// for MPEG, mono 22.05 kHz for MPEG's mp2, 5.1 at 96 kHz for WMV and 3GP), a 3840x2160
// output's H.264 level, a 4096x2160 MPEG, and AVI at a low rate. Each output keeps the clip's length and its
// sound with the picture.
#include "engine/media/encoder_args.hpp"
#include "engine/media/media_probe.hpp"
#include "fixtures/av_marks.hpp"
#include "generic_test_util.hpp"
#include "pipeline/direct_transcode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

constexpr int kSeconds = 2;

enum class Clip { Fast120, Mono22k, Surround96k, Flash12, Small };

// The lavfi graph of a clip: picture as [out0], sound as [out1].
std::string clip_graph(Clip clip) {
    const std::string beep = test::beep_audio_source(kSeconds);
    switch (clip) {
        case Clip::Fast120: return test::flash_video_source("160x120", 120, kSeconds) + "[out0];" + beep + "[out1]";
        case Clip::Mono22k:
            return test::flash_video_source("160x120", 25, kSeconds) + "[out0];" + beep + ",aresample=22050[out1]";
        case Clip::Surround96k:
            return test::flash_video_source("160x120", 25, kSeconds) + "[out0];" + beep +
                   ",aresample=96000,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[out1]";
        case Clip::Flash12: return test::flash_video_source("160x120", 12, kSeconds) + "[out0];" + beep + "[out1]";
        case Clip::Small: return "testsrc2=size=320x180:rate=30:duration=0.1[out0]";
    }
    return {};
}

// The frame-pipe road is taken for any frame work the one-process road leaves to the
// program; a background colour is such work and leaves an opaque picture unchanged.
enum class Road { Pipe, Direct };

struct LimitCase {
    const char* name;
    Clip clip;
    OutputFormat format;
    Road road;
    std::optional<std::string> frame_rate;  // the output's, as ffprobe writes it
    int channels = 0;                       // of the output's sound; 0: not checked
    int sample_rate = 0;
    int level = 0;  // of the output's H.264; 0: not checked
    // The size asked of the small clip, and the output's.
    std::uint32_t ask_width = 0, ask_height = 0;
    int width = 0, height = 0;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const LimitCase kCases[] = {
    {"Mpeg120FpsDirect", Clip::Fast120, OutputFormat::Mpeg, Road::Direct, "60/1"},
    {"Mpeg120FpsPipe", Clip::Fast120, OutputFormat::Mpeg, Road::Pipe, "60/1"},
    {"MpegMono22k", Clip::Mono22k, OutputFormat::Mpeg, Road::Direct, "25/1", 1, 44100},
    {"WmvSurround96k", Clip::Surround96k, OutputFormat::Wmv, Road::Direct, std::nullopt, 2, 48000},
    {"WmvMonoStaysMono", Clip::Mono22k, OutputFormat::Wmv, Road::Direct, std::nullopt, 1, 22050},
    {"ThreeGpSurround96k", Clip::Surround96k, OutputFormat::ThreeGp, Road::Direct, std::nullopt, 2, 48000},
    {"Mp4At3840x2160", Clip::Small, OutputFormat::Mp4, Road::Direct, "30/1", 0, 0, 51, 3840, 2160, 3840, 2160},
    // MPEG-2 cannot code a side that is a multiple of 4096 (DCI 4K).
    {"MpegAt4096x2160", Clip::Small, OutputFormat::Mpeg, Road::Direct, "30/1", 0, 0, 0, 4096, 2160, 4080, 2152},
    {"Avi12FpsDirect", Clip::Flash12, OutputFormat::Avi, Road::Direct, "12/1"},
    {"Avi12FpsPipe", Clip::Flash12, OutputFormat::Avi, Road::Pipe, "12/1"},
    {"AviAlpha12Fps", Clip::Flash12, OutputFormat::AviAlpha, Road::Pipe, "12/1"},
};

class FormatLimits : public ::testing::TestWithParam<LimitCase> {
protected:
    test::TempDir dir;
};

const nlohmann::json* stream_of(const nlohmann::json& facts, const char* type) {
    if (!facts.is_object() || !facts.contains("streams")) return nullptr;
    for (const auto& st : facts["streams"]) {
        if (st.value("codec_type", "") == type) return &st;
    }
    return nullptr;
}

TEST_P(FormatLimits, TheOutputFitsItsFormatAndKeepsTheClipsTimeline) {
    const auto& c = GetParam();
    const fs::path clip = dir / "input.mkv";
    test::make_lavfi_clip(clip, clip_graph(c.clip),
                          {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    auto probe = engine::probe_media(clip, model::AppSettings{});
    ASSERT_TRUE(probe) << probe.error().message();

    model::ConvertSettings s;
    s.output_format = c.format;
    if (c.road == Road::Pipe) s.background_color = "#000000";
    if (c.clip == Clip::Small) {
        s.width = c.ask_width;
        s.height = c.ask_height;
    }
    auto out = generic_pipeline_worker(test::run_input(clip, *probe, s, dir / "out"));
    ASSERT_TRUE(out) << out.error().message();

    const auto facts = test::probe_json(*out);
    const auto* video = stream_of(facts, "video");
    ASSERT_NE(video, nullptr);
    if (c.frame_rate) {
        EXPECT_EQ(video->value("r_frame_rate", ""), *c.frame_rate);
    }
    if (c.level) {
        EXPECT_EQ(video->value("level", 0), c.level);
    }
    if (c.width) {
        EXPECT_EQ(video->value("width", 0), c.width);
        EXPECT_EQ(video->value("height", 0), c.height);
    }
    if (c.channels) {
        const auto* audio = stream_of(facts, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->value("channels", 0), c.channels);
        EXPECT_EQ(audio->value("sample_rate", ""), std::to_string(c.sample_rate));
    }
    if (c.clip == Clip::Small) return;  // no sound and no flash: only its size and level are judged

    const auto got = test::measure_av_marks(*out);
    ASSERT_TRUE(got) << got.error();
    EXPECT_NEAR(got->picture_secs - got->picture_start, kSeconds, got->frame_secs + 0.002);
    EXPECT_NEAR(got->audio_secs, got->picture_secs, 0.150);
    ASSERT_EQ(got->flashes.size(), std::size_t{kSeconds - 1});
    ASSERT_EQ(got->beeps.size(), std::size_t{kSeconds - 1});
    EXPECT_NEAR(got->flashes.front() - got->picture_start, 1.0, 0.045);
    EXPECT_LE(test::worst_flash_to_beep(*got), 0.045);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatLimits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// FFmpeg keeps only the last -af of a stream: the one-process road gives one, its timeline
// filter followed by the format's sound limits.
TEST(FormatLimitsArgs, TheOneProcessRoadJoinsTheSoundLimitsToItsTimelineFilter) {
    for (auto format : {OutputFormat::Mpeg, OutputFormat::Wmv, OutputFormat::ThreeGp, OutputFormat::Mp4}) {
        SCOPED_TRACE(std::string(model::to_name(format)));
        engine::EncoderConfig c;
        c.output_path = "/out/a.bin";
        c.width = 64;
        c.height = 48;
        c.output_format = format;
        c.video_codec = engine::default_video_codec(format);
        auto args = transcode_args(c, engine::software_h264(), "/in/a.mkv", {}, true);
        ASSERT_TRUE(args);
        ASSERT_EQ(std::count(args->begin(), args->end(), "-af"), 1);
        const std::string chain = *(std::find(args->begin(), args->end(), "-af") + 1);
        EXPECT_TRUE(chain.starts_with("aresample=async=1:first_pts=0")) << chain;
        EXPECT_EQ(chain.find("aformat=") != std::string::npos, format != OutputFormat::Mp4) << chain;
    }
}

}  // namespace
}  // namespace orvex::pipeline
