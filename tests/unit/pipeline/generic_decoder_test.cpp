// The FFmpeg decoder of ordinary media, the derived sizes and filters, the stream-copy
// decision and remux, and the range and progress rules.
#include "engine/media/process_registry.hpp"
#include "generic_test_util.hpp"
#include "pipeline/direct_transcode.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/stream_copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

// Encoder settings of a 25 fps output.
engine::EncoderConfig encoder_config(OutputFormat format, std::uint32_t w, std::uint32_t h, const char* out) {
    // Fields not set here keep their defaults. audio_path is one of them, and a test that wants a
    // sound input sets it afterwards.
    engine::EncoderConfig c;
    c.output_path = out;
    c.width = w;
    c.height = h;
    c.fps = 25;
    c.output_format = format;
    return c;
}

std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t n) {
    // `n` must not be larger than v.size(), or the iterator would point before the start. The cast
    // is there because iterator distances are signed. The result is a copy, so a temporary list
    // may be passed in.
    return {v.end() - static_cast<std::ptrdiff_t>(n), v.end()};
}

// Without a filter the size is asked for with -s. With one, the chain does the scaling, -s gives
// way to -vf, and format=rgba is added at the end so that the pipe still carries four bytes per
// pixel.
TEST(GenericDecoderArgs, SizeFilterAndPipe) {
    DecoderRequest r{"/in/a.mp4", 1280, 720, std::nullopt};
    auto args = decoder_args(r);
    EXPECT_EQ(tail(args, 3), (std::vector<std::string>{"-s", "1280x720", "pipe:1"}));
    EXPECT_EQ(std::count(args.begin(), args.end(), "-vf"), 0);
    // The "file:" prefix keeps FFmpeg from reading a path with a colon as a protocol, or one with
    // a leading dash as an option.
    EXPECT_NE(std::find(args.begin(), args.end(), "file:/in/a.mp4"), args.end());
    r.filter = "scale=1280:720";
    EXPECT_EQ(tail(decoder_args(r), 3), (std::vector<std::string>{"-vf", "scale=1280:720,format=rgba", "pipe:1"}));
    // A decoder that keeps the alpha plane is named before the input.
    r.video_decoder = "libvpx-vp9";
    args = decoder_args(r);
    // Position matters: -c:v before -i picks the decoder of the input, and after it the encoder of
    // the output. Three other arguments come first, hence the offset of 3.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.begin() + 6),
              (std::vector<std::string>{"-c:v", "libvpx-vp9", "-i"}));
}

