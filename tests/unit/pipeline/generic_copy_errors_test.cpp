// The stream copy and what happens when it does not fit: streams the format's row does not
// take, and FFmpeg refusing a copy, send the run to the encoder. Errors of every road name
// their cause and the path: missing, unwritable or full output folders, missing inputs.
#include "engine/media/media_probe.hpp"
#include "engine/media/output_target.hpp"
#include "generic_test_util.hpp"
#include "pipeline/stream_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

// Both clips are drawn by FFmpeg's lavfi generators, so the tests need no media files. One second
// at 25 fps gives 25 frames, and the even 160x120 sides suit the 4:2:0 pixel formats used below.
constexpr const char* kClipVideo = "testsrc2=size=160x120:rate=25:duration=1";
constexpr const char* kClipAudio = "sine=frequency=440:sample_rate=44100:duration=1";

// FFmpeg applies options to the file named after them. The inputs therefore come first, then
// codec_args, then the path, so codec_args shape the output, and the extension of `path` picks the
// container.
fs::path make_av(const fs::path& path, const std::vector<std::string>& codec_args) {
    std::vector<std::string> args{"-f", "lavfi", "-i", kClipVideo, "-f", "lavfi", "-i", kClipAudio};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(path.string());
    test::run_ffmpeg(args);
    return path;
}

// A field stays empty when the probe shows no such stream or key. A lost sound track then compares
// as "" against "aac" and fails the test.
struct VideoFacts {
    std::string codec, pix_fmt, profile, audio_codec;
};
VideoFacts facts_of(const fs::path& file) {
    VideoFacts f;
    const auto probed = test::probe_json(file);
    // A probe result without "streams" falls back to an empty array, so the loop is skipped and
    // empty facts come back.
    for (const auto& st : probed.value("streams", nlohmann::json::array())) {
        // The guard on f.codec keeps the first video stream; a later one, such as a cover image,
        // cannot overwrite it. Audio has no such guard, so the last audio stream counts.
        if (st["codec_type"] == "video" && f.codec.empty()) {
            f.codec = st.value("codec_name", "");
            f.pix_fmt = st.value("pix_fmt", "");
            f.profile = st.value("profile", "");
        }
        if (st["codec_type"] == "audio") f.audio_codec = st.value("codec_name", "");
    }
    return f;
}

// Probes first, because the run is built from the probe's result. A failed probe comes back in the
// same Result as a failed run, and on success the value is the path of the written file, which the
// callers hand to facts_of.
model::Result<fs::path> convert(const fs::path& input, const fs::path& out_dir, model::ConvertSettings s,
                                model::AppSettings app = {}) {
    auto probe = engine::probe_media(input, app);
    if (!probe) return model::fail(probe.error());
    auto in = test::run_input(input, *probe, std::move(s), out_dir);
    // The probe gets the whole of `app`, but just the FFmpeg path is carried into the request;
    // another setting put into `app` by a test would not reach the run through here.
    in.request.app_settings.ffmpeg_path = app.ffmpeg_path;
    return generic_pipeline_worker(std::move(in));
}

struct CopyCase {
    const char* name;
    const char* file;
    std::vector<std::string> codec_args;
    VideoFacts want;  // what the mp4 output holds
};

