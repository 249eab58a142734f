/*
 * Runs the Encoder against FFmpeg processes and checks what comes out. The first tests use the
 * installed FFmpeg: frames go in through write_frame(), finish() ends the process, and the file is
 * then read back for its codec, size, frame count and audio. The failure and hardware tests put a
 * shell script in its place, built by exiting_ffmpeg() or hw_ffmpeg(), so that exits, error text
 * and encoder lists are known in advance. The hardware state belongs to the whole process and
 * outlives an Encoder, so the fixture resets it around each test.
 */
#include "engine/media/encoder.hpp"
#include "engine/media/process_registry.hpp"
#include "media_test_util.hpp"
#include "model/format_catalogue.hpp"
#include "model/settings_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;
using model::VideoCodec;
using test::TempDir;

// Both sides are even, so no format has to crop them and the size read back must equal the size
// sent.
constexpr std::uint32_t kW = 64, kH = 48, kFrames = 24;

class EncoderTest : public ::testing::Test {
protected:
    // A probe result or a disabled encoder left by an earlier test would change which encoder this
    // one gets. Tests that depend on device nodes call the reset again with a root folder of their
    // own.
    void SetUp() override { reset_hw_encoder_state_for_tests(); }
    void TearDown() override { reset_hw_encoder_state_for_tests(); }

    // Points the encoder at a script in place of the installed FFmpeg; the other settings keep
    // their defaults.
    model::AppSettings settings_with(const fs::path& ffmpeg) {
        auto s = model::AppSettings::defaults();
        s.ffmpeg_path = ffmpeg;
        return s;
    }

    EncoderConfig config(OutputFormat format, const fs::path& out) {
        EncoderConfig c;
        c.output_path = out;
        // 24 fps is also a rate MPEG accepts, so the MPEG output needs no repeated or dropped
        // frames and its frame count stays kFrames.
        c.fps = 24;
        c.width = kW;
        c.height = kH;
        c.output_format = format;
        c.video_codec = default_video_codec(format);
        c.quality = 80;
        return c;
    }

    // Encodes kFrames frames and finishes; returns the read-back facts.
    test::StreamFacts encode(const EncoderConfig& c) {
        // The checks are EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns one. A failed start therefore leaves through the explicit return,
        // with empty facts that make the caller's checks fail as well.
        auto enc = Encoder::start(model::AppSettings::defaults(), c);
        EXPECT_TRUE(enc.has_value()) << (enc ? "" : enc.error().message());
        if (!enc) return {};
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            auto st = enc->write_frame(test::test_frame(kW, kH, i));
            EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
        }
        // The file is read only after finish(), since FFmpeg completes the container when its
        // input ends.
        auto st = enc->finish();
        EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
        return test::read_back(c.output_path);
    }

    TempDir dir;
};

TEST_F(EncoderTest, EveryVideoFormatEncodesAndReadsBack) {
    struct Row {
        OutputFormat format;
        const char* codec;
    };
    // These are the codec names as read back from the file, not the encoder names passed to
    // FFmpeg: MP4 reads "h264" whichever H.264 encoder made it.
    const Row rows[] = {
        {OutputFormat::Mp4, "h264"},        {OutputFormat::Avi, "mpeg4"},   {OutputFormat::AviAlpha, "rawvideo"},
        {OutputFormat::Mov, "prores"},      {OutputFormat::Flv, "h264"},    {OutputFormat::Wmv, "msmpeg4v3"},
        {OutputFormat::Mkv, "vp9"},         {OutputFormat::WebM, "vp9"},    {OutputFormat::Gif, "gif"},
        {OutputFormat::Mpeg, "mpeg2video"}, {OutputFormat::ThreeGp, "h264"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(model::to_name(r.format)));
        auto out = dir / ("out." + std::string(model::extension_of(r.format)));
        auto facts = encode(config(r.format, out));
        EXPECT_EQ(facts.codec, r.codec);
        EXPECT_EQ(facts.width, kW);
        EXPECT_EQ(facts.height, kH);
        EXPECT_EQ(facts.frames, kFrames);
        EXPECT_FALSE(facts.has_audio);
    }
}

