#pragma once
// The argument list of the FFmpeg process that turns raw RGBA frames on its standard input
// into an output file: input description, video and audio encoders per output format,
// quality scales, container options, output path.
#include "engine/media/ffmpeg_tool.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orvex::engine {

struct EncoderConfig {
    std::filesystem::path output_path;
    std::optional<std::filesystem::path> audio_path;  // a second FFmpeg input (a WAV file)
    double fps = 24.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha_channel = false;                               // mp4, mkv and webm leave the pixel format to the encoder
    model::VideoCodec video_codec = model::VideoCodec::H264;  // only mp4 consults it
    model::OutputFormat output_format = model::OutputFormat::Mp4;
    std::uint8_t quality = 80;  // percent; 0 counts as 1, above 100 as 100
};

// The codec a job without a codec choice gets: xvid for avi and avi_alpha, prores for mov,
// vp9 for mkv and webm, h264 for every other format.
model::VideoCodec default_video_codec(model::OutputFormat format);

// GIF stores frame delays in whole centiseconds and players stretch delays below 2 to 10:
// a GIF never runs faster than this.
inline constexpr double kMaxGifFps = 50.0;
// The rate an output of `format` is encoded at for frames wanted at `fps`: GIF at most
// kMaxGifFps; MPEG one of the rates MPEG-2 video knows (a whole multiple or fraction of
// `fps` where one exists, 120 -> 60, 12 -> 24); every other format `fps` itself.
double output_frame_rate(model::OutputFormat format, double fps);
// The picture size an output of `format` is made at for width x height asked: MPEG-2 video
// cannot code a side that is a whole multiple of 4096, so such a side loses 16 pixels and
// the other follows in proportion (made even); every other format keeps the size.
std::pair<std::uint32_t, std::uint32_t> output_picture_size(model::OutputFormat format, std::uint32_t width,
                                                            std::uint32_t height);

// The lowest H.264 level (10 x its number: 51 for 5.1) whose frame size and macroblock
// rate hold frames of width x height at `fps`; the highest level when none does.
int h264_level(std::uint32_t width, std::uint32_t height, double fps);

// Quality scales: crf in 14..51 (mp4, flv, mkv, webm, 3gp), qscale in 1..31 (avi, wmv, mpeg).
int crf_for_quality(std::uint8_t quality);
int qscale_for_quality(std::uint8_t quality);
// The shortest decimal text that reads back as the same double, no exponent, no ".0".
std::string rate_text(double fps);

// The H.264 encoder an encode uses, with its preset.
struct H264Encoder {
    std::string name;    // "libx264", "h264_nvenc" or "h264_qsv"
    std::string preset;  // "fast", "p4" or "medium"
};
H264Encoder software_h264();

// Chooses the H.264 encoder from the process-wide hardware state (encoder.hpp). The first
// call without `software_fallback` runs the one-time hardware probe with `ffmpeg_path`.
H264Encoder select_h264_encoder(bool software_fallback, const std::filesystem::path& ffmpeg_path);

// The complete argument list (without the executable) for `config` with the given H.264
// encoder. Pure: used directly by tests and by build_encoder_args.
std::vector<std::string> encoder_args_with(const EncoderConfig& config, const H264Encoder& h264);

// Whether the encode of `config` uses an H.264 encoder at all; only then can the hardware
// probe change its arguments.
bool uses_h264_encoder(const EncoderConfig& config);

// The argument list for an encode, with the H.264 encoder chosen by select_h264_encoder
// when it uses one (other encodes never wait for the hardware probe).
std::vector<std::string> build_encoder_args(const EncoderConfig& config, bool software_fallback,
                                            const std::filesystem::path& ffmpeg_path);


}  // namespace orvex::engine
