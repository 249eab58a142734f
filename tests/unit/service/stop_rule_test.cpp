// What a stop leaves behind, on every road and by every way of stopping: a cancel, clearing
// all jobs, closing the window (the job manager's exit path the shell takes) and Ctrl-C of
// the command-line converter. A stopped conversion leaves no output file: never one that
// has no index and does not play. Every stop also reaches a run whose FFmpeg has stopped
// reading its frames, within moments, FFmpeg included.
#include "engine/media/encoder.hpp"
#include "engine/media/media_probe.hpp"
#include "engine/media/process_registry.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "fixtures/small_disk.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "model/settings_file.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "service/job_manager.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::JobStatus;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswer = 2s;  // a stop of a blocked run is answered within this

enum class Road { SwfPipe, GenericPipe, Direct };
enum class Stop { Cancel, ClearAll, WindowClose, Interrupt };

std::string name_of(Road r) {
    switch (r) {
        case Road::SwfPipe: return "swf pipe road";
        case Road::GenericPipe: return "generic pipe road";
        case Road::Direct: return "direct transcode";
    }
    return "";
}
std::string name_of(Stop s) {
    switch (s) {
        case Stop::Cancel: return "cancel";
        case Stop::ClearAll: return "clear all";
        case Stop::WindowClose: return "window close";
        case Stop::Interrupt: return "Ctrl-C";
    }
    return "";
}

// Files in a folder and below it.
std::vector<fs::path> files_in(const fs::path& folder) { return files_under(folder); }

// Whether one of the stand-in's encodes is running (it has become "sleep").
bool stalled_encode_running(const StalledFfmpeg& ffmpeg) {
    for (pid_t pid : ffmpeg.started_pids()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep" && process_alive(pid)) return true;
    }
    return false;
}

// The command-line converter on one input, its progress lines counted as they come.
struct ConverterRun {
    std::optional<platform::ChildProcess> child;
    std::optional<platform::OutputDrain> err, out;
    std::atomic<int> lines{0};
    std::atomic<bool> progressed{false};  // a percentage above 0: frames were written

    ConverterRun(const fs::path& input, const std::string& settings, const fs::path& out_dir) {
        platform::SpawnOptions opts;
        opts.new_session = true;  // its own process group, as a shell gives it
        auto spawned = platform::ChildProcess::spawn(
            {ORVEX_CONVERT_PATH, input.string(), "mp4", "--settings", settings, "--out", out_dir.string()}, opts);
        EXPECT_TRUE(spawned) << spawned.error().message();
        if (!spawned) return;
        child.emplace(std::move(*spawned));
        // "frame N  P%" lines.
        err.emplace(child->release_stderr(), [this](std::string_view line) {
            ++lines;
            const auto at = line.find("  ");
            unsigned percent = 0;
            if (at != std::string_view::npos) std::from_chars(line.data() + at + 2, line.data() + line.size(), percent);
            if (percent > 0) progressed = true;
        });
        out.emplace(child->release_stdout(), nullptr);
    }
    // The exit status once the converter has ended, its output read to the end.
    std::optional<platform::ExitStatus> end() {
        auto status = child->wait(std::chrono::milliseconds(120000));
        err->join();
        out->join();
        return status;
    }
};

class StopRuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The runs use libx264 at once: no hardware probe, also not through a stand-in.
        engine::ensure_hw_encoders_probed("/bin/true");
        inputs_ = new TempDir();
        // An SWF long enough to stop mid-way.
        SwfWriter w(10, 160, 120, 25.0);
        ShapeBuilder s;
        s.rect(0, 0, 800, 1200, s.add_fill(solid_fill({20, 160, 60})));
        w.define_shape(1, s);
        w.place(1, 1);
        for (int i = 0; i < 400; ++i) {
            w.modify(1, translate((i * 20) % 2400, 0));
            w.show_frame();
        }
        w.write(*inputs_ / "movie.swf");
        auto made = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                           "sine=frequency=1000:sample_rate=48000", "-t", "12", "-pix_fmt",
                                           "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-shortest",
                                           (*inputs_ / "clip.mp4").string()},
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
        // The manager's own waits, as the program has them (a restart waits up to 30 s).
        jm_ = std::make_unique<service::JobManager>(service::make_shared_settings(app_),
                                                    std::make_shared<pipeline::ConversionRouter>());
    }
    void TearDown() override {
        jm_.reset();
        if (stalled_) {
            for (pid_t pid : stalled_->started_pids()) {
                if (process_alive(pid)) ::kill(pid, SIGKILL);
            }
        }
        (void)platform::init_logging_in(dir_ / "after");
    }

    // From here on FFmpeg is a stand-in whose encodes never read a frame.
    void use_stalled_ffmpeg() {
        stalled_.emplace();
        app_.ffmpeg_path = stalled_->ffmpeg();
        jm_ = std::make_unique<service::JobManager>(service::make_shared_settings(app_),
                                                    std::make_shared<pipeline::ConversionRouter>());
    }

    static fs::path input_of(Road r) { return *inputs_ / (r == Road::SwfPipe ? "movie.swf" : "clip.mp4"); }

    // Upscaled so the encode lasts (unless FFmpeg never reads); a text watermark keeps
    // ordinary media on the pipe road.
    model::ConvertSettings settings_of(Road r) const {
        model::ConvertSettings s;
        if (!stalled_) {
            s.width = 960;
            s.height = 540;
        }
        if (r == Road::GenericPipe) s.text_watermark = model::TextWatermarkConfig{.text = "stop"};
        return s;
    }
    std::string settings_json_of(Road r) const {
        std::string size = stalled_ ? "" : R"("width":960,"height":540)";
        if (r != Road::GenericPipe) return "{" + size + "}";
        return "{" + size + (size.empty() ? "" : ",") +
               R"("text_watermark":{"text":"stop","position":"bottom_right","opacity":1.0,"font_size":24,)"
               R"("color":"#FF3333","outline_color":"#FFFFFF"}})";
    }

    std::string add(Road r) {
        const fs::path input = input_of(r);
        model::SwfInfo info;
        if (r == Road::SwfPipe) {
            auto read = engine::read_swf_info(input);
            EXPECT_TRUE(read) << (read ? "" : read.error().message());
            info = *read;
        } else {
            auto probe = engine::probe_media(input, {});
            EXPECT_TRUE(probe) << (probe ? "" : probe.error().message());
            info = engine::swf_info_from_probe(*probe);
            if (info.id.empty()) info.id = platform::uuid_v4();
        }
        return jm_->add_job(input, info, settings_of(r));
    }

    void stop_job(const std::string& id, Stop stop) {
        switch (stop) {
            case Stop::Cancel: EXPECT_TRUE(jm_->cancel_job(id)); break;
            case Stop::ClearAll: jm_->clear_all_jobs(); break;
            case Stop::WindowClose: EXPECT_TRUE(jm_->stop_all_for_exit(60s)); break;
            case Stop::Interrupt: break;
        }
    }

    // Nothing left: no FFmpeg (listed, or a stand-in handed to init), no output.
    void expect_nothing_left(const fs::path& out) {
        EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
        if (stalled_) {
            for (pid_t pid : stalled_->started_pids()) EXPECT_FALSE(process_alive(pid)) << "FFmpeg " << pid << " runs on";
        }
        EXPECT_TRUE(files_in(out).empty()) << joined(files_in(out));
    }

    // Runs the job until frames have been written, holds it there (paused, so it cannot
    // finish first) and stops it; gives the output path the run was writing.
    fs::path stop_mid_way(Road road, Stop stop) {
        const auto id = add(road);
        EXPECT_TRUE(jm_->start_job(id));
        auto detail = [&] { return jm_->get_job_detail(id).value(); };
        test::wait_until([&] { return detail().progress > 0 || model::is_finished(detail().status); }, 120s);
        EXPECT_TRUE(jm_->pause_job(id));
        const auto held = detail();
        EXPECT_EQ(held.status, JobStatus::Paused) << held.error.value_or("");
        EXPECT_GT(held.progress, 0u);
        stop_job(id, stop);
        EXPECT_TRUE(jm_->wait_until_idle(60s));
        if (stop == Stop::Cancel) {
            EXPECT_EQ(detail().status, JobStatus::Cancelled);
        }
        return held.output_path;
    }

    // Ctrl-C of the command-line converter: SIGINT to its whole process group (the
    // converter and its FFmpeg children), once it reports progress.
    void interrupt_converter(Road road) {
        PrivateHome home;
        ConverterRun run(input_of(road), settings_json_of(road), dir_ / "cli");
        ASSERT_TRUE(run.child);
        test::wait_until([&] { return run.progressed.load() || run.child->try_wait().has_value(); }, 120s);
        ASSERT_TRUE(run.progressed.load());
        ASSERT_EQ(::kill(-run.child->pid(), SIGINT), 0);
        auto status = run.end();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 130) << run.err->tail();
        EXPECT_TRUE(files_in(dir_ / "cli").empty()) << joined(files_in(dir_ / "cli"));
    }

    // Starts the job and waits until its frames pile up before an FFmpeg that reads none.
    void start_and_block(const std::string& id) {
        ASSERT_TRUE(jm_->start_job(id));
        auto frame = [&] { return jm_->get_job_detail(id).value().current_frame; };
        ASSERT_TRUE(wait_until([&] { return stalled_encode_running(*stalled_) && frame() > 0; }, 120s))
            << jm_->get_job_detail(id).value().error.value_or("");
        ASSERT_TRUE(wait_until_still(frame, 500ms, 120s));
        ASSERT_EQ(jm_->get_job_detail(id).value().status, JobStatus::Running);
    }

    void stop_blocked_run(Road road, Stop stop) {
        const auto id = add(road);
        start_and_block(id);
        const auto stopped_at = Clock::now();
        stop_job(id, stop);
        ASSERT_TRUE(wait_until([&] { return !jm_->run_active(id); }, 60s));
        EXPECT_LT(Clock::now() - stopped_at, kAnswer);
        expect_nothing_left(dir_ / "out");
        if (stop != Stop::Cancel) return;

        // The job is startable again at once, and its new run stops as promptly.
        EXPECT_EQ(jm_->get_job_detail(id).value().status, JobStatus::Cancelled);
        const auto restarted_at = Clock::now();
        ASSERT_TRUE(jm_->start_job(id));
        EXPECT_LT(Clock::now() - restarted_at, kAnswer);
        ASSERT_TRUE(wait_until([&] { return stalled_encode_running(*stalled_); }, 120s));
        jm_->clear_all_jobs();
        ASSERT_TRUE(wait_until([&] { return !jm_->run_active(id); }, 60s));
        expect_nothing_left(dir_ / "out");
    }

    // Ctrl-C of the command-line converter whose saved settings name the stand-in; the
    // signal goes to the converter alone (the stand-in would ignore it anyway).
    void interrupt_blocked_converter(Road road) {
        PrivateHome home;
        ASSERT_TRUE(model::save_settings_to(app_, home.dir / ".config" / "orvexconverter" / "orvexconverter.json"));
        ConverterRun run(input_of(road), settings_json_of(road), dir_ / "out");
        ASSERT_TRUE(run.child);
        ASSERT_TRUE(wait_until(
            [&] { return (run.progressed && stalled_encode_running(*stalled_)) || run.child->try_wait(); }, 120s));
        ASSERT_FALSE(run.child->try_wait()) << run.err->tail();
        ASSERT_TRUE(wait_until_still([&] { return run.lines.load(); }, 500ms, 120s));
        const auto stopped_at = Clock::now();
        ASSERT_EQ(::kill(run.child->pid(), SIGINT), 0);
        auto status = run.end();
        EXPECT_LT(Clock::now() - stopped_at, kAnswer);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 130) << run.err->tail();
        expect_nothing_left(dir_ / "out");
    }

    static TempDir* inputs_;
    TempDir dir_;
    model::AppSettings app_;
    std::optional<StalledFfmpeg> stalled_;
    std::unique_ptr<service::JobManager> jm_;
};
TempDir* StopRuleTest::inputs_ = nullptr;

