#pragma once
// The records that carry the user's choices (application settings and per-job conversion
// settings), their value sets and their JSON forms.
#include "model/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::model {

enum class WatermarkPosition : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Center };

enum class OutputFormat : std::uint8_t {
    Mp4, Avi, AviAlpha, Mov, Flv, Wmv, Mkv, Gif, WebM, PngSeq, BmpSeq, JpgSeq, TiffSeq, Mp3, Wav, Mpeg, ThreeGp,
};
inline constexpr std::size_t kOutputFormatCount = 17;

enum class VideoCodec : std::uint8_t { H264, Hevc, Vp9, ProRes, Xvid };

// What the readers accept; a value outside is refused with the field's name, never clamped.
// A source frame side (crop rectangles are in source pixels): larger frames are not decoded.
inline constexpr std::uint32_t kMaxFrameSide = 16384;
// An output side (width, height): the largest side every output format encodes (MPEG-2's).
inline constexpr std::uint32_t kMaxOutputSide = 16383;
// Output frame rates (fps); 0 and null keep the source rate.
inline constexpr double kMinFps = 0.1;
inline constexpr double kMaxFps = 480.0;
inline constexpr std::uint32_t kMaxQuality = 100;
// Characters of a text watermark: far more than any frame can show.
inline constexpr std::size_t kMaxWatermarkTextChars = 1000;
inline constexpr std::uint64_t kMaxConcurrentJobs = 64;
// Entries of recent_files kept (newest first, each path once); longer lists are cut.
inline constexpr std::size_t kMaxRecentFiles = 30;

// JSON names ("top_left", "mp4", "h264", ...).
std::string_view to_name(WatermarkPosition v);
std::string_view to_name(OutputFormat v);
std::string_view to_name(VideoCodec v);
// Text form in log lines ("H264", "HEVC", "VP9", "ProRes", "Xvid").
std::string_view to_log_text(VideoCodec v);
std::optional<OutputFormat> output_format_from_name(std::string_view name);
// Every output format, in declaration order.
const std::array<OutputFormat, kOutputFormatCount>& all_output_formats();

struct WatermarkConfig {
    std::filesystem::path image_path;
    WatermarkPosition position = WatermarkPosition::BottomRight;
    float opacity = 1.0f;
    float scale = 1.0f;
    bool operator==(const WatermarkConfig&) const = default;
};

struct TextWatermarkConfig {
    std::string text;
    WatermarkPosition position = WatermarkPosition::BottomRight;
    float opacity = 1.0f;
    std::uint32_t font_size = 24;
    std::string color = "#FF3333";
    std::string outline_color = "#FFFFFF";
    bool operator==(const TextWatermarkConfig&) const = default;
};

struct CropConfig {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CropConfig&) const = default;
};

struct ConvertSettings {
    OutputFormat output_format = OutputFormat::Mp4;
    std::optional<VideoCodec> video_codec;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::uint8_t quality = 80;
    std::optional<std::uint32_t> start_frame;
    std::optional<std::uint32_t> end_frame;
    std::optional<WatermarkConfig> watermark;
    std::optional<CropConfig> crop;
    bool alpha_channel = false;
    std::optional<std::filesystem::path> output_dir;
    std::optional<std::string> background_color;
    bool export_audio_sidecar = false;
    std::optional<TextWatermarkConfig> text_watermark;

    // The settings every new job receives.
    static ConvertSettings new_job() { return {}; }
    bool operator==(const ConvertSettings&) const = default;
};

struct AppSettings {
    std::filesystem::path output_dir;
    OutputFormat default_format = OutputFormat::Mp4;
    std::uint8_t default_quality = 80;
    std::uint64_t max_concurrent_jobs = 4;
    std::optional<std::filesystem::path> ffmpeg_path;
    std::vector<std::filesystem::path> recent_files;
    std::optional<std::filesystem::path> last_import_dir;

    // Output folder under Videos (else Documents, else "."), "mp4", 80, 4, unset, empty, unset.
    static AppSettings defaults();
    bool operator==(const AppSettings&) const = default;
};

// JSON values (key order of the records; unset values as null).
Json to_json(const WatermarkConfig& v);
Json to_json(const TextWatermarkConfig& v);
Json to_json(const CropConfig& v);
Json to_json(const ConvertSettings& v);
Json to_json(const AppSettings& v);

// Strict readers: the first failing member or missing required field gives one message.
std::expected<WatermarkConfig, std::string> watermark_config_from_json(const Json& v);
std::expected<TextWatermarkConfig, std::string> text_watermark_config_from_json(const Json& v);
std::expected<CropConfig, std::string> crop_config_from_json(const Json& v);
std::expected<ConvertSettings, std::string> convert_settings_from_json(const Json& v);
std::expected<AppSettings, std::string> app_settings_from_json(const Json& v);

// recent_files as kept: each path once (its first, newest, place), empty and over-long
// entries dropped, at most kMaxRecentFiles.
void keep_recent_files_short(std::vector<std::filesystem::path>& recent);

// Compact JSON text of a record.
template <class R>
std::expected<std::string, std::string> to_json_compact(const R& record) {
    return dump_json(to_json(record), false);
}

}  // namespace orvex::model
