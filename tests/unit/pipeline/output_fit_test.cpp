// Outputs that fit their format whatever the input holds: sound-only media, pictures with
// an alpha plane, and a crop with an output size. One table of lavfi-made inputs, a row per
// case, each converted through the real probe and the generic pipeline and read back.
#include "engine/frames/frame_ops.hpp"
#include "engine/media/media_probe.hpp"
#include "generic_test_util.hpp"
#include "model/format_catalogue.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

constexpr std::uint32_t kAlphaW = 128, kAlphaH = 96;

// The inputs of the table by name, each made (once per test process) when a row needs it.
fs::path input(const std::string& name) {
    // A picture whose alpha climbs from 0 at the left edge to 255 at the right.
    const std::string alpha = "testsrc2=size=128x96:rate=10:duration=1,format=rgba,"
                              "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/(W-1)'";
    const std::string tone = "sine=frequency=440:sample_rate=44100:duration=1.5";
    struct Made {
        std::string graph;
        std::vector<std::string> codec_args;
    };
    static const std::map<std::string, Made> inputs = {
        {"sound.mp4", {tone, {"-c:a", "aac"}}},
        {"sound.mkv", {tone, {"-c:a", "flac"}}},
        {"vp9alpha.webm",
         {alpha,
          {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-cpu-used", "8", "-auto-alt-ref",
           "0"}}},
        {"prores4444.mov", {alpha, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}}},
        {"png.mov", {alpha, {"-c:v", "png"}}},
        {"detail.mp4",
         {"testsrc2=size=320x240:rate=10:duration=1", {"-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p"}}},
    };
    static test::TempDir dir;
    const fs::path path = dir / name;
    if (!fs::exists(path)) {
        const auto& made = inputs.at(name);
        test::make_lavfi_clip(path, made.graph, made.codec_args);
    }
    return path;
}

enum class Expect {
    SoundOfInputLength,  // an audio file as long as the input's sound, nothing else written
    NoPicture,           // refused at once, naming the file; an old output is left alone
    AlphaVaries,         // the output's alpha runs from transparent to opaque as the input's
    OnBackground,        // opaque, the transparent edge painted in the background colour
    CropThenScale,       // the same pixels as FFmpeg cropping the source, then scaling once
};

struct Row {
    const char* name;  // also the test's name
    const char* input;
    OutputFormat format;
    Expect expect;
    bool alpha_channel = false;
    std::optional<std::string> background;
    bool sidecar = false;
    // A lossy output is compared with FFmpeg's crop-then-scale encoded the same way, so
    // only the order of the frame work counts.
    std::vector<std::string> reference_encoder = {};
};

// ffprobe's streams and format of a file (frames not counted).
nlohmann::json described(const fs::path& file) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", "file:" + file.string()}, opts);
    if (!r || !r->status.success()) return nlohmann::json::object();
    auto j = nlohmann::json::parse(r->out, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

double seconds_of(const nlohmann::json& j) {
    if (!j.contains("format")) return -1.0;
    return std::stod(j["format"].value("duration", std::string("-1")));
}

// The first stream of the type; null when there is none.
nlohmann::json stream_of(const nlohmann::json& j, const char* type) {
    for (const auto& s : j.value("streams", nlohmann::json::array())) {
        if (s.value("codec_type", "") == type) return s;
    }
    return nullptr;
}

// Every picture of a video file (or the images of a folder, in name order) as RGBA of
// w x h, decoded by `decoder` when given (FFmpeg's own VP9 decoder drops the alpha plane),
// through the `filter` chain when given.
std::vector<std::vector<std::uint8_t>> pictures(const fs::path& path, std::uint32_t w, std::uint32_t h,
                                                const char* decoder = nullptr, const char* filter = nullptr) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error"};
    if (decoder) argv.insert(argv.end(), {"-c:v", decoder});
    if (fs::is_directory(path)) {
        argv.insert(argv.end(), {"-f", "image2", "-pattern_type", "glob", "-i", (path / "*.png").string()});
    } else {
        argv.insert(argv.end(), {"-i", "file:" + path.string()});
    }
    if (filter) argv.insert(argv.end(), {"-vf", filter});
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", std::to_string(w) + "x" + std::to_string(h),
                             "pipe:1"});
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(argv, opts);
    std::vector<std::vector<std::uint8_t>> out;
    if (!r || !r->status.success()) return out;
    const std::size_t size = std::size_t{w} * h * 4;
    for (std::size_t at = 0; at + size <= r->out.size(); at += size) {
        out.emplace_back(r->out.begin() + static_cast<std::ptrdiff_t>(at),
                         r->out.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return out;
}

// PSNR over the colour channels of two equally long lists of pictures.
double psnr_rgb(const std::vector<std::vector<std::uint8_t>>& a, const std::vector<std::vector<std::uint8_t>>& b) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t f = 0; f < a.size() && f < b.size(); ++f) {
        for (std::size_t i = 0; i < a[f].size() && i < b[f].size(); ++i) {
            if (i % 4 == 3) continue;
            const double d = double(a[f][i]) - double(b[f][i]);
            sum += d * d;
            ++n;
        }
    }
    if (n == 0) return 0.0;
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / n));
}

