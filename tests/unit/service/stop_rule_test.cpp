// What a stop leaves behind, on every road and by every way of stopping: a cancel, clearing
// all jobs, closing the window (the job manager's exit path the shell takes) and Ctrl-C of
// the command-line converter. A stopped conversion leaves no output file: never one that
// has no index and does not play.
#include "engine/media/media_probe.hpp"
#include "engine/media/process_registry.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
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
#include <thread>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::JobStatus;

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
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(it->path().string());
    }
    return names;
}

class StopRuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        inputs_ = new TempDir();
        // An SWF long enough to stop mid-way (every run is upscaled, so frames cost time).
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
        jm_ = std::make_unique<service::JobManager>(service::make_shared_settings(app_),
                                                    std::make_shared<pipeline::ConversionRouter>());
    }
    void TearDown() override {
        jm_.reset();
        (void)platform::init_logging_in(dir_ / "after");
    }

    static fs::path input_of(Road r) { return *inputs_ / (r == Road::SwfPipe ? "movie.swf" : "clip.mp4"); }

    // Upscaled so the encode lasts; a text watermark keeps ordinary media on the pipe road.
    static model::ConvertSettings settings_of(Road r) {
        model::ConvertSettings s;
        s.width = 960;
        s.height = 540;
        if (r == Road::GenericPipe) s.text_watermark = model::TextWatermarkConfig{.text = "stop"};
        return s;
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
        switch (stop) {
            case Stop::Cancel: EXPECT_TRUE(jm_->cancel_job(id)); break;
            case Stop::ClearAll: jm_->clear_all_jobs(); break;
            case Stop::WindowClose: EXPECT_TRUE(jm_->stop_all_for_exit(60s)); break;
            case Stop::Interrupt: break;
        }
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
        const fs::path out = dir_ / "cli";
        const std::string settings =
            road == Road::GenericPipe
                ? R"({"width":960,"height":540,"text_watermark":{"text":"stop","position":"bottom_right",)"
                  R"("opacity":1.0,"font_size":24,"color":"#FF3333","outline_color":"#FFFFFF"}})"
                : R"({"width":960,"height":540})";
        platform::SpawnOptions opts;
        opts.pipe_stdout = true;
        opts.new_session = true;  // its own process group, as a shell gives it
        auto child = platform::ChildProcess::spawn(
            {ORVEX_CONVERT_PATH, input_of(road).string(), "mp4", "--settings", settings, "--out", out.string()}, opts);
        ASSERT_TRUE(child) << child.error().message();
        std::atomic<bool> progressed{false};
        platform::OutputDrain err(child->release_stderr(), [&](std::string_view line) {
            // "frame N  P%" lines; any percentage above 0 means frames were written.
            const auto at = line.find("  ");
            unsigned percent = 0;
            if (at != std::string_view::npos) std::from_chars(line.data() + at + 2, line.data() + line.size(), percent);
            if (percent > 0) progressed = true;
        });
        platform::OutputDrain std_out(child->release_stdout(), nullptr);
        test::wait_until([&] { return progressed.load() || child->try_wait().has_value(); }, 120s);
        ASSERT_TRUE(progressed.load());
        ASSERT_EQ(::kill(-child->pid(), SIGINT), 0);
        auto status = child->wait(120000ms);
        err.join();
        std_out.join();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 130) << err.tail();
        EXPECT_TRUE(files_in(out).empty()) << fmt::format("{}", fmt::join(files_in(out), ", "));
    }

    static TempDir* inputs_;
    TempDir dir_;
    model::AppSettings app_;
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
            EXPECT_TRUE(files_in(dir_ / "out").empty()) << fmt::format("{}", fmt::join(files_in(dir_ / "out"), ", "));
            EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
            // Each row starts from an empty job list.
            jm_->clear_all_jobs();
        }
    }
}

}  // namespace
}  // namespace orvex::test
