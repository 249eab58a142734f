// The real pipelines behind the conversion router.
#include "engine/media/media_probe.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/generic_pipeline.hpp"
#include "pipeline/swf_pipeline.hpp"

namespace orvex::pipeline {

PipelineEntries pipeline_entries() {
    PipelineEntries entries;
    entries.probe = [](const std::filesystem::path& input, const model::AppSettings& app) {
        return engine::probe_media(input, app);
    };
    entries.swf = [](SwfRoute route) {
        auto& r = route.request;
        return swf_pipeline_worker(SwfRunInput{std::move(r.settings), std::move(route.swf_data), std::move(route.stem),
                                               std::move(r.input_path), std::move(r.app_settings), std::move(r.ctx),
                                               std::move(r.output_path), std::move(route.control)});
    };
    entries.generic = [](GenericRoute route) {
        auto& r = route.request;
        return generic_pipeline_worker(GenericRunInput{std::move(r.settings), std::move(r.input_path),
                                                       std::move(route.probe), std::move(r.app_settings),
                                                       std::move(r.ctx), std::move(r.output_path),
                                                       std::move(route.control)});
    };
    return entries;
}

}  // namespace orvex::pipeline
