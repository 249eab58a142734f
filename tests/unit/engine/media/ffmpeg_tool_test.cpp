/*
 * Checks how the engine finds, starts and watches the external ffmpeg and ffprobe programs, mostly
 * by putting small shell scripts in their place. One fixture logs each call and passes it to the
 * real tools, a second gives a run helper a throwaway script whose output, exit status or delay is
 * under the test's control, and a last test compares error and log texts. PATH, the developer
 * folder variable, the encoder's probe state and the list of running process ids belong to the
 * whole process, so tests change the variables through scoped objects and check that the list is
 * empty again. Real media must be made before PATH is replaced.
 */
#include "engine/media/audio.hpp"
#include "engine/media/encoder.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "engine/media/media_probe.hpp"
#include "engine/media/video_decoder.hpp"
#include "media_test_util.hpp"
#include "model/settings_file.hpp"
#include "platform/folders.hpp"
#include "platform/logging.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;
using model::ErrorKind;
using test::TempDir;

// The real executable `name` found on PATH (empty when there is none).
fs::path on_path(const std::string& name) {
    // Folders are tried in PATH order and the first executable match wins, so "/a:/b" gives
    // /a/name before /b/name. An unset PATH is treated like an empty one and gives the empty path.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Without this stop the last entry would loop forever: npos + 1 wraps to 0, so nothing
        // would be removed from the rest.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// Every FFmpeg user finds the executables through the user's settings: stand-ins placed
// only at the configured location record each call and hand it on to the real tools,
// while the PATH offers decoys that record a wrong call and fail.
class ConfiguredFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        real_ffmpeg = on_path("ffmpeg");
        real_ffprobe = on_path("ffprobe");
        // A fatal failure in SetUp keeps the test body from running, so a machine without the real
        // tools fails here with a clear cause.
        ASSERT_FALSE(real_ffmpeg.empty());
        ASSERT_FALSE(real_ffprobe.empty());
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "decoys");
        for (auto [name, real] : {std::pair{"ffmpeg", real_ffmpeg}, std::pair{"ffprobe", real_ffprobe}}) {
            // The real path is written into the script, so it does not depend on the PATH at run
            // time. With exec the real tool takes over the shell's process, and its exit status is
            // the one the caller sees. The quoted "$@" keeps arguments with spaces whole.
            test::write_script(dir / "tools" / name,
                               "echo " + std::string(name) + " >> '" + calls.string() + "'\nexec '" + real.string() +
                                   "' \"$@\"\n");
            // A decoy both leaves a trace in its own file and fails, so a wrong lookup shows up
            // even if the caller copes with the failure.
            test::write_script(dir / "decoys" / name, "echo " + std::string(name) + " >> '" + wrong.string() +
                                                          "'\nexit 1\n");
        }
        // Just the ffmpeg path is configured; ffprobe has to be found as its neighbour in the same
        // folder.
        settings.ffmpeg_path = dir / "tools" / "ffmpeg";
    }

    // A clip, a movie with video and sound, and a WAV, made with the real tools before the
    // PATH changes.
    void make_media() {
        // One second at 10 frames per second gives 10 frames, so the small frame numbers asked for
        // later exist.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                          (dir / "clip.mp4").string()});
        // The movie carries sound as well because the audio extraction row needs a track to
        // extract.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "flv1", "-c:a", "libmp3lame",
                          "-ar", "22050", (dir / "movie.swf").string()});
        test::make_tone_wav(dir / "tone.wav", 0.5);
        swf_bytes = test::read_bytes(dir / "movie.swf");
        auto parsed = swf::read_movie(swf_bytes);
        ASSERT_TRUE(parsed.has_value());
        for (const auto& t : parsed->tags) {
            // The decoder takes the stream's description apart from the bytes, so the fields are
            // copied out of the parsed tag here.
            if (auto* v = t.get<swf::DefineVideoStreamTag>()) {
                stream = {v->id, v->num_frames, v->width, v->height, v->codec, v->smoothing, v->deblocking};
            }
        }
        // The generated width proves that a video stream tag was found and read before a test
        // relies on it.
        ASSERT_EQ(stream.width, 64);
    }

    // The programs the stand-ins saw since the last call, one name per line.
    std::string take_calls() {
        // No file means no calls. Removing it afterwards makes the next answer cover just what ran
        // in between.
        std::string seen = fs::exists(calls) ? test::read_file(calls) : "";
        fs::remove(calls);
        return seen;
    }

    // Must stay the first member: calls and wrong are built from it, and members are initialised
    // in the order of declaration.
    TempDir dir;
    fs::path real_ffmpeg, real_ffprobe;
    fs::path calls = dir / "calls";
    fs::path wrong = dir / "wrong";
    std::vector<std::uint8_t> swf_bytes;
    VideoStreamCharacter stream;
    model::AppSettings settings = model::AppSettings::defaults();
};