TEST_F(EncoderTest, EveryMp4CodecChoiceEncodes) {
    struct Row {
        VideoCodec codec;
        const char* name;
    };
    // The name serves both as the expected codec and as part of the file name. Xvid is an MPEG-4
    // encoder, so its file reads back as "mpeg4".
    for (auto r : {Row{VideoCodec::H264, "h264"}, Row{VideoCodec::Hevc, "hevc"}, Row{VideoCodec::Vp9, "vp9"},
                   Row{VideoCodec::ProRes, "prores"}, Row{VideoCodec::Xvid, "mpeg4"}}) {
        // With alpha set, the arguments leave the pixel format to the encoder, so each codec has
        // to be tried both ways to show that FFmpeg accepts the result.
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (alpha ? " alpha" : ""));
            auto c = config(OutputFormat::Mp4, dir / (std::string(r.name) + (alpha ? "_a" : "") + ".mp4"));
            c.video_codec = r.codec;
            c.alpha_channel = alpha;
            auto facts = encode(c);
            EXPECT_EQ(facts.codec, r.name);
            EXPECT_EQ(facts.frames, kFrames);
        }
    }
}

TEST_F(EncoderTest, OutputsWithAnAudioInputCarryAudio) {
    auto wav = test::make_tone_wav(dir / "tone.wav");
    for (auto format :
         {OutputFormat::Mp4, OutputFormat::Avi, OutputFormat::AviAlpha, OutputFormat::Mov, OutputFormat::Flv,
          OutputFormat::Wmv, OutputFormat::Mkv, OutputFormat::WebM, OutputFormat::Mpeg, OutputFormat::ThreeGp}) {
        SCOPED_TRACE(std::string(model::to_name(format)));
        auto c = config(format, dir / ("a." + std::string(model::extension_of(format))));
        c.audio_path = wav;
        auto facts = encode(c);
        EXPECT_TRUE(facts.has_audio);
        // The audio track must not change the number of video frames, whatever the length of the
        // tone.
        EXPECT_EQ(facts.frames, kFrames);
    }
    // GIF has no audio track, so the input is accepted but ignored, and the encode must still
    // succeed.
    auto gif = config(OutputFormat::Gif, dir / "a.gif");
    gif.audio_path = wav;
    EXPECT_FALSE(encode(gif).has_audio);
}

TEST_F(EncoderTest, AviWithAlphaKeepsEveryPixel) {
    auto c = config(OutputFormat::AviAlpha, dir / "alpha.avi");
    auto frame = test::test_frame(kW, kH, 3);
    // Sets the fourth byte of each pixel, its alpha, to the pixel's index modulo 256. The 64 x 48
    // = 3072 pixels run through the values 0 to 255 twelve times, so a lost or constant alpha
    // cannot pass.
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = static_cast<std::uint8_t>(i / 4);
    auto enc = Encoder::start(model::AppSettings::defaults(), c);
    ASSERT_TRUE(enc.has_value());
    ASSERT_TRUE(enc->write_frame(frame).has_value());
    ASSERT_TRUE(enc->finish().has_value());
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(30);
    // Decodes the file back to raw RGBA on standard output. The AVI holds uncompressed video, so
    // the bytes can be compared exactly, which a lossy codec would not allow.
    auto r = platform::run_process({"ffmpeg", "-v", "error", "-i", "file:" + c.output_path.string(), "-f", "rawvideo",
                                    "-pix_fmt", "rgba", "pipe:1"},
                                   opts);
    ASSERT_TRUE(r && r->status.success());
    EXPECT_EQ(r->out, std::string(frame.begin(), frame.end()));
}

