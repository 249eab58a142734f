/*
 * Checks how size, rate, duration, frame count and sound are read from media files. The parsing
 * tests feed literal ffprobe JSON and FFmpeg text to the parsing functions and start no program.
 * The fixture tests generate small files with FFmpeg in a temporary folder and probe them, with
 * ffprobe or with FFmpeg's own description as the fallback. Expected values follow from the
 * generator arguments, so a changed size, rate or duration must be changed in the checks too.
 */
#include "engine/media/media_probe.hpp"
#include "media_test_util.hpp"
#include "model/settings_file.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;
using model::Json;
using test::TempDir;

Json json(const char* text) { return Json::parse(text); }

TEST(ProbeParsing, ParseRate) {
    // An absent field and an unreadable one both give no value, so callers have a single case to
    // handle.
    EXPECT_EQ(parse_rate(std::nullopt), std::nullopt);
    EXPECT_EQ(parse_rate("25"), 25.0);
    // A plain negative number passes through, while a fraction with a negative denominator is
    // refused below.
    EXPECT_EQ(parse_rate("-3"), -3.0);
    EXPECT_NEAR(*parse_rate("30000/1001"), 29.97, 0.001);
    // ffprobe writes 0/0 for an unknown rate; a zero denominator must give no value instead of a
    // division result.
    EXPECT_EQ(parse_rate("0/0"), std::nullopt);
    EXPECT_EQ(parse_rate("1/-2"), std::nullopt);
    EXPECT_EQ(parse_rate("x/2"), std::nullopt);
    EXPECT_EQ(parse_rate("abc"), std::nullopt);
}

TEST(ProbeParsing, FrameRateDurationAndCountFromStreamObjects) {
    // r_frame_rate unusable: avg_frame_rate.
    auto s = json(R"({"r_frame_rate":"0/0","avg_frame_rate":"30000/1001"})");
    EXPECT_NEAR(probe_frame_rate(s), 29.97, 0.001);
    // Neither: frames over duration (both as ffprobe writes them, as texts).
    EXPECT_DOUBLE_EQ(probe_frame_rate(json(R"({"nb_frames":"50","duration":"2.0"})")), 25.0);
    // Here 0.0 stands for an unknown rate, not an error.
    EXPECT_EQ(probe_frame_rate(json(R"({})")), 0.0);

    const Json none = json("{}");
    // The stream's own duration is used when it can be read; the second argument is the whole
    // document, asked when the stream has none.
    EXPECT_DOUBLE_EQ(probe_duration(json(R"({"duration":"10.01"})"), none), 10.01);
    // Without a duration text the time stamps are scaled by the time base: 90000 * 1/1000 = 90
    // seconds.
    EXPECT_DOUBLE_EQ(probe_duration(json(R"({"duration_ts":90000,"time_base":"1/1000"})"), none), 90.0);
    // "N/A" is not a number, so the container's 12.5 is taken.
    EXPECT_DOUBLE_EQ(probe_duration(json(R"({"duration":"N/A"})"), json(R"({"format":{"duration":"12.5"}})")), 12.5);
    EXPECT_EQ(probe_duration(none, json(R"({"format":{"duration":"x"}})")), 0.0);

    // A stored count needs neither duration nor rate, which are both 0 here.
    EXPECT_EQ(probe_frame_count(json(R"({"nb_frames":"300"})"), 0, 0), 300u);
    // A stored count of 0 is treated as missing and the count of read frames is used. That one is
    // a JSON number, so both texts and numbers are accepted.
    EXPECT_EQ(probe_frame_count(json(R"({"nb_frames":"0","nb_read_frames":7})"), 0, 0), 7u);
    // With no stored count it is duration times rate: 10.01 * 30000 / 1001 = 300.
    EXPECT_EQ(probe_frame_count(none, 10.01, 30000.0 / 1001.0), 300u);
    EXPECT_EQ(probe_frame_count(none, 0.02, 25), 1u);  // 0.5 rounds away from zero
    // 1e12 * 1e3 is far beyond 32 bits, so the result stops at the largest 32-bit value instead of
    // wrapping.
    EXPECT_EQ(probe_frame_count(none, 1e12, 1e3), 4294967295u);
    // A negative count is not taken over, and a duration of 0 leaves nothing to compute from.
    EXPECT_EQ(probe_frame_count(json(R"({"nb_frames":"-4"})"), 0, 25), 0u);
}

