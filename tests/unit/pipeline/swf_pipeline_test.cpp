// Whole SWF runs into every output format, with a stand-in frame source of a known
// picture: what comes out (read back with ffprobe and FFmpeg), the settings that shape it,
// and the run's errors.
#include "engine/media/process_registry.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/swf_pipeline.hpp"
#include "pipeline/swf_run.hpp"
#include "fixtures/small_disk.hpp"
#include "swf_pipeline_util.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;
using test::FakeMovie;

using test::live_children;

// Runs real SWF bytes through run_swf_pipeline while a fake source supplies the pictures, then
// checks the output file, the job record and the shared control. The fixture holds one job and one
// control, and every run in a test uses both, so flags and state carry over from one run to the
// next. Most tests run the pipeline on their own thread; the steering tests put it on a worker and
// act on the control's flags meanwhile. The planning test at the end calls the planning and
// composing steps directly, without a source or an encoder.
class SwfPipelineTest : public testing::Test {
protected:
    test::TempDir dir;
    test::TempDir tmp;  // the run's temporary folder, to see that nothing is left there
    // Must stay declared after tmp: its initializer needs the folder's path, and reverse
    // destruction drops the variable before the folder goes.
    test::ScopedEnv tmp_env{"TMPDIR", tmp.path().string()};
    JobListHandle jobs = std::make_shared<JobList>();
    std::shared_ptr<PipelineControl> control = std::make_shared<PipelineControl>();

    SwfPipelineTest() {
        test::use_software_h264();
        model::ConversionJob job;
        job.id = "job-1";
        job.status = model::JobStatus::Running;
        jobs->jobs.push_back(job);
    }

    // The SWF bytes travel in the route itself, so input_path need not exist on disk; only the
    // test about output equal to input writes that file. The id in ctx has to match the job made
    // in the constructor. Output lands in dir/out under the stem, for example movie.avi.
    SwfRoute input(model::ConvertSettings s, std::vector<std::uint8_t> swf) {
        SwfRoute in;
        in.request.settings = std::move(s);
        in.swf_data = std::move(swf);
        in.stem = "movie";
        in.request.input_path = dir / "movie.swf";
        in.request.app_settings = model::AppSettings::defaults();
        in.request.app_settings.output_dir = dir / "out";
        in.request.ctx = {"job-1", jobs};
        in.request.control = control;
        return in;
    }

    // The fake source draws whichever frame index it is asked for and never compares it with its
    // total, so a movie of 8 frames works with the default FakeMovie of 5.
    model::Result<fs::path> run(model::ConvertSettings s, std::vector<std::uint8_t> swf, FakeMovie m = {}) {
        return run_swf_pipeline(input(std::move(s), std::move(swf)), test::fake_sources(m));
    }

    // Returns a copy taken under the lock, because the steering tests poll the record while the
    // run goes on in another thread.
    model::ConversionJob job() {
        std::lock_guard lock(jobs->mutex);
        return jobs->jobs.front();
    }

    std::vector<std::string> temp_leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
        return names;
    }
};

struct FormatCase {
    OutputFormat format;
    std::string codec;  // video codec read back; empty for sequences and audio
};
// GoogleTest finds this by argument-dependent lookup and prints the format's name in failure
// messages in place of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << model::to_name(c.format); }

// Adds only the parameter interface, since testing::Test already comes in through SwfPipelineTest;
// TestWithParam would bring in a second copy of that base.
class SwfEveryFormat : public SwfPipelineTest, public testing::WithParamInterface<FormatCase> {};