// Each row goes through decode_sizes, frame_range and decode_filter in the order a run needs them,
// since the filter is built from the results of the first two.
TEST(GenericDecoderArgs, SizesAndFilterChain) {
    model::SwfInfo probe;
    probe.width = 1920;
    probe.height = 1080;
    probe.total_frames = 250;
    struct Row {
        const char* name;
        std::optional<std::uint32_t> w, h;
        std::optional<model::CropConfig> crop;
        std::optional<std::uint32_t> start, end;
        std::uint32_t enc_w, enc_h;
        // nullopt means that no filter is needed at all, not an empty chain.
        std::optional<std::string> filter;
        FrameTiming timing{};  // unknown rates: frames pass one for one
    };
    // Odd sides go down to the next even number: 853 becomes 852, and 301x171 becomes 300x170. For
    // the crop past the edge, 1920 - 1900 leaves 20 columns, so the width of 500 becomes 20, and
    // the height of 0 is raised to 1. A crop that already has the output's size, such as 960x540,
    // gets no scale step.
    const Row rows[] = {
        {"no settings", {}, {}, {}, {}, {}, 1920, 1080, std::nullopt},
        {"zero sides are absent", 0u, 0u, {}, {}, {}, 1920, 1080, std::nullopt},
        {"scaled", 1280u, 720u, {}, {}, {}, 1280, 720, "scale=1280:720"},
        {"odd size made even by FFmpeg", 853u, 480u, {}, {}, {}, 852, 480, "scale=852:480"},
        // The crop is taken at the source's resolution (in source pixels, kept inside the
        // frame) and scaled once to fill the output.
        {"crop fills the frame", {}, {}, model::CropConfig{960, 0, 960, 1080}, {}, {}, 1920, 1080,
         "crop=960:1080:960:0:exact=1,scale=1920:1080"},
        {"crop before scale", 960u, 540u, model::CropConfig{0, 0, 960, 540}, {}, {}, 960, 540,
         "crop=960:540:0:0:exact=1"},
        {"odd crop, odd size", 301u, 171u, model::CropConfig{5, 6, 143, 81}, {}, {}, 300, 170,
         "crop=143:81:5:6:exact=1,scale=300:170"},
        {"crop past the edge", 640u, 360u, model::CropConfig{1900, 1070, 500, 0}, {}, {}, 640, 360,
         "crop=20:1:1900:1070:exact=1,scale=640:360"},
        {"crop of the whole frame", 1280u, 720u, model::CropConfig{0, 0, 1920, 1080}, {}, {}, 1280, 720,
         "scale=1280:720"},
        {"range", {}, {}, {}, 100u, 200u, 1920, 1080, "trim=start_frame=100:end_frame=200,setpts=PTS-STARTPTS"},
        {"open range", {}, {}, {}, 5u, {}, 1920, 1080, "trim=start_frame=5,setpts=PTS-STARTPTS"},
        // With known rates the frames are laid on the output rate's grid from the start of
        // the timeline; a range is cut on the input rate's grid first.
        {"own rate", {}, {}, {}, {}, {}, 1920, 1080, "fps=30:start_time=0", {30, 30}},
        {"half rate", {}, {}, {}, {}, {}, 1920, 1080, "fps=15:start_time=0", {30, 15}},
        {"scaled, own rate", 1280u, 720u, {}, {}, {}, 1280, 720, "scale=1280:720,fps=25:start_time=0", {25, 25}},
        {"range, double rate", {}, {}, {}, 10u, 20u, 1920, 1080,
         "fps=25:start_time=0,trim=start_frame=10:end_frame=20,setpts=PTS-STARTPTS,fps=50", {25, 50}},
        {"range, input rate unknown", {}, {}, {}, 10u, {}, 1920, 1080,
         "trim=start_frame=10,setpts=PTS-STARTPTS,fps=25:start_time=0", {0, 25}},
    };
    // In the double-rate row the order of the chain counts: fps=25 lays the frames on the input's
    // grid, trim keeps numbers 10 to 19, setpts moves them to time zero, and fps=50 then doubles
    // the 10 frames to 20. With an input rate of 0 there is no grid to cut on, so trim comes first
    // and fps last.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model::ConvertSettings s;
        s.width = row.w;
        s.height = row.h;
        s.crop = row.crop;
        s.start_frame = row.start;
        s.end_frame = row.end;
        auto sizes = decode_sizes(probe, s);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(sizes->encode_width, row.enc_w);
        EXPECT_EQ(sizes->encode_height, row.enc_h);
        EXPECT_EQ(decode_filter(*sizes, frame_range(probe, s), row.timing), row.filter);
    }
    model::ConvertSettings huge;
    // A side this large is refused as a settings error; it is not cut down to a limit without a
    // word.
    huge.width = 100000;
    auto refused = decode_sizes(probe, huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), model::ErrorKind::Config);
}