TEST_F(EncoderTest, OddSizeEncodesAtTheEvenSize) {
    auto c = config(OutputFormat::Mp4, dir / "odd.mp4");
    c.width = 65;
    c.height = 49;
    auto enc = Encoder::start(model::AppSettings::defaults(), c);
    ASSERT_TRUE(enc.has_value());
    // Frames are still sent at the full 65x49, that is 65 x 49 x 4 = 12740 bytes each. The cut to
    // 64x48 happens inside FFmpeg.
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(enc->write_frame(test::test_frame(65, 49, i)).has_value());
    ASSERT_TRUE(enc->finish().has_value());
    auto facts = test::read_back(c.output_path);
    EXPECT_EQ(facts.width, 64u);
    EXPECT_EQ(facts.height, 48u);
}

TEST_F(EncoderTest, WrongFrameSizeIsRefusedAndNothingWritten) {
    auto c = config(OutputFormat::Mp4, dir / "x.mp4");
    c.width = 4;
    c.height = 2;
    auto enc = Encoder::start(model::AppSettings::defaults(), c);
    ASSERT_TRUE(enc.has_value());
    // One byte short of the 4 x 2 x 4 = 32 bytes of an RGBA frame. Raw video has no frame markers,
    // so a short frame let through would shift all later ones.
    std::vector<std::uint8_t> frame(31);
    auto st = enc->write_frame(frame);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "Encoder error: Frame size mismatch: expected 32 bytes, got 31 (4x2x4)");
    EXPECT_EQ(enc->frames_written(), 0u);
}

TEST_F(EncoderTest, MissingFfmpegIsFfmpegNotFound) {
    // PATH leads to the empty test folder and the variable for the development folder is unset, so
    // the search cannot fall back to an installed FFmpeg.
    test::ScopedEnv path("PATH", dir.path().string());
    test::ScopedEnv dev(model::kFfmpegDirEnv, std::nullopt);
    auto enc = Encoder::start(settings_with(dir / "nowhere" / "ffmpeg"), config(OutputFormat::Mp4, dir / "x.mp4"));
    ASSERT_FALSE(enc.has_value());
    EXPECT_EQ(enc.error().kind(), model::ErrorKind::FfmpegNotFound);
}

TEST_F(EncoderTest, ProcessIsRegisteredWhileRunningAndStateAfterEnd) {
    auto enc = Encoder::start(model::AppSettings::defaults(), config(OutputFormat::Mp4, dir / "r.mp4"));
    ASSERT_TRUE(enc.has_value());
    ASSERT_TRUE(enc->pid().has_value());
    auto pids = registered_ffmpeg_pids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(*enc->pid())), pids.end());
    // The number is copied before the kill because the registry has to be searched for it
    // afterwards.
    const auto pid = static_cast<std::uint32_t>(*enc->pid());
    enc->kill();
    pids = registered_ffmpeg_pids();
    EXPECT_EQ(std::find(pids.begin(), pids.end(), pid), pids.end());
    // After kill() there is no process left, so finish() reports success, while write_frame() must
    // fail because the frame would go nowhere.
    EXPECT_TRUE(enc->finish().has_value());  // nothing left to finish
    auto st = enc->write_frame(test::test_frame(kW, kH, 0));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().detail(), "FFmpeg process not running");
}

TEST_F(EncoderTest, DyingFfmpegFailsTheWriteWithoutKillingUs) {
    // This script exits at once without reading its input. Writing to a pipe whose reader is gone
    // raises SIGPIPE, which by default ends the writing process; the test expects an ordinary
    // error instead.
    auto fake = test::write_script(dir / "ffmpeg", "exit 3\n");
    auto c = config(OutputFormat::Avi, dir / "d.avi");
    // A frame is 1024 x 1024 x 4 bytes = 4 MiB, so it cannot fit into the pipe in one go.
    c.width = 1024;
    c.height = 1024;  // larger than a grown (1 MiB) pipe buffer: the write must meet the closed pipe
    auto enc = Encoder::start(settings_with(fake), c);
    ASSERT_TRUE(enc.has_value());
    auto st = enc->write_frame(test::test_frame(1024, 1024, 0));
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().detail().find("Failed to write frame 0 to FFmpeg: "), std::string::npos);
    // The exit code is reported by finish(), even though the write has already failed. The search
    // from position 0 with rfind checks that the text starts with this sentence.
    auto fin = enc->finish();
    ASSERT_FALSE(fin.has_value());
    EXPECT_EQ(fin.error().detail().rfind("FFmpeg failed with status exit code: 3. Stderr:\n", 0), 0u);
}

