#pragma once
// The stream-copy road of the generic pipeline: every stream of the input copied into a
// container of the same family, when the job asks for nothing that needs the frames.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/generic_run.hpp"

#include <atomic>
#include <filesystem>

namespace orvex::pipeline {

// True when the job needs no frame work and the output container takes the input's
// streams as they are.
bool can_stream_copy(const model::SwfInfo& probe, const model::ConvertSettings& settings);

// Runs "ffmpeg -i input -map 0 -c copy output", polling `cancel` every 50 ms. The
// process is listed in the registry while it runs.
model::Status stream_copy_remux(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                const std::filesystem::path& output, const std::atomic<bool>& cancel);

// The whole road: progress, remux, the optional MP3 side file, final cells.
model::Result<std::filesystem::path> run_stream_copy(const GenericRun& run);

}  // namespace orvex::pipeline
