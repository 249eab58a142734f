/*
 * Checks the FFmpeg argument lists and the values that go into them: quality scales, frame rates,
 * picture sizes and H.264 levels. Most tests fill an EncoderConfig through config(), pass it to
 * encoder_args_with() together with a named H.264 encoder, and then compare the whole list or look
 * up single options with has() and after(). Naming the encoder keeps these results independent of
 * the machine's hardware. The last two tests go through build_encoder_args() instead, which may
 * probe for hardware and remembers that for the process, so they reset this state before they look
 * at it.
 */
#include "engine/media/encoder_args.hpp"
#include "engine/media/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvex::engine {
namespace {

using model::OutputFormat;
using model::VideoCodec;
using Args = std::vector<std::string>;

// Encoder name and preset as they appear after -c:v and -preset. Software and hardware encoders
// take different quality options, so both kinds are needed here.
const H264Encoder kX264{"libx264", "fast"};
const H264Encoder kNvenc{"h264_nvenc", "p4"};

// Quality 80 is what the expected "21" for -crf and -cq in later tests comes from. The codec
// follows the format's default, so a test that wants another codec must set it afterwards.
EncoderConfig config(OutputFormat format, std::uint32_t w = 640, std::uint32_t h = 360) {
    EncoderConfig c;
    c.output_path = "/out/O.bin";
    c.fps = 30;
    c.width = w;
    c.height = h;
    c.output_format = format;
    c.video_codec = default_video_codec(format);
    c.quality = 80;
    return c;
}

bool has(const Args& args, const std::string& item) { return std::find(args.begin(), args.end(), item) != args.end(); }

// The argument that follows `key`, empty when none.
std::string after(const Args& args, const std::string& key) {
    // The first match wins. For options given for both input and output, such as -pix_fmt or -r,
    // this returns the input's value. The it + 1 check covers a key that is the last argument,
    // where there is no value to read.
    auto it = std::find(args.begin(), args.end(), key);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// Both scales run backwards: higher quality gives a smaller number. The rows fit a straight line
// from quality 1 to 100, rounded: for 80, crf is 51 - 79 x 37/99 = 21.5, giving 21, and qscale is
// 31 - 79 x 30/99 = 7.06, giving 7. Quality 0 counts as 1 and 255 as 100.
TEST(EncoderArgs, QualityScales) {
    struct Row {
        // Quality is an int here so that the trace prints a number; a std::uint8_t would be
        // printed as a character.
        int quality, crf, qscale;
    };
    for (auto r : {Row{0, 51, 31}, Row{1, 51, 31}, Row{25, 42, 24}, Row{50, 33, 16}, Row{75, 23, 9}, Row{80, 21, 7},
                   Row{90, 18, 4}, Row{95, 16, 3}, Row{100, 14, 1}, Row{255, 14, 1}}) {
        SCOPED_TRACE(r.quality);
        EXPECT_EQ(crf_for_quality(static_cast<std::uint8_t>(r.quality)), r.crf);
        EXPECT_EQ(qscale_for_quality(static_cast<std::uint8_t>(r.quality)), r.qscale);
    }
}

TEST(EncoderArgs, RateText) {
    EXPECT_EQ(rate_text(25.0), "25");
    EXPECT_EQ(rate_text(29.97), "29.97");
    EXPECT_EQ(rate_text(12.5), "12.5");
    // The fraction 30000/1001 has no short decimal form, so the text must keep enough digits to
    // give the same double again, while 25.0 must not gain a trailing ".0".
    EXPECT_EQ(rate_text(30000.0 / 1001.0), "29.97002997002997");
    EXPECT_EQ(rate_text(0.0), "24");  // a rate of 0 cannot drive an encode
}

TEST(EncoderArgs, Mp4ExampleWithAudio) {
    auto c = config(OutputFormat::Mp4);
    c.audio_path = "/a/A.wav";
    // The whole list is compared because position matters to FFmpeg: options before an -i describe
    // that input, later ones the output. The raw video on pipe:0 has no header, so its pixel
    // format, size and rate must come before its -i.
    Args expected{
        "-y",      "-loglevel", "warning", "-f",        "rawvideo",   "-pix_fmt", "rgba",          "-s",
        "640x360", "-r",        "30",      "-i",        "pipe:0",     "-i",       "file:/a/A.wav", "-c:v",
        "libx264", "-preset",   "fast",    "-crf",      "21",         "-pix_fmt", "yuv420p",       "-profile:v",
        "high",    "-level",    "4.1",     "-movflags", "+faststart", "-c:a",     "aac",           "-b:a",
        "192k",    "/out/O.bin"};
    EXPECT_EQ(encoder_args_with(c, kX264), expected);
}

TEST(EncoderArgs, GifExample) {
    auto c = config(OutputFormat::Gif, 320, 240);
    c.fps = 12.5;
    c.audio_path = "/a/A.wav";  // gif never carries audio
    // The audio file is still listed as an input, but no -c:a follows. In the filter,
    // stats_mode=single makes a palette for each frame, and new=1 makes paletteuse take the new
    // palette each time; the two belong together.
    Args expected{"-y",
                  "-loglevel",
                  "warning",
                  "-f",
                  "rawvideo",
                  "-pix_fmt",
                  "rgba",
                  "-s",
                  "320x240",
                  "-r",
                  "12.5",
                  "-i",
                  "pipe:0",
                  "-i",
                  "file:/a/A.wav",
                  "-vf",
                  "split[s0][s1];[s0]palettegen=stats_mode=single:max_colors=256[p];[s1][p]paletteuse=new=1:"
                  "dither=bayer:bayer_scale=5",
                  "-gifflags",
                  "-offsetting-transdiff",
                  "-loop",
                  "0",
                  "/out/O.bin"};
    EXPECT_EQ(encoder_args_with(c, kX264), expected);
}

TEST(EncoderArgs, Mp4PerCodecOnlyGivesOptionsTheEncoderAccepts) {
    struct Row {
        VideoCodec codec;
        const char* encoder;
        bool profile_level;  // only the H.264 encoders know "high" / "4.1"
        bool preset;
    };
    // The config names the codec, and kX264 matters only for the H.264 row: the other rows must
    // get their own encoder although libx264 was passed in.
    for (auto r : {Row{VideoCodec::H264, "libx264", true, true}, Row{VideoCodec::Hevc, "libx265", false, true},
                   Row{VideoCodec::Vp9, "libvpx-vp9", false, false}, Row{VideoCodec::ProRes, "prores_ks", false, false},
                   Row{VideoCodec::Xvid, "libxvid", false, false}}) {
        SCOPED_TRACE(r.encoder);
        auto c = config(OutputFormat::Mp4);
        c.video_codec = r.codec;
        auto args = encoder_args_with(c, kX264);
        EXPECT_EQ(after(args, "-c:v"), r.encoder);
        // This compares two booleans, so a false row passes when -level is missing, because
        // after() then returns an empty string.
        EXPECT_EQ(after(args, "-level") == "4.1", r.profile_level);
        EXPECT_EQ(after(args, "-profile:v") == "high", r.profile_level);
        EXPECT_EQ(has(args, "-preset"), r.preset);
        EXPECT_EQ(after(args, "-movflags"), "+faststart");
    }
}

// With an alpha channel the output gets neither a -pix_fmt nor an H.264 profile. Forcing yuv420p
// would drop the alpha plane before the encoder sees it.
TEST(EncoderArgs, AlphaLeavesPixelFormatToTheEncoder) {
    for (auto format : {OutputFormat::Mp4, OutputFormat::Mkv, OutputFormat::WebM}) {
        auto c = config(format);
        c.alpha_channel = true;
        auto args = encoder_args_with(c, kX264);
        // Only the input's "-pix_fmt rgba" remains.
        EXPECT_EQ(std::count(args.begin(), args.end(), "-pix_fmt"), 1) << model::to_name(format);
        EXPECT_FALSE(has(args, "-profile:v"));
    }
    auto webm = encoder_args_with(config(OutputFormat::WebM), kX264);
    // The output path is the last argument, so the container name sits directly before it, at end
    // - 2.
    EXPECT_EQ(*(webm.end() - 3), "-f");
    EXPECT_EQ(*(webm.end() - 2), "webm");
}

TEST(EncoderArgs, NvencQualityArguments) {
    auto mp4 = encoder_args_with(config(OutputFormat::Mp4), kNvenc);
    EXPECT_EQ(after(mp4, "-c:v"), "h264_nvenc");
    EXPECT_EQ(after(mp4, "-preset"), "p4");
    // NVENC takes its quality through -cq instead of -crf, with the same number: quality 80 gives
    // 21 in both. The -gpu and -profile:v options belong to the MP4 arguments and must not appear
    // for FLV.
    EXPECT_EQ(after(mp4, "-cq"), "21");
    EXPECT_EQ(after(mp4, "-gpu"), "0");
    EXPECT_FALSE(has(mp4, "-crf"));
    auto flv = encoder_args_with(config(OutputFormat::Flv), kNvenc);
    EXPECT_EQ(after(flv, "-cq"), "21");
    EXPECT_FALSE(has(flv, "-gpu"));
    EXPECT_FALSE(has(flv, "-profile:v"));
}

TEST(EncoderArgs, AudioArgumentsByFormat) {
    struct Row {
        OutputFormat format;
        const char* codec;  // "" for none
        const char* bitrate;
    };
    for (auto r : {Row{OutputFormat::WebM, "libopus", "128k"}, Row{OutputFormat::Avi, "libmp3lame", "192k"},
                   Row{OutputFormat::Flv, "libmp3lame", "192k"}, Row{OutputFormat::Wmv, "wmav2", "192k"},
                   Row{OutputFormat::Mpeg, "mp2", "192k"}, Row{OutputFormat::ThreeGp, "aac", "64k"},
                   Row{OutputFormat::Mp4, "aac", "192k"}, Row{OutputFormat::AviAlpha, "aac", "192k"},
                   Row{OutputFormat::Mov, "aac", "192k"}, Row{OutputFormat::Mkv, "aac", "192k"},
                   Row{OutputFormat::Gif, "", ""}, Row{OutputFormat::PngSeq, "", ""}, Row{OutputFormat::BmpSeq, "", ""},
                   Row{OutputFormat::JpgSeq, "", ""}, Row{OutputFormat::TiffSeq, "", ""}}) {
        SCOPED_TRACE(std::string(model::to_name(r.format)));
        auto c = config(r.format);
        auto without = encoder_args_with(c, kX264);
        // The one -i without audio is the frame pipe. An audio path adds the second one for each
        // format here, even those that end up with no audio codec.
        EXPECT_EQ(std::count(without.begin(), without.end(), "-i"), 1);
        EXPECT_FALSE(has(without, "-c:a"));
        c.audio_path = "/a/A.wav";
        auto args = encoder_args_with(c, kX264);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-i"), 2);
        // after() returns an empty string for a missing option, so the rows with "" check that GIF
        // and the image sequences get no audio options.
        EXPECT_EQ(after(args, "-c:a"), r.codec);
        EXPECT_EQ(after(args, "-b:a"), r.bitrate);
    }
    // FLV holds MP3 only at 44.1 kHz and its halves.
    auto flv = config(OutputFormat::Flv);
    flv.audio_path = "/a/A.wav";
    EXPECT_EQ(after(encoder_args_with(flv, kX264), "-ar"), "44100");
}

// Chroma subsampling by two needs even sides. The input -s must keep the true size, since it tells
// FFmpeg how many bytes make up a frame; only the output is cropped.
TEST(EncoderArgs, OddSizesAreMadeEvenForSubsampledFormats) {
    auto args = encoder_args_with(config(OutputFormat::Mp4, 641, 481), kX264);
    EXPECT_EQ(after(args, "-s"), "641x481");
    EXPECT_EQ(after(args, "-vf"), "crop=640:480:0:0");
    EXPECT_FALSE(has(encoder_args_with(config(OutputFormat::Mp4, 640, 480), kX264), "-vf"));
    // A width of 1 cannot be cut to 0, so it stays 1 and is padded to 2, while the height of 3 is
    // cropped to 2.
    EXPECT_EQ(after(encoder_args_with(config(OutputFormat::Mov, 1, 3), kX264), "-vf"), "crop=1:2:0:0,pad=2:2");
    // RGBA in AVI keeps every pixel.
    EXPECT_FALSE(has(encoder_args_with(config(OutputFormat::AviAlpha, 641, 481), kX264), "-vf"));
}

TEST(EncoderArgs, MpegGetsAStandardFrameRate) {
    struct Row {
        double fps;
        const char* out;  // "" when the input rate is kept
    };
    for (auto r : {Row{25, ""}, Row{30000.0 / 1001.0, ""}, Row{12.5, "25"}, Row{15, "30"}, Row{29.97, "30000/1001"},
                   Row{100, "50"}, Row{120, "60"}}) {
        SCOPED_TRACE(r.fps);
        auto c = config(OutputFormat::Mpeg);
        c.fps = r.fps;
        auto args = encoder_args_with(c, kX264);
        // The input's -r comes first; an output -r follows the video encoder.
        auto first = std::find(args.begin(), args.end(), "-r");
        // after() would find only the input's rate, so the search goes on from the item behind it.
        // The input -r must exist, or first + 1 would step past the end.
        auto second = std::find(first + 1, args.end(), "-r");
        if (*r.out == 0) {
            EXPECT_EQ(second, args.end());
        } else {
            // An ASSERT is needed here: with no second -r, the next line would read past the end.
            ASSERT_NE(second, args.end());
            EXPECT_EQ(*(second + 1), r.out);
        }
    }
}

TEST(EncoderArgs, MpegFramesArriveAtARateMpegKnowsAndKeepTheirTiming) {
    // Each frame shown for the same time: a whole multiple of a slow rate, every n-th frame
    // of a fast one; the next faster rate when neither exists.
    struct Row {
        double fps, out;
    };
    // Examples: 8 becomes 24 by showing each frame three times, and 90 becomes 30 by taking every
    // third. For 16 neither way works, so it gets the next faster rate, 24000/1001. 70 is above
    // the fastest rate and falls to 60.
    for (auto r : {Row{25, 25}, Row{24000.0 / 1001, 24000.0 / 1001}, Row{60000.0 / 1001, 60000.0 / 1001},
                   Row{12, 24}, Row{8, 24}, Row{10, 30}, Row{15, 30}, Row{15000.0 / 1001, 30000.0 / 1001},
                   Row{20, 60}, Row{16, 24000.0 / 1001}, Row{29.97, 30000.0 / 1001}, Row{120, 60}, Row{100, 50}, Row{90, 30}, Row{240, 60},
                   Row{120000.0 / 1001, 60000.0 / 1001}, Row{70, 60}}) {
        SCOPED_TRACE(r.fps);
        EXPECT_NEAR(output_frame_rate(OutputFormat::Mpeg, r.fps), r.out, 1e-9);
        auto c = config(OutputFormat::Mpeg);
        // The adjusted rate is fed back in as the input rate. It must be accepted as it stands, or
        // the arguments would convert the rate a second time.
        c.fps = output_frame_rate(OutputFormat::Mpeg, r.fps);
        // Frames at that rate need no second -r.
        auto args = encoder_args_with(c, kX264);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-r"), 1);
    }
    EXPECT_EQ(output_frame_rate(OutputFormat::Mp4, 120), 120);
    EXPECT_EQ(output_frame_rate(OutputFormat::Gif, 120), kMaxGifFps);
}

TEST(EncoderArgs, H264LevelHoldsTheFrameSizeAndRate) {
    struct Row {
        std::uint32_t w, h;
        double fps;
        int level;
    };
    // Levels are written times ten, so 41 means 4.1. Size and rate both count, in blocks of 16x16
    // pixels: 4096x2160 has 256 x 135 = 34560 blocks, which is 864000 a second at 25 fps and fits
    // 5.1, but 1036800 at 30 fps, which needs 5.2.
    for (auto r : {Row{176, 144, 15, 10}, Row{320, 240, 30, 13}, Row{640, 480, 30, 30}, Row{1280, 720, 30, 31},
                   Row{1280, 720, 60, 32}, Row{1920, 1080, 30, 40}, Row{1920, 1080, 60, 42}, Row{2560, 1440, 30, 50},
                   Row{3840, 2160, 30, 51}, Row{3840, 2160, 60, 52}, Row{4096, 2160, 25, 51}, Row{4096, 2160, 30, 52},
                   Row{7680, 4320, 30, 60}, Row{7680, 4320, 120, 62},
                   // A side longer than sqrt(8 x the frame limit) needs a higher level.
                   Row{4096, 16, 30, 40}, Row{4112, 16, 30, 42},
                   // Odd sides are encoded one pixel shorter; beyond every level, the last.
                   Row{1921, 1089, 30, 40}, Row{16384, 16384, 30, 62}}) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << "@" << r.fps);
        EXPECT_EQ(h264_level(r.w, r.h, r.fps), r.level);
    }
}