// A stand-in FFmpeg: reads every frame, writes `bytes` bytes of output, prints `stderr`
// and exits with `code`.
// An FFmpeg that reads its frames, leaves `bytes` zero bytes (or a copy of `copy_from`) at
// the output, writes `stderr_text` and exits with `code`; the real ffprobe lies beside it.
fs::path exiting_ffmpeg(const TempDir& dir, int code, int bytes, const std::string& stderr_text,
                        const fs::path& copy_from = {}) {
    std::error_code ec;
    // The error code is ignored on purpose: a test that calls this helper repeatedly finds the
    // link already there.
    fs::create_symlink("/usr/bin/ffprobe", dir / "ffprobe", ec);
    std::string write_output;
    // A file to copy takes precedence over `bytes`. With neither, the script writes no output at
    // all.
    if (!copy_from.empty()) {
        write_output = "cp '" + copy_from.string() + "' \"$last\"\n";
    } else if (bytes > 0) {
        write_output = "head -c " + std::to_string(bytes) + " /dev/zero > \"$last\"\n";
    }
    // The loop leaves the last argument, the output path, in $last. Because cat reads until the
    // pipe is closed, the frames are accepted and the exit code shows only in finish(). The error
    // text sits between single quotes, so it must not contain one itself.
    return test::write_script(dir / "ffmpeg", "for a; do last=$a; done\ncat >/dev/null\n" + write_output +
                                                  "printf '%s' '" + stderr_text + "' >&2\nexit " +
                                                  std::to_string(code) + "\n");
}

// A failed encode keeps what it wrote only when that plays, and says which it was.
TEST_F(EncoderTest, NonZeroExitIsAFailureAndOnlyUsableOutputStays) {
    const fs::path playable = dir / "made.avi";
    // A real one-second AVI, made once, that the script copies to the output. Zero bytes alone
    // could test only the case that does not play.
    auto made = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4", playable.string()});
    ASSERT_TRUE(made && made->status.success());
    struct Row {
        const char* name;
        int bytes;
        fs::path copy_from;
        const char* said;  // the sentence about the output, if any
    };
    // Three outcomes are told apart: output that plays stays and is named, larger output that does
    // not play is removed and named, and output under 1 KiB, like the 900 bytes here, goes without
    // a sentence.
    for (const auto& r : {Row{"what plays", 0, playable, "Partial output kept: "},
                          Row{"5000 bytes that do not play", 5000, {}, "Unfinished output removed: "},
                          Row{"900 bytes", 900, {}, nullptr}, Row{"nothing", 0, {}, nullptr}}) {
        SCOPED_TRACE(r.name);
        auto c = config(OutputFormat::Avi, dir / "n.avi");
        {
            // AVI is encoded as MPEG-4 by default, so this start needs no hardware probe that the
            // script would have to answer.
            auto enc = Encoder::start(settings_with(exiting_ffmpeg(dir, 1, r.bytes, "boom", r.copy_from)), c);
            ASSERT_TRUE(enc.has_value());
            for (std::uint32_t i = 0; i < 10; ++i) {
                ASSERT_TRUE(enc->write_frame(test::test_frame(kW, kH, i)).has_value());
            }
            auto st = enc->finish();
            ASSERT_FALSE(st.has_value());
            const std::string& detail = st.error().detail();
            EXPECT_EQ(detail.rfind("FFmpeg failed with status exit code: 1. Stderr:\nboom", 0), 0u);
            EXPECT_EQ(detail.find("Partial output kept") != std::string::npos, r.copy_from == playable) << detail;
            if (r.said) {
                EXPECT_NE(detail.find(std::string(r.said) + c.output_path.string()), std::string::npos) << detail;
            }
        }
        // Checked after the block, when the encoder has been destroyed, so that its cleanup is
        // covered too. The file is then removed so the next row starts without one.
        EXPECT_EQ(fs::exists(c.output_path), r.copy_from == playable);
        fs::remove(c.output_path);
    }
}

