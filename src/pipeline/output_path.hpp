#pragma once
// Where a run writes: the output folder, the name stem of the input, the output file's
// path, and the check that an output never replaces its own input.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::pipeline {

// The job's output folder (the settings' own, else the application's), created with all
// missing parents. Io error when it cannot be created.
model::Result<std::filesystem::path> prepare_output_folder(const model::ConvertSettings& settings,
                                                           const model::AppSettings& app);

// The file name without its last extension, as UTF-8 (invalid bytes replaced);
// "output" when the path has no file name.
std::string input_stem(const std::filesystem::path& input);

// The one naming rule of outputs: "stem.ext" (image sequences: the folder "stem_ext"), then
// "stem_1.ext", "stem_2.ext", ... ("stem_ext_1", ...); `n` picks the name (0: the first).
std::string output_name(std::string_view stem, model::OutputFormat format, std::uint64_t n = 0);

// The first free name of the rule in `folder`. Taken means an entry exists there (a
// dangling link too) or `held` has that path. Reads the disk, so it is called with no lock
// held.
std::filesystem::path first_free_output_path(const std::filesystem::path& folder, std::string_view stem,
                                             model::OutputFormat format,
                                             std::span<const std::filesystem::path> held);

// The output paths of `jobs`, but for the job `skip_id`.
std::vector<std::filesystem::path> output_paths_of(std::span<const model::ConversionJob> jobs,
                                                   const std::string* skip_id = nullptr);
// True when a job of `jobs` other than `skip_id` has `path` as its output path (paths are
// the same when their components are equal one by one; letter case counts).
bool output_path_held(std::span<const model::ConversionJob> jobs, const std::filesystem::path& path,
                      const std::string* skip_id = nullptr);

// The first free output path for the input `stem_source` beside the output paths of `jobs`
// (but `skip_id`'s).
std::filesystem::path choose_output_path(const std::filesystem::path& folder,
                                         const std::filesystem::path& stem_source, model::OutputFormat format,
                                         std::span<const model::ConversionJob> jobs,
                                         const std::string* skip_id = nullptr);

// Where a run writes: the output path it was given (a job's is chosen by
// choose_output_path), else the rule's first name in `folder`, an earlier file there being
// replaced (an image sequence: "stem.ext", which its folder is named after).
std::filesystem::path run_output_path(const std::optional<std::filesystem::path>& given,
                                      const std::filesystem::path& folder, std::string_view stem,
                                      model::OutputFormat format);

// True when both paths name the same file (the same inode when both exist, else the same
// normalised absolute path).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Config error when the output would be written over the input.
model::Status refuse_output_over_input(const std::filesystem::path& output, const std::filesystem::path& input);

// Deletes an old file at the output path; failures are ignored (FFmpeg overwrites anyway).
void remove_old_output(const std::filesystem::path& output);

}  // namespace orvex::pipeline
