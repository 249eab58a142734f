// Time in SWF runs: a movie with a white flash and a beep in its stream sound at each whole
// second, converted through a frame range and a change of rate; the output keeps the
// movie's speed and its sound lines up with the picture. Also: a sound export lasts as long
// as the movie, an empty range fails every format, and the frame schedule of a rate change.
#include "pipeline/swf_pipeline.hpp"
#include "pipeline/swf_timeline.hpp"
#include "swf_pipeline_util.hpp"
#include "fixtures/av_marks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

constexpr double kMovieFps = 25.0;
constexpr std::uint32_t kSoundRate = 22050;
constexpr std::uint32_t kSamplesPerFrame = 882;  // kSoundRate / kMovieFps
constexpr std::uint32_t kFlashFrames = 3;        // 120 ms: seen at every output rate tested
constexpr double kBeepSecs = 0.12;

// `seconds` of 160x120 black stage; a white flash (kFlashFrames long) and a 1 kHz beep in
// the uncompressed stream sound at each whole second.
std::vector<std::uint8_t> flash_beep_movie(std::uint32_t seconds) {
    test::SwfWriter w(10, 160, 120, kMovieFps);
    w.background({0, 0, 0, 255});
    test::ShapeBuilder s;
    s.rect(0, 0, 160 * 20, 120 * 20, s.add_fill(test::solid_fill({255, 255, 255, 255})));
    w.define_shape(1, s);
    w.add(swf::SoundStreamHeadTag{1, {3, 2, true, false}, {3, 2, true, false}, kSamplesPerFrame, {}});
    const auto frames = static_cast<std::uint32_t>(seconds * kMovieFps);
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (f % 25 == 0) w.place(1, 1);
        if (f % 25 == kFlashFrames) w.remove(1);
        swf::Bytes pcm;
        for (std::uint32_t i = 0; i < kSamplesPerFrame; ++i) {
            const double t = static_cast<double>(f * kSamplesPerFrame + i) / kSoundRate;
            const double v = std::fmod(t, 1.0) < kBeepSecs ? 12000 * std::sin(2 * M_PI * 1000 * t) : 0;
            const auto sample = static_cast<std::int16_t>(std::lround(v));
            pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
        w.add(swf::SoundStreamBlockTag{std::move(pcm)});
        w.show_frame();
    }
    return w.bytes();
}

// 16-bit mono PCM at kSoundRate: a 1 kHz tone of `secs`.
swf::Bytes tone(double secs) {
    swf::Bytes pcm;
    const auto n = static_cast<std::uint32_t>(secs * kSoundRate);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto sample = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * i / kSoundRate)));
        pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
    return pcm;
}

// `seconds` of movie whose only sound is event sounds: a beep started at each whole second
// but the last, so the sound ends a second before the movie. With `tail`, a tone of
// `tail` seconds also starts on the last frame and runs past the movie's end.
std::vector<std::uint8_t> event_beep_movie(std::uint32_t seconds, double tail = 0) {
    test::SwfWriter w(10, 160, 120, kMovieFps);
    const swf::SoundStreamFormat mono16{3, 2, true, false};
    const auto beep = tone(kBeepSecs);
    w.add(swf::DefineSoundTag{1, mono16, static_cast<std::uint32_t>(beep.size() / 2), beep});
    if (tail > 0) {
        const auto long_tone = tone(tail);
        w.add(swf::DefineSoundTag{2, mono16, static_cast<std::uint32_t>(long_tone.size() / 2), long_tone});
    }
    const auto frames = static_cast<std::uint32_t>(seconds * kMovieFps);
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (f % 25 == 0 && f + 25 < frames) w.add(swf::StartSoundTag{1, {}});
        if (tail > 0 && f + 1 == frames) w.add(swf::StartSoundTag{2, {}});
        w.show_frame();
    }
    return w.bytes();
}


class SwfTimeTest : public testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv cpu{"ORVEX_RENDERER", "cpu"};

    SwfTimeTest() { test::use_software_h264(); }

    model::Result<fs::path> convert(model::ConvertSettings s, std::vector<std::uint8_t> movie) {
        SwfRoute in;
        in.request.settings = std::move(s);
        in.swf_data = std::move(movie);
        in.stem = "marks";
        in.request.app_settings = model::AppSettings::defaults();
        in.request.app_settings.output_dir = dir / "out";
        in.request.control = std::make_shared<PipelineControl>();
        return swf_pipeline_worker(std::move(in));
    }
};

struct SyncCase {
    OutputFormat format;
    std::uint32_t start, end;  // frame range of the 8 s movie
    double fps;                // output rate
};

TEST_F(SwfTimeTest, TheMovieKeepsItsSpeedAndItsSoundStaysWithThePicture) {
    const auto movie = flash_beep_movie(8);
    for (const auto& c : {SyncCase{OutputFormat::Mp4, 50, 150, 50.0}, SyncCase{OutputFormat::Mkv, 25, 175, 20.0},
                          SyncCase{OutputFormat::WebM, 0, 100, 30.0}, SyncCase{OutputFormat::Avi, 60, 160, 25.0},
                          SyncCase{OutputFormat::Avi, 0, 100, 12.0}}) {
        SCOPED_TRACE(fmt::format("{} frames {}-{} at {} fps", model::to_name(c.format), c.start, c.end, c.fps));
        model::ConvertSettings s;
        s.output_format = c.format;
        s.start_frame = c.start;
        s.end_frame = c.end;
        s.fps = c.fps;
        auto out = convert(s, movie);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        const auto marks = test::measure_av_marks(*out);
        ASSERT_TRUE(marks.has_value()) << marks.error();
        const auto& m = *marks;
        const double range_secs = (c.end - c.start) / kMovieFps;
        EXPECT_NEAR(m.picture_secs, range_secs, 1.0 / c.fps);
        EXPECT_NEAR(m.audio_secs, m.picture_secs, 0.15);
        // A flash at each whole second of movie time inside the range, each with its beep.
        std::vector<double> want;
        for (std::uint32_t f = (c.start + 24) / 25 * 25; f < c.end; f += 25) want.push_back((f - c.start) / kMovieFps);
        ASSERT_EQ(m.flashes.size(), want.size());
        ASSERT_EQ(m.beeps.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(m.flashes[i], want[i], 1.0 / c.fps + 0.005) << "flash " << i;
            EXPECT_NEAR(m.flashes[i], m.beeps[i], 0.045) << "flash " << i << " against its beep";
        }
    }
}