TEST_F(EncoderTest, LongErrorOutputIsCutInTheErrorText) {
    auto enc = Encoder::start(settings_with(exiting_ffmpeg(dir, 1, 0, std::string(5000, 'e'))),
                              config(OutputFormat::Avi, dir / "e.avi"));
    ASSERT_TRUE(enc.has_value());
    auto st = enc->finish();
    ASSERT_FALSE(st.has_value());
    const auto& d = st.error().detail();
    // Of the 5000 characters 1000 remain, counted without the leading sentence. The script writes
    // no output, so no sentence about a kept or removed file is added to the length.
    EXPECT_EQ(d.size(), std::string("FFmpeg failed with status exit code: 1. Stderr:\n").size() + 1000);
}

TEST_F(EncoderTest, SuccessfulSmallOutputSurvivesTheEncoder) {
    auto c = config(OutputFormat::Avi, dir / "s.avi");
    {
        // 900 bytes is below the size at which leftovers are removed, so this shows that exit code
        // 0 protects even a tiny file from the cleanup.
        auto enc = Encoder::start(settings_with(exiting_ffmpeg(dir, 0, 900, "")), c);
        ASSERT_TRUE(enc.has_value());
        ASSERT_TRUE(enc->write_frame(test::test_frame(kW, kH, 0)).has_value());
        ASSERT_TRUE(enc->finish().has_value());
    }
    EXPECT_TRUE(fs::exists(c.output_path));
    // A killed encode loses its small output.
    {
        // The file of the first run is still there, so there is something to remove even if the
        // script is killed before it writes anything.
        auto enc = Encoder::start(settings_with(exiting_ffmpeg(dir, 0, 900, "")), c);
        ASSERT_TRUE(enc.has_value());
        enc->kill();
    }
    EXPECT_FALSE(fs::exists(c.output_path));
}

TEST(RemoveIncompleteOutput, OnlyRegularFilesUnder1KiB) {
    TempDir dir;
    struct Row {
        std::size_t size;
        bool removed;
    };
    // The limit itself is kept: 1023 bytes are removed, 1024 stay.
    for (auto r : {Row{0, true}, Row{1023, true}, Row{1024, false}, Row{4096, false}}) {
        auto f = dir / ("f" + std::to_string(r.size));
        test::write_file(f, std::string(r.size, 'x'));
        remove_incomplete_output(f);
        EXPECT_EQ(!fs::exists(f), r.removed) << r.size;
    }
    fs::create_directory(dir / "folder");
    // The path may name something other than a file; a folder must survive, whatever size the file
    // system gives for it.
    remove_incomplete_output(dir / "folder");
    EXPECT_TRUE(fs::exists(dir / "folder"));
    remove_incomplete_output(dir / "missing");  // nothing to do, no failure
}

// ---------------------------------------------------------------------------------------
// Hardware encoders

// A stand-in FFmpeg that lists `listed`, passes the test encode when `test_ok`, makes every
// encode with `failing` exit at once, and hands everything else to the real FFmpeg.
fs::path hw_ffmpeg(const TempDir& dir, const std::string& listed, bool test_ok, const std::string& failing) {
    // The patterns are tried in order against all arguments joined together. The test encode has
    // to be caught by lavfi before the `failing` pattern, which could match it too. Each listing
    // request adds a line to the file "probes", which is how the tests count probes. The final
    // exec keeps the process id, so the pid the encoder holds is that of the real FFmpeg.
    return test::write_script(dir / "ffmpeg",
                              "case \"$*\" in\n"
                              "  *-encoders*) echo \"" +
                                  listed + "\" >> \"" + (dir / "probes").string() + "\"; echo ' V....D " + listed +
                                  " hardware'; exit 0;;\n"
                                  "  *lavfi*) exit " +
                                  (test_ok ? "0" : "1") +
                                  ";;\n"
                                  "  *" +
                                  failing +
                                  "*) exit 1;;\n"
                                  "esac\n"
                                  "exec ffmpeg \"$@\"\n");
}

