// Whole runs of the generic pipeline: range, size, rate, crop, background and watermarks
// applied to the frames (composed here or drawn by FFmpeg); pause, resume and cancel;
// refused and broken inputs.
#include "engine/media/process_registry.hpp"
#include "generic_test_util.hpp"
#include "pipeline/audio_only.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

class GenericRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clips_ = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
        made_.clear();
    }

    test::TempDir dir;

    // The 64x48 mp4 test clip, with or without sound: made once for all the tests of this
    // program, copied into this test's folder as `<name>.mp4`, which the test may change.
    fs::path shared_clip(bool audio, const std::string& name = "clip") {
        const auto& mp4 = test::input_containers()[2];
        auto& made = made_[audio];
        if (made.empty()) {
            const auto path = test::make_clip(clips_->path(), mp4, audio, audio ? "sound" : "silent");
            if (!fs::exists(path)) return {};
            made = path;
        }
        const auto copy = dir / (name + "." + mp4.ext);
        fs::copy_file(made, copy);
        return copy;
    }

    model::Result<fs::path> convert(const fs::path& clip, const model::SwfInfo& probe, model::ConvertSettings s,
                                    const std::string& out = "out") {
        return generic_pipeline_worker(test::run_input(clip, probe, std::move(s), dir / out));
    }
    // A lossless clip whose frames all differ, so frames can be compared exactly.
    fs::path lossless_clip() {
        return test::make_lavfi_clip(dir / "lossless.mkv",
                                     "color=c=black:s=64x48:r=25:d=0.4,format=gbrp,geq=r='N*20':g=128:b='255-N*20'",
                                     {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    }
    // Red left half, blue right half.
    fs::path halves_clip() {
        return test::make_lavfi_clip(
            dir / "halves.mkv",
            "color=c=red:s=32x48:r=25:d=0.4[a];color=c=blue:s=32x48:r=25:d=0.4[b];[a][b]hstack[out0]",
            {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    }

private:
    inline static test::TempDir* clips_ = nullptr;
    inline static std::map<bool, fs::path> made_;
};

bool near(const std::array<int, 4>& p, std::array<int, 4> want, int tolerance = 8) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(p[i] - want[i]) > tolerance) return false;
    }
    return true;
}

TEST_F(GenericRunTest, FrameRangeIsFrameExactForImagesAndVideo) {
    const auto clip = lossless_clip();
    const auto probe = test::clip_probe(clip, false);
    model::ConvertSettings s;
    s.output_format = OutputFormat::PngSeq;
    s.start_frame = 3;
    s.end_frame = 8;
    auto folder = convert(clip, probe, s);
    ASSERT_TRUE(folder) << folder.error().message();
    auto files = test::folder_files(*folder);
    ASSERT_EQ(files.size(), 5u);
    const auto source = test::decode_all_rgba(clip, 64, 48);
    ASSERT_EQ(source.size(), 10u);
    for (std::size_t k = 0; k < 5; ++k) {
        auto got = test::decode_rgba(files[k]);
        EXPECT_EQ(got, source[3 + k]) << "image " << k;
        EXPECT_NE(got, source[2 + k]) << "image " << k;
    }
    // The job run again with the folder it wrote as its output: a numbered folder beside it.
    auto rerun = test::run_input(clip, probe, s, dir / "out");
    rerun.request.output_path = *folder;
    auto again = generic_pipeline_worker(std::move(rerun));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->filename(), folder->filename().string() + "_1");
    EXPECT_EQ(test::folder_files(*again).size(), 5u);
    EXPECT_EQ(test::folder_files(*folder).size(), 5u);

    // A video of a clip with sound: the same five frames and only their stretch of sound.
    const auto sound = shared_clip(true, "sound");
    s.output_format = OutputFormat::Mp4;
    s.crop = model::CropConfig{0, 0, 64, 48};  // frame work: no stream copy
    auto video = convert(sound, test::clip_probe(sound, true), s, "video");
    ASSERT_TRUE(video) << video.error().message();
    auto facts = test::probe_json(*video);
    double audio_secs = 0;
    std::string frames;
    for (const auto& st : facts["streams"]) {
        if (st["codec_type"] == "video") frames = st.value("nb_read_frames", "");
        if (st["codec_type"] == "audio") audio_secs = std::stod(st.value("duration", "0"));
    }
    EXPECT_EQ(frames, "5");
    EXPECT_GT(audio_secs, 0.1);
    EXPECT_LT(audio_secs, 0.3);
}