// Codec, pixel format and sound are the same in all four expectations, so the profile is what
// tells a copy from an encode: Main survives a copy, and High shows that the encoder wrote the
// picture.
TEST(GenericCopyFallback, StreamsOutsideTheRowAreEncodedAndFittingOnesCopied) {
    const std::vector<CopyCase> cases = {
        // A camera's MOV: H.264 with PCM sound, which MP4 does not take.
        {"camera mov", "camera.mov",
         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
         {"h264", "yuv420p", "High", "aac"}},
        // The program's own MOV output.
        {"prores mov", "prores.mov", {"-c:v", "prores_ks", "-profile:v", "2", "-c:a", "pcm_s16le"},
         {"h264", "yuv420p", "High", "aac"}},
        // 10-bit H.264: MP4's row asks for 8-bit 4:2:0.
        {"10-bit mp4", "ten.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-c:a", "aac"},
         {"h264", "yuv420p", "High", "aac"}},
        // Fits as it is: copied, so its Main profile stays (the encoder would write High).
        {"fitting mp4", "main.mp4",
         {"-c:v", "libx264", "-profile:v", "main", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         {"h264", "yuv420p", "Main", "aac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto input = make_av(dir / c.file, c.codec_args);
        model::ConvertSettings s;
        s.output_format = OutputFormat::Mp4;
        auto out = convert(input, dir / "out", s);
        // Must stay an ASSERT: the lines below dereference `out`, which holds no path after a
        // failure. It also ends the test, so the cases after a failed one do not run.
        ASSERT_TRUE(out) << out.error().message();
        const auto got = facts_of(*out);
        EXPECT_EQ(got.codec, c.want.codec);
        EXPECT_EQ(got.pix_fmt, c.want.pix_fmt);
        EXPECT_EQ(got.profile, c.want.profile);
        EXPECT_EQ(got.audio_codec, c.want.audio_codec);
    }
}

// Checks the decision alone, on hand-written facts and without starting FFmpeg. The values stand
// in the order kind, codec, pixel format, profile, sample rate and a last flag that is true for
// the cover image.
TEST(GenericCopyFallback, RowsOfTheFormats) {
    using engine::StreamFacts;
    const StreamFacts h264{"video", "h264", "yuv420p", "High", 0, false};
    const StreamFacts h264_10{"video", "h264", "yuv420p10le", "High 10", 0, false};
    const StreamFacts vp9{"video", "vp9", "yuv420p", "Profile 0", 0, false};
    const StreamFacts vp8{"video", "vp8", "yuv420p", "", 0, false};
    const StreamFacts prores{"video", "prores", "yuv422p10le", "Standard", 0, false};
    const StreamFacts cover{"video", "mjpeg", "yuvj444p", "Baseline", 0, true};
    const StreamFacts aac{"audio", "aac", "", "LC", 44100, false};
    const StreamFacts pcm{"audio", "pcm_s16le", "", "", 48000, false};
    const StreamFacts opus{"audio", "opus", "", "", 48000, false};
    struct Row {
        std::vector<StreamFacts> streams;
        OutputFormat format;
        model::VideoCodec codec;
        bool fits;
    };
    // Several rows differ from another in one thing, so a failure points at one rule. Counting
    // from 0, row 2 changes just the sound of row 0 and row 6 just the chosen codec; row 8 changes
    // the picture of row 7 and row 9 its sound.
    const Row rows[] = {
        {{h264, aac}, OutputFormat::Mp4, model::VideoCodec::H264, true},
        {{cover, h264, aac}, OutputFormat::Mp4, model::VideoCodec::H264, true},  // the cover is not the movie
        {{h264, pcm}, OutputFormat::Mp4, model::VideoCodec::H264, false},
        {{h264, pcm}, OutputFormat::Mov, model::VideoCodec::ProRes, false},      // MOV's row is ProRes
        {{prores, pcm}, OutputFormat::Mov, model::VideoCodec::ProRes, true},
        {{h264_10, aac}, OutputFormat::Mp4, model::VideoCodec::H264, false},
        {{h264, aac}, OutputFormat::Mp4, model::VideoCodec::Hevc, false},        // a codec choice counts in mp4
        {{vp9, opus}, OutputFormat::WebM, model::VideoCodec::Vp9, true},
        {{vp8, opus}, OutputFormat::WebM, model::VideoCodec::Vp9, false},
        {{vp9, aac}, OutputFormat::WebM, model::VideoCodec::Vp9, false},
        {{vp9, pcm}, OutputFormat::Mkv, model::VideoCodec::Vp9, true},           // Matroska takes any sound
        {{aac}, OutputFormat::Mp4, model::VideoCodec::H264, false},              // no video to copy
    };
    // The rows have no names, so the index in the message is what finds a failed one; it counts
    // from 0.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(streams_fit_format(rows[i].streams, rows[i].format, rows[i].codec), rows[i].fits) << "row " << i;
    }
}

// The input meets MP4's row, so the run does try the copy. Had the streams not fitted, the run
// would encode anyway and the refusal would go untested.
TEST(GenericCopyFallback, CopyRefusedByFfmpegIsEncoded) {
    test::TempDir dir;
    const auto input = make_av(dir / "main.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "main",
                                                  "-pix_fmt", "yuv420p", "-c:a", "aac"});
    // An FFmpeg that refuses every stream copy and is the real one otherwise.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    // The script joins its arguments with spaces and adds one at each end, so ' -c copy ' matches
    // these two as whole words wherever they stand. Other calls go to the `ffmpeg` on PATH through
    // exec, which hands the real exit status to the caller. The tools folder must stay off PATH,
    // or the script would call itself.
    test::write_file(tools / "ffmpeg",
                     "#!/bin/sh\ncase \" $* \" in *' -c copy '*) echo 'Could not find tag for codec' >&2; exit 1;; esac\n"
                     "exec ffmpeg \"$@\"\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    // Puts an ffprobe beside the script, so a lookup in the folder of ffmpeg_path finds a real
    // one.
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    model::AppSettings app;
    app.ffmpeg_path = tools / "ffmpeg";
    model::ConvertSettings s;
    s.output_format = OutputFormat::Mp4;
    auto out = convert(input, dir / "out", s, app);
    ASSERT_TRUE(out) << out.error().message();
    // The source was made with `-profile:v main`, so High cannot come from copied packets.
    EXPECT_EQ(facts_of(*out).profile, "High");  // encoded, not copied
}

// The roads a run can take for an mp4 output of the clips below.
enum class Road { Copy, Direct, Pipe };
// The name is there for SCOPED_TRACE, so a failure inside the loops tells which road it happened
// on.
struct RoadCase {
    const char* name;
    Road road;
};
const RoadCase kRoads[] = {{"copy", Road::Copy}, {"direct", Road::Direct}, {"pipe", Road::Pipe}};

// An input and settings that take `road` into an mp4.
std::pair<fs::path, model::ConvertSettings> road_job(const fs::path& dir, Road road) {
    model::ConvertSettings s;
    s.output_format = OutputFormat::Mp4;
    // A background colour makes the run compose the frames itself, which rules out both the stream
    // copy and the direct transcode.
    if (road == Road::Pipe) s.background_color = "#000000";
    const bool copy = road == Road::Copy;
    // MP4 into MP4 is open to a copy, while Matroska into MP4 is not. Direct and Pipe thus share
    // the same input and differ by the background alone.
    const auto input = make_av(dir / (copy ? "in.mp4" : "in.mkv"),
                               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    return {input, s};
}

// Four faults are tried in turn on each road, and their order matters: the third one deletes the
// input, so the fourth has to make it again.
TEST(GenericErrors, EveryRoadNamesTheCauseAndThePath) {
    for (const auto& r : kRoads) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        auto [input, s] = road_job(dir.path(), r.road);

        // A folder that does not exist, given as the job's output path.
        auto probe = engine::probe_media(input, {});
        ASSERT_TRUE(probe);
        auto in = test::run_input(input, *probe, s, dir / "out");
        // An output path set on the request takes the place of the "out" folder given to
        // run_input. Its parent "gone" is not created for the run, and the error names that folder
        // and not x.mp4.
        in.request.output_path = dir / "gone" / "x.mp4";
        auto missing = generic_pipeline_worker(std::move(in));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "IO error: Cannot write to output folder " + (dir / "gone").string() +
                                                 ": No such file or directory (os error 2)");

        // An output folder under a regular file cannot be made.
        test::write_file(dir / "file", "x");
        auto under_file = convert(input, dir / "file" / "sub", s);
        ASSERT_FALSE(under_file);
        EXPECT_EQ(under_file.error().message(), "IO error: Cannot create output folder " +
                                                    (dir / "file" / "sub").string() + ": Not a directory (os error 20)");

        // An input that went away after it was probed.
        in = test::run_input(input, *probe, s, dir / "out");
        fs::remove(input);
        auto gone = generic_pipeline_worker(std::move(in));
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message(),
                  "IO error: Cannot read input file " + input.string() + ": No such file or directory (os error 2)");

        // The output folder removed while FFmpeg writes the output (it ends without a word).
        input = road_job(dir.path(), r.road).first;
        const fs::path out = dir / "removed";
        const fs::path tools = dir / "tools";
        fs::create_directories(tools);
        // A call that names something inside the output folder runs the real ffmpeg as a child,
        // not through exec, because the script still has to delete the folder afterwards. It then
        // exits with ffmpeg's own status, so the run may see success and no file. Calls that do
        // not name the folder pass straight through.
        test::write_file(tools / "ffmpeg", "#!/bin/sh\ncase \"$*\" in *'" + out.string() + "/'*) ffmpeg \"$@\"; rc=$?; rm -rf '" +
                                               out.string() + "'; exit $rc;; esac\nexec ffmpeg \"$@\"\n");
        fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
        fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
        model::AppSettings app;
        app.ffmpeg_path = tools / "ffmpeg";
        auto removed = convert(input, out, s, app);
        ASSERT_FALSE(removed) << "the run did not notice";
        // Looks for the cause and the path separately, so the wording around them is free to
        // differ between roads.
        EXPECT_NE(removed.error().message().find("No such file or directory"), std::string::npos)
            << removed.error().message();
        EXPECT_NE(removed.error().message().find(out.string()), std::string::npos) << removed.error().message();
    }
}