TEST(EncoderArgs, MpegPicturesAvoidSidesThatAreMultiplesOf4096) {
    struct Row {
        OutputFormat format;
        std::uint32_t w, h, want_w, want_h;
    };
    // The side that is a multiple of 4096 loses 16 pixels and the other is scaled along to an even
    // size: 2160 x 4080/4096 = 2151.6, giving 2152. A side of 0 is left alone, and so are other
    // formats.
    for (auto r : {Row{OutputFormat::Mpeg, 4096, 2160, 4080, 2152}, Row{OutputFormat::Mpeg, 2160, 4096, 2152, 4080},
                   Row{OutputFormat::Mpeg, 8192, 4096, 8176, 4088}, Row{OutputFormat::Mpeg, 4096, 4096, 4080, 4080},
                   Row{OutputFormat::Mpeg, 4096, 2, 4080, 2}, Row{OutputFormat::Mpeg, 1920, 1080, 1920, 1080},
                   Row{OutputFormat::Mpeg, 4095, 0, 4095, 0}, Row{OutputFormat::Mp4, 4096, 2160, 4096, 2160}}) {
        SCOPED_TRACE(testing::Message() << model::to_name(r.format) << " " << r.w << "x" << r.h);
        EXPECT_EQ(output_picture_size(r.format, r.w, r.h), std::make_pair(r.want_w, r.want_h));
    }
}

