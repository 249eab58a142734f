#pragma once
// Where a run writes: the output folder, the output path, the checks made before anything
// is written, and the clearing of an earlier output at that path.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::pipeline {

// The job's output folder when set, else the application's.
std::filesystem::path output_folder(const model::ConvertSettings& settings, const model::AppSettings& app);

// Creates the folder with all missing parents (Io error on failure).
model::Status ensure_output_folder(const std::filesystem::path& folder);

// The stem, or "output" when it is empty.
std::string name_stem(std::string_view stem);

// The given output path, else folder / (stem + "." + the format's extension).
std::filesystem::path output_file_path(const std::filesystem::path& folder, std::string_view stem,
                                       model::OutputFormat format,
                                       const std::optional<std::filesystem::path>& output_path);

// Refuses (Config error) an output that is the input itself, so converting never
// overwrites or deletes the file being read. Compares the files when both exist, else the
// normalised absolute paths.
model::Status refuse_output_equal_to_input(const std::filesystem::path& output, const std::filesystem::path& input);

// Deletes a file left at `path` by an earlier run. Gives the error text when something is
// there and cannot be removed; folders are never removed.
std::optional<std::string> remove_previous_output(const std::filesystem::path& path);

// Size of the file at `path`, 0 when it cannot be read.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace orvex::pipeline