TEST_F(ConfiguredFfmpeg, EveryEntryPointStartsTheConfiguredTools) {
    // A failed ASSERT inside the helper returns from the helper alone; this wrapper ends the test
    // too.
    ASSERT_NO_FATAL_FAILURE(make_media());
    // The decoys come first, so a lookup of a bare ffmpeg or ffprobe meets them before a real one.
    // The system folders stay for the shell and its ordinary programs.
    test::ScopedEnv path("PATH", (dir / "decoys").string() + ":/usr/bin:/bin");
    test::ScopedEnv dev(model::kFfmpegDirEnv, std::nullopt);
    // The encoder's once-per-process hardware probe runs with the configured FFmpeg too.
    reset_hw_encoder_state_for_tests();

    struct Row {
        const char* entry;
        std::function<testing::AssertionResult()> run;
        const char* program;  // the tool the stand-ins must have seen
    };
    // The << binds tighter than the conditional, so the reason is attached to the failure branch
    // only.
    auto ok = [](bool good, const std::string& why = {}) {
        return good ? testing::AssertionSuccess() : testing::AssertionFailure() << why;
    };
    // The lambdas hold references to the fixture and run later, in the loop below. Each one
    // reports its own failure text, and the loop compares the recorded programs with the row's
    // last field.
    const std::vector<Row> rows{
        {"probe",
         [&] {
             auto info = probe_media(dir / "clip.mp4", settings);
             return ok(info && info->width == 64, info ? "" : info.error().message());
         },
         "ffprobe"},
        {"encoder start",
         [&] {
             EncoderConfig config;
             config.output_path = dir / "out.mp4";
             config.width = 16;
             config.height = 16;
             config.fps = 10;
             auto enc = Encoder::start(settings, config);
             if (!enc) return ok(false, enc.error().message());
             // Three tiny frames are enough to make the encoder start, take input and close its
             // output file; finish then gives the result of the encode.
             for (std::uint32_t i = 0; i < 3; ++i) {
                 if (!enc->write_frame(test::test_frame(16, 16, i))) return ok(false, "write failed");
             }
             auto done = enc->finish();
             return ok(done.has_value(), done ? "" : done.error().message());
         },
         "ffmpeg"},
        {"audio extraction",
         [&] {
             auto st = extract_audio_via_ffmpeg(swf_bytes, dir / "a.wav", settings);
             return ok(st.has_value(), st ? "" : st.error().message());
         },
         "ffmpeg"},
        {"MP3 encode",
         [&] {
             auto st = encode_mp3(dir / "tone.wav", dir / "tone.mp3", settings);
             return ok(st.has_value(), st ? "" : st.error().message());
         },
         "ffmpeg"},
        {"embedded-video decode",
         [&] {
             auto dec = StreamingDecoder::start(swf_bytes, stream, settings);
             return ok(dec && dec->next_frame(2).has_value());
         },
         "ffmpeg"},
        {"streaming decoder restart",
         [&] {
             auto dec = StreamingDecoder::start(swf_bytes, stream, settings);
             if (!dec || !dec->next_frame(3)) return ok(false, "no first decode");
             // Forgets the start made by the first decode, so the check in the loop can be met
             // only by a process that the restart launched.
             take_calls();
             return ok(dec->restart() && dec->next_frame(0).has_value());
         },
         "ffmpeg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        // Drops calls left over from the previous row.
        take_calls();
        EXPECT_TRUE(row.run());
        // A search rather than an exact comparison, because an entry point may start a tool more
        // than once, as the encoder does with its hardware probe.
        EXPECT_NE(take_calls().find(row.program), std::string::npos);
        EXPECT_FALSE(fs::exists(wrong)) << test::read_file(wrong);
        // Clears the trace so that one row's wrong call is not counted against the rows after it.
        fs::remove(wrong);
    }

    // Without ffprobe beside the configured FFmpeg, the probe falls back to that FFmpeg.
    fs::remove(dir / "tools" / "ffprobe");
    auto info = probe_media(dir / "clip.mp4", settings);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    // The exact text shows a single ffmpeg run, and the missing file below shows that the ffprobe
    // decoy on PATH was not taken as a substitute.
    EXPECT_EQ(take_calls(), "ffmpeg\n");
    EXPECT_FALSE(fs::exists(wrong));
    // The probe result is kept per process, so it is cleared again for the tests that follow.
    reset_hw_encoder_state_for_tests();
}

TEST_F(ConfiguredFfmpeg, ASwfWithoutAnUncompressedFormIsAnErrorAndNoToolRuns) {
    // Compressed data that is not a zlib stream: no FWS copy can be made, and the tools are
    // never shown the raw bytes instead.
    test::write_file(dir / "broken.swf", std::string("CWS\x0A\x40\x00\x00\x00not zlib at all", 23));
    auto info = probe_media(dir / "broken.swf", settings);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), ErrorKind::SwfParse);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(info.error().detail().rfind("Failed to decompress SWF: ", 0), 0u);
    EXPECT_EQ(take_calls(), "");

    // The helper called directly reports the same kind of error.
    auto copy = uncompressed_swf_temp(test::read_bytes(dir / "broken.swf"));
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error().kind(), ErrorKind::SwfParse);
}