TEST(ProbeParsing, OneResultGivesVideoAndAudioFacts) {
    // Streams as one ffprobe run over the whole file lists them.
    const char* video = R"({"codec_type":"video","width":64,"height":48,"r_frame_rate":"25/1","nb_frames":"50"})";
    const char* audio = R"({"codec_type":"audio","sample_rate":"48000"})";
    // The attached_pic flag marks a cover image. Its size of 600 differs from the video's 64, so
    // choosing it by mistake would fail the size checks.
    const char* cover = R"({"codec_type":"video","width":600,"height":600,"disposition":{"attached_pic":1}})";
    const char* data = R"({"codec_type":"data"})";
    struct Row {
        const char* name;
        // The order matters: the rows move the video behind sound, data and cover streams to show
        // that its position does not decide.
        std::vector<const char*> streams;
        // False means that no facts come back at all, as for a file with nothing but a cover
        // picture.
        bool found;
        bool audio;
    };
    const Row rows[] = {
        {"video only", {video}, true, false},
        {"audio only", {audio}, true, true},
        {"video and audio", {video, audio}, true, true},
        {"audio first", {audio, data, video}, true, true},
        {"cover picture first", {cover, audio, video}, true, true},
        {"cover picture only", {cover}, false, false},
        {"none", {}, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = R"({"format":{"duration":"2.0"},"streams":[)";
        // Puts a comma before each stream but the first, which also leaves a valid empty array
        // when there are none.
        for (std::size_t i = 0; i < r.streams.size(); ++i) text += (i ? "," : "") + std::string(r.streams[i]);
        text += "]}";
        auto facts = probe_facts(json(text.c_str()));
        ASSERT_EQ(facts.has_value(), r.found);
        // The rows without facts have been checked by the assertion above and have nothing to
        // read.
        if (!facts) continue;
        EXPECT_EQ(facts->has_audio, r.audio);
        if (!facts->has_picture) {
            // Sound only: no size, rate or frames; the sound's duration.
            EXPECT_EQ(facts->width, 0u);
            EXPECT_EQ(facts->fps, 0.0);
            EXPECT_EQ(facts->frames, 0u);
            // The audio stream has no duration of its own, so the 2.0 comes from the format
            // object.
            EXPECT_DOUBLE_EQ(facts->duration, 2.0);
            continue;
        }
        EXPECT_EQ(facts->width, 64u);
        EXPECT_EQ(facts->height, 48u);
        EXPECT_DOUBLE_EQ(facts->fps, 25.0);
        EXPECT_DOUBLE_EQ(facts->duration, 2.0);
        EXPECT_EQ(facts->frames, 50u);
        EXPECT_EQ(facts->has_audio, r.audio);
    }
    // VP8 and VP9 keep their alpha plane only through libvpx's decoders.
    struct Alpha {
        const char* stream;
        std::optional<std::string> decoder;
    };
    // The tag name counts in lower and upper case. Without the tag, or with another codec such as
    // prores, no decoder is named.
    for (const auto& a :
         {Alpha{R"({"codec_type":"video","codec_name":"vp9","width":8,"height":8,"tags":{"alpha_mode":"1"}})",
                "libvpx-vp9"},
          Alpha{R"({"codec_type":"video","codec_name":"vp8","width":8,"height":8,"tags":{"ALPHA_MODE":"1"}})",
                "libvpx"},
          Alpha{R"({"codec_type":"video","codec_name":"vp9","width":8,"height":8})", std::nullopt},
          Alpha{R"({"codec_type":"video","codec_name":"prores","width":8,"height":8,"tags":{"alpha_mode":"1"}})",
                std::nullopt}}) {
        SCOPED_TRACE(a.stream);
        // These documents have no format object and no rate; that alone does not keep the facts
        // from being returned.
        auto facts = probe_facts(json((std::string(R"({"streams":[)") + a.stream + "]}").c_str()));
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->video_decoder, a.decoder);
    }
    // JSON of the wrong shape, an object in place of the stream list or an array at the top, gives
    // no facts.
    EXPECT_FALSE(probe_facts(json(R"({"streams":{}})")));
    EXPECT_FALSE(probe_facts(json("[]")));
}

