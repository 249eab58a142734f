// A write that fails (a full disk, the output folder removed during the run) fails the run
// with the path and the cause, and leaves no output that does not open: a partial video is
// kept only when it plays and the error says so; images are complete or absent.
#include "engine/frames/frame_ops_codec.hpp"
#include "engine/media/encoder.hpp"
#include "fixtures/small_disk.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/conversion_router.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::OutputFormat;
// Noise does not compress: every output grows as fast as its pixels.
std::vector<std::uint8_t> noise(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> out(bytes);
    for (auto& b : out) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

// One run through the router, as the job manager starts it; a worker held until released.
struct RouterRun {
    std::shared_ptr<pipeline::JobList> jobs = std::make_shared<pipeline::JobList>();
    std::optional<pipeline::RoutedRun> routed;

    RouterRun(const fs::path& input, OutputFormat format, const fs::path& out, model::ConvertSettings s = {}) {
        s.output_format = format;
        model::AppSettings app = model::AppSettings::defaults();
        app.output_dir = out;
        model::ConversionJob job;
        job.id = "write-failure";
        job.status = model::JobStatus::Running;
        jobs->jobs.push_back(job);
        auto r = pipeline::route_job(
            pipeline::RunRecord{.input_path = input, .settings = s, .app_settings = app, .ctx = {job.id, jobs}},
            pipeline::pipeline_entries());
        EXPECT_TRUE(r) << r.error().message();
        if (r) routed.emplace(std::move(*r));
    }
    const pipeline::PipelineControl& control() const { return *routed->control.control; }
    std::uint32_t frames() const {
        std::lock_guard lock(jobs->mutex);
        return jobs->jobs.front().current_frame;
    }
    pipeline::WorkerResult result() { return routed->worker.join(); }
};

class WriteFailureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine::ensure_hw_encoders_probed("/bin/true");  // libx264 at once
        inputs_ = new TempDir();
        // A noise picture moving over the stage, and 6 s of loud PCM sound.
        SwfWriter w(10, 320, 240, 25.0);
        w.define_bitmap(1, 160, 120, noise(160 * 120 * 4, 7));
        ShapeBuilder s;
        s.rect(0, 0, 6400, 4800, s.add_fill(bitmap_fill(1, scale(40, 40))));
        w.define_shape(2, s);
        const std::uint32_t samples = 44100 * 6;
        w.add(swf::DefineSoundTag{3, {3, 3, true, true}, samples, noise(samples * 4, 9)});
        w.place(2, 1);
        w.add(swf::StartSoundTag{3, {}});
        for (int i = 0; i < 150; ++i) {
            w.modify(1, translate((i * 37) % 800, (i * 23) % 600));
            w.show_frame();
        }
        w.write(*inputs_ / "noise.swf");
        // Noise clips (the small one for VP9, which is slow on noise), and a plain short one.
        auto clip = [](const std::string& source, const std::string& name) {
            auto made = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-pix_fmt",
                                               "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                               (*inputs_ / name).string()},
                                              {.timeout = 120000ms});
            ASSERT_TRUE(made && made->status.success()) << (made ? made->err : "ffmpeg did not start");
        };
        clip("nullsrc=s=320x240:r=25:d=2,geq=lum='random(1)*255':cb=128:cr=128", "noise.mp4");
        clip("nullsrc=s=160x120:r=25:d=2,geq=lum='random(1)*255':cb=128:cr=128", "small-noise.mp4");
        clip("testsrc=size=160x120:rate=25:duration=2", "short.mp4");
    }
    static void TearDownTestSuite() {
        delete inputs_;
        inputs_ = nullptr;
    }

    // What a failed run leaves under `out`: every image complete, a video only when the
    // error names it as kept and it plays, no hidden or temporary file.
    static void expect_only_usable_files(const fs::path& out, const std::string& error) {
        for (const auto& f : files_under(out)) {
            EXPECT_FALSE(f.filename().string().starts_with(".")) << "temporary file left: " << f;
            const auto ext = f.extension().string();
            if (ext == ".png" || ext == ".jpg" || ext == ".tiff") {
                const auto back = engine::decode_image_file(f);
                EXPECT_TRUE(back) << f << ": " << back.error();
                continue;
            }
            EXPECT_NE(error.find("Partial output kept: " + f.string()), std::string::npos)
                << f << " left without a word: " << error;
            EXPECT_TRUE(media_plays(f)) << f << " is kept but does not play";
        }
    }

    static TempDir* inputs_;
};
TempDir* WriteFailureTest::inputs_ = nullptr;