// Guards the two roads against drifting apart: the options that decide quality and format must be
// the same whether FFmpeg reads the file itself or is fed raw frames.
TEST(GenericDecoderArgs, DirectTranscodeKeepsTheEncoderOptions) {
    auto c = encoder_config(OutputFormat::Mp4, 1280, 720, "/out/a.mp4");
    const auto h264 = engine::software_h264();
    // Built before audio_path is set, because the direct road takes the sound from the input file,
    // while the raw-frame road gets it as a second input.
    auto args = transcode_args(c, h264, "/in/a.mkv", {"scale=1280:720", std::nullopt}, true);
    ASSERT_TRUE(args);
    // The raw-frame road's options after its inputs, unchanged, behind the input and filter.
    c.audio_path = "/tmp/x.wav";
    auto raw = engine::encoder_args_with(c, h264);
    // The sound file is the last input of the raw-frame command, so what follows it is the
    // encoder's options and the output.
    auto after_inputs = std::find(raw.begin(), raw.end(), "file:/tmp/x.wav");
    ASSERT_NE(after_inputs, raw.end());
    ++after_inputs;
    // Lines the two lists up at their ends: if N arguments follow the sound file, the last N of
    // the direct command must equal them one by one.
    EXPECT_TRUE(std::equal(after_inputs, raw.end(), args->end() - (raw.end() - after_inputs)));
    // The question mark in "0:a:0?" makes the mapping optional, so an input without sound does not
    // make FFmpeg fail.
    for (const char* want : {"file:/in/a.mkv", "0:a:0?", "scale=1280:720", "/out/a.mp4"}) {
        EXPECT_NE(std::find(args->begin(), args->end(), want), args->end()) << want;
    }
    // No frames are fed in on this road, so nothing may tell FFmpeg to read from standard input or
    // to expect raw video.
    EXPECT_EQ(std::find(args->begin(), args->end(), "pipe:0"), args->end());
    EXPECT_EQ(std::find(args->begin(), args->end(), "rawvideo"), args->end());
    // An output whose options hold a filter of their own is left to the raw-frame road.
    c.output_format = OutputFormat::Gif;
    EXPECT_FALSE(transcode_args(c, h264, "/in/a.mkv", {}, false));
}

TEST(GenericDecoderArgs, OverlaidImageGoesThroughOneFilterGraph) {
    auto c = encoder_config(OutputFormat::Mp4, 64, 48, "/out/a.mp4");
    // The image is 24x16 and its corner goes to 30,22. Its name starts with a dash, which FFmpeg
    // would take for an option without the "file:" prefix.
    TranscodeFilter filter{"crop=48:36:8:6,scale=64:48", TranscodeOverlay{"/tmp/-mark.rgba", 24, 16, 30, 22}};
    auto args = transcode_args(c, engine::software_h264(), "/in/a.mkv", filter, true);
    ASSERT_TRUE(args);
    // Gives the index of the first match, or the size of the list when the word is absent.
    // Comparing with the size is therefore the test for presence.
    auto at = [&](const char* word) { return std::find(args->begin(), args->end(), word) - args->begin(); };
    // The image is the second input, raw RGBA of its own size, named as a file.
    EXPECT_EQ(at("rawvideo") + 6, at("file:/tmp/-mark.rgba"));
    // Raw video has no header, so FFmpeg must be told the size before -i. Counted from "rawvideo",
    // the size stands at +4 and the file at +6.
    EXPECT_EQ((*args)[static_cast<std::size_t>(at("rawvideo") + 4)], "24x16");
    // The graph calls the movie [0:v:0] and the image [1:v], so the order of the inputs is part of
    // its meaning.
    EXPECT_LT(at("file:/in/a.mkv"), at("rawvideo"));
    // An ASSERT, because the next check reads the argument after this one and would run past the
    // end if the option were missing.
    ASSERT_LT(at("-filter_complex"), static_cast<std::ptrdiff_t>(args->size()));
    EXPECT_EQ((*args)[static_cast<std::size_t>(at("-filter_complex") + 1)],
              "[0:v:0]crop=48:36:8:6,scale=64:48[base];[base][1:v]overlay=x=30:y=22:format=auto[v]");
    // The result of the graph has to be mapped by its label. The argument just before [v] must be
    // -map.
    EXPECT_EQ(at("[v]") - 1, at("-map"));
    EXPECT_NE(at("0:a:0?"), static_cast<std::ptrdiff_t>(args->size()));
    // FFmpeg does not take -vf and -filter_complex for the same output stream, so the size chain
    // has to live inside the graph.
    EXPECT_EQ(at("-vf"), static_cast<std::ptrdiff_t>(args->size()));
    // Without a size chain the image goes straight onto the input's video.
    filter.chain.reset();
    args = transcode_args(c, engine::software_h264(), "/in/a.mkv", filter, false);
    ASSERT_TRUE(args);
    EXPECT_NE(std::find(args->begin(), args->end(), "[0:v:0][1:v]overlay=x=30:y=22:format=auto[v]"), args->end());
}