TEST(GenericErrors, FullDiskNamesTheOutput) {
    // /dev/full takes every open and fails every write as a full disk does.
    test::TempDir dir;
    auto [input, s] = road_job(dir.path(), Road::Pipe);
    // Replaces the MP4 that road_job chose; the background it set stays, so frames are still
    // composed by the run.
    s.output_format = OutputFormat::WebM;
    auto probe = engine::probe_media(input, {});
    ASSERT_TRUE(probe);
    auto in = test::run_input(input, *probe, s, dir / "out");
    // The device can be opened, so the fault appears at a write and not in the checks before it.
    // ENOSPC is 28 on Linux.
    in.request.output_path = fs::path("/dev/full");
    auto full = generic_pipeline_worker(std::move(in));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(),
              "IO error: Cannot write output file /dev/full: No space left on device (os error 28)");
}

TEST(GenericErrors, FfmpegTextsMapToTheFileTheyName) {
    const fs::path out = "/x/out/o.mkv";
    const fs::path in = "/x/in.mp4";
    struct Row {
        const char* text;
        // nullopt means that the text is not about the run's own files, so no file error is made
        // from it.
        std::optional<std::string> want;
    };
    // The second text names no path, only "output file #0", and is still laid to `out`. The fourth
    // carries the "file:" prefix, which must be gone from the message. The fifth has a known cause
    // but a foreign path, so it must not be blamed on the input.
    const Row rows[] = {
        {"Error writing trailer of /x/out/o.mkv: No space left on device\n",
         "IO error: Cannot write output file /x/out/o.mkv: No space left on device (os error 28)"},
        {"Could not write header for output file #0 (incorrect codec parameters ?): No space left on device",
         "IO error: Cannot write output file /x/out/o.mkv: No space left on device (os error 28)"},
        {"/x/out/o.mkv: Permission denied", "IO error: Cannot write output file /x/out/o.mkv: Permission denied (os error 13)"},
        {"file:/x/in.mp4: No such file or directory",
         "IO error: Cannot read input file /x/in.mp4: No such file or directory (os error 2)"},
        // About another file (a watermark, say): not the run's input or output.
        {"/tmp/mark.png: No such file or directory", std::nullopt},
        {"Could not find tag for codec pcm_s16le in stream #1", std::nullopt},
    };
    for (const auto& row : rows) {
        auto got = engine::ffmpeg_file_error(row.text, out, in);
        // Both sides are optionals, so a row also fails when an error is made where none is
        // wanted, or the other way round.
        EXPECT_EQ(got ? std::optional(got->message()) : std::nullopt, row.want) << row.text;
    }
}