TEST_F(SwfTimeTest, TheSoundOfAnAudioOutputIsCutToTheRange) {
    model::ConvertSettings s;
    s.output_format = OutputFormat::Wav;
    s.start_frame = 50;
    s.end_frame = 150;
    auto out = convert(s, flash_beep_movie(8));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const auto marks = test::measure_av_marks(*out);
    ASSERT_TRUE(marks.has_value()) << marks.error();
    const auto& m = *marks;
    EXPECT_NEAR(m.audio_secs, 4.0, 0.05);
    ASSERT_EQ(m.beeps.size(), 4u);
    EXPECT_NEAR(m.beeps.front(), 0.0, 0.01);
}

TEST_F(SwfTimeTest, ASoundExportLastsAsLongAsTheMovie) {
    // Event sounds that end a second before the 6 s movie: the export is silent to the
    // movie's end, and a range keeps its own start and end. A whole movie also keeps a
    // sound that runs on past its last frame.
    struct Case {
        OutputFormat format;
        double tail;  // seconds of tone started on the last frame
        std::optional<std::uint32_t> start, end;
        double secs;                 // the export's length
        std::size_t beeps;           // beeps heard
        double first_beep;           // where the first one starts
    };
    const Case cases[] = {
        {OutputFormat::Mp3, 0, {}, {}, 6.0, 5, 0.0},
        {OutputFormat::Wav, 0, {}, {}, 6.0, 5, 0.0},
        {OutputFormat::Wav, 0, 40, 140, 4.0, 3, 0.4},
        {OutputFormat::Wav, 1.0, {}, {}, 6.96, 6, 0.0},
        {OutputFormat::Wav, 1.0, 25, 75, 2.0, 2, 0.0},
    };
    const auto plain = event_beep_movie(6), with_tail = event_beep_movie(6, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} tail {} frames {}-{}", model::to_name(c.format), c.tail, c.start.value_or(0),
                                 c.end.value_or(150)));
        model::ConvertSettings s;
        s.output_format = c.format;
        s.start_frame = c.start;
        s.end_frame = c.end;
        auto out = convert(s, c.tail > 0 ? with_tail : plain);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        const auto marks = test::measure_av_marks(*out);
        ASSERT_TRUE(marks.has_value()) << marks.error();
        // MP3 frames round the end up to 24 ms.
        EXPECT_NEAR(marks->audio_secs, c.secs, c.format == OutputFormat::Mp3 ? 0.06 : 0.01);
        ASSERT_EQ(marks->beeps.size(), c.beeps);
        EXPECT_NEAR(marks->beeps.front(), c.first_beep, 0.03);
    }
}

TEST_F(SwfTimeTest, AnEmptyRangeFailsEveryFormat) {
    const auto movie = test::small_movie(4, 32, 32, true, 25.0);
    for (auto format : {OutputFormat::Mp4, OutputFormat::Gif, OutputFormat::WebM, OutputFormat::PngSeq,
                        OutputFormat::TiffSeq, OutputFormat::Mp3, OutputFormat::Wav}) {
        SCOPED_TRACE(std::string(model::to_name(format)));
        model::ConvertSettings s;
        s.output_format = format;
        s.start_frame = 3;
        s.end_frame = 3;
        auto out = convert(s, movie);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind(), model::ErrorKind::Config);
        EXPECT_NE(out.error().message().find("holds no frames"), std::string::npos) << out.error().message();
    }
    // Nothing was written for any of them, not even the folder of an image sequence.
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
}

TEST(SwfTimeline, OutputFramesShowMovieTimeAtTheOutputRate) {
    struct Case {
        std::uint32_t start, end;
        double movie, out;
        std::vector<std::uint32_t> shown, repeats;
    };
    for (const auto& c : {
             Case{10, 14, 25, 25, {10, 11, 12, 13}, {1, 1, 1, 1}},
             Case{0, 3, 25, 50, {0, 1, 2}, {2, 2, 2}},
             Case{0, 8, 24, 12, {0, 2, 4, 6}, {1, 1, 1, 1}},
             Case{0, 5, 25, 30, {0, 1, 2, 3, 4}, {2, 1, 1, 1, 1}},  // 6 frames: 0 0 1 2 3 4
             Case{0, 1, 25, 5, {0}, {1}},                           // a non-empty range shows a frame
             Case{5, 5, 25, 50, {}, {}},
         }) {
        SCOPED_TRACE(fmt::format("{}-{} {}->{}", c.start, c.end, c.movie, c.out));
        const auto t = make_swf_timeline(c.start, c.end, c.movie, c.out);
        EXPECT_EQ(t.shown, c.shown);
        EXPECT_EQ(t.repeats, c.repeats);
        std::uint32_t sum = 0;
        for (auto r : t.repeats) sum += r;
        EXPECT_EQ(t.output_frames, sum);
    }
}

}  // namespace
}  // namespace orvex::pipeline
