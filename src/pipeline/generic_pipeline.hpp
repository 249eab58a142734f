#pragma once
// The generic media pipeline: one run of a job whose input is an ordinary media file.
// Audio outputs take the sound alone, a job without frame work is remuxed stream by
// stream, every other job is decoded by FFmpeg, composed frame by frame and encoded (or
// written as numbered images).
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/generic_run.hpp"
#include "pipeline/run_record.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace orvex::pipeline {

// The body of the generic worker thread. Never throws.
model::Result<std::filesystem::path> generic_pipeline_worker(GenericRoute route);

// The run itself.
model::Result<std::filesystem::path> run_generic_pipeline(GenericRoute route);

// The denominator of the run's progress: the range's frame count, else duration x rate,
// else an estimate from the file size (10 bytes of file per decoded RGBA byte), else 0.
std::uint32_t generic_progress_total(const model::SwfInfo& probe, const FrameRange& range, double fps,
                                     std::uint32_t decode_width, std::uint32_t decode_height);

}  // namespace orvex::pipeline