TEST_F(WriteFailureTest, AFullDiskFailsTheRunWithThePathAndTheCause) {
    // Without a tmpfs the disk is a file-size limit on this process and its children
    // (`file_limit`): a single image then fails at once, and the sound rows are left out,
    // since the limit also stops the temporary WAV they start with.
    struct Case {
        const char* name;
        const char* input;
        OutputFormat format;
        std::uint64_t disk = 512 * 1024;
        std::uint64_t file_limit = 0;  // 0: the disk's size; none: the row needs a tmpfs
    };
    constexpr std::uint64_t kNeedsTmpfs = ~0ull;
    const Case cases[] = {
        {"SWF to mp4", "noise.swf", OutputFormat::Mp4},
        {"SWF to png_seq", "noise.swf", OutputFormat::PngSeq, 512 * 1024, 16 * 1024},
        {"SWF to wav", "noise.swf", OutputFormat::Wav, 512 * 1024, kNeedsTmpfs},
        {"SWF to mp3", "noise.swf", OutputFormat::Mp3, 64 * 1024, kNeedsTmpfs},
        {"clip to webm in one FFmpeg", "small-noise.mp4", OutputFormat::WebM, 64 * 1024},
        {"clip to jpg_seq", "noise.mp4", OutputFormat::JpgSeq, 512 * 1024, 16 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(c.disk, c.file_limit == kNeedsTmpfs ? c.disk : c.file_limit);
        if (!disk.is_tmpfs() && c.file_limit == kNeedsTmpfs) {
            std::printf("left out without a tmpfs: %s\n", c.name);
            continue;
        }
        TempDir tmp;  // the run's temporary folder, to see that nothing is left there
        ScopedEnv tmp_env("TMPDIR", tmp.path().string());
        model::ConvertSettings s;
        s.quality = 100;
        RouterRun run(*inputs_ / c.input, c.format, disk.path(), s);
        ASSERT_TRUE(run.routed);
        const auto result = run.result();
        ASSERT_FALSE(result) << "the disk never filled: " << result->string();
        const std::string error = result.error().message();
        EXPECT_NE(error.find(disk.cause()), std::string::npos) << error;
        EXPECT_NE(error.find(disk.path().string()), std::string::npos) << "no path named: " << error;
        EXPECT_FALSE(result.error().is_cancelled());
        expect_only_usable_files(disk.path(), error);
        EXPECT_TRUE(files_under(tmp.path()).empty()) << joined(files_under(tmp.path()));
        EXPECT_EQ(live_children(), 0);
    }
}

TEST_F(WriteFailureTest, TheOutputFolderRemovedDuringTheRunIsNamed) {
    struct Case {
        const char* name;
        const char* input;
        OutputFormat format;
    };
    const Case cases[] = {
        {"SWF to png_seq", "noise.swf", OutputFormat::PngSeq},
        {"SWF to mp4", "noise.swf", OutputFormat::Mp4},
        {"clip to webm in one FFmpeg", "short.mp4", OutputFormat::WebM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir tmp;
        ScopedEnv tmp_env("TMPDIR", tmp.path().string());
        const fs::path out = dir / "out";
        RouterRun run(*inputs_ / c.input, c.format, out);
        ASSERT_TRUE(run.routed);
        // Held once frames were written, so the folder goes while the output is open.
        ASSERT_TRUE(wait_until([&] { return run.frames() > 0; }, 120s));
        run.control().pause->store(true);
        ASSERT_TRUE(wait_until_still([&] { return run.frames(); }, 300ms, 120s));
        fs::remove_all(out);
        run.control().pause->store(false);
        const auto result = run.result();
        ASSERT_FALSE(result) << "the run did not notice: " << result->string();
        const std::string error = result.error().message();
        EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
        EXPECT_NE(error.find(out.string()), std::string::npos) << "no path named: " << error;
        EXPECT_FALSE(fs::exists(out)) << "the folder came back: " << joined(files_under(out));
        EXPECT_TRUE(files_under(tmp.path()).empty()) << joined(files_under(tmp.path()));
        EXPECT_EQ(live_children(), 0);
    }
}

}  // namespace
}  // namespace orvex::test
