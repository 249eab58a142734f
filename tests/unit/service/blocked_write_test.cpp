// Every stop reaches a run whose FFmpeg has stopped reading its frames: cancel, clearing all
// jobs, the exit stop (closing the window) and Ctrl-C of the command-line converter end it
// within moments, FFmpeg included, leave no output, and the job can start again at once.
#include "engine/media/encoder.hpp"
#include "engine/media/media_probe.hpp"
#include "engine/media/process_registry.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "fixtures/small_disk.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "model/settings_file.hpp"
#include "pipeline/conversion_router.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "service/job_manager.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::JobStatus;
using Clock = std::chrono::steady_clock;

// Swf converts movie.swf, Generic converts clip.mp4 with a text watermark. input_of and
// settings_of make that choice.
enum class Road { Swf, Generic };
// The first three are calls on this process's JobManager. Interrupt is a signal to a separately
// spawned converter, which is why stop_in_manager fails on it.
enum class Stop { Cancel, ClearAll, Exit, Interrupt };

// The waits around the stops allow 60 s, so a slow stop fails the comparison with this limit and a
// stop that hangs fails its wait.
constexpr auto kAnswer = 2s;  // every stop is answered within this

std::string name_of(Road r) { return r == Road::Swf ? "SWF road" : "generic road"; }
std::string name_of(Stop s) {
    switch (s) {
        case Stop::Cancel: return "cancel";
        case Stop::ClearAll: return "clear all";
        case Stop::Exit: return "exit stop";
        case Stop::Interrupt: return "Ctrl-C";
    }
    return "";
}

// Whether one of the stand-in's encodes is running (it has become "sleep").
bool stalled_encode_running(const StalledFfmpeg& ffmpeg) {
    for (pid_t pid : ffmpeg.started_pids()) {
        // comm holds the name of the program the pid runs now, so a pid that has not yet become
        // "sleep" is passed over. A process that has gone has no such file, getline fails and the
        // loop moves on.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep" && process_alive(pid)) return true;
    }
    return false;
}

class BlockedWriteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The runs use libx264 at once: no hardware probe through the stand-in.
        engine::ensure_hw_encoders_probed("/bin/true");
        // Shared by the whole suite, since making the clip takes an FFmpeg run. The pointer ties
        // the folder's life to suite setup and teardown instead of static initialization and exit.
        inputs_ = new TempDir();
        SwfWriter w(10, 160, 120, 25.0);
        ShapeBuilder s;
        s.rect(0, 0, 800, 1200, s.add_fill(solid_fill({20, 160, 60})));
        w.define_shape(1, s);
        w.place(1, 1);
        // The shape moves in steps of 20 from 0 to 2380 and is back at 0 for i = 120. The movie
        // needs enough frames that the run blocks on a full pipe before it runs out of them.
        for (int i = 0; i < 400; ++i) {
            w.modify(1, translate((i * 20) % 2400, 0));
            w.show_frame();
        }
        w.write(*inputs_ / "movie.swf");
        auto made = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=160x120:rate=25", "-t", "12", "-pix_fmt", "yuv420p", "-c:v",
                                           "libx264", "-preset", "ultrafast", (*inputs_ / "clip.mp4").string()},
                                          {.timeout = 120000ms});
        ASSERT_TRUE(made && made->status.success()) << (made ? made->err : "ffmpeg did not start");
    }
    static void TearDownTestSuite() {
        delete inputs_;
        inputs_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(platform::init_logging_in(dir_ / "logs"));
        app_.output_dir = dir_ / "out";
        // Both the manager and, through the saved settings, the spawned converter take their
        // FFmpeg from here.
        app_.ffmpeg_path = ffmpeg_.ffmpeg();
        // The manager's own waits, as the program has them (a restart waits up to 30 s).
        jm_ = std::make_unique<service::JobManager>(service::make_shared_settings(app_),
                                                    std::make_shared<pipeline::ConversionRouter>());
    }
    void TearDown() override {
        // The manager goes first, so nothing can start another encode through it once the pids
        // below are listed.
        jm_.reset();
        for (pid_t pid : ffmpeg_.started_pids()) {
            if (process_alive(pid)) ::kill(pid, SIGKILL);
        }
        (void)platform::init_logging_in(dir_ / "after");
    }

    static fs::path input_of(Road r) { return *inputs_ / (r == Road::Swf ? "movie.swf" : "clip.mp4"); }
    // A text watermark keeps ordinary media on the road that pipes frames to FFmpeg.
    static model::ConvertSettings settings_of(Road r) {
        model::ConvertSettings s;
        if (r == Road::Generic) s.text_watermark = model::TextWatermarkConfig{.text = "stop"};
        return s;
    }

    std::string add(Road r) {
        model::SwfInfo info;
        if (r == Road::Swf) {
            info = engine::read_swf_info(input_of(r)).value();
        } else {
            info = engine::swf_info_from_probe(engine::probe_media(input_of(r), {}).value());
            // The id is how the job is found in later calls, so an info that comes without one
            // gets a fresh one.
            if (info.id.empty()) info.id = platform::uuid_v4();
        }
        return jm_->add_job(input_of(r), info, settings_of(r));
    }

    // Starts the job and waits until its frames pile up before an FFmpeg that reads none.
    void start_and_block(const std::string& id) {
        ASSERT_TRUE(jm_->start_job(id));
        auto frame = [&] { return jm_->get_job_detail(id).value().current_frame; };
        // A frame count above 0 shows the run has begun to deliver frames, and the "sleep" process
        // shows that their reader has stalled.
        ASSERT_TRUE(wait_until([&] { return stalled_encode_running(ffmpeg_) && frame() > 0; }, 120s))
            << jm_->get_job_detail(id).value().error.value_or("");
        // A count that stands still for 500 ms means the worker is stuck writing. A stop sent
        // earlier could meet a run still making frames, which is not the case under test.
        ASSERT_TRUE(wait_until_still(frame, 500ms, 120s));
        // The count also stands still when a run has ended or failed, so the status has to rule
        // that out.
        ASSERT_EQ(jm_->get_job_detail(id).value().status, JobStatus::Running);
    }

    // Nothing left: no FFmpeg (listed or not), no output.
    void expect_nothing_left() {
        EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
        for (pid_t pid : ffmpeg_.started_pids()) EXPECT_FALSE(process_alive(pid)) << "FFmpeg " << pid << " runs on";
        const auto left = files_under(dir_ / "out");
        EXPECT_TRUE(left.empty()) << joined(left);
    }

    void stop_in_manager(Road road, Stop stop) {
        const auto id = add(road);
        start_and_block(id);
        const auto stopped_at = Clock::now();
        switch (stop) {
            case Stop::Cancel: ASSERT_TRUE(jm_->cancel_job(id)); break;
            case Stop::ClearAll: jm_->clear_all_jobs(); break;
            case Stop::Exit: EXPECT_TRUE(jm_->stop_all_for_exit(60s)); break;
            case Stop::Interrupt: FAIL();
        }
        // The stop call may return before the worker has ended. The time is therefore taken when
        // the run is gone, with its cleanup included.
        ASSERT_TRUE(wait_until([&] { return !jm_->run_active(id); }, 60s));
        EXPECT_LT(Clock::now() - stopped_at, kAnswer);
        expect_nothing_left();
        if (stop != Stop::Cancel) return;

        // The job is startable again at once, and its new run stops as promptly.
        EXPECT_EQ(jm_->get_job_detail(id).value().status, JobStatus::Cancelled);
        const auto restarted_at = Clock::now();
        ASSERT_TRUE(jm_->start_job(id));
        // The manager may wait up to 30 s for an earlier run on a restart, so a quick return shows
        // that the cancelled run had really let go.
        EXPECT_LT(Clock::now() - restarted_at, kAnswer);
        // Unlike the first run, this one is not waited on until its count stands still, so the
        // stop may come while frames are still piling up.
        ASSERT_TRUE(wait_until([&] { return stalled_encode_running(ffmpeg_); }, 120s));
        jm_->clear_all_jobs();
        ASSERT_TRUE(wait_until([&] { return !jm_->run_active(id); }, 60s));
        expect_nothing_left();
    }

    // Ctrl-C of the command-line converter, whose saved settings name the stand-in FFmpeg.
    void interrupt_converter(Road road) {
        PrivateHome home;
        ASSERT_TRUE(model::save_settings_to(app_, home.dir / ".config" / "orvexconverter" / "orvexconverter.json"));
        // Must ask for a watermark as settings_of does, or the clip would not take the road that
        // pipes frames.
        const std::string settings =
            road == Road::Generic
                ? R"({"text_watermark":{"text":"stop","position":"bottom_right","opacity":1.0,"font_size":24,)"
                  R"("color":"#FF3333","outline_color":"#FFFFFF"}})"
                : "{}";
        platform::SpawnOptions opts;
        opts.new_session = true;
        auto child = platform::ChildProcess::spawn(
            {ORVEX_CONVERT_PATH, input_of(road).string(), "mp4", "--settings", settings, "--out", (dir_ / "out").string()},
            opts);
        ASSERT_TRUE(child) << child.error().message();
        // Declared before the drains, whose callback refers to them, so they outlive the drains on
        // an early return as well. They are atomic because this thread polls them while output is
        // being read.
        std::atomic<int> lines{0};
        std::atomic<bool> progressed{false};
        platform::OutputDrain err(child->release_stderr(), [&](std::string_view line) {
            ++lines;
            // The percentage is the number after the first double space: in "movie  12%" the gap
            // is at 5, parsing starts at 7 and gives 12. A line without a number there leaves
            // percent at 0.
            const auto at = line.find("  ");
            unsigned percent = 0;
            if (at != std::string_view::npos) std::from_chars(line.data() + at + 2, line.data() + line.size(), percent);
            if (percent > 0) progressed = true;
        });
        // Standard output is read as well, since a full pipe there would block the converter for a
        // reason of the test's making.
        platform::OutputDrain out(child->release_stdout(), nullptr);
        // Also ends when the converter exits, so an early failure is reported with its error
        // output instead of after 120 s.
        ASSERT_TRUE(wait_until([&] { return (progressed && stalled_encode_running(ffmpeg_)) || child->try_wait(); }, 120s));
        ASSERT_FALSE(child->try_wait()) << err.tail();
        ASSERT_TRUE(wait_until_still([&] { return lines.load(); }, 500ms, 120s));

        const auto stopped_at = Clock::now();
        // The signal goes to the converter's pid alone, not to a process group as from a terminal,
        // so FFmpeg's end has to come from the converter.
        ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
        auto status = child->wait(60000ms);
        EXPECT_LT(Clock::now() - stopped_at, kAnswer);
        // Joined before the tail is used in messages, so that it holds the output up to the end.
        err.join();
        out.join();
        ASSERT_TRUE(status);
        // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
        EXPECT_EQ(status->code, 130) << err.tail();
        expect_nothing_left();
    }

    static TempDir* inputs_;
    TempDir dir_;
    StalledFfmpeg ffmpeg_;
    model::AppSettings app_;
    std::unique_ptr<service::JobManager> jm_;
};
TempDir* BlockedWriteTest::inputs_ = nullptr;

TEST_F(BlockedWriteTest, EveryStopEndsARunWhoseFfmpegStoppedReading) {
    for (auto road : {Road::Swf, Road::Generic}) {
        for (auto stop : {Stop::Cancel, Stop::ClearAll, Stop::Exit, Stop::Interrupt}) {
            SCOPED_TRACE(name_of(stop) + " on the " + name_of(road));
            if (stop == Stop::Interrupt) {
                interrupt_converter(road);
            } else {
                stop_in_manager(road, stop);
            }
            // All eight combinations share one manager and output folder, so a job left in the
            // list, such as the cancelled one, is cleared before the next.
            jm_->clear_all_jobs();
        }
    }
}

}  // namespace
}  // namespace orvex::test