TEST_F(StopRuleTest, AStoppedConversionLeavesNoOutputOnEveryRoad) {
    for (auto road : {Road::SwfPipe, Road::GenericPipe, Road::Direct}) {
        for (auto stop : {Stop::Cancel, Stop::ClearAll, Stop::WindowClose, Stop::Interrupt}) {
            SCOPED_TRACE(name_of(stop) + " on the " + name_of(road));
            if (stop == Stop::Interrupt) {
                interrupt_converter(road);
                continue;
            }
            const fs::path output = stop_mid_way(road, stop);
            EXPECT_FALSE(output.empty());
            EXPECT_FALSE(fs::exists(output)) << output;
            expect_nothing_left(dir_ / "out");
            // Each row starts from an empty job list.
            jm_->clear_all_jobs();
        }
    }
}

TEST_F(StopRuleTest, EveryStopEndsARunWhoseFfmpegStoppedReading) {
    use_stalled_ffmpeg();
    for (auto road : {Road::SwfPipe, Road::GenericPipe}) {
        for (auto stop : {Stop::Cancel, Stop::ClearAll, Stop::WindowClose, Stop::Interrupt}) {
            SCOPED_TRACE(name_of(stop) + " on the " + name_of(road));
            if (stop == Stop::Interrupt) {
                interrupt_blocked_converter(road);
            } else {
                stop_blocked_run(road, stop);
            }
            jm_->clear_all_jobs();
        }
    }
}

}  // namespace
}  // namespace orvex::test