// ---------------------------------------------------------------------------------------

class ToolRunTest : public ::testing::Test {
protected:
    // Each call writes to the same path, so a test has one script at a time. No ffprobe is put
    // beside it, which the start failure test relies on.
    FfmpegTools tool(const std::string& body) {
        return FfmpegTools::at(test::write_script(dir / "ffmpeg", body));
    }
    TempDir dir;
    // The error kind and text prefix to be used when a program exists but cannot be started.
    const StartFailure how{ErrorKind::Encoder, "Failed to start FFmpeg: "};
};

TEST_F(ToolRunTest, OutputErrorTailAndExitStatus) {
    // The last output is the single byte 0xFF with no newline, which is not valid UTF-8. Standard
    // output and standard error are both filled to show that they are kept apart.
    auto run = run_tool(tool("echo result\nfor i in 1 2 3 4; do echo \"line $i\" >&2; done\nprintf '\\377' >&2\n"
                             "exit 2\n"),
                        FfmpegProgram::Ffmpeg, {}, how);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->out, "result\n");
    // A tool that ran and failed is still a value; the failure is in its status, not in the
    // expected's error.
    EXPECT_FALSE(run->success());
    EXPECT_EQ(run->status.code, 2);
    EXPECT_EQ(run->error_tail(2), "line 4\n\xEF\xBF\xBD");
    EXPECT_EQ(run->error_text().rfind("line 1\nline 2", 0), 0u);
}

TEST_F(ToolRunTest, StartFailuresAreConvertErrors) {
    auto missing = run_tool(FfmpegTools::at(dir / "none" / "ffmpeg"), FfmpegProgram::Ffmpeg, {}, how);
    ASSERT_FALSE(missing.has_value());
    // A missing program has its own kind and does not take the Encoder kind passed in how.
    EXPECT_EQ(missing.error().kind(), ErrorKind::FfmpegNotFound);

    // ffprobe is looked for beside FFmpeg, never on PATH.
    auto no_probe = run_tool(tool("exit 0\n"), FfmpegProgram::Ffprobe, {}, how);
    ASSERT_FALSE(no_probe.has_value());
    EXPECT_EQ(no_probe.error().kind(), ErrorKind::FfmpegNotFound);

    // This file exists, so the lookup succeeds and the start itself fails; that is the case where
    // the kind and prefix from how appear.
    test::write_file(dir / "plain", "not a program");
    auto refused = start_tool(FfmpegTools::at(dir / "plain"), FfmpegProgram::Ffmpeg, {}, {}, true, how);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Encoder);
    EXPECT_EQ(refused.error().detail().rfind("Failed to start FFmpeg: ", 0), 0u);
    EXPECT_TRUE(registered_ffmpeg_pids().empty());
}

TEST_F(ToolRunTest, TimeLimitEndsAHangingTool) {
    ToolRunOptions opts;
    // 200 ms against a 30 second sleep leaves a wide margin. The exec makes sleep the started
    // process itself, so no child is left behind holding the output open when it is ended.
    opts.timeout = platform::Millis(200);
    auto run = run_tool(tool("exec sleep 30\n"), FfmpegProgram::Ffmpeg, {}, how, opts);
    ASSERT_TRUE(run.has_value());
    // Running out of time is reported as a flag on a normal result, and success() is false with
    // it.
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->success());
    EXPECT_TRUE(registered_ffmpeg_pids().empty());
}

TEST_F(ToolRunTest, RunsAreListedInTheRegistryWhileTheyRun) {
    const fs::path pid_file = dir / "pid";
    const fs::path go = dir / "go";
    // The script writes its process id to a temporary name and renames it, so a reader that sees
    // the file finds it complete. It then waits for the go file, which holds the process alive
    // while the test looks at the registry.
    auto tools = tool("echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                      pid_file.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n");
    // run_tool returns when the tool has ended, so it needs its own thread for the test to observe
    // it midway.
    auto running = std::async(std::launch::async, [&] { return run_tool(tools, FfmpegProgram::Ffmpeg, {}, how); });
    while (!fs::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto pid = static_cast<std::uint32_t>(std::stoul(test::read_file(pid_file)));
    EXPECT_EQ(registered_ffmpeg_pids(), std::vector<std::uint32_t>{pid});
    // Lets the script's loop end; without it the get() below would wait forever.
    test::write_file(go, "");
    auto run = running.get();
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->success());
    EXPECT_TRUE(registered_ffmpeg_pids().empty());

    // An unlisted run stays out of the registry.
    fs::remove(pid_file);
    // The old pid file has to be gone, or the wait below would end on the first run's file. The go
    // file still exists, so this run ends by itself.
    ToolRunOptions quiet;
    quiet.registered = false;
    auto unlisted = std::async(std::launch::async,
                               [&] { return run_tool(tools, FfmpegProgram::Ffmpeg, {}, how, quiet); });
    while (!fs::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(registered_ffmpeg_pids().empty());
    ASSERT_TRUE(unlisted.get().has_value());
}

}  // namespace
}  // namespace orvex::engine

