#pragma once
// The one way the program starts FFmpeg and ffprobe: the executables named by the user's
// settings, runs whose standard output and error are read together under a time limit,
// start failures as ConvertError values (FfmpegNotFound when the executable is missing),
// listing in the process registry for children that must end with the window, and the
// uncompressed copy of an SWF input (the only form FFmpeg reads reliably).
#include "engine/media/process_registry.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvex::engine {

enum class FfmpegProgram { Ffmpeg, Ffprobe };

// The FFmpeg and ffprobe executables of one settings record.
struct FfmpegTools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    // The settings' ffmpeg_path as given (kept to name it when nothing is found); none for
    // tools not located through settings.
    std::optional<std::filesystem::path> configured;
    bool located = false;  // found through settings (locate)

    // The settings' ffmpeg_path when it exists, then the program's own copy, then PATH;
    // ffprobe lies beside FFmpeg. A configured path that does not exist is logged (once per
    // path) with the FFmpeg used instead.
    static FfmpegTools locate(const model::AppSettings& settings);
    // A known FFmpeg executable and the ffprobe beside it.
    static FfmpegTools at(const std::filesystem::path& ffmpeg);
    const std::filesystem::path& path(FfmpegProgram program) const;
};

// How a failed start reads: FfmpegNotFound when the executable does not exist, otherwise
// an error of `kind` whose detail is `prefix` followed by the system's error text.
struct StartFailure {
    model::ErrorKind kind = model::ErrorKind::System;
    std::string prefix;  // e.g. "Failed to run ffprobe: "
};

struct ToolRunOptions {
    std::optional<platform::Millis> timeout;  // the child is killed when it passes
    std::size_t max_stdout = std::size_t{1} << 20;
    std::size_t max_stderr_tail = std::size_t{64} << 10;
    bool registered = true;  // listed in the process registry while it runs
    const std::atomic<bool>* stop = nullptr;  // the tool is ended once this is set (a cancel)
};

// One finished run of a tool.
struct ToolRun {
    platform::ExitStatus status;
    std::string out;  // standard output (up to max_stdout bytes)
    std::string err;  // the last bytes of standard error, as written
    bool timed_out = false;
    bool stopped = false;  // ended by ToolRunOptions::stop

    bool success() const { return !timed_out && !stopped && status.success(); }
    // Standard error as text (invalid UTF-8 replaced), blanks trimmed at both ends.
    std::string error_text() const;
    // Its last `max_lines` non-empty lines.
    std::string error_tail(std::size_t max_lines = 3) const;
};

// Runs `program` with `args` to its end (standard input empty).
model::Result<ToolRun> run_tool(const FfmpegTools& tools, FfmpegProgram program, const std::vector<std::string>& args,
                                const StartFailure& on_start_failure, const ToolRunOptions& options = {});

// Starts `program` with `args` and the pipes of `spawn`; when `registered`, its PID is
// listed in the process registry until just before it is reaped.
model::Result<platform::ChildProcess> start_tool(const FfmpegTools& tools, FfmpegProgram program,
                                                 const std::vector<std::string>& args,
                                                 const platform::SpawnOptions& spawn, bool registered,
                                                 const StartFailure& on_start_failure);

// The error of a tool that could not be started: FfmpegNotFound when the executable does
// not exist, naming the places looked in, else `otherwise`.
model::ConvertError tool_start_error(const std::error_code& ec, model::ConvertError otherwise);
model::ConvertError tool_start_error(const std::error_code& ec, model::ConvertError otherwise,
                                     const FfmpegTools& tools, FfmpegProgram program);

// A path as FFmpeg must see it: absolute, and for inputs prefixed with "file:" so that a name
// starting with '-' or shaped like a protocol is only ever a file.
std::string ffmpeg_input_arg(const std::filesystem::path& path);
std::string ffmpeg_output_arg(const std::filesystem::path& path);

// FFmpeg reads SWF files only in the uncompressed form: the same movie with the signature
// FWS and the tag data decompressed (a projector's appended SWF is taken out first). A
// compressed stream that breaks off gives the data before the break.
model::Result<std::vector<std::uint8_t>> uncompressed_swf(std::span<const std::uint8_t> swf);
// That copy in a new private temporary file; any failure is an error (never the original
// bytes instead).
model::Result<TempFile> uncompressed_swf_temp(std::span<const std::uint8_t> swf);
// `bytes` in a new private temporary file with the given extension.
model::Result<TempFile> temp_file_with(std::span<const std::uint8_t> bytes, std::string_view extension);

}  // namespace orvex::engine