TEST(ProbeParsing, FfmpegInputText) {
    // The sample mixes both line endings and holds traps for a search by pattern: the hexadecimal
    // 0x31637661 looks like a width and height, and a cover and a second video follow the real
    // one.
    const char* text =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/x/a.mp4':\r\n"
        "  Duration: 00:01:23.45, start: 0.000000, bitrate: 100 kb/s\r\n"
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], "
        "29.97 fps, 29.97 tbr, 30k tbn\n"
        "  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, stereo\n"
        "  Stream #0:2: Video: mjpeg, yuvj420p, 600x600, 90k tbr, 90k tbn (attached pic)\n"
        "  Stream #0:3: Video: h264, yuv420p, 640x360, 25 fps\n";
    auto f = parse_ffmpeg_input_text(text);
    // 0 hours, 1 minute and 23.45 seconds make 60 + 23.45 = 83.45.
    EXPECT_NEAR(f.duration, 83.45, 1e-9);
    EXPECT_EQ(f.width, 1920u);  // the first video stream wins over later ones
    EXPECT_EQ(f.height, 1080u);
    // The number before "fps" is taken for this stream.
    EXPECT_DOUBLE_EQ(f.fps, 29.97);
    EXPECT_TRUE(f.has_audio);

    struct Row {
        const char* line;
        std::uint32_t w, h;
        double fps;
    };
    // The second row has no fps entry, so its tbr of 12.5 is used. In the third the fps entry is
    // present but unreadable, and the rate stays 0 rather than taking the 30 from tbr. The refused
    // first row gives no rate either.
    for (auto r : {Row{"Stream #0:0: Video: flv1 (0x0002), 8000x4000, 25 tbr", 0, 0, 0},  // too wide
                   Row{"Stream #0:0: Video: mpeg4 (0x7634706d), 320x240, 12.5 tbr", 320, 240, 12.5},
                   Row{"Stream #0:0: Video: vp6, 320x240, x fps, 30 tbr", 320, 240, 0}}) {
        SCOPED_TRACE(r.line);
        auto g = parse_ffmpeg_input_text(r.line);
        EXPECT_EQ(g.width, r.w);
        EXPECT_EQ(g.height, r.h);
        EXPECT_EQ(g.fps, r.fps);
        EXPECT_FALSE(g.has_audio);
    }
    EXPECT_EQ(parse_ffmpeg_input_text("  Duration: N/A, bitrate: N/A").duration, 0.0);
}

class ProbeTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ProbeTest, EveryInputContainer) {
    struct Row {
        const char* name;
        // The codec arguments are chosen per container, since each one accepts a different set of
        // codecs.
        std::vector<std::string> codec_args;
        bool audio;
    };
    // Sound is present in some rows and absent in others, so has_audio is checked both ways. The
    // last name repeats an extension in capitals to show that case does not matter.
    const Row rows[] = {
        {"clip.flv", {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"}, true},
        {"clip.avi", {"-c:v", "mpeg4"}, false},
        {"clip.mp4", {"-c:v", "libx264", "-c:a", "aac"}, true},
        {"clip.m4v", {"-c:v", "libx264"}, false},
        {"clip.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}, true},
        {"clip.mkv", {"-c:v", "libx264"}, false},
        {"clip.mov", {"-c:v", "mpeg4", "-c:a", "aac"}, true},
        {"clip.wmv", {"-c:v", "msmpeg4", "-c:a", "wmav2"}, true},
        {"clip.WMV", {"-c:v", "msmpeg4", "-f", "asf"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1"};
        // The second input has to come before the codec arguments: FFmpeg applies options to the
        // next file named, so those placed after the inputs belong to the output, which is added
        // last.
        if (r.audio) {
            for (const char* a : {"-f", "lavfi", "-i", "sine=duration=1", "-shortest"}) args.emplace_back(a);
        }
        args.insert(args.end(), r.codec_args.begin(), r.codec_args.end());
        args.push_back((dir / r.name).string());
        test::run_ffmpeg(args);
        auto info = probe_media(dir / r.name, model::AppSettings::defaults());
        ASSERT_TRUE(info.has_value()) << info.error().message();
        EXPECT_EQ(info->width, 64u);
        EXPECT_EQ(info->height, 48u);
        EXPECT_DOUBLE_EQ(info->fps, 25.0);
        // FLV and ASF store no frame count: it comes from the container's duration, which
        // their audio makes a little longer.
        EXPECT_NEAR(info->total_frames, 25u, 1u);
        EXPECT_NEAR(info->duration_secs, 1.0, 0.1);
        EXPECT_EQ(info->has_audio, r.audio);
        EXPECT_EQ(info->file_name, r.name);
        EXPECT_EQ(info->file_size, fs::file_size(dir / r.name));
        // For these files the version field carries the number of the detected input format.
        EXPECT_EQ(info->version, static_cast<std::uint8_t>(*model::detect_input_format(dir / r.name)));
        // 36 characters is the length of a UUID in its usual text form.
        EXPECT_EQ(info->id.size(), 36u);
        // The conversion does not carry the format number over; the version becomes 0.
        EXPECT_EQ(swf_info_from_probe(*info).version, 0u);
    }
}

TEST_F(ProbeTest, SoundFirstAndCoverPictureDoNotHideTheMovie) {
    // The sound is stream 0 and a still picture comes before the movie.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                      "color=c=red:s=32x32:d=0.04", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1",
                      "-map", "0:a", "-map", "1:v", "-map", "2:v", "-c:a", "aac", "-c:v", "libx264",
                      (dir / "mixed.mkv").string()});
    auto info = probe_media(dir / "mixed.mkv", model::AppSettings::defaults());
    ASSERT_TRUE(info.has_value()) << info.error().message();
    // This picture is an ordinary video track without the cover flag, so it is not skipped like
    // the attached pictures in the parsing test.
    EXPECT_EQ(info->width, 32u);  // the first video stream, as FFmpeg's own choice of 0:v:0
    EXPECT_TRUE(info->has_audio);
}

TEST_F(ProbeTest, RefusalsBeforeAnyTool) {
    auto missing = probe_media(dir / "gone.mp4", model::AppSettings::defaults());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), model::ErrorKind::Io);
    // Error 2 is "no such file or directory" on Linux; the number is part of the message.
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos);

