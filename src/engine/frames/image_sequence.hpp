#pragma once
// The folder that receives the numbered images of one image-sequence run.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex::engine {

// Chooses and creates a new, empty folder for an image sequence: <stem>_<ext> in the output
// folder, or the job's output path (a folder, or a file whose stem names the folder), with
// _1, _2, ... appended when the name is taken. The folder is claimed by creating it, so two
// runs started at the same moment never share one.
model::Result<std::filesystem::path> create_image_sequence_folder(
    const std::filesystem::path& output_dir, const std::optional<std::filesystem::path>& output_path,
    std::string_view input_stem, model::OutputFormat format);

}  // namespace orvex::engine
