#pragma once
// Where a run writes: the output folder, the name stem of the input, the output file's
// path, and the check that an output never replaces its own input.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace orvex::pipeline {

// The job's output folder (the settings' own, else the application's), created with all
// missing parents. Io error when it cannot be created.
model::Result<std::filesystem::path> prepare_output_folder(const model::ConvertSettings& settings,
                                                           const model::AppSettings& app);

// The input's file stem (invalid UTF-8 kept as the system gives it), "output" when it has none.
std::string output_stem(const std::filesystem::path& input);

// The given output path, else folder / stem.ext (the format's extension).
std::filesystem::path choose_output_path(const std::optional<std::filesystem::path>& given,
                                         const std::filesystem::path& folder, const std::string& stem,
                                         model::OutputFormat format);

// True when both paths name the same file (the same inode when both exist, else the same
// normalised absolute path).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Config error when the output would be written over the input.
model::Status refuse_output_over_input(const std::filesystem::path& output, const std::filesystem::path& input);

// Deletes an old file at the output path; failures are ignored (FFmpeg overwrites anyway).
void remove_old_output(const std::filesystem::path& output);

}  // namespace orvex::pipeline