    // The file exists, so it is the extension that is refused and not a missing file.
    test::write_file(dir / "clip.txt", "x");
    auto txt = probe_media(dir / "clip.txt", model::AppSettings::defaults());
    ASSERT_FALSE(txt.has_value());
    // message() includes the "Job error: " prefix, while detail() in the next check starts
    // directly with the reason.
    EXPECT_EQ(txt.error().message(), "Job error: Unsupported input format: txt (" + (dir / "clip.txt").string() + ")");
    test::write_file(dir / "noext", "x");
    // A name without an extension is reported as "unknown" in the place of the extension.
    EXPECT_EQ(probe_media(dir / "noext", model::AppSettings::defaults()).error().detail(),
              "Unsupported input format: unknown (" + (dir / "noext").string() + ")");
}

TEST_F(ProbeTest, UnreadableFileGivesFfmpegsReason) {
    // The extension is a supported one, so the file gets past the early refusals and the tools are
    // the ones to reject its content.
    test::write_file(dir / "broken.mp4", std::string(4096, 'z'));
    auto info = probe_media(dir / "broken.mp4", model::AppSettings::defaults());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), model::ErrorKind::System);
    const auto& d = info.error().detail();
    // The text begins with the program's own sentence and the path, and FFmpeg's reason appears
    // further on.
    EXPECT_EQ(d.rfind("Could not determine video resolution for: " + (dir / "broken.mp4").string(), 0), 0u);
    EXPECT_NE(d.find("Invalid data found when processing input"), std::string::npos) << d;
}

TEST_F(ProbeTest, SoundOnlyMediaHasNoPicture) {
    // With ffprobe, and with FFmpeg's own description when ffprobe is missing.
    fs::create_directory(dir / "tools");
    auto no_ffprobe = model::AppSettings::defaults();
    // The script passes its arguments to the ffmpeg on PATH. With no ffprobe in its folder, these
    // settings force the fallback.
    no_ffprobe.ffmpeg_path = test::write_script(dir / "tools" / "ffmpeg", "exec ffmpeg \"$@\"\n");
    for (const char* name : {"sound.mp4", "sound.mkv"}) {
        test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1.5", "-c:a", "aac", (dir / name).string()});
        // Both ways of probing have to agree, so the same checks run for each of them.
        for (const auto& settings : {model::AppSettings::defaults(), no_ffprobe}) {
            SCOPED_TRACE(std::string(name) + (settings.ffmpeg_path ? " without ffprobe" : ""));
            auto probed = probe_media_input(dir / name, settings);
            ASSERT_TRUE(probed.has_value()) << probed.error().message();
            // A file with sound alone is a success with zero size and frames; callers ask
            // has_picture instead of looking for an error.
            EXPECT_FALSE(has_picture(probed->info));
            EXPECT_EQ(probed->info.width, 0u);
            EXPECT_EQ(probed->info.total_frames, 0u);
            EXPECT_TRUE(probed->info.has_audio);
            EXPECT_NEAR(probed->info.duration_secs, 1.5, 0.1);
            // No decoder is named when there is no video to decode.
            EXPECT_FALSE(probed->video_decoder);
        }
    }
}