// Frames 1..3 of a 6-frame movie with sound, at an odd requested size: every format
// gives exactly the range, at an even size, with the expected codec.
TEST_P(SwfEveryFormat, ConvertsTheFrameRange) {
    const auto& c = GetParam();
    model::ConvertSettings s;
    s.output_format = c.format;
    s.width = 71;
    s.height = 49;
    s.start_frame = 1;
    // The end is exclusive: start 1 and end 4 give frames 1, 2 and 3.
    s.end_frame = 4;
    s.export_audio_sidecar = c.format == OutputFormat::Mp4;
    auto out = run(s, test::small_movie(6, 64, 48, true, 25.0));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(control->get_state(), PipelineState::Completed);
    EXPECT_EQ(control->progress->load(), 100u);
    EXPECT_TRUE(temp_leftovers().empty());

    if (model::is_image_sequence(c.format)) {
        ASSERT_TRUE(fs::is_directory(*out));
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(*out)) names.insert(e.path().filename().string());
        const std::string ext(model::extension_of(c.format));
        // Comparing whole sets also catches a surplus file, such as a frame from outside the
        // range.
        EXPECT_EQ(names, (std::set<std::string>{"frame_000001." + ext, "frame_000002." + ext, "frame_000003." + ext}));
        EXPECT_EQ(job().current_frame, 3u);
        return;
    }
    EXPECT_EQ(out->extension().string(), "." + std::string(model::extension_of(c.format)));
    // The sound is cut to the range: 3 frames at 25 fps.
    if (model::is_audio_only(c.format)) {
        // 3 / 25 = 0.12 s. The tolerance still tells a cut track from the whole movie (6 / 25 =
        // 0.24 s) and from the full 0.5 s tone.
        EXPECT_NEAR(test::audio_duration(*out), 0.12, 0.05);
        // The run leaves the job record at 99 even though the control has reached 100, so the two
        // progress values are not interchangeable.
        EXPECT_EQ(job().progress, 99u);
        return;
    }
    auto f = test::video_facts(*out);
    EXPECT_EQ(f.codec, c.codec);
    // The requested 71 x 49 loses one column and one row to become even.
    EXPECT_EQ(f.width, 70u);
    EXPECT_EQ(f.height, 48u);
    EXPECT_EQ(f.frames, 3u);
    // GIF has no sound, so the movie's tone must be missing there and present in the other video
    // formats.
    EXPECT_EQ(f.has_audio, c.format != OutputFormat::Gif);
    if (s.export_audio_sidecar) {
        EXPECT_NEAR(test::audio_duration(fs::path(*out).replace_extension("mp3")), 0.12, 0.05);
    }
    EXPECT_EQ(job().current_frame, 3u);
    EXPECT_EQ(job().progress, 99u);
}

// The last argument turns the format name into the test's suffix, so names must be unique and hold
// only characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Formats, SwfEveryFormat,
    testing::Values(FormatCase{OutputFormat::Mp4, "h264"}, FormatCase{OutputFormat::Avi, "mpeg4"},
                    FormatCase{OutputFormat::AviAlpha, "rawvideo"}, FormatCase{OutputFormat::Mov, "prores"},
                    FormatCase{OutputFormat::Flv, "h264"}, FormatCase{OutputFormat::Wmv, "msmpeg4v3"},
                    FormatCase{OutputFormat::Mkv, "vp9"}, FormatCase{OutputFormat::Gif, "gif"},
                    FormatCase{OutputFormat::WebM, "vp9"}, FormatCase{OutputFormat::PngSeq, ""},
                    FormatCase{OutputFormat::BmpSeq, ""}, FormatCase{OutputFormat::JpgSeq, ""},
                    FormatCase{OutputFormat::TiffSeq, ""}, FormatCase{OutputFormat::Mp3, ""},
                    FormatCase{OutputFormat::Wav, ""}, FormatCase{OutputFormat::Mpeg, "mpeg2video"},
                    FormatCase{OutputFormat::ThreeGp, "h264"}),
    [](const auto& info) { return std::string(model::to_name(info.param.format)); });

