// Every input container, with and without sound, converted to every output format; the
// results are read back with ffprobe.
#include "engine/media/encoder_args.hpp"
#include "generic_test_util.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/stream_copy.hpp"

#include <gtest/gtest.h>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;
using test::Container;

// What ffprobe calls the video of an encoded (not copied) output.
std::string encoded_codec(OutputFormat f) {
    switch (f) {
        case OutputFormat::Avi: return "mpeg4";
        case OutputFormat::AviAlpha: return "rawvideo";
        case OutputFormat::Mov: return "prores";
        case OutputFormat::Wmv: return "msmpeg4v3";
        case OutputFormat::Mkv:
        case OutputFormat::WebM: return "vp9";
        case OutputFormat::Gif: return "gif";
        case OutputFormat::Mpeg: return "mpeg2video";
        default: return "h264";
    }
}

// With sound every format; a silent input only where the missing sound changes the road:
// an encode, the container's own family (a copy), an image sequence, an audio output.
std::vector<OutputFormat> formats_for(const Container& c, bool audio) {
    const auto& all = model::all_output_formats();
    if (audio) return {all.begin(), all.end()};
    std::vector<OutputFormat> out{OutputFormat::Mp4, OutputFormat::PngSeq, OutputFormat::Wav};
    auto probe = test::clip_probe(fs::path("x") / (std::string("clip.") + c.ext), false);
    for (OutputFormat f : all) {
        model::ConvertSettings s;
        s.output_format = f;
        if (f != OutputFormat::Mp4 && can_stream_copy(probe, s)) out.push_back(f);
    }
    return out;
}

struct Case {
    std::size_t container;
    bool audio;
};

class GenericFormats : public ::testing::TestWithParam<Case> {};

void check_video(const fs::path& out, const std::string& codec, bool audio) {
    auto facts = test::read_back(out);
    EXPECT_EQ(facts.codec, codec);
    EXPECT_EQ(facts.width, test::kClipWidth);
    EXPECT_EQ(facts.height, test::kClipHeight);
    // A clip whose sound codec starts before its picture (an encoder priming of a few
    // milliseconds) keeps that lead: its first picture shows from the start, one frame more.
    EXPECT_GE(facts.frames, test::kClipFrames);
    EXPECT_LE(facts.frames, test::kClipFrames + 1u);
    EXPECT_EQ(facts.has_audio, audio);
}

TEST_P(GenericFormats, EveryOutputFormat) {
    const Container& c = test::input_containers()[GetParam().container];
    const bool audio = GetParam().audio;
    test::TempDir dir;
    const auto clip = test::make_clip(dir.path(), c, audio);
    const auto probe = test::clip_probe(clip, audio);
    const auto probed_streams = engine::probe_streams(clip, {});
    ASSERT_TRUE(probed_streams);
    const auto& streams = *probed_streams;

    for (OutputFormat format : formats_for(c, audio)) {
        const std::string name(model::to_name(format));
        SCOPED_TRACE(name);
        model::ConvertSettings settings;
        settings.output_format = format;
        const fs::path out_dir = dir / ("out_" + name);
        auto in = test::run_input(clip, probe, settings, out_dir);
        auto control = in.request.control;
        auto result = generic_pipeline_worker(std::move(in));

        if (model::is_audio_only(format)) {
            if (!audio) {
                ASSERT_FALSE(result);
                EXPECT_TRUE(result.error().message().starts_with(
                    "Audio error: No audio track found or extraction failed: "))
                    << result.error().message();
                continue;
            }
            ASSERT_TRUE(result) << result.error().message();
            auto facts = test::read_back(*result);
            EXPECT_TRUE(facts.has_audio);
            EXPECT_EQ(facts.audio_codec, format == OutputFormat::Mp3 ? "mp3" : "pcm_s16le");
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(control->get_state(), PipelineState::Completed);
        EXPECT_EQ(control->progress->load(), 100u);
        if (model::is_image_sequence(format)) {
            auto files = test::folder_files(*result);
            ASSERT_EQ(files.size(), test::kClipFrames);
            EXPECT_EQ(files.front().filename().string(), "frame_000000." + std::string(model::extension_of(format)));
            continue;
        }
        EXPECT_EQ(result->extension().string(), "." + std::string(model::extension_of(format)));
        // A copy needs streams that fit the format's row as they are; other jobs encode.
        const bool copied = can_stream_copy(probe, settings) &&
                            streams_fit_format(streams, format, engine::default_video_codec(format));
        const bool keeps_audio = audio && format != OutputFormat::Gif;
        check_video(*result, copied ? c.video_codec : encoded_codec(format), keeps_audio);
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (std::size_t i = 0; i < test::input_containers().size(); ++i) {
        cases.push_back({i, true});
        cases.push_back({i, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Containers, GenericFormats, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(test::input_containers()[info.param.container].ext) +
                                    (info.param.audio ? "_with_audio" : "_silent");
                         });

}  // namespace
}  // namespace orvex::pipeline