// The direct road is open when FFmpeg can do the whole job. An image watermark, a crop and a
// change of rate can be written as filters; text, a background, a frame range and kept alpha send
// the run to the raw-frame road.
TEST(GenericDecoderArgs, FfmpegAloneOnlyWhenNothingElseIsDrawnHere) {
    GenericRun run;
    run.input_path = "/in/a.mkv";
    run.probe.fps = 25;
    DecodeSizes sizes{64, 48, 64, 48, 64, 48, std::nullopt};
    auto config = [](OutputFormat f) { return encoder_config(f, 64, 48, "/out/a"); };
    // 16 bytes are the 2x2 pixels of the mark at four bytes each, and 255 makes them opaque white.
    engine::PreparedWatermark mark{std::vector<std::uint8_t>(16, 255), 2, 2, 0, 0, 1.0f};
    struct Row {
        const char* name;
        // Each row changes one thing in a plain setup that would go direct, so a wrong answer
        // belongs to that one change.
        std::function<void(model::ConvertSettings&, ComposePlan&, FrameRange&)> change;
        bool direct;
    };
    const Row rows[] = {
        {"nothing", [](auto&, auto&, auto&) {}, true},
        {"image watermark", [&](auto&, auto& p, auto&) { p.image_watermark = mark; }, true},
        {"text watermark", [&](auto&, auto& p, auto&) { p.text_watermark = mark; }, false},
        {"background", [](auto&, auto& p, auto&) { p.background = engine::Rgb{0, 0, 0}; }, false},
        {"frame range", [](auto&, auto&, auto& r) { r.start = 2; }, false},
        {"alpha kept", [](auto& s, auto&, auto&) { s.alpha_channel = true; }, false},
        {"other rate (converted by the chain)", [](auto& s, auto&, auto&) { s.fps = 30.0; }, true},
        {"gif", [](auto& s, auto&, auto&) { s.output_format = OutputFormat::Gif; }, false},
        {"image sequence", [](auto& s, auto&, auto&) { s.output_format = OutputFormat::PngSeq; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // `run` is shared by the rows, so its settings are cleared each time; the plan and the
        // range are made new inside the loop. Otherwise one row's change would leak into the next.
        run.settings = {};
        run.settings.output_format = OutputFormat::Mp4;
        ComposePlan plan;
        plan.source_width = plan.width = 64;
        plan.source_height = plan.height = 48;
        FrameRange range;
        row.change(run.settings, plan, range);
        // The encoder settings are built from the format that the row has just chosen, so this
        // call has to come after `change`.
        EXPECT_EQ(can_transcode_directly(run, sizes, range, plan, config(run.settings.output_format)), row.direct);
    }
    // A crop is FFmpeg's own work, with or without the image.
    run.settings = {};
    run.settings.output_format = OutputFormat::Mp4;
    ComposePlan plan;
    plan.source_width = plan.width = 64;
    plan.source_height = plan.height = 48;
    plan.image_watermark = mark;
    // Set after the loop, so the rows above were judged without a crop.
    sizes.crop = model::CropConfig{8, 6, 48, 36};
    EXPECT_TRUE(can_transcode_directly(run, sizes, {}, plan, config(OutputFormat::Mp4)));
}

TEST(GenericRange, RangeAndProgressTotal) {
    model::SwfInfo probe;
    probe.total_frames = 250;
    struct Row {
        std::uint32_t total;
        std::optional<std::uint32_t> start, end;
        std::uint32_t want_start;
        std::optional<std::uint32_t> want_end;
        std::uint32_t want_count;
    };
    // A start past the end is pulled back: 300 becomes 250 and the count 0. An end that is not
    // after the start is dropped, so 10 to 5 runs to the end with 250 - 10 = 240 frames. An end
    // equal to the total counts as open. With an unknown total of 0 nothing can be clamped, and 3
    // to 8 gives 5.
    const Row rows[] = {
        {250, {}, {}, 0, {}, 250},    {250, 100u, 200u, 100, 200u, 100}, {250, {}, 250u, 0, {}, 250},
        {250, 300u, {}, 250, {}, 0},  {250, 10u, 5u, 10, {}, 240},       {0, 3u, 8u, 3, 8u, 5},
        {0, {}, {}, 0, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.total << " " << r.start.value_or(0) << "-" << r.end.value_or(0));
        probe.total_frames = r.total;
        model::ConvertSettings s;
        s.start_frame = r.start;
        s.end_frame = r.end;
        auto range = frame_range(probe, s);
        EXPECT_EQ(range.start, r.want_start);
        EXPECT_EQ(range.end, r.want_end);
        EXPECT_EQ(range.count, r.want_count);
    }

    model::SwfInfo p;
    p.total_frames = 0;
    p.duration_secs = 10.0;
    // The frame total is unknown, so the length is used: 10 seconds at 25 fps are 250 frames.
    EXPECT_EQ(generic_progress_total(p, {}, 25.0, 640, 480), 250u);
    p.duration_secs = 0.0;
    p.file_size = 41'472'000;
    // With neither a total nor a length, the number is estimated from the file size and the
    // picture size, and the result is cut to a whole number.
    EXPECT_EQ(generic_progress_total(p, {}, 25.0, 640, 480), 337u);
    p.file_size = 0;
    // When the file size is missing as well, nothing is left to estimate from and the total is 0.
    EXPECT_EQ(generic_progress_total(p, {}, 25.0, 640, 480), 0u);
    FrameRange r{100, 200u, 100};
    // `p` still has no total, length or size here, so the 100 can come only from the range's own
    // count.
    EXPECT_EQ(generic_progress_total(p, r, 25.0, 640, 480), 100u);
}

// This decision looks at the settings and the container, not at the streams, which is why a named
// codec does not stop it. Whether the streams suit the output is the question of
// streams_fit_format.
TEST(GenericStreamCopy, Decision) {
    model::SwfInfo mp4;
    mp4.width = 64;
    mp4.height = 48;
    mp4.fps = 25.0;
    mp4.total_frames = 250;
    // The input format travels as a number in the probe's version field, and that is where the
    // decision finds the container.
    mp4.version = static_cast<std::uint8_t>(model::InputFormat::Mp4);
    // Starts from default settings with MOV output and applies a single change, so each row shows
    // the effect of that one setting.
    auto with = [](auto change) {
        model::ConvertSettings s;
        s.output_format = OutputFormat::Mov;
        change(s);
        return s;
    };
    struct Row {
        const char* name;
        model::ConvertSettings s;
        bool copy;
    };
    model::TextWatermarkConfig blank;
    blank.text = "   ";
    // A copy keeps whole packets, so a setting that alters the picture or the length rules it out.
    // A rate of 25.03 is 0.03 from the input's 25 and passes; 30 does not. An end at 250 cuts
    // nothing, while 249 would drop a frame. A watermark of blanks draws nothing and leaves the
    // copy open.
    const Row rows[] = {
        {"mp4 to mov", with([](auto&) {}), true},
        {"mp4 to mp4", with([](auto& s) { s.output_format = OutputFormat::Mp4; }), true},
        {"rate within 0.05", with([](auto& s) { s.fps = 25.03; }), true},
        {"other rate", with([](auto& s) { s.fps = 30.0; }), false},
        {"end at the count", with([](auto& s) { s.end_frame = 250; }), true},
        {"end before the count", with([](auto& s) { s.end_frame = 249; }), false},
        {"start", with([](auto& s) { s.start_frame = 1; }), false},
        {"blank text watermark", with([&](auto& s) { s.text_watermark = blank; }), true},
        {"zero size is absent", with([](auto& s) { s.width = 0; s.height = 0; }), true},
        {"same size", with([](auto& s) { s.width = 64; }), true},
        {"other size", with([](auto& s) { s.width = 32; }), false},
        {"background", with([](auto& s) { s.background_color = "#000000"; }), false},
        {"crop", with([](auto& s) { s.crop = model::CropConfig{0, 0, 32, 32}; }), false},
        {"alpha", with([](auto& s) { s.alpha_channel = true; }), false},
        {"other family", with([](auto& s) { s.output_format = OutputFormat::Mkv; }), false},
        {"avi_alpha", with([](auto& s) { s.output_format = OutputFormat::AviAlpha; }), false},
        {"codec named", with([](auto& s) { s.video_codec = model::VideoCodec::Hevc; }), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(can_stream_copy(mp4, row.s), row.copy);
    }
    model::SwfInfo mkv = mp4;
    mkv.version = static_cast<std::uint8_t>(model::InputFormat::Mkv);
    // Same facts, other container: Matroska into MP4 leaves the family, so it is no copy even with
    // settings that allow one.
    EXPECT_FALSE(can_stream_copy(mkv, with([](auto& s) { s.output_format = OutputFormat::Mp4; })));
}

class GenericDecoderRun : public ::testing::Test {
protected:
    test::TempDir dir;
    // Each call writes to the same path, so a new script replaces the one before it. Start a new
    // one only when the test is done with the old.
    fs::path script(const std::string& body) { return test::write_script(dir / "ffmpeg", body); }
};

// Follows one decoder from start to end: listed in the registry while it runs, read frame by
// frame, and gone from the registry after end().
TEST_F(GenericDecoderRun, DeliversEveryFrameAndLeavesTheRegistry) {
    const auto clip = test::make_clip(dir.path(), test::input_containers()[2], false);
    auto decoder = GenericDecoder::start("ffmpeg", {clip, 32, 24, "scale=32:24"});
    ASSERT_TRUE(decoder) << decoder.error().message();
    // Kept in a local, because the number is needed again after the decoder has ended.
    const auto pid = decoder->pid();
    ASSERT_TRUE(pid);
    auto listed = engine::registered_ffmpeg_pids();
    EXPECT_NE(std::find(listed.begin(), listed.end(), static_cast<std::uint32_t>(*pid)), listed.end());
    // One RGBA frame of the requested size: 32 x 24 x 4 = 3072 bytes. The buffer must match the
    // size given to start().
    std::vector<std::uint8_t> frame(32 * 24 * 4);
    int frames = 0;
    while (true) {
        auto got = decoder->read_frame(frame);
        ASSERT_TRUE(got);
        // Whatever is not a frame ends the loop. The count and the exit status below then tell a
        // full run from one that broke off.
        if (*got != FrameRead::Frame) break;
        ++frames;
    }
    EXPECT_EQ(frames, 10);
    EXPECT_TRUE(decoder->end().success());
    // The list is a snapshot, so it must be fetched again to see that the process was taken out.
    listed = engine::registered_ffmpeg_pids();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), static_cast<std::uint32_t>(*pid)), listed.end());
}