TEST_F(SwfPipelineTest, ARateChangeKeepsTheMoviesSpeedAndZeroSizesMeanTheStage) {
    model::ConvertSettings s;
    s.fps = 5.0;
    s.width = 0;
    s.height = 0;
    s.start_frame = 2;
    s.end_frame = 99;  // beyond the movie: clamped to its 8 frames
    auto out = run(s, test::small_movie(8, 32, 32));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Frames 2..7 of a 10 fps movie last 0.6 s: at 5 fps every second frame is shown.
    const auto facts = test::video_facts(*out);
    EXPECT_EQ(facts.frames, 3u);
    EXPECT_EQ(facts.width, 32u);
    EXPECT_EQ(facts.height, 32u);
    auto j = test::ffprobe_json(*out, {"-show_entries", "format=duration"});
    // Frame count and duration together pin the rate change: all 6 frames played at 5 fps would
    // last 1.2 s, and 3 frames left at 10 fps only 0.3 s.
    EXPECT_NEAR(std::stod(j["format"].value("duration", std::string("0"))), 0.6, 0.05);
}

TEST_F(SwfPipelineTest, BackgroundCropAndWatermarksShowInTheFrame) {
    // A magenta square image watermark at the top left, a cyan text at the bottom right.
    std::vector<std::uint8_t> magenta;
    for (int i = 0; i < 24 * 24; ++i) magenta.insert(magenta.end(), {255, 0, 255, 255});
    const auto png = test::make_png(24, 24, magenta);
    test::write_file(dir / "wm.png", std::string(png.begin(), png.end()));

    model::ConvertSettings s;
    s.background_color = "#FFFF00";
    s.watermark = model::WatermarkConfig{dir / "wm.png", model::WatermarkPosition::TopLeft, 1.0f, 1.0f};
    model::TextWatermarkConfig text;
    text.text = "WWWW";
    text.font_size = 28;
    text.color = "#00FFFF";
    text.outline_color = "#00FFFF";
    s.text_watermark = text;
    auto out = run(s, test::small_movie(2, 160, 120));
    ASSERT_TRUE(out.has_value()) << out.error().message();
    // Frame 0 is the one to sample because the fake's white bar has length 0 there; later frames
    // grow it over the top two rows.
    auto frame = test::decode_frame(*out, 0);
    ASSERT_EQ(frame.size(), 160u * 120 * 4);
    // The quadrants meet at (80, 60), so the four samples fall in green, blue, red under the image
    // watermark, and the transparent corner where the background shows. Colours are compared with
    // a tolerance because the encoding is lossy.
    EXPECT_TRUE(test::near(test::pixel(frame, 160, 120, 40), test::kGreen));
    EXPECT_TRUE(test::near(test::pixel(frame, 160, 40, 90), test::kBlue));
    EXPECT_TRUE(test::near(test::pixel(frame, 160, 20, 20), {255, 0, 255, 255}));   // image watermark
    EXPECT_TRUE(test::near(test::pixel(frame, 160, 100, 70), {255, 255, 0, 255}));  // background
    int cyan = 0;
    // Glyph shapes depend on the font, so matching pixels are counted over the lower right area
    // instead of testing fixed points. Fill and outline share one colour to give more solid cyan.
    for (std::uint32_t y = 80; y < 120; ++y) {
        for (std::uint32_t x = 80; x < 160; ++x) cyan += test::near(test::pixel(frame, 160, x, y), {0, 255, 255, 255});
    }
    EXPECT_GT(cyan, 50);  // text watermark

    // A crop of the top-left quadrant (stage pixels) fills the whole frame.
    model::ConvertSettings c;
    // The crop stays inside the red quadrant, which ends at x 80 and y 60.
    c.crop = model::CropConfig{0, 20, 80, 40};
    auto cropped = run(c, test::small_movie(2, 160, 120));
    ASSERT_TRUE(cropped.has_value()) << cropped.error().message();
    frame = test::decode_frame(*cropped, 0);
    ASSERT_EQ(frame.size(), 160u * 120 * 4);
    // The centre and points near all four corners must be red; bars added to keep the crop's shape
    // would show up at the corners.
    for (auto [x, y] : {std::pair{4u, 4u}, {150u, 4u}, {80u, 60u}, {4u, 115u}, {150u, 115u}}) {
        EXPECT_TRUE(test::near(test::pixel(frame, 160, x, y), test::kRed)) << x << "," << y;
    }
}