TEST(EncoderArgs, EveryH264EncodeIsLabelledWithALevelThatHoldsIt) {
    const H264Encoder qsv{"h264_qsv", "medium"};
    struct Row {
        OutputFormat format;
        H264Encoder encoder;
        std::uint32_t w, h;
        double fps;
        const char* level;
    };
    // The format sets a lowest level, 4.1 for MP4 and FLV and 3.0 for 3GP, and larger or faster
    // pictures raise it. The h264_qsv rows expect the level without the dot, "51" rather than
    // "5.1".
    for (const auto& r : {Row{OutputFormat::Mp4, kX264, 640, 360, 30, "4.1"}, Row{OutputFormat::Mp4, kX264, 3840, 2160, 30, "5.1"},
                          Row{OutputFormat::Mp4, kNvenc, 3840, 2160, 60, "5.2"}, Row{OutputFormat::Mp4, qsv, 3840, 2160, 30, "51"},
                          Row{OutputFormat::Flv, kX264, 1920, 1080, 60, "4.2"}, Row{OutputFormat::Flv, qsv, 640, 360, 30, "41"},
                          Row{OutputFormat::ThreeGp, kX264, 176, 144, 15, "3.0"},
                          Row{OutputFormat::ThreeGp, kNvenc, 1280, 720, 30, "3.1"}}) {
        SCOPED_TRACE(testing::Message() << model::to_name(r.format) << " " << r.encoder.name << " " << r.w << "x" << r.h);
        auto c = config(r.format, r.w, r.h);
        c.fps = r.fps;
        auto args = encoder_args_with(c, r.encoder);
        EXPECT_EQ(after(args, "-level"), r.level);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-level"), 1);
    }
}