// A broken decoder is judged in two steps: the read just reports the end, and the exit status
// together with the error output then makes the message.
TEST_F(GenericDecoderRun, PartialFrameAndFailureCarryTheErrorOutput) {
    // Half a frame, then an error exit: the partial frame is not used and the run's error
    // names what FFmpeg said.
    auto decoder = GenericDecoder::start(script("printf 'abcdefgh'\necho 'Invalid data found when processing input' >&2\nexit 1\n"),
                                         {"/x/in.mp4", 4, 4, std::nullopt});
    ASSERT_TRUE(decoder);
    // A 4x4 frame needs 64 bytes and the script prints 8, so the read meets the end of the pipe
    // with the buffer partly filled.
    std::vector<std::uint8_t> frame(4 * 4 * 4);
    auto got = decoder->read_frame(frame);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, FrameRead::End);
    auto status = decoder->end();
    EXPECT_FALSE(status.success());
    // The arguments are the exit status, the number of frames delivered, and whether the run
    // stopped the decoder itself.
    EXPECT_TRUE(decoder_failed(status, 0, false));
    auto error = decoder_failure(status, 0, decoder->error_tail()).message();
    EXPECT_NE(error.find("delivered no frame"), std::string::npos) << error;
    EXPECT_NE(error.find("Invalid data found"), std::string::npos) << error;
    // A decoder stopped by the run itself is no failure once it delivered frames.
    EXPECT_FALSE(decoder_failed(status, 5, true));
    // The same status and the same 5 frames are a failure here, since nobody asked the decoder to
    // stop.
    EXPECT_TRUE(decoder_failed(status, 5, false));
}

