#pragma once
// The settings file and the locations of FFmpeg, ffprobe and the import folder.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvex::model {

// $XDG_CONFIG_HOME/orvexconverter/orvexconverter.json; none without a config folder.
std::optional<std::filesystem::path> settings_file_path();

// Settings files larger than this are refused (defaults); the program writes a few KB.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u << 20;

// Reads the settings file; any failure gives AppSettings::defaults(). Never writes.
AppSettings load_settings();
AppSettings load_settings_from(const std::filesystem::path& file);
// Writes the settings atomically (temporary file, fsync, rename); writes are serialised.
Status save_settings(const AppSettings& settings);
Status save_settings_to(const AppSettings& settings, const std::filesystem::path& file);

// Environment variable naming a development folder that holds 3rd/ffmpeg/ffmpeg.
inline constexpr const char* kFfmpegDirEnv = "ORVEX_FFMPEG_DIR";
// The FFmpeg executable to start: settings path when it exists, 3rd/ffmpeg/ffmpeg beside the
// program, the same under $ORVEX_FFMPEG_DIR, else the bare name "ffmpeg".
std::filesystem::path resolve_ffmpeg_path(const AppSettings& settings);
// ffprobe in the folder of the given FFmpeg path ("ffprobe" for the bare name).
std::filesystem::path ffprobe_path_for(const std::filesystem::path& ffmpeg);
inline std::filesystem::path resolve_ffprobe_path(const AppSettings& settings) {
    return ffprobe_path_for(resolve_ffmpeg_path(settings));
}
// The folder the import dialogs open in.
std::filesystem::path resolve_import_dir(const AppSettings& settings);

}  // namespace orvex::model
