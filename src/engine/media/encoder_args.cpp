#include "engine/media/encoder_args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::OutputFormat;
using model::VideoCodec;

namespace {

int clamp_quality(std::uint8_t quality) { return std::clamp<int>(quality, 1, 100); }

// Round half away from zero, as the quality scales are defined.
int round_half_away(double v) { return static_cast<int>(std::round(v)); }

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string_view> items) {
    for (auto item : items) args.emplace_back(item);
}

// Chroma-subsampled pixel formats need even sides; odd sides are cropped by one pixel
// (a side of 1 is padded to 2).
void append_even_size_filter(Args& args, const EncoderConfig& c) {
    if (c.width % 2 == 0 && c.height % 2 == 0) return;
    std::uint32_t w = c.width >= 2 ? c.width & ~1u : c.width;
    std::uint32_t h = c.height >= 2 ? c.height & ~1u : c.height;
    std::string filter = fmt::format("crop={}:{}:0:0", w, h);
    if (w < 2 || h < 2) filter += fmt::format(",pad={}:{}", std::max(w, 2u), std::max(h, 2u));
    append(args, {"-vf"});
    args.push_back(std::move(filter));
}

// MPEG-1/2 video only knows these rates.
struct FrameRate {
    int num;
    int den;
    double value() const { return static_cast<double>(num) / den; }
    std::string text() const { return den == 1 ? fmt::format("{}", num) : fmt::format("{}/{}", num, den); }
};
constexpr std::array<FrameRate, 8> kMpegRates{
    {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};
constexpr FrameRate kMpegFastest{60, 1};

// Whether `a` holds `b` a whole number of times.
bool whole_multiple(double a, double b) {
    const double k = a / b;
    return k >= 1.0 - 1e-9 && std::fabs(k - std::round(k)) < 1e-6;
}

// The MPEG rate frames wanted at `fps` are encoded at, so that every frame is shown for the
// same time and the length is kept: the rate itself when MPEG knows it; up to 60 fps the
// slowest rate that repeats each frame a whole number of times (12 -> 24), else the next
// faster one (29.97 -> 30000/1001); above 60 the fastest rate that keeps every n-th frame
// (120 -> 60, 100 -> 50), else 60.
std::optional<FrameRate> mpeg_rate_for(double fps) {
    if (!std::isfinite(fps) || fps <= 0) return std::nullopt;
    for (auto r : kMpegRates) {
        if (std::fabs(r.value() - fps) < 1e-6) return r;
    }
    if (fps > kMpegFastest.value()) {
        for (auto it = kMpegRates.rbegin(); it != kMpegRates.rend(); ++it) {
            if (whole_multiple(fps, it->value())) return *it;
        }
        return kMpegFastest;
    }
    for (auto r : kMpegRates) {
        if (whole_multiple(r.value(), fps)) return r;
    }
    for (auto r : kMpegRates) {
        if (r.value() >= fps) return r;
    }
    return kMpegFastest;
}

// The output -r of an MPEG encode whose frames arrive at a rate MPEG does not know.
std::optional<std::string> mpeg_output_rate(double fps) {
    auto rate = mpeg_rate_for(fps);
    if (!rate || std::fabs(rate->value() - fps) < 1e-6) return std::nullopt;
    return rate->text();
}

// H.264 levels by the two limits a frame size and rate meet: frame size and macroblock
// rate (H.264 Annex A, Table A-1). The decoded picture buffer of every level holds four
// frames of its largest size, as many as the encoders' presets keep.
struct H264Level {
    int idc;                 // 10 x the level number
    std::uint64_t max_fs;    // macroblocks per frame
    std::uint64_t max_mbps;  // macroblocks per second
};
constexpr std::array<H264Level, 19> kH264Levels{{{10, 99, 1485},
                                                 {11, 396, 3000},
                                                 {12, 396, 6000},
                                                 {13, 396, 11880},
                                                 {20, 396, 11880},
                                                 {21, 792, 19800},
                                                 {22, 1620, 20250},
                                                 {30, 1620, 40500},
                                                 {31, 3600, 108000},
                                                 {32, 5120, 216000},
                                                 {40, 8192, 245760},
                                                 {41, 8192, 245760},
                                                 {42, 8704, 522240},
                                                 {50, 22080, 589824},
                                                 {51, 36864, 983040},
                                                 {52, 36864, 2073600},
                                                 {60, 139264, 4177920},
                                                 {61, 139264, 8355840},
                                                 {62, 139264, 16711680}}};

// The lowest level a stream may be labelled with: an encode at constant quality has no
// bit-rate bound, so the label leaves room for the bit rates such encodes reach (4.1 for
// mp4 and flv, as players of those expect; 3.0, the phones' baseline level, for 3gp).
constexpr int kH264LevelFloor = 41;
constexpr int kH264BaselineLevelFloor = 30;

// The level text an H.264 encoder takes: "5.1" (libx264, NVENC), "51" (QSV, whose option
// is the plain number).
void append_h264_level(Args& args, const EncoderConfig& c, const H264Encoder& h264, int floor_idc) {
    const int idc = std::max(h264_level(c.width, c.height, c.fps), floor_idc);
    append(args, {"-level"});
    args.push_back(h264.name == "h264_qsv" ? fmt::format("{}", idc) : fmt::format("{}.{}", idc / 10, idc % 10));
}

// The sound a format takes where its encoder or container takes less than an input can
// carry: sample rates and channel layouts FFmpeg picks the nearest of (a rate below the
// list is raised; mono stays mono, more channels are mixed down to stereo).
std::optional<std::string_view> audio_limit_filter(OutputFormat format) {
    switch (format) {
        case OutputFormat::Mpeg:
            // MPEG-1 Layer II at the rates players of MPEG program streams take; 192 kb/s is
            // a Layer II rate for mono and stereo alike.
            return "aformat=sample_rates=48000|44100:channel_layouts=mono|stereo";
        case OutputFormat::Wmv:
            // wmav2: at most two channels and 48 kHz.
            return "aformat=sample_rates=48000|44100|32000|22050|16000|11025|8000:channel_layouts=mono|stereo";
        case OutputFormat::ThreeGp:
            // What phones play: mono or stereo AAC up to 48 kHz.
            return "aformat=sample_rates=48000|44100|32000|24000|22050|16000|12000|11025|8000:"
                   "channel_layouts=mono|stereo";
        default:
            return std::nullopt;
    }
}

// AVI has no start times: a stream shifted to make an audio encoder's priming start at 0
// moves the picture by a whole frame slot (the video time base is the frame rate). The
// priming stays before 0 instead, where AVI simply stores it first.
void avi_timing(Args& args) { append(args, {"-avoid_negative_ts", "disabled"}); }

void yuv420(Args& args, const EncoderConfig& c) {
    append_even_size_filter(args, c);
    append(args, {"-pix_fmt", "yuv420p"});
}

void vp9_video(Args& args, const EncoderConfig& c, int crf) {
    append(args, {"-c:v", "libvpx-vp9", "-crf", std::to_string(crf), "-b:v", "0", "-deadline", "good", "-cpu-used", "2",
                  "-row-mt", "1", "-auto-alt-ref", "1", "-lag-in-frames", "25"});
    if (!c.alpha_channel) yuv420(args, c);
}

// ProRes 422, or ProRes 4444 with its alpha plane when the job keeps alpha (4444 has no
// chroma subsampling, so any size fits it).
void prores_video(Args& args, const EncoderConfig& c) {
    if (c.alpha_channel) {
        append(args, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
        return;
    }
    append(args, {"-c:v", "prores_ks", "-profile:v", "2"});
    append_even_size_filter(args, c);
    append(args, {"-pix_fmt", "yuv422p10le"});
}

// The H.264 encoder with its preset and its own constant-quality option.
void h264_video(Args& args, const H264Encoder& h264, int crf) {
    append(args, {"-c:v", h264.name, "-preset", h264.preset});
    if (h264.name == "h264_nvenc") {
        append(args, {"-cq", std::to_string(crf)});
    } else if (h264.name == "h264_qsv") {
        append(args, {"-global_quality", std::to_string(crf)});
    } else {
        append(args, {"-crf", std::to_string(crf)});
    }
}

void mp4_video(Args& args, const EncoderConfig& c, const H264Encoder& h264) {
    const int crf = crf_for_quality(c.quality);
    switch (c.video_codec) {
        case VideoCodec::H264:
            h264_video(args, h264, crf);
            if (h264.name == "h264_nvenc") append(args, {"-gpu", "0"});
            if (!c.alpha_channel) {
                if (h264.name == "h264_qsv") {
                    append_even_size_filter(args, c);
                    append(args, {"-pix_fmt", "nv12"});
                } else {
                    yuv420(args, c);
                }
                append(args, {"-profile:v", "high"});
                append_h264_level(args, c, h264, kH264LevelFloor);
            }
            break;
        case VideoCodec::Hevc:
            append(args, {"-c:v", "libx265", "-preset", "fast", "-crf", std::to_string(crf)});
            if (!c.alpha_channel) yuv420(args, c);
            append(args, {"-tag:v", "hvc1"});
            break;
        case VideoCodec::Vp9:
            vp9_video(args, c, crf);
            break;
        case VideoCodec::ProRes:
            // ProRes has no MP4 sample entry: the file is written in the QuickTime layout,
            // which MP4 readers open.
            prores_video(args, c);
            append(args, {"-f", "mov"});
            break;
        case VideoCodec::Xvid:
            append(args, {"-c:v", "libxvid", "-qscale:v", std::to_string(qscale_for_quality(c.quality))});
            if (!c.alpha_channel) yuv420(args, c);
            break;
    }
    append(args, {"-movflags", "+faststart"});
}

void video_args(Args& args, const EncoderConfig& c, const H264Encoder& h264) {
    const int crf = crf_for_quality(c.quality);
    const std::string q = std::to_string(qscale_for_quality(c.quality));
    switch (c.output_format) {
        case OutputFormat::Mp4:
            mp4_video(args, c, h264);
            break;
        case OutputFormat::Avi:
            append(args, {"-c:v", "libxvid", "-qscale:v", q});
            yuv420(args, c);
            avi_timing(args);
            break;
        case OutputFormat::AviAlpha:
            // Uncompressed 32-bit BGRA is the AVI form with alpha that video programs read
            // (an "RGBA" FourCC is FFmpeg's own).
            append(args, {"-c:v", "rawvideo", "-pix_fmt", "bgra"});
            avi_timing(args);
            break;
        case OutputFormat::Mov:
            prores_video(args, c);
            break;
        case OutputFormat::Flv:
            h264_video(args, h264, crf);
            if (h264.name == "h264_qsv") {
                append_even_size_filter(args, c);
                append(args, {"-pix_fmt", "nv12"});
            } else {
                yuv420(args, c);
            }
            append_h264_level(args, c, h264, kH264LevelFloor);
            break;
        case OutputFormat::Wmv:
            append(args, {"-c:v", "msmpeg4v3", "-qscale:v", q});
            yuv420(args, c);
            break;
        case OutputFormat::Mkv:
            vp9_video(args, c, crf);
            break;
        case OutputFormat::WebM:
            vp9_video(args, c, crf);
            append(args, {"-f", "webm"});
            break;
        case OutputFormat::Gif:
            // Each frame has its own palette, so palette indices of two frames cannot be
            // compared: the encoder must not store only what changed (it would keep showing
            // an earlier frame when one colour follows another).
            append(args, {"-vf",
                          "split[s0][s1];[s0]palettegen=stats_mode=single:max_colors=256[p];[s1][p]paletteuse=new=1:"
                          "dither=bayer:bayer_scale=5",
                          "-gifflags", "-offsetting-transdiff", "-loop", "0"});
            break;
        case OutputFormat::PngSeq:
        case OutputFormat::BmpSeq:
            append(args, {"-compression_level", "3"});
            break;
        case OutputFormat::JpgSeq:
        case OutputFormat::TiffSeq:
            break;
        case OutputFormat::Mp3:
        case OutputFormat::Wav:
            // Audio-only containers: the frames are read and dropped.
            append(args, {"-vn"});
            break;
        case OutputFormat::Mpeg:
            append(args, {"-c:v", "mpeg2video", "-qscale:v", q});
            yuv420(args, c);
            if (auto rate = mpeg_output_rate(c.fps)) {
                append(args, {"-r"});
                args.push_back(*rate);
            }
            break;
        case OutputFormat::ThreeGp:
            append(args, {"-c:v", "libx264", "-preset", "fast", "-crf", std::to_string(crf)});
            yuv420(args, c);
            append(args, {"-profile:v", "baseline"});
            append_h264_level(args, c, software_h264(), kH264BaselineLevelFloor);
            append(args, {"-f", "3gp"});
            break;
    }
}

void audio_args(Args& args, OutputFormat format) {
    if (auto limit = audio_limit_filter(format)) append(args, {"-af", *limit});
    switch (format) {
        case OutputFormat::Gif:
        case OutputFormat::PngSeq:
        case OutputFormat::BmpSeq:
        case OutputFormat::JpgSeq:
        case OutputFormat::TiffSeq:
            break;
        case OutputFormat::WebM:
            append(args, {"-c:a", "libopus", "-b:a", "128k", "-ar", "48000"});
            break;
        case OutputFormat::Avi:
            append(args, {"-c:a", "libmp3lame", "-b:a", "192k"});
            break;
        case OutputFormat::Flv:
            // FLV carries MP3 only at 44.1, 22.05 or 11.025 kHz.
            append(args, {"-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100"});
            break;
        case OutputFormat::Wmv:
            append(args, {"-c:a", "wmav2", "-b:a", "192k"});
            break;
        case OutputFormat::Mpeg:
            append(args, {"-c:a", "mp2", "-b:a", "192k"});
            break;
        case OutputFormat::ThreeGp:
            append(args, {"-c:a", "aac", "-b:a", "64k"});
            break;
        case OutputFormat::Mp3:
            append(args, {"-c:a", "libmp3lame", "-b:a", "192k"});
            break;
        case OutputFormat::Wav:
            append(args, {"-c:a", "pcm_s16le"});
            break;
        case OutputFormat::Mp4:
        case OutputFormat::AviAlpha:
        case OutputFormat::Mov:
        case OutputFormat::Mkv:
            append(args, {"-c:a", "aac", "-b:a", "192k"});
            break;
    }
}

}  // namespace

VideoCodec default_video_codec(OutputFormat format) {
    switch (format) {
        case OutputFormat::Avi:
        case OutputFormat::AviAlpha:
            return VideoCodec::Xvid;
        case OutputFormat::Mov:
            return VideoCodec::ProRes;
        case OutputFormat::Mkv:
        case OutputFormat::WebM:
            return VideoCodec::Vp9;
        default:
            return VideoCodec::H264;
    }
}

double output_frame_rate(OutputFormat format, double fps) {
    if (format == OutputFormat::Gif && fps > kMaxGifFps) return kMaxGifFps;
    if (format == OutputFormat::Mpeg) {
        if (auto rate = mpeg_rate_for(fps)) return rate->value();
    }
    return fps;
}

std::pair<std::uint32_t, std::uint32_t> output_picture_size(OutputFormat format, std::uint32_t width,
                                                            std::uint32_t height) {
    if (format != OutputFormat::Mpeg) return {width, height};
    constexpr std::uint32_t kRefused = 4096;
    auto refused = [](std::uint32_t side) { return side > 0 && side % kRefused == 0; };
    // `side` shrunk by 16, `other` in proportion, even and at least 2.
    auto shrink = [](std::uint32_t& side, std::uint32_t& other) {
        const std::uint32_t smaller = side - 16;
        const double follows = std::round(static_cast<double>(other) * smaller / side);
        other = std::max<std::uint32_t>(static_cast<std::uint32_t>(follows) & ~1u, 2);
        side = smaller;
    };
    if (refused(width)) shrink(width, height);
    if (refused(height)) shrink(height, width);
    if (refused(width)) width -= 16;
    return {width, height};
}

int h264_level(std::uint32_t width, std::uint32_t height, double fps) {
    // Sides as the yuv420p encoders get them (made even), in whole macroblocks.
    const std::uint64_t mb_w = (std::max(width & ~1u, 2u) + 15) / 16;
    const std::uint64_t mb_h = (std::max(height & ~1u, 2u) + 15) / 16;
    const std::uint64_t frame = mb_w * mb_h;
    const double rate = std::isfinite(fps) && fps > 0 ? static_cast<double>(frame) * fps : 0.0;
    for (const auto& level : kH264Levels) {
        // Neither side may exceed the square root of 8 x the frame limit (H.264 Annex A).
        const bool sides = mb_w * mb_w <= 8 * level.max_fs && mb_h * mb_h <= 8 * level.max_fs;
        if (frame <= level.max_fs && sides && rate <= static_cast<double>(level.max_mbps) * (1 + 1e-9)) return level.idc;
    }
    return kH264Levels.back().idc;
}

int crf_for_quality(std::uint8_t quality) {
    int crf = round_half_away(clamp_quality(quality) / -100.0 * 37.0 + 51.0);
    return std::clamp(crf, 14, 51);
}

int qscale_for_quality(std::uint8_t quality) {
    int q = round_half_away(clamp_quality(quality) / -100.0 * 30.0 + 31.0);
    return std::max(q, 1);
}

std::string rate_text(double fps) {
    if (!std::isfinite(fps) || fps <= 0) return "24";
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, fps, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("24");
}

H264Encoder software_h264() { return {"libx264", "fast"}; }

std::vector<std::string> encoder_args_with(const EncoderConfig& c, const H264Encoder& h264) {
    Args args;
    append(args, {"-y", "-loglevel", "warning", "-f", "rawvideo", "-pix_fmt", "rgba", "-s"});
    args.push_back(fmt::format("{}x{}", c.width, c.height));
    append(args, {"-r"});
    args.push_back(rate_text(c.fps));
    append(args, {"-i", "pipe:0"});
    if (c.audio_path) {
        append(args, {"-i"});
        args.push_back(ffmpeg_input_arg(*c.audio_path));
    }
    video_args(args, c, h264);
    if (c.audio_path) audio_args(args, c.output_format);
    args.push_back(ffmpeg_output_arg(c.output_path));
    return args;
}

bool uses_h264_encoder(const EncoderConfig& config) {
    const auto software = software_h264();
    const auto args = encoder_args_with(config, software);
    return std::find(args.begin(), args.end(), software.name) != args.end();
}

std::vector<std::string> build_encoder_args(const EncoderConfig& config, bool software_fallback,
                                            const fs::path& ffmpeg_path) {
    if (!uses_h264_encoder(config)) return encoder_args_with(config, software_h264());
    return encoder_args_with(config, select_h264_encoder(software_fallback, ffmpeg_path));
}

}  // namespace orvex::engine