TEST_F(GenericDecoderRun, MissingProgramAndCancelWhileWaiting) {
    auto missing = GenericDecoder::start(dir / "no-such-ffmpeg", {"/x/in.mp4", 4, 4, std::nullopt});
    ASSERT_FALSE(missing);
    // A missing program is reported by start() itself, so the caller learns of it before the first
    // read.
    EXPECT_EQ(missing.error().kind(), model::ErrorKind::FfmpegNotFound);

    // The script writes nothing, so the read has to wait. exec turns the shell into sleep, so the
    // process that gets stopped is the one holding the pipe.
    auto decoder = GenericDecoder::start(script("exec sleep 30\n"), {"/x/in.mp4", 4, 4, std::nullopt});
    ASSERT_TRUE(decoder);
    std::atomic<bool> cancel{false};
    // The read runs on its own thread so that this one can raise the flag and put a limit on the
    // wait. The buffer is again the 64 bytes of a 4x4 frame.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> frame(64);
        return decoder->read_frame(frame, &cancel);
    });
    // Gives the reader time to get into its wait, which is the case under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto got = reader.get();
    ASSERT_TRUE(got);
    // This is the check that counts: a read that paid no heed to the flag would return once sleep
    // ends after 30 seconds, still within the limit above, but not with Cancelled.
    EXPECT_EQ(*got, FrameRead::Cancelled);
}