TEST_F(ProbeTest, Vp9WithAlphaIsDecodedByLibvpx) {
    // yuva420p adds the alpha plane. libvpx cannot encode transparency with alternate reference
    // frames, so -auto-alt-ref 0 is needed for the file to be made.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=10:duration=0.5,format=yuva420p", "-c:v",
                      "libvpx-vp9", "-deadline", "realtime", "-auto-alt-ref", "0", (dir / "alpha.webm").string()});
    auto probed = probe_media_input(dir / "alpha.webm", model::AppSettings::defaults());
    ASSERT_TRUE(probed.has_value()) << probed.error().message();
    EXPECT_EQ(probed->info.width, 32u);
    // The decoder name comes from a file FFmpeg wrote, which shows that the alpha tag assumed in
    // the parsing test appears in practice.
    EXPECT_EQ(probed->video_decoder, "libvpx-vp9");
}

TEST_F(ProbeTest, NamesShapedLikeOptionsOrProtocolsAreFiles) {
    for (const char* name : {"-i.mp4", "concat:a.mp4"}) {
        SCOPED_TRACE(name);
        // The file: prefix makes FFmpeg take the rest as a plain path while the test file is made.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=1", "-c:v", "libx264",
                          "file:" + (dir / name).string()});
        auto info = probe_media(dir / name, model::AppSettings::defaults());
        ASSERT_TRUE(info.has_value()) << info.error().message();
        EXPECT_EQ(info->width, 32u);
    }
}

TEST_F(ProbeTest, SwfInputIsProbedUncompressed) {
    // FFmpeg does not read LZMA-compressed SWF files itself.
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "flv1", (dir / "ff.swf").string()});
    // The same movie is packed again with LZMA, so the probe has to unpack it before a tool can
    // read it.
    auto zws = test::rewrite_swf(dir / "ff.swf", swf::Compression::Lzma);
    test::write_file(dir / "movie.swf", std::string(zws.begin(), zws.end()));
    auto info = probe_media(dir / "movie.swf", model::AppSettings::defaults());
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->width, 64u);
    // The result names the file that was asked for, not the uncompressed copy the tools are given.
    EXPECT_EQ(info->file_path, dir / "movie.swf");
    EXPECT_EQ(info->version, 0u);
}

TEST_F(ProbeTest, MissingFfprobeFallsBackToFfmpeg) {
    // A private FFmpeg folder without ffprobe.
    fs::create_directory(dir / "tools");
    auto ffmpeg = test::write_script(dir / "tools" / "ffmpeg", "exec ffmpeg \"$@\"\n");
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libx264", (dir / "c.mkv").string()});
    auto settings = model::AppSettings::defaults();
    // Only the ffmpeg path is set; ffprobe is looked for beside it and is not there.
    settings.ffmpeg_path = ffmpeg;
    auto info = probe_media(dir / "c.mkv", settings);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->width, 64u);
    EXPECT_DOUBLE_EQ(info->fps, 25.0);
    // 2 seconds at 25 frames per second give 50, the same count a probe with ffprobe would be
    // expected to find.
    EXPECT_EQ(info->total_frames, 50u);
    EXPECT_FALSE(info->has_audio);
}

TEST_F(ProbeTest, MissingToolsAreFfmpegNotFound) {
    // All places under the test's control are emptied: PATH leads to a folder without the tools,
    // the developer variable is unset and the configured path does not exist.
    test::ScopedEnv path("PATH", dir.path().string());
    test::ScopedEnv dev(model::kFfmpegDirEnv, std::nullopt);
    // The content does not matter, but the file must exist, or the probe would stop earlier with
    // an Io error.
    test::write_file(dir / "a.mp4", "x");
    auto settings = model::AppSettings::defaults();
    settings.ffmpeg_path = dir / "none" / "ffmpeg";
    auto info = probe_media(dir / "a.mp4", settings);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().kind(), model::ErrorKind::FfmpegNotFound);
}

}  // namespace
}  // namespace orvex::engine
