#pragma once
// How a job's output path is chosen: the input's stem with the format's extension in the
// output folder, numbered on until neither a file-system entry nor another job has it.
#include "model/records.hpp"
#include "model/settings.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace orvex::service {

// The first free output path: "stem.ext" (image sequences: the folder "stem_ext"), then
// "stem_1.ext", "stem_2.ext", ... ("stem_ext_1", ...). Taken means an entry exists there
// (a dangling link too) or a job of `jobs` other than `skip_id` has that output path.
std::filesystem::path choose_output_path(const std::filesystem::path& folder, const std::filesystem::path& stem_source,
                                         model::OutputFormat format, std::span<const model::ConversionJob> jobs,
                                         const std::string* skip_id = nullptr);

}  // namespace orvex::service
