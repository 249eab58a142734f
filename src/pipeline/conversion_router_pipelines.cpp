// The real pipelines behind the conversion router.
#include "engine/media/media_probe.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/generic_pipeline.hpp"
#include "pipeline/swf_pipeline.hpp"

namespace orvex::pipeline {

// Fills all three entries, because calling an empty std::function throws. The router calls the
// probe before it starts a thread, and the two pipeline workers run on that new thread.
PipelineEntries pipeline_entries() {
    PipelineEntries entries;
    entries.probe = [](const std::filesystem::path& input, const model::AppSettings& app) {
        return engine::probe_media_input(input, app);
    };
    entries.swf = swf_pipeline_worker;
    entries.generic = generic_pipeline_worker;
    return entries;
}

}  // namespace orvex::pipeline