// The unwritable folder needs a user without the superuser's rights: as root the test runs
// itself again as "nobody".
TEST(GenericErrors, UnwritableFolderNamesTheFolderOnEveryRoad) {
    // Root passes over the permission bits, so a folder of mode 0555 would not refuse it. The
    // child runs with another user id, skips this branch and does the real checks, so it does not
    // start itself again.
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
        std::error_code ec;
        // The link leads to the running test program, so the child is the same build whatever
        // folder the test was started from.
        const auto self = fs::read_symlink("/proc/self/exe", ec);
        ASSERT_FALSE(ec);
        platform::RunOptions opts;
        // The child makes clips and converts on all three roads, so the limit is wide; it is there
        // to end a hang.
        opts.timeout = std::chrono::minutes(5);
        // 65534 is the usual id of "nobody" on Linux. The extra groups are dropped too, since one
        // of them could still grant access, and HOME moves to /tmp because root's home may be
        // closed to that user.
        auto r = platform::run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                        "HOME=/tmp", self.string(),
                                        "--gtest_filter=GenericErrors.UnwritableFolderNamesTheFolderOnEveryRoad"},
                                       opts);
        ASSERT_TRUE(r);
        // GoogleTest exits with 0 when a test was skipped, so the status alone would turn a skip
        // in the child into a pass here.
        if (r->out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << r->out;
        EXPECT_TRUE(r->status.success()) << r->out << r->err;
        return;
    }
    for (const auto& road : kRoads) {
        SCOPED_TRACE(road.name);
        test::TempDir dir;
        auto [input, s] = road_job(dir.path(), road.road);
        const fs::path locked = dir / "locked";
        // The folder exists before the run and then loses its write bits: it can be listed and
        // entered, but no file can be made in it. That is EACCES, number 13.
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0555);
        auto out = convert(input, locked, s);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(),
                  "IO error: Cannot write to output folder " + locked.string() + ": Permission denied (os error 13)");
        ::chmod(locked.c_str(), 0755);
    }
}

}  // namespace
}  // namespace orvex::pipeline