namespace orvex::engine {
namespace {

// A missing FFmpeg is told with every place looked in, in this system's terms; a configured
// FFmpeg that is missing while another is found is used with a warning in the log.
TEST(MissingFfmpeg, TheErrorNamesThePlacesLookedInAndAConfiguredFfmpegIsNeverDroppedSilently) {
    TempDir dir;
    fs::create_directories(dir / "empty-path");
    fs::create_directories(dir / "dev");
    // Logging is directed into the temporary folder first, because the last check reads the
    // warning back from there.
    ASSERT_TRUE(platform::init_logging_in(dir / "logs"));
    // Built at run time, since the message names the folder of the running test program.
    const std::string own = (*platform::executable_dir() / "3rd" / "ffmpeg").string();
    const std::string path_dir = (dir / "empty-path").string();
    struct Case {
        const char* name;
        std::optional<fs::path> configured;
        std::optional<std::string> dev;
        std::vector<std::string> said;
    };
    // The first case compares the whole message with both optional places unset. The second sets
    // both to places without an FFmpeg and checks the parts that change.
    const Case cases[] = {
        {"nothing configured",
         std::nullopt,
         std::nullopt,
         {"FFmpeg not found: looked at the ffmpeg_path setting (not set), in " + own + " beside the program, under "
          "ORVEX_FFMPEG_DIR (not set) and on PATH (" + path_dir + "). Install FFmpeg (the Debian package ffmpeg) "
          "or set the FFmpeg path in the settings."}},
        {"configured and missing",
         dir / "gone" / "ffmpeg",
         (dir / "dev").string(),
         {"at the ffmpeg_path setting (" + (dir / "gone" / "ffmpeg").string() + ")",
          "in " + (dir / "dev" / "3rd" / "ffmpeg").string() + " (ORVEX_FFMPEG_DIR)", "on PATH (" + path_dir + ")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv path("PATH", path_dir);
        test::ScopedEnv dev(model::kFfmpegDirEnv, c.dev);
        model::AppSettings settings = model::AppSettings::defaults();
        settings.ffmpeg_path = c.configured;
        // WMV: no H.264 encoder, so no hardware probe starts before the encode.
        auto encoder = Encoder::start(
            settings, EncoderConfig{.output_path = dir / "out.wmv", .output_format = model::OutputFormat::Wmv});
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error().kind(), ErrorKind::FfmpegNotFound);
        for (const auto& part : c.said) {
            EXPECT_NE(encoder.error().message().find(part), std::string::npos) << encoder.error().message();
        }
        // A failed lookup starts no process, so nothing may be listed.
        EXPECT_TRUE(registered_ffmpeg_pids().empty());
    }

    // ffprobe is looked for beside the FFmpeg in use.
    test::write_script(dir / "tools" / "ffmpeg", "exit 0\n");
    auto probe = run_tool(FfmpegTools::at(dir / "tools" / "ffmpeg"), FfmpegProgram::Ffprobe, {}, {});
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message(), "ffprobe not found: it is looked for beside the FFmpeg in use, at " +
                                           (dir / "tools" / "ffprobe").string() +
                                           ". Install FFmpeg (the Debian package ffmpeg) or set the FFmpeg path in "
                                           "the settings.");

    // A configured FFmpeg that is gone gives way to the one on PATH, and the log says so.
    test::ScopedEnv path("PATH", (dir / "tools").string());
    model::AppSettings settings = model::AppSettings::defaults();
    settings.ffmpeg_path = dir / "moved" / "ffmpeg";
    // The result is the bare program name, not the full path of the script in that folder.
    EXPECT_EQ(FfmpegTools::locate(settings).ffmpeg, fs::path("ffmpeg"));
    EXPECT_NE(test::read_file(dir / "logs" / "orvexconverter.log")
                  .find("[FfmpegTool] The FFmpeg of the settings (" + (dir / "moved" / "ffmpeg").string() +
                        ") does not exist; using ffmpeg from PATH"),
              std::string::npos);
}

}  // namespace
}  // namespace orvex::engine