TEST_F(SwfPipelineTest, FailedRunsSayWhyAndLeaveNothingBehind) {
    const auto movie = test::small_movie(4, 32, 32);
    struct Case {
        std::string name;
        model::ConvertSettings settings;
        std::vector<std::uint8_t> swf;
        FakeMovie source;
        model::ErrorKind kind;
        std::string text;  // part of the message
    };
    const FakeMovie plain;
    FakeMovie no_engine;
    no_engine.fail_create = true;
    FakeMovie bad_frame;
    // Frames 0 and 1 render normally first, so this failure arrives in the middle of a run and not
    // at its start.
    bad_frame.fail_at = 2;
    model::ConvertSettings mp3;
    mp3.output_format = OutputFormat::Mp3;
    model::ConvertSettings missing_wm;
    missing_wm.watermark = model::WatermarkConfig{dir / "nope.png"};
    model::ConvertSettings past_end;
    // The movie has 4 frames, so a range starting at 50 is empty. That is an error, unlike an end
    // beyond the movie, which is clamped.
    past_end.start_frame = 50;
    model::ConvertSettings too_big;
    // The height is left unset and comes from the stage, hence 40000x32 in the expected message.
    too_big.width = 40000;
    const std::vector<Case> cases{
        {"not an swf", {}, {'n', 'o', 'p', 'e'}, plain, model::ErrorKind::SwfParse, ""},
        {"no engine", {}, movie, no_engine, model::ErrorKind::Render, "no renderer"},
        {"frame fails", {}, movie, bad_frame, model::ErrorKind::Render, "boom at 2"},
        {"mp3 of a silent movie", mp3, movie, plain, model::ErrorKind::Audio, "No audio track found or extraction failed: "},
        {"missing watermark", missing_wm, movie, plain, model::ErrorKind::Pipeline, "nope.png"},
        {"nothing to encode", past_end, movie, plain, model::ErrorKind::Config, "holds no frames"},
        {"oversized", too_big, movie, plain, model::ErrorKind::Config, "Render size 40000x32 is too large"},
    };
    // All cases share the fixture's folders and control, so a file left by one case would also
    // fail the ones after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(c.settings, c.swf, c.source);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind(), c.kind) << out.error().message();
        EXPECT_NE(out.error().message().find(c.text), std::string::npos) << out.error().message();
        EXPECT_FALSE(out.error().is_cancelled());
        EXPECT_FALSE(fs::exists(dir / "out" / "movie.mp4"));
        EXPECT_TRUE(temp_leftovers().empty());
        // Checked as soon as the run returns: the pipeline has to finish with its child processes
        // before it reports the error.
        EXPECT_EQ(live_children(), 0);
    }
}

TEST_F(SwfPipelineTest, OutputEqualToTheInputIsRefusedAndTheInputKept) {
    const auto movie = test::small_movie(2, 32, 32);
    test::write_file(dir / "movie.swf", std::string(movie.begin(), movie.end()));
    auto in = input({}, movie);
    // The same file under another spelling, so comparing the path strings alone would not notice
    // that output and input are one.
    in.request.output_path = dir / "sub" / ".." / "movie.swf";
    // The folder has to exist before the run, or the path through sub/.. cannot be resolved on
    // disk.
    fs::create_directories(dir / "sub");
    auto out = run_swf_pipeline(std::move(in), test::fake_sources({}));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), model::ErrorKind::Config);
    EXPECT_EQ(test::read_bytes(dir / "movie.swf").size(), movie.size());
}

TEST_F(SwfPipelineTest, WriteErrorAfterManyFramesKeepsTheFinishedPartAndFails) {
    // Frame 15 arrives at the wrong size: the encoder refuses it.
    FakeMovie m;
    m.total = 30;
    // Frames 0 to 14 are good, which makes 15 written. Frame 15 comes at half the height and so
    // with half the bytes.
    m.short_at = 15;
    model::ConvertSettings s;
    s.output_format = OutputFormat::AviAlpha;
    auto out = run(s, test::small_movie(30, 64, 48), m);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), model::ErrorKind::Encoder);
    EXPECT_NE(out.error().message().find("15 of 30 frames written"), std::string::npos) << out.error().message();
    // The partial file stays and must be readable, unlike in the failure cases above, where no
    // output may remain.
    EXPECT_EQ(test::video_facts(dir / "out" / "movie.avi").frames, 15u);
}