TEST(EncoderArgs, PathsAreAbsoluteAndInputsNamedAsFiles) {
    auto c = config(OutputFormat::Mp4);
    // A relative name with a leading dash would be read as an option, and "http:x.wav" as a
    // network address. The absolute path prevents the first and the file: prefix the second.
    c.output_path = "-rel out.mp4";
    c.audio_path = "http:x.wav";
    auto args = encoder_args_with(c, kX264);
    const auto cwd = std::filesystem::current_path().string();
    EXPECT_EQ(args.back(), cwd + "/-rel out.mp4");
    EXPECT_EQ(after(args, "pipe:0"), "-i");
    EXPECT_TRUE(has(args, "file:" + cwd + "/http:x.wav"));
}

TEST(EncoderArgs, SoftwareFallbackNeverProbesOrNamesHardware) {
    reset_hw_encoder_state_for_tests();
    // The true argument asks for software. The FFmpeg path does not exist, and the probed flag
    // must stay false, so the choice is made without asking FFmpeg.
    auto args = build_encoder_args(config(OutputFormat::Mp4), true, "/nonexistent/ffmpeg");
    EXPECT_EQ(after(args, "-c:v"), "libx264");
    EXPECT_FALSE(hw_encoder_status().probed);
}

TEST(EncoderArgs, OnlyH264EncodesWaitForTheHardwareProbe) {
    for (auto format : {OutputFormat::WebM, OutputFormat::Gif, OutputFormat::Wmv}) {
        SCOPED_TRACE(static_cast<int>(format));
        reset_hw_encoder_state_for_tests();
        EXPECT_FALSE(uses_h264_encoder(config(format)));
        auto args = build_encoder_args(config(format), false, "/nonexistent/ffmpeg");
        // Formats that do not use H.264 must give the same arguments as the direct call, without
        // any probe.
        EXPECT_EQ(args, encoder_args_with(config(format), kX264));
        EXPECT_FALSE(hw_encoder_status().probed);
    }
    EXPECT_TRUE(uses_h264_encoder(config(OutputFormat::Mp4)));
    // The probe counts as done even though this FFmpeg cannot be started. The reset below keeps
    // that result from reaching later tests in the same process.
    build_encoder_args(config(OutputFormat::Mp4), false, "/nonexistent/ffmpeg");
    EXPECT_TRUE(hw_encoder_status().probed);
    reset_hw_encoder_state_for_tests();
}

}  // namespace
}  // namespace orvex::engine
