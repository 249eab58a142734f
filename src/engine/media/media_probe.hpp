#pragma once
// The facts of an ordinary media file (size, rate, duration, frame count, audio), asked of
// ffprobe as JSON and, when that fails, read from the text FFmpeg prints about its input.
#include "model/convert_error.hpp"
#include "model/json_fwd.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::engine {

// What one ffprobe run over all streams tells: the first video stream that is not a
// cover picture gives size (as displayed, its rotation applied), rate, duration and frame
// count; any audio stream counts. Sound-only media has no such video stream: its size,
// rate and frame count are 0 and its duration is the sound's.
struct ProbeFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
    double duration = 0.0;
    std::uint64_t frames = 0;
    bool has_audio = false;
    bool has_picture = false;
    std::optional<std::string> video_decoder;  // see MediaProbe
};

// A probed input: the facts the page and the jobs see, and how its picture is decoded.
struct MediaProbe {
    model::SwfInfo info;
    // The FFmpeg decoder that keeps the picture's alpha where FFmpeg's default decoder
    // drops it (VP8 and VP9 with an alpha plane: "libvpx", "libvpx-vp9"); none for the
    // default decoder.
    std::optional<std::string> video_decoder;
};

// The file's facts; `version` holds the numeric InputFormat of the file (1 flv ... 7 wmv).
// Sound-only media (no video stream, or a cover picture only) is described with width and
// height 0 and its sound's duration.
model::Result<MediaProbe> probe_media_input(const std::filesystem::path& path, const model::AppSettings& settings);
// The facts alone.
model::Result<model::SwfInfo> probe_media(const std::filesystem::path& path, const model::AppSettings& settings);

// Whether the probed input has a picture to convert (sound-only media has none).
bool has_picture(const model::SwfInfo& info);
// The refusal of a picture asked of sound-only media, naming the file.
std::string no_picture_text(const std::filesystem::path& path);

// The decoder that keeps the alpha plane of a video stream with this codec name and
// "alpha_mode" tag; none when FFmpeg's default decoder keeps it (or there is none).
std::optional<std::string> alpha_decoder(std::string_view codec, std::string_view alpha_mode);

// One stream of a media file as a stream copy judges it.
struct StreamFacts {
    std::string type;      // "video", "audio", "subtitle", "data"
    std::string codec;     // FFmpeg's codec name ("h264", "aac", "pcm_s16le")
    std::string pix_fmt;   // video only
    std::string profile;   // as ffprobe names it ("High", "High 10")
    std::uint32_t sample_rate = 0;  // audio only
    bool cover = false;    // a cover picture stored as a one-frame video stream
};
// Every stream of one ffprobe result (-show_streams).
std::vector<StreamFacts> stream_facts(const model::Json& whole);
// Runs ffprobe over the file's streams.
model::Result<std::vector<StreamFacts>> probe_streams(const std::filesystem::path& path,
                                                      const model::AppSettings& settings);

// The probe's result as the page and the jobs see it: every fact copied, `version` 0.
model::SwfInfo swf_info_from_probe(const model::SwfInfo& probed);

// The facts of one ffprobe result (-show_streams -show_format); none when it holds
// neither such a video stream nor an audio stream.
std::optional<ProbeFacts> probe_facts(const model::Json& whole);

// The display rotation of one ffprobe stream object (its display matrix, else its "rotate"
// tag) as 0, 90, 180 or 270 degrees.
int display_rotation(const model::Json& stream);

// "30000/1001", "25" or "0/0" as a number; none when it cannot be read or the denominator
// is not above 0.
std::optional<double> parse_rate(std::optional<std::string_view> text);
// From one ffprobe stream object: r_frame_rate, avg_frame_rate, nb_frames / duration, else 0.
double probe_frame_rate(const model::Json& stream);
// Stream duration, duration_ts x time_base, the format's duration, else 0.
double probe_duration(const model::Json& stream, const model::Json& whole);
// nb_frames, nb_read_frames, duration x rate rounded, else 0.
std::uint64_t probe_frame_count(const model::Json& stream, double duration, double rate);

// What FFmpeg's description of its input (the text of "ffmpeg -i") tells.
struct FfmpegInputFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
    double duration = 0.0;
    bool has_audio = false;
    bool has_video = false;  // a video stream that is not a cover picture, sized or not
};
FfmpegInputFacts parse_ffmpeg_input_text(std::string_view text);

}  // namespace orvex::engine