TEST_F(SwfPipelineTest, CancelSetBeforeTheStartIsKept) {
    // The run must not clear the flag when it starts, or a cancel given before the start would be
    // lost.
    control->cancel->store(true);
    auto out = run({}, test::small_movie(4, 32, 32));
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().is_cancelled());
    EXPECT_EQ(out.error().message(), "Job error: Cancelled by user");
    EXPECT_EQ(control->get_state(), PipelineState::Cancelled);
}

// A long, slow run steered from outside as the job manager does.
class SwfRunSteering : public SwfPipelineTest {
protected:
    // Written by the worker without a lock, so read it only after worker.join().
    model::Result<fs::path> result = model::fail(model::ConvertError::other("not finished"));
    std::thread worker;

    // 400 frames at 5 ms each take at least 2 s to render, which leaves time to pause, cancel or
    // kill during the run.
    static FakeMovie slow_movie() {
        FakeMovie m;
        m.total = 400;
        m.delay = std::chrono::milliseconds(5);
        return m;
    }
    void start(FakeMovie m, OutputFormat format = OutputFormat::Mp4) {
        model::ConvertSettings s;
        s.output_format = format;
        // Settings and movie are captured by value because start() returns while the thread still
        // needs them. The thread also uses the fixture, which the destructor keeps alive by
        // joining.
        worker = std::thread([this, m, s] { result = run(s, test::small_movie(400, 64, 48, true), m); });
    }
    // A failed ASSERT in here ends only this helper, not the calling test.
    void wait_for_frames(std::uint32_t n) {
        // Generous: the machine may be busy; the run is stopped long before this.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (job().current_frame < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(job().current_frame, n);
    }
    // No FFmpeg process and no temporary file outlive the run.
    void expect_nothing_left() {
        EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
        EXPECT_EQ(live_children(), 0);
        EXPECT_TRUE(temp_leftovers().empty());
    }
    void cancel() {
        // Cancel is set before the pause is lifted; in the other order a paused run could wake,
        // see no cancel and go on rendering.
        control->cancel->store(true);
        control->pause->store(false);
    }
    ~SwfRunSteering() override {
        // Reached with a live worker when an ASSERT ended the test early. Destroying a joinable
        // std::thread terminates the program, and joining without cancelling could wait forever on
        // a paused run.
        if (worker.joinable()) {
            cancel();
            worker.join();
        }
    }
};

TEST_F(SwfRunSteering, PauseResumeAndCancel) {
    start(slow_movie());
    wait_for_frames(3);
    control->pause->store(true);
    // The render thread stops: its frame settles well before the movie's end, and stays.
    const auto held = test::wait_until_still([&] { return control->current_frame->load(); }, std::chrono::milliseconds(500));
    ASSERT_TRUE(held);
    EXPECT_LT(*held, 300u) << "the run went on while paused";
    EXPECT_FALSE(test::wait_until([&] { return control->current_frame->load() != *held; }, std::chrono::milliseconds(300)));
    control->pause->store(false);
    // Progress past the held frame shows that the resume took effect; with held below 300, five
    // more frames still lie inside the movie.
    wait_for_frames(*held + 5);
    cancel();
    worker.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(control->get_state(), PipelineState::Cancelled);
    expect_nothing_left();
}

TEST_F(SwfRunSteering, CancelWhilePausedEndsTheRun) {
    start(slow_movie(), OutputFormat::PngSeq);
    wait_for_frames(2);
    control->pause->store(true);
    // Waits until the pause has really taken hold, so that the cancel reaches a stopped run and
    // not one still moving.
    ASSERT_TRUE(test::wait_until_still([&] { return control->current_frame->load(); }, std::chrono::milliseconds(300)));
    cancel();
    worker.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(control->get_state(), PipelineState::Cancelled);
}