TEST_F(GenericRunTest, SoundOfTheRangeOnly) {
    const auto sound = shared_clip(true);
    const auto wav = dir / "a.wav";
    ASSERT_TRUE(extract_audio_track("ffmpeg", sound, wav, AudioWindow{0.2, 0.1}));
    EXPECT_NEAR(static_cast<double>(fs::file_size(wav)), 0.1 * 44100 * 4, 2048);
    // A stretch past the end of the sound holds nothing: that is no sound, not a silent success.
    auto none = extract_audio_track("ffmpeg", sound, wav, AudioWindow{5.0, std::nullopt});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), model::ErrorKind::Audio);
}

TEST_F(GenericRunTest, SizeAndRate) {
    const auto clip = shared_clip(false);
    const auto probe = test::clip_probe(clip, false);
    struct Row {
        const char* name;
        std::optional<std::uint32_t> w, h;
        std::optional<double> fps;
        std::uint32_t want_w, want_h;
        const char* want_rate;
        const char* want_frames;
    };
    const Row rows[] = {
        {"scaled", 40u, 30u, {}, 40, 30, "25/1", "10"},
        {"odd sides made even", 41u, 31u, {}, 40, 30, "25/1", "10"},
        {"zero sides are absent", 0u, 0u, {}, 64, 48, "25/1", "10"},
        {"rate converted, the duration kept", {}, {}, 12.5, 64, 48, "25/2", "5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model::ConvertSettings s;
        s.output_format = OutputFormat::Mkv;
        s.width = row.w;
        s.height = row.h;
        s.fps = row.fps;
        auto out = convert(clip, probe, s, row.name);
        ASSERT_TRUE(out) << out.error().message();
        auto facts = test::probe_json(*out);
        const auto& v = facts["streams"][0];
        EXPECT_EQ(v.value("width", 0), static_cast<int>(row.want_w));
        EXPECT_EQ(v.value("height", 0), static_cast<int>(row.want_h));
        EXPECT_EQ(v.value("r_frame_rate", ""), row.want_rate);
        EXPECT_EQ(v.value("nb_read_frames", ""), row.want_frames);
    }
}

TEST_F(GenericRunTest, CropBackgroundAndWatermarks) {
    const auto halves = halves_clip();
    const auto probe = test::clip_probe(halves, false);
    model::ConvertSettings s;
    s.output_format = OutputFormat::PngSeq;

    // The right half, scaled to fill the whole frame.
    s.crop = model::CropConfig{32, 0, 32, 48};
    auto cropped = convert(halves, probe, s, "crop");
    ASSERT_TRUE(cropped) << cropped.error().message();
    auto px = test::decode_rgba(test::folder_files(*cropped).front());
    ASSERT_EQ(px.size(), std::size_t{64} * 48 * 4);
    for (auto [x, y] : {std::pair{0u, 0u}, {63u, 47u}, {32u, 24u}}) EXPECT_TRUE(near(test::rgba_at(px, 64, x, y), {0, 0, 255, 255}));

    // An opaque white image at the top left; the rest of the frame keeps its colours.
    s.crop.reset();
    const auto mark = dir / "mark.png";
    test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=16x16", "-frames:v", "1", mark.string()});
    model::WatermarkConfig wm;
    wm.image_path = mark;
    wm.position = model::WatermarkPosition::TopLeft;
    s.watermark = wm;
    auto marked = convert(halves, probe, s, "mark");
    ASSERT_TRUE(marked) << marked.error().message();
    px = test::decode_rgba(test::folder_files(*marked).back());
    EXPECT_TRUE(near(test::rgba_at(px, 64, 12, 12), {255, 255, 255, 255}));
    EXPECT_TRUE(near(test::rgba_at(px, 64, 60, 44), {0, 0, 255, 255}));

    // A text watermark changes pixels at the bottom right only.
    s.watermark.reset();
    model::TextWatermarkConfig text;
    text.text = "OK";
    text.font_size = 16;
    s.text_watermark = text;
    auto texted = convert(halves, probe, s, "text");
    ASSERT_TRUE(texted) << texted.error().message();
    px = test::decode_rgba(test::folder_files(*texted).front());
    int changed = 0;
    for (std::uint32_t y = 24; y < 48; ++y)
        for (std::uint32_t x = 32; x < 64; ++x) changed += near(test::rgba_at(px, 64, x, y), {0, 0, 255, 255}) ? 0 : 1;
    EXPECT_GT(changed, 10);
    EXPECT_TRUE(near(test::rgba_at(px, 64, 4, 4), {255, 0, 0, 255}));

    // Transparent input: flattened onto the background colour, kept transparent without one.
    const auto clear = test::make_lavfi_clip(dir / "clear.mov", "color=c=red@0.0:s=64x48:r=25:d=0.4,format=rgba",
                                             {"-c:v", "png"});
    s.text_watermark.reset();
    s.background_color = "#00FF00";
    auto flat = convert(clear, test::clip_probe(clear, false), s, "flat");
    ASSERT_TRUE(flat) << flat.error().message();
    EXPECT_TRUE(near(test::rgba_at(test::decode_rgba(test::folder_files(*flat).front()), 64, 5, 5), {0, 255, 0, 255}, 0));
    s.background_color.reset();
    auto kept = convert(clear, test::clip_probe(clear, false), s, "kept");
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(test::rgba_at(test::decode_rgba(test::folder_files(*kept).front()), 64, 5, 5)[3], 0);
}

// Mean of each channel over each 4x4 block of a 64x48 RGBA frame.
std::vector<double> block_means(const std::vector<std::uint8_t>& rgba) {
    std::vector<double> means;
    for (std::uint32_t by = 0; by < 48; by += 4)
        for (std::uint32_t bx = 0; bx < 64; bx += 4)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::uint32_t y = by; y < by + 4; ++y)
                    for (std::uint32_t x = bx; x < bx + 4; ++x) sum += test::rgba_at(rgba, 64, x, y)[c];
                means.push_back(sum / 16);
            }
    return means;
}

