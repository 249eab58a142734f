#pragma once
// Why an output cannot be written, named with its path: the folder checked before FFmpeg
// starts, and FFmpeg's own complaints about its input or output file read from its error
// output (FFmpeg reports them only as text, and some of them even with exit status 0).
#include "model/convert_error.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex::engine {

// Io error naming the folder when a file cannot be created at `output`: the folder is
// missing, is not a folder, refuses writing or its disk is full. An existing file that is
// not a regular file (a device) is checked for writing itself.
model::Status check_output_target(const std::filesystem::path& output);

// The cause FFmpeg's error output gives for failing to open, write or close `output` or to
// open `input`, as an Io error naming that path; none when it names no such cause.
std::optional<model::ConvertError> ffmpeg_file_error(std::string_view error_output,
                                                     const std::filesystem::path& output,
                                                     const std::optional<std::filesystem::path>& input = std::nullopt);

// Io error naming `output` when nothing is there after FFmpeg finished writing it without
// complaint: the file or its folder was removed while it was being written.
std::optional<model::ConvertError> missing_output_error(const std::filesystem::path& output);

}  // namespace orvex::engine