TEST_F(EncoderTest, MachineWithoutAWorkingEncoderFallsBackToSoftwareOnce) {
    // Device nodes present and both encoders listed, but neither passes its test encode:
    // software, and the probe is not repeated for later starts.
    TempDir root;
    // Empty files stand in for the device nodes; the reset below makes the probe look for them
    // under this folder.
    test::write_file(root / "nvidiactl", "");
    fs::create_directories(root / "dri");
    test::write_file(root / "dri" / "renderD128", "");
    reset_hw_encoder_state_for_tests(root.path());
    auto fake = hw_ffmpeg(dir, "h264_nvenc h264_qsv", false, "never");
    EXPECT_EQ(select_h264_encoder(false, fake).name, "libx264");
    auto status = hw_encoder_status();
    EXPECT_TRUE(status.probed);
    EXPECT_FALSE(status.nvenc_usable || status.qsv_usable);
    EXPECT_EQ(select_h264_encoder(false, fake).name, "libx264");
    // One line after two selections: the second took the stored answer. A failed probe has to be
    // remembered as well, or each start would pay for it again.
    EXPECT_EQ(test::read_file(dir / "probes"), "h264_nvenc h264_qsv\n");
}

TEST_F(EncoderTest, ProbeRunsOncePerProcessEvenForConcurrentStarts) {
    auto fake = hw_ffmpeg(dir, "none", false, "never");
    // Both threads may find the state unprobed at the same moment. One has to probe while the
    // other waits for its result; a second probe would leave a second "none" line.
    std::thread a([&] { select_h264_encoder(false, fake); });
    std::thread b([&] { select_h264_encoder(false, fake); });
    a.join();
    b.join();
    // A later call on the same process must reuse the result too.
    select_h264_encoder(false, fake);
    EXPECT_EQ(test::read_file(dir / "probes"), "none\n");
}

TEST_F(EncoderTest, OnlyEncodersWhoseDeviceExistsAreTried) {
    // FFmpeg lists both and would pass both test encodes; the device nodes decide.
    struct Row {
        std::vector<std::string> nodes;
        const char* probes;  // what FFmpeg was asked to list, empty when it never started
        const char* chosen;
    };
    // With no node FFmpeg is not started at all. With only a render node, NVENC is passed over
    // although it is listed and would pass its test, and QSV is chosen.
    const std::vector<Row> rows{
        {{}, "", "libx264"},  // an empty dri folder holds no device
        {{"dri/renderD128"}, "h264_nvenc h264_qsv\n", "h264_qsv"},
        {{"nvidiactl"}, "h264_nvenc h264_qsv\n", "h264_nvenc"},
        {{"dxg"}, "h264_nvenc h264_qsv\n", "h264_nvenc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.nodes.empty() ? std::string("none") : row.nodes.front());
        TempDir root;
        // The dri folder exists in each row, so only a node inside it can count as a device, and
        // the node files have a folder to be written to.
        fs::create_directories(root / "dri");
        for (const auto& node : row.nodes) {
            test::write_file(root / node, "");
        }
        // The log lies in the folder shared by all rows, so an old one would be taken for this
        // row's probe. Removing a missing file is no error.
        fs::remove(dir / "probes");
        reset_hw_encoder_state_for_tests(root.path());
        auto fake = hw_ffmpeg(dir, "h264_nvenc h264_qsv", true, "never");
        EXPECT_EQ(select_h264_encoder(false, fake).name, row.chosen);
        EXPECT_EQ(fs::exists(dir / "probes") ? test::read_file(dir / "probes") : std::string(), row.probes);
    }
}

TEST_F(EncoderTest, EarlyHardwareFailureRestartsWithLibx264) {
    // NVENC passes its test encode but exits at once in the real one, while an encode with libx264
    // reaches the real FFmpeg. The failure thus appears only once frames are sent.
    auto fake = hw_ffmpeg(dir, "h264_nvenc", true, "h264_nvenc");
    auto c = config(OutputFormat::Mp4, dir / "hw.mp4");
    c.width = 1024;
    c.height = 1024;  // larger than a grown (1 MiB) pipe buffer: the first write meets the dead process
    auto enc = Encoder::start(settings_with(fake), c);
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(enc->codec_name(), "h264_nvenc");
    // Kept as a number because after the restart pid() returns the new process.
    const auto first_pid = static_cast<std::uint32_t>(*enc->pid());

    // The write succeeds although the process was dead: the encoder starts libx264 and sends the
    // same frame again. The 5 frames read back below show that frame 0 was not lost.
    ASSERT_TRUE(enc->write_frame(test::test_frame(1024, 1024, 0)).has_value());
    EXPECT_TRUE(enc->software_fallback());
    EXPECT_EQ(enc->codec_name(), "libx264");
    EXPECT_TRUE(hw_encoder_status().nvenc_disabled);
    auto pids = registered_ffmpeg_pids();
    // The dead process must leave the registry and its successor must enter it.
    EXPECT_EQ(std::find(pids.begin(), pids.end(), first_pid), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(*enc->pid())), pids.end());
    for (std::uint32_t i = 1; i < 5; ++i) ASSERT_TRUE(enc->write_frame(test::test_frame(1024, 1024, i)).has_value());
    ASSERT_TRUE(enc->finish().has_value());
    EXPECT_EQ(test::read_back(c.output_path).frames, 5u);

    // Later encodes of the process go straight to software.
    EXPECT_EQ(select_h264_encoder(false, fake).name, "libx264");
}

