#pragma once
// The one record of a job run: built once by whoever starts the run (the job manager, a
// tool), completed by the router and passed down the pipeline's layers by reference.
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/run_control.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

struct RunRecord {
    std::filesystem::path input_path;
    model::ConvertSettings settings;
    model::AppSettings app_settings;
    std::optional<std::filesystem::path> output_path;
    JobContext ctx;
    // The run's cells; the router gives every run fresh ones.
    std::shared_ptr<PipelineControl> control;
};

// The name the job manager starts runs by.
using RouteRequest = RunRecord;

// An SWF run as the router hands it over.
struct SwfRoute {
    RunRecord request;
    std::vector<std::uint8_t> swf_data;  // the whole file
    std::string stem;                    // input file stem, "output" when none
};

// A run of an ordinary media file as the router hands it over.
struct GenericRoute {
    RunRecord request;
    model::SwfInfo probe;  // probe_media result
    std::optional<std::string> video_decoder;  // the decoder that keeps the picture's alpha, if not FFmpeg's default
};

}  // namespace orvex::pipeline