TEST_F(SwfRunSteering, AKilledFfmpegFailsTheRunWithItsError) {
    start(slow_movie());
    // Enough frames must have gone through that FFmpeg is running and registered before its
    // process id is read.
    wait_for_frames(20);
    const auto pids = engine::registered_ffmpeg_pids();
    ASSERT_EQ(pids.size(), 1u);
    ::kill(static_cast<pid_t>(pids.front()), SIGKILL);
    worker.join();
    ASSERT_FALSE(result.has_value());
    // A process killed from outside has to count as an encoder failure, not as a cancel by the
    // user.
    EXPECT_FALSE(result.error().is_cancelled());
    EXPECT_EQ(result.error().kind(), model::ErrorKind::Encoder);
    EXPECT_NE(result.error().message().find("SIGKILL"), std::string::npos) << result.error().message();
    expect_nothing_left();
}

// An odd stage side reaches the even encode size by losing its last row or column: the
// frame is rendered at the stage size and every kept pixel passes unscaled. A side of 1
// cannot be cut and is scaled up to 2.
TEST(SwfRunPlanning, OddStageSidesAreCutNotScaled) {
    struct Case {
        std::uint32_t stage_w, stage_h;
        std::optional<std::uint32_t> asked_w;
        std::uint32_t render_w, render_h, encode_w, encode_h;
    };
    // The cases are an odd stage cut from 21 x 15 to 20 x 14, an even stage left alone, and an odd
    // requested width of 33 that renders at 33 and encodes at 32. In the last one the height stays
    // at the stage's 14 instead of following the width.
    for (const auto& c : {Case{21, 15, std::nullopt, 21, 15, 20, 14}, Case{20, 14, std::nullopt, 20, 14, 20, 14},
                          Case{20, 14, 33u, 33, 14, 32, 14}}) {
        engine::SwfRuntime movie;
        movie.width = c.stage_w;
        movie.height = c.stage_h;
        movie.frame_count = 1;
        movie.frame_rate = 10;
        model::ConvertSettings settings;
        settings.width = c.asked_w;
        const auto plan = plan_swf_run(settings, movie);
        EXPECT_EQ(plan.render_width, c.render_w);
        EXPECT_EQ(plan.render_height, c.render_h);
        auto compose = plan_composition(settings, plan);
        ASSERT_TRUE(compose.has_value());
        EXPECT_EQ(compose->width, c.encode_w);
        EXPECT_EQ(compose->height, c.encode_h);

        // Every pixel its own value: the composed frame holds the top-left pixels unchanged.
        std::vector<std::uint8_t> frame(std::size_t{c.render_w} * c.render_h * 4);
        for (std::size_t p = 0; p < frame.size() / 4; ++p) {
            // Red encodes the column and green the row. The largest values, 32 * 7 = 224 and 14 *
            // 11 = 154, fit a byte, so nothing wraps and no two pixels match.
            frame[p * 4] = static_cast<std::uint8_t>(p % c.render_w * 7);
            frame[p * 4 + 1] = static_cast<std::uint8_t>(p / c.render_w * 11);
            frame[p * 4 + 3] = 255;
        }
        auto out = frame;
        // Works in place and shrinks the buffer to the encode size, which is why the original
        // frame is kept for comparison.
        compose_frame(*compose, out);
        ASSERT_EQ(out.size(), std::size_t{c.encode_w} * c.encode_h * 4);
        for (std::uint32_t y = 0; y < c.encode_h; ++y) {
            for (std::uint32_t x = 0; x < c.encode_w; ++x) {
                // The same x and y use different row lengths: with a 21-wide render and a 20-wide
                // encode, the second row starts at byte 84 in the frame and at byte 80 in the
                // output.
                const std::size_t o = (std::size_t{y} * c.encode_w + x) * 4, f = (std::size_t{y} * c.render_w + x) * 4;
                ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + o, out.begin() + o + 4),
                          std::vector<std::uint8_t>(frame.begin() + f, frame.begin() + f + 4))
                    << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace orvex::pipeline