TEST_F(EncoderTest, RestartHappensOnlyOnce) {
    // Any command line with -c:v fails, but only after the listing and the test encode have been
    // answered, so NVENC is still chosen first.
    auto fake = hw_ffmpeg(dir, "h264_nvenc", true, "-c:v");  // every encode fails
    auto c = config(OutputFormat::Mp4, dir / "hw2.mp4");
    c.width = 1024;
    c.height = 1024;
    auto enc = Encoder::start(settings_with(fake), c);
    ASSERT_TRUE(enc.has_value());
    // NVENC dies, libx264 takes over and dies too, and only then does the caller see an error. It
    // names frame 0, since no frame was ever accepted.
    auto st = enc->write_frame(test::test_frame(1024, 1024, 0));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(enc->software_fallback());
    EXPECT_EQ(st.error().detail().rfind("Failed to write frame 0 to FFmpeg: ", 0), 0u);
    // A further write must fail as well instead of starting a third process.
    EXPECT_FALSE(enc->write_frame(test::test_frame(1024, 1024, 0)).has_value());
    EXPECT_TRUE(enc->software_fallback());
}

TEST_F(EncoderTest, HardwareErrorAtExitDisablesTheEncoder) {
    // This script takes in all its frames and fails only at the end, unlike the early failure
    // above. The frames are gone by then, so finish() reports the error and no restart follows.
    auto fake = test::write_script(dir / "ffmpeg",
                                   "case \"$*\" in\n"
                                   "  *-encoders*) echo ' V..... h264_qsv QSV'; exit 0;;\n"
                                   "  *lavfi*) exit 0;;\n"
                                   "esac\n"
                                   "cat >/dev/null\necho 'Driver does not support this' >&2\nexit 1\n");
    auto enc = Encoder::start(settings_with(fake), config(OutputFormat::Mp4, dir / "q.mp4"));
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(enc->codec_name(), "h264_qsv");
    ASSERT_TRUE(enc->write_frame(test::test_frame(kW, kH, 0)).has_value());
    EXPECT_FALSE(enc->finish().has_value());
    // The encode is lost, but the encoder is switched off for the rest of the process, so the next
    // selection gives libx264.
    EXPECT_TRUE(hw_encoder_status().qsv_disabled);
    EXPECT_EQ(select_h264_encoder(false, fake).name, "libx264");
}

}  // namespace
}  // namespace orvex::engine