double largest_block_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const auto ma = block_means(a);
    const auto mb = block_means(b);
    double most = 0;
    for (std::size_t i = 0; i < ma.size(); ++i) most = std::max(most, std::abs(ma[i] - mb[i]));
    return most;
}

TEST_F(GenericRunTest, WatermarkLaidOverByFfmpegLooksLikeTheComposedOne) {
    // Smooth colours that change every frame: what the encode keeps well.
    const auto clip = test::make_lavfi_clip(
        dir / "pattern.mkv", "color=c=black:s=64x48:r=25:d=0.4,format=gbrp,geq=r='X*4':g='Y*5':b='60+N*15'",
        {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    const auto probe = test::clip_probe(clip, false);
    // Two halves of different colour and alpha, so a mirrored, misplaced or wrongly faded
    // image shows.
    const auto mark = dir / "mark.png";
    test::run_ffmpeg({"-f", "lavfi", "-i",
                      "color=c=black:s=24x16,format=rgba,geq=r='if(lt(X,12),255,0)':g=0:b='if(lt(X,12),0,255)':"
                      "a='if(lt(X,12),230,120)'",
                      "-frames:v", "1", mark.string()});
    model::ConvertSettings s;
    s.quality = 100;
    s.crop = model::CropConfig{8, 6, 48, 36};
    model::WatermarkConfig wm;
    wm.image_path = mark;
    wm.position = model::WatermarkPosition::BottomRight;
    wm.opacity = 0.8f;
    s.watermark = wm;

    // Composed here, frame by frame, into lossless images.
    s.output_format = OutputFormat::PngSeq;
    auto composed = convert(clip, probe, s, "composed");
    ASSERT_TRUE(composed) << composed.error().message();
    const auto images = test::folder_files(*composed);
    ASSERT_EQ(images.size(), 10u);
    // One FFmpeg run crops, scales and lays the image over the video.
    s.output_format = OutputFormat::Mkv;
    auto direct = convert(clip, probe, s, "direct");
    ASSERT_TRUE(direct) << direct.error().message();
    const auto frames = test::decode_all_rgba(*direct, 64, 48);
    ASSERT_EQ(frames.size(), 10u);
    s.watermark.reset();
    auto bare = convert(clip, probe, s, "bare");
    ASSERT_TRUE(bare) << bare.error().message();
    const auto bare_frames = test::decode_all_rgba(*bare, 64, 48);
    ASSERT_EQ(bare_frames.size(), 10u);

    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto want = test::decode_rgba(images[i]);
        // Within what the lossy encode and its halved colour resolution change.
        EXPECT_LT(largest_block_difference(frames[i], want), 14.0);
        // The image does show: without it the same blocks are far off.
        EXPECT_GT(largest_block_difference(bare_frames[i], want), 60.0);
    }
}

TEST_F(GenericRunTest, PauseResumeAndCancel) {
    const auto clip = shared_clip(true);
    const auto probe = test::clip_probe(clip, true);
    auto start_paused = [&](const model::ConvertSettings& s, const fs::path& out) {
        auto in = test::run_input(clip, probe, s, out);
        auto control = in.request.control;
        control->pause->store(true);
        auto run = std::async(std::launch::async,
                              [in = std::move(in)]() mutable { return generic_pipeline_worker(std::move(in)); });
        return std::pair{control, std::move(run)};
    };
    // Frames composed here (a background colour), and FFmpeg alone (no frame work).
    for (bool frame_work : {true, false}) {
        const std::string tag = frame_work ? "composed" : "direct";
        SCOPED_TRACE(tag);
        model::ConvertSettings s;
        s.output_format = OutputFormat::Mkv;
        if (frame_work) s.background_color = "#000000";

        // Paused from the start: nothing is converted until the run is resumed.
        auto [control, run] = start_paused(s, dir / ("resumed_" + tag));
        ASSERT_EQ(run.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
        EXPECT_EQ(control->current_frame->load(), 0u);
        control->pause->store(false);
        auto done = run.get();
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(test::read_back(*done).frames, 10u);

        // Cancelled while paused: the run wakes, ends its FFmpeg processes and leaves nothing.
        auto [control2, run2] = start_paused(s, dir / ("cancelled_" + tag));
        ASSERT_EQ(run2.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
        control2->cancel->store(true);
        control2->pause->store(false);
        ASSERT_EQ(run2.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto cancelled = run2.get();
        ASSERT_FALSE(cancelled);
        EXPECT_TRUE(cancelled.error().is_cancelled());
        EXPECT_EQ(cancelled.error().message(), "Job error: Cancelled by user");
        EXPECT_EQ(control2->get_state(), PipelineState::Cancelled);
        EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
        EXPECT_FALSE(fs::exists(dir / ("cancelled_" + tag) / "clip.mkv"));
    }
}

TEST_F(GenericRunTest, RefusedAndBrokenInputs) {
    const auto clip = shared_clip(true);
    const auto probe = test::clip_probe(clip, true);
    const auto before = test::read_file(clip);

    // Written into the input's own folder with its own name: refused, the input intact.
    for (auto format : {OutputFormat::Mp4, OutputFormat::Mkv}) {
        model::ConvertSettings s;
        s.output_format = format;
        auto in = test::run_input(clip, probe, s, dir.path());
        if (format == OutputFormat::Mkv) in.request.output_path = clip;
        auto refused = generic_pipeline_worker(std::move(in));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), model::ErrorKind::Config);
        EXPECT_EQ(test::read_file(clip), before);
    }

    // A cut-off file: the decoder delivers nothing and its own words reach the error.
    const auto cut = dir / "cut.mp4";
    test::write_file(cut, before.substr(0, before.size() / 2));
    model::ConvertSettings s;
    s.output_format = OutputFormat::Mkv;
    // Through FFmpeg alone, and through the decoder when frames are composed here.
    auto direct = convert(cut, test::clip_probe(cut, true), s, "cut_direct");
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().message().find("moov atom not found"), std::string::npos) << direct.error().message();
    EXPECT_FALSE(fs::exists(dir / "cut_direct" / "cut.mkv"));
    s.background_color = "#000000";
    auto failed = convert(cut, test::clip_probe(cut, true), s, "cut");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("FFmpeg decoder delivered no frame"), std::string::npos)
        << failed.error().message();
    EXPECT_NE(failed.error().message().find("moov atom not found"), std::string::npos) << failed.error().message();
    EXPECT_FALSE(fs::exists(dir / "cut" / "cut.mkv"));
}

