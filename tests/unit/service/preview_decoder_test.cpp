// The media preview's kept decoder: a step reads the next frame from the FFmpeg process
// already running, a seek starts one at exactly the frame asked for, and the last frame is
// found on files that end in B-frames or whose probed length is longer than their video.
#include "service/preview.hpp"

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"
#include "service/job_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace orvex;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

constexpr std::uint32_t kW = 64, kH = 48;

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = platform::run_process(argv);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
}

// The test pattern (every frame differs), `frames` frames at `rate`, with the extra arguments.
fs::path make_clip(const TempDir& dir, const std::string& name, int rate, int frames,
                   const std::vector<std::string>& extra = {}) {
    fs::path clip = dir / name;
    const long long micros = frames * 1000000LL / rate;
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  fmt::format("testsrc2=size={}x{}:rate={}:duration={}us", kW, kH, rate, micros)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
    ffmpeg(args);
    return clip;
}

// Every frame of `clip` decoded in one pass: what each index must show.
Frames all_frames(const fs::path& clip) {
    auto run = platform::run_process({"ffmpeg", "-v", "error", "-i", clip.string(), "-map", "0:v:0", "-fps_mode",
                                      "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    Frames frames;
    if (!run || !run->status.success()) return frames;
    const std::size_t size = std::size_t{kW} * kH * 4;
    for (std::size_t at = 0; at + size <= run->out.size(); at += size) {
        frames.emplace_back(run->out.begin() + static_cast<std::ptrdiff_t>(at),
                            run->out.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return frames;
}

// A stand-in FFmpeg that notes each start in a log and runs the real one; ffprobe beside it.
struct CountingFfmpeg {
    fs::path exe, log;

    explicit CountingFfmpeg(const TempDir& dir) : exe(dir / "bin" / "ffmpeg"), log(dir / "starts.log") {
        fs::create_directories(exe.parent_path());
        test::write_file(exe, "#!/bin/sh\necho start >> '" + log.string() + "'\nexec ffmpeg \"$@\"\n");
        fs::permissions(exe, fs::perms::owner_all);
        auto probe = platform::run_process({"sh", "-c", "command -v ffprobe"});
        fs::create_symlink(probe->out.substr(0, probe->out.find('\n')), exe.parent_path() / "ffprobe");
    }

    int starts() const {
        std::ifstream in(log);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    service::PreviewService preview() const {
        auto settings = model::AppSettings::defaults();
        settings.ffmpeg_path = exe;
        return service::PreviewService::create(service::make_shared_settings(settings));
    }
};

// The FFmpeg processes this test process has started and not yet reaped.
int ffmpeg_children() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        long ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == ::getpid() && comm == "(ffmpeg)") ++count;
    }
    return count;
}

// The frame shown now: its index and whether its picture is `want`'s frame at that index.
void expect_shown(const service::PreviewService& preview, const Frames& want, std::uint32_t index) {
    auto shown = preview.current_frame();
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(shown->frame, index);
    ASSERT_LT(index, want.size());
    EXPECT_TRUE(shown->rgba && *shown->rgba == want[index]) << "the picture of frame " << shown->frame << " is not frame " << index;
}

}  // namespace

TEST(PreviewDecoder, StepsAndNearSeeksReadTheRunningDecoderAndOtherSeeksRestartIt) {
    TempDir dir;
    // 10 fps: a seek up to 10 frames ahead of the decoder reads on.
    fs::path clip = make_clip(dir, "clip.mp4", 10, 30);
    const Frames want = all_frames(clip);
    ASSERT_EQ(want.size(), 30u);
    CountingFfmpeg tool(dir);
    auto preview = tool.preview();
    ASSERT_TRUE(preview.load(clip));
    expect_shown(preview, want, 0);
    const int after_load = tool.starts();

    // Playback: each step is the next frame of the one decoder started by the load.
    for (std::uint32_t i = 1; i < 30; ++i) {
        auto frame = preview.advance();
        ASSERT_TRUE(frame) << frame.error().message();
        expect_shown(preview, want, i);
    }
    EXPECT_EQ(tool.starts(), after_load);

    // Seeks are exact (the last frame included); one behind the decoder or far ahead of it
    // starts a decoder there, one a little ahead reads on.
    int starts = tool.starts();
    const struct {
        std::uint32_t frame;
        bool restarts;
    } seeks[] = {{11, true}, {2, true}, {0, true}, {8, false}, {9, false}, {29, true}, {12, true}, {22, false}};
    for (const auto& seek : seeks) {
        ASSERT_TRUE(preview.seek(seek.frame));
        expect_shown(preview, want, seek.frame);
        if (seek.restarts) ++starts;
        EXPECT_EQ(tool.starts(), starts) << "seek " << seek.frame;
    }
    ASSERT_TRUE(preview.seek(29));  // 6 ahead of 23: read on
    EXPECT_EQ(tool.starts(), starts);
    // After the last frame playback starts over at frame 0 with a new decoder; a seek to
    // the frame after the one shown (the page's Next) reads on from it.
    ASSERT_TRUE(preview.advance());
    expect_shown(preview, want, 0);
    ASSERT_TRUE(preview.seek(1));
    expect_shown(preview, want, 1);
    ASSERT_TRUE(preview.advance());
    expect_shown(preview, want, 2);
    EXPECT_EQ(tool.starts(), starts + 1);
    // The decoder lives as long as its session.
    EXPECT_EQ(ffmpeg_children(), 1);
    preview.unload();
    EXPECT_FALSE(preview.current_frame());
    EXPECT_EQ(ffmpeg_children(), 0);
}

TEST(PreviewDecoder, LastFrameOfFilesThatEndInBFramesOrOutlastTheirVideo) {
    TempDir dir;
    struct Case {
        const char* name;
        fs::path clip;
        std::uint32_t probed_frames;  // what the load reports
        std::uint32_t last;           // the last frame the file has
    };
    const Case cases[] = {
        // Fixed B-frame runs: the last packets in decoding order are B-frames.
        {"b_frames", make_clip(dir, "b_frames.mp4", 30, 33, {"-x264-params", "bframes=3:b-adapt=0"}), 33, 32},
        // Sound runs on after the picture: the probe counts frames for the longer duration.
        {"audio_longer",
         make_clip(dir, "audio_longer.mkv", 10, 20, {"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "libvorbis"}), 40,
         19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frames want = all_frames(c.clip);
        ASSERT_EQ(want.size(), c.last + 1);
        auto preview = service::PreviewService::create(service::make_shared_settings(model::AppSettings::defaults()));
        auto info = preview.load(c.clip);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->total_frames, c.probed_frames);
        ASSERT_TRUE(preview.seek(info->total_frames - 1));
        expect_shown(preview, want, c.last);
        // Past the file's real end the next step starts over.
        auto next = preview.advance();
        ASSERT_TRUE(next) << next.error().message();
        expect_shown(preview, want, 0);
        // A decoder running into the end of the picture also starts over.
        ASSERT_TRUE(preview.seek(c.last));
        ASSERT_TRUE(preview.advance());
        expect_shown(preview, want, 0);
    }
}

// FFmpeg writes H.264 in FLV without a seek index: a seek there fails even to 0 (the first
// B-frame delay puts the start after 0), so the start is decoded without one, and a seek that
// finds nothing is answered by decoding forward from before it.
TEST(PreviewDecoder, FilesWithoutASeekIndexShowTheirFrames) {
    TempDir dir;
    fs::path clip = make_clip(dir, "clip.flv", 30, 30);
    const Frames want = all_frames(clip);
    ASSERT_EQ(want.size(), 30u);
    auto preview = service::PreviewService::create(service::make_shared_settings(model::AppSettings::defaults()));
    auto info = preview.load(clip);
    ASSERT_TRUE(info) << info.error().message();
    expect_shown(preview, want, 0);
    for (std::uint32_t frame : {1u, 25u, 3u, 29u, 2u}) {
        auto shown = preview.seek(frame);
        ASSERT_TRUE(shown) << shown.error().message();
        expect_shown(preview, want, frame);
    }
}

// A previewed file that leaves the job list (Remove, Clear All) is unloaded and its decoder
// ends; a file that some job still has, or one that was never a job, stays previewed.
TEST(PreviewDecoder, EndsWhenItsFileLeavesTheJobList) {
    test::PrivateHome home;
    fs::path a = make_clip(home.dir, "a.mp4", 10, 20);
    fs::path b = make_clip(home.dir, "b.mp4", 10, 20);
    fs::path loose = make_clip(home.dir, "loose.mp4", 10, 20);
    using Json = model::Json;
    struct Step {
        const char* action;  // "remove a" / "remove b" (a job of that file), "clear"
        bool previewed;      // the preview still shows its file afterwards
    };
    struct Case {
        const char* name;
        std::vector<fs::path> jobs;  // the files added, one job each
        fs::path previewed;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"remove", {a, b}, a, {{"remove b", true}, {"remove a", false}}},
        {"a file listed twice", {a, a}, a, {{"remove a", true}, {"clear", false}}},
        {"clear", {a, b}, b, {{"clear", false}}},
        {"never a job", {a}, loose, {{"remove a", true}, {"clear", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = commands::AppState::build();
        commands::Dispatcher dispatcher(*state);
        Json paths = Json::array();
        for (const auto& file : c.jobs) paths.push_back(file.string());
        ASSERT_TRUE(dispatcher.call("add_files", Json{{"paths", paths}}));
        ASSERT_TRUE(dispatcher.call("load_preview", Json{{"path", c.previewed.string()}}));
        ASSERT_TRUE(dispatcher.call("advance_preview_frame", Json::object()));
        ASSERT_EQ(ffmpeg_children(), 1);  // the decoder kept for the next step
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.action);
            const std::string action = step.action;
            if (action == "clear") {
                ASSERT_TRUE(dispatcher.call("clear_all_jobs", Json::object()));
            } else {
                const fs::path file = action == "remove a" ? a : b;
                std::string id;
                for (const auto& job : state->job_manager->list_jobs())
                    if (state->job_manager->get_job_detail(job.job_id)->swf_info.file_path == file) id = job.job_id;
                ASSERT_FALSE(id.empty());
                ASSERT_TRUE(dispatcher.call("remove_job", Json{{"jobId", id}}));
            }
            auto frame = dispatcher.call("get_preview_frame", Json::object());
            EXPECT_EQ(frame.has_value(), step.previewed);
            if (!frame) {
                EXPECT_EQ(frame.error(), Json("SWF runtime error: No file loaded for preview"));
            }
            EXPECT_TRUE(test::wait_until([&] { return ffmpeg_children() == (step.previewed ? 1 : 0); }));
        }
    }
}
