// Real runs through the router and both pipelines: an SWF movie and an FFmpeg-made clip
// converted side by side, and a run cancelled while FFmpeg works.
#include "engine/media/media_probe.hpp"
#include "engine/media/process_registry.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "service/job_manager.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>


namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::JobStatus;

// FFmpeg children of this process still in the process table.
std::vector<int> ffmpeg_children() {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        // Entries of /proc that are not processes yield no Name or PPid line. Their ppid stays -1,
        // so they never reach the conversion of the folder name to a number.
        std::ifstream status(e.path() / "status");
        std::string line, name;
        int ppid = -1;
        while (std::getline(status, line)) {
            // For "Name:\tffmpeg" the search starts at 5, after the colon, and finds the name at
            // 6. The PPid line needs no such step because stoi skips leading blanks.
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
        }
        // A child that has ended but was not waited for still has a status file with this parent,
        // so it counts as left behind too.
        if (ppid == ::getpid() && name.rfind("ffmpeg", 0) == 0) found.push_back(std::stoi(e.path().filename()));
    }
    return found;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::init_logging_in(dir_ / "logs"));
        model::AppSettings app;
        app.output_dir = dir_ / "out";
        // Two slots let the movie and the clip run at the same time.
        app.max_concurrent_jobs = 2;
        jm_ = std::make_unique<service::JobManager>(service::make_shared_settings(app),
                                                    std::make_shared<pipeline::ConversionRouter>());
    }
    void TearDown() override {
        // The manager is destroyed while its log folder is still the current one, and before dir_
        // is removed.
        jm_.reset();
        (void)platform::init_logging_in(dir_ / "after");
    }

    // A test-pattern clip made by FFmpeg.
    fs::path make_clip(const std::string& name, const std::string& size, int seconds) {
        const fs::path clip = dir_ / name;
        auto made = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=" + size + ":rate=25", "-t", std::to_string(seconds),
                                           "-pix_fmt", "yuv420p", clip.string()},
                                          {.timeout = std::chrono::milliseconds(120000)});
        // EXPECT is used because ASSERT needs a function that returns void, and this one returns
        // the path.
        EXPECT_TRUE(made && made->status.success()) << (made ? made->err : "ffmpeg did not start");
        return clip;
    }

    std::string add_media(const fs::path& clip, model::ConvertSettings s = {}) {
        auto info = engine::probe_media(clip, {});
        EXPECT_TRUE(info) << (info ? "" : info.error().message());
        auto shown = engine::swf_info_from_probe(*info);
        // The manager's calls find a job by its id, so a probe result without one is given a new
        // one.
        if (shown.id.empty()) shown.id = platform::uuid_v4();
        return jm_->add_job(clip, shown, std::move(s));
    }

    model::ConversionJob job(const std::string& id) { return jm_->get_job_detail(id).value(); }

    bool wait_finished(const std::string& id, std::chrono::seconds limit) {
        // A finished status alone is not enough, as the worker may still be winding down. Both
        // must hold before a test looks at the output.
        return test::wait_until([&] { return model::is_finished(job(id).status) && !jm_->run_active(id); }, limit);
    }

    TempDir dir_;
    std::unique_ptr<service::JobManager> jm_;
};

TEST_F(EndToEndTest, AnSwfMovieAndAClipConvertSideBySide) {
    SwfWriter w(10, 160, 120, 12.0);
    ShapeBuilder s;
    s.rect(0, 0, 1600, 1200, s.add_fill(solid_fill({20, 160, 60})));
    w.define_shape(1, s);
    w.place(1, 1);
    // Six frames at 12 a second make half a second of movie, enough for a real encode without a
    // long wait.
    for (int i = 0; i < 6; ++i) w.show_frame();
    // Written compressed, so reading the movie's info and converting it both go through
    // decompression.
    w.write(dir_ / "movie.swf", swf::Compression::Zlib);
    auto swf_info = engine::read_swf_info(dir_ / "movie.swf");
    ASSERT_TRUE(swf_info) << swf_info.error().message();
    const auto movie = jm_->add_job(dir_ / "movie.swf", *swf_info, {});
    // The one-second clip takes the route for ordinary media, so the two jobs exercise different
    // pipelines under one manager.
    const auto clip = add_media(make_clip("clip.mp4", "96x64", 1));

    // One call starts both jobs. The loop below may then wait for them in a fixed order, whichever
    // ends first.
    jm_->start_all_jobs();
    for (const auto& id : {movie, clip}) {
        ASSERT_TRUE(wait_finished(id, 120s)) << id;
        const auto j = job(id);
        ASSERT_EQ(j.status, JobStatus::Completed) << j.swf_info.file_name << ": " << j.error.value_or("");
        EXPECT_EQ(j.progress, 100u);
        std::error_code ec;
        EXPECT_GT(fs::file_size(j.output_path, ec), 0u) << j.output_path;
    }
    EXPECT_NE(job(movie).output_path, job(clip).output_path);
}

TEST_F(EndToEndTest, ACancelledRunLeavesNoFfmpegBehind) {
    model::ConvertSettings s;
    s.width = 1280;  // upscaled, so the encode lasts long enough to be cancelled
    s.height = 720;
    // 20 s at 25 frames a second are 500 frames, each scaled from 160x120 to 1280x720.
    const auto id = add_media(make_clip("long.mp4", "160x120", 20), s);
    ASSERT_TRUE(jm_->start_job(id));
    // Progress above 0 shows the encode is under way. Accepting a finished status too lets an
    // early failure reach the next check, which prints the job's error, instead of running into
    // the time limit.
    ASSERT_TRUE(wait_until([&] { return job(id).progress > 0 || model::is_finished(job(id).status); }, 60s))
        << "the run neither moved nor ended";
    ASSERT_EQ(job(id).status, JobStatus::Running) << job(id).error.value_or("");
    ASSERT_TRUE(jm_->cancel_job(id));
    // The process checks below hold only after the worker has ended, since cancel_job may return
    // while FFmpeg is still being stopped.
    ASSERT_TRUE(jm_->wait_until_idle(60s));
    EXPECT_EQ(job(id).status, JobStatus::Cancelled);
    EXPECT_EQ(job(id).error, "Cancelled by user");
    // The process table shows what the system still has, the registry what the engine still
    // believes it has. Both must be empty.
    EXPECT_TRUE(ffmpeg_children().empty());
    EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
}

}  // namespace
}  // namespace orvex::test