TEST_F(GenericRunTest, EncoderThatDiesFailsTheRunAndLeavesNoFile) {
    const auto clip = shared_clip(false);
    // FFmpeg as usual, except that the encoder (reading frames from its input) gives up.
    const auto ffmpeg = test::write_script(
        dir / "ffmpeg", "for a in \"$@\"; do [ \"$a\" = pipe:0 ] && { head -c 100 >/dev/null; exit 1; }; done\n"
                        "exec ffmpeg \"$@\"\n");
    model::ConvertSettings s;
    s.output_format = OutputFormat::Mkv;
    s.background_color = "#000000";  // frames composed here, so the encoder reads them from a pipe
    auto in = test::run_input(clip, test::clip_probe(clip, false), s, dir / "out");
    in.request.app_settings.ffmpeg_path = ffmpeg;
    auto failed = generic_pipeline_worker(std::move(in));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), model::ErrorKind::Encoder) << failed.error().message();
    EXPECT_FALSE(fs::exists(dir / "out" / "clip.mkv"));
    EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
}

// A cancel ends a sound export stuck in either of its FFmpeg runs (the extraction, the MP3
// encoding) at once, and leaves no output.
TEST_F(GenericRunTest, CancelEndsASoundExportStuckInFfmpeg) {
    const auto clip = shared_clip(true);
    const auto probe = test::clip_probe(clip, true);
    const struct {
        const char* stage;
        const char* argument;  // an argument only that run has
        OutputFormat format;
    } stages[] = {{"extraction", "pcm_s16le", OutputFormat::Wav}, {"mp3", "libmp3lame", OutputFormat::Mp3}};
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.stage);
        const fs::path marker = dir / (std::string(stage.stage) + ".started");
        const auto ffmpeg = test::write_script(
            dir / (std::string("ffmpeg-") + stage.stage),
            fmt::format("case \"$*\" in *{}*) touch '{}'; exec sleep 120;; esac\nexec ffmpeg \"$@\"\n",
                        stage.argument, marker.string()));
        model::ConvertSettings s;
        s.output_format = stage.format;
        const fs::path out = dir / stage.stage;
        auto in = test::run_input(clip, probe, s, out);
        in.request.app_settings.ffmpeg_path = ffmpeg;
        auto control = in.request.control;
        auto run = std::async(std::launch::async,
                              [in = std::move(in)]() mutable { return generic_pipeline_worker(std::move(in)); });
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(60)));
        control->cancel->store(true);
        ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto cancelled = run.get();
        ASSERT_FALSE(cancelled);
        EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().message();
        EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