// Alpha of the middle row at column x.
int alpha_at(const std::vector<std::uint8_t>& rgba, std::uint32_t x) {
    return test::rgba_at(rgba, kAlphaW, x, kAlphaH / 2)[3];
}

// The decoder that reads an output's alpha back.
const char* alpha_decoder_of(OutputFormat f) {
    return f == OutputFormat::WebM || f == OutputFormat::Mkv ? "libvpx-vp9" : nullptr;
}

const Row kRows[] = {
    {"aac mp4 to mp3", "sound.mp4", OutputFormat::Mp3, Expect::SoundOfInputLength},
    {"aac mp4 to wav", "sound.mp4", OutputFormat::Wav, Expect::SoundOfInputLength, false, {}, true},
    {"flac mkv to mp3", "sound.mkv", OutputFormat::Mp3, Expect::SoundOfInputLength, false, {}, true},
    {"flac mkv to wav", "sound.mkv", OutputFormat::Wav, Expect::SoundOfInputLength},
    {"aac mp4 to mp4", "sound.mp4", OutputFormat::Mp4, Expect::NoPicture},
    {"flac mkv to png_seq", "sound.mkv", OutputFormat::PngSeq, Expect::NoPicture},
    {"vp9 alpha to avi_alpha", "vp9alpha.webm", OutputFormat::AviAlpha, Expect::AlphaVaries},
    {"vp9 alpha to png_seq", "vp9alpha.webm", OutputFormat::PngSeq, Expect::AlphaVaries},
    {"vp9 alpha to mov with alpha", "vp9alpha.webm", OutputFormat::Mov, Expect::AlphaVaries, true},
    {"vp9 alpha to webm with alpha", "vp9alpha.webm", OutputFormat::WebM, Expect::AlphaVaries, true},
    {"vp9 alpha to png_seq on red", "vp9alpha.webm", OutputFormat::PngSeq, Expect::OnBackground, false, "#FF0000"},
    {"prores 4444 to avi_alpha", "prores4444.mov", OutputFormat::AviAlpha, Expect::AlphaVaries},
    {"prores 4444 to png_seq", "prores4444.mov", OutputFormat::PngSeq, Expect::AlphaVaries},
    {"prores 4444 to mov with alpha", "prores4444.mov", OutputFormat::Mov, Expect::AlphaVaries, true},
    {"prores 4444 to mov on green", "prores4444.mov", OutputFormat::Mov, Expect::OnBackground, false, "#00FF00"},
    {"png in mov to mov with alpha", "png.mov", OutputFormat::Mov, Expect::AlphaVaries, true},
    // Decoded frames (an image sequence) and FFmpeg's one-process transcode both crop
    // first.
    {"crop to png_seq", "detail.mp4", OutputFormat::PngSeq, Expect::CropThenScale},
    {"crop to mov", "detail.mp4", OutputFormat::Mov, Expect::CropThenScale, false, {}, false,
     {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"}},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutputFit : public ::testing::TestWithParam<Row> {};

TEST_P(OutputFit, OutputFitsTheFormat) {
    const Row& row = GetParam();
    const fs::path in = input(row.input);
    test::TempDir out_dir;
    model::ConvertSettings s;
    s.output_format = row.format;
    s.alpha_channel = row.alpha_channel;
    s.background_color = row.background;
    s.export_audio_sidecar = row.sidecar;
    s.quality = 100;
    // A quarter of the source's area, with corners on even pixels, filling an output a
    // little smaller than the source.
    const std::uint32_t crop_w = 300, crop_h = 170;
    if (row.expect == Expect::CropThenScale) {
        s.crop = model::CropConfig{6, 4, 160, 120};
        s.width = crop_w;
        s.height = crop_h;
    }
    auto probed = engine::probe_media_input(in, model::AppSettings::defaults());
    ASSERT_TRUE(probed) << probed.error().message();
    auto route = test::run_input(in, probed->info, s, out_dir.path());
    route.video_decoder = probed->video_decoder;
    const fs::path planned = out_dir / (in.stem().string() + "." + std::string(model::extension_of(row.format)));
    if (row.expect == Expect::NoPicture) test::write_file(planned, "an earlier output");

    auto result = run_generic_pipeline(std::move(route));

    if (row.expect == Expect::NoPicture) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), model::ErrorKind::Config);
        EXPECT_NE(result.error().message().find("has no picture"), std::string::npos) << result.error().message();
        EXPECT_NE(result.error().message().find(in.string()), std::string::npos) << result.error().message();
        EXPECT_EQ(test::read_file(planned), "an earlier output");
        EXPECT_EQ(test::folder_files(out_dir.path()).size(), 1u);
        return;
    }
    ASSERT_TRUE(result) << result.error().message();
    const fs::path out = *result;
    switch (row.expect) {
        case Expect::SoundOfInputLength: {
            const auto facts = described(out);
            EXPECT_FALSE(stream_of(facts, "audio").is_null());
            EXPECT_TRUE(stream_of(facts, "video").is_null());
            // Within two frames of 25 fps of the input's sound.
            EXPECT_NEAR(seconds_of(facts), probed->info.duration_secs, 0.08);
            // No side file: the output is the sound itself.
            EXPECT_EQ(test::folder_files(out_dir.path()), std::vector<fs::path>{out});
            // Readable as any new file of the user's is, never private as a temporary file.
            test::write_file(out_dir / "new.txt", "x");
            EXPECT_EQ(fs::status(out).permissions(), fs::status(out_dir / "new.txt").permissions());
            break;
        }
        case Expect::AlphaVaries: {
            if (row.format == OutputFormat::Mov) {
                const auto video = stream_of(described(out), "video");
                ASSERT_FALSE(video.is_null());
                EXPECT_EQ(video.value("profile", ""), "4444");
                EXPECT_EQ(video.value("pix_fmt", "").rfind("yuva444p", 0), 0u);
            }
            const auto frames = pictures(out, kAlphaW, kAlphaH, alpha_decoder_of(row.format));
            ASSERT_GE(frames.size(), 10u);
            for (std::size_t f : {std::size_t{0}, frames.size() - 1}) {
                EXPECT_LE(alpha_at(frames[f], 1), 16);
                EXPECT_NEAR(alpha_at(frames[f], kAlphaW / 2), 128, 20);
                EXPECT_GE(alpha_at(frames[f], kAlphaW - 2), 239);
            }
            break;
        }
        case Expect::OnBackground: {
            const auto bg = *engine::parse_hex_color(*row.background);
            const auto frames = pictures(out, kAlphaW, kAlphaH);
            ASSERT_GE(frames.size(), 10u);
            const auto& px = frames[0];
            for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << "pixel " << i / 4;
            const auto edge = test::rgba_at(px, kAlphaW, 0, kAlphaH / 2);
            EXPECT_NEAR(edge[0], bg.r, 24);
            EXPECT_NEAR(edge[1], bg.g, 24);
            EXPECT_NEAR(edge[2], bg.b, 24);
            break;
        }
        case Expect::CropThenScale: {
            const std::string chain = "crop=160:120:6:4,scale=300:170";
            std::vector<std::vector<std::uint8_t>> want;
            if (row.reference_encoder.empty()) {
                want = pictures(in, crop_w, crop_h, nullptr, (chain + ",format=rgba").c_str());
            } else {
                const fs::path ref = out_dir / ("reference" + out.extension().string());
                std::vector<std::string> args{"-i", in.string(), "-vf", chain};
                args.insert(args.end(), row.reference_encoder.begin(), row.reference_encoder.end());
                args.push_back(ref.string());
                test::run_ffmpeg(args);
                want = pictures(ref, crop_w, crop_h);
            }
            const auto got = pictures(out, crop_w, crop_h);
            ASSERT_EQ(got.size(), want.size());
            ASSERT_FALSE(got.empty());
            EXPECT_GE(psnr_rgb(got, want), 45.0);
            break;
        }
        case Expect::NoPicture: break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputFit, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace orvex::pipeline