// Sorts the ways a remux can go wrong: a refusal is a value, while a file error, an empty output
// and a cancel are errors that end the run.
TEST_F(GenericDecoderRun, RemuxFailureAndCancel) {
    std::atomic<bool> cancel{false};
    // A refusal is no error: the run encodes instead. A file error is, naming the file.
    auto refused = stream_copy_remux(script("exit 1\n"), dir / "in.mp4", dir / "out.mov", cancel);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, RemuxResult::Refused);
    // Same exit status as the refusal above; the text naming the output file is what makes it an
    // error.
    auto unwritable = stream_copy_remux(script("echo \"" + (dir / "out.mov").string() + ": Permission denied\" >&2\nexit 1\n"),
                                        dir / "in.mp4", dir / "out.mov", cancel);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(),
              "IO error: Cannot write output file " + (dir / "out.mov").string() + ": Permission denied (os error 13)");

    // The eval picks the script's last argument, which is the output path, and `: >` leaves an
    // empty file there. With exit status 0 the lack of content is the one sign of trouble.
    auto empty = stream_copy_remux(script(": > \"$(eval echo \\${$#})\"\nexit 0\n"), dir / "in.mp4", dir / "out.mov",
                                   cancel);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "Encoder error: Stream-copy produced empty output");
    // The empty file must be removed too, or it could be taken for a finished output.
    EXPECT_FALSE(fs::exists(dir / "out.mov"));

    // Needs `cancel` to be still false when the process starts, so the flag is raised only after a
    // short wait on this thread.
    auto slow = std::async(std::launch::async, [&] {
        return stream_copy_remux(script("exec sleep 30\n"), dir / "in.mp4", dir / "out.mov", cancel);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel = true;
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto cancelled = slow.get();
    ASSERT_FALSE(cancelled);
    // A cancel must not look like a refusal, or the run would go on to encode what the user has
    // just stopped.
    EXPECT_TRUE(cancelled.error().is_cancelled());
    EXPECT_EQ(cancelled.error().message(), "Job error: Cancelled by user");
    // Asks about all the remuxes above, not just the last: a process left in the registry by one
    // of them would show up here.
    EXPECT_TRUE(engine::registered_ffmpeg_pids().empty());
}

}  // namespace
}  // namespace orvex::pipeline