TEST_F(GenericRunTest, DecoderThatFailsPartWayKeepsTheFinishedPartButFailsTheRun) {
    const auto clip = test::make_lavfi_clip(dir / "long.mkv", "testsrc2=size=64x48:rate=25:duration=1",
                                            {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // The decoder delivers its frames, then reports an error and exits with status 1.
    const auto ffmpeg = test::write_script(
        dir / "ffmpeg", "for a in \"$@\"; do [ \"$a\" = pipe:1 ] && { ffmpeg \"$@\"; "
                        "echo 'Error while decoding stream #0:0' >&2; exit 1; }; done\nexec ffmpeg \"$@\"\n");
    model::ConvertSettings s;
    s.output_format = OutputFormat::Mp4;
    s.background_color = "#000000";  // frames composed here, so they come from the decoder
    auto probe = test::clip_probe(clip, false);
    probe.total_frames = 25;
    auto in = test::run_input(clip, probe, s, dir / "out");
    in.request.app_settings.ffmpeg_path = ffmpeg;
    auto failed = generic_pipeline_worker(std::move(in));
    ASSERT_FALSE(failed);
    const std::string text = failed.error().message();
    EXPECT_NE(text.find("Error while decoding"), std::string::npos) << text;
    EXPECT_NE(text.find("partial output kept"), std::string::npos) << text;
    EXPECT_EQ(test::read_back(dir / "out" / "long.mp4").frames, 25u);
}

}  // namespace
}  // namespace orvex::pipeline
