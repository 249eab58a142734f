// The real pipelines behind the conversion router.
#include "engine/media/media_probe.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/swf_pipeline.hpp"

#if __has_include("pipeline/generic_pipeline.hpp")
#include "pipeline/generic_pipeline.hpp"
#define ORVEX_HAS_GENERIC_PIPELINE 1
#endif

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
#ifdef ORVEX_HAS_GENERIC_PIPELINE
    entries.generic = [](GenericRoute route) {
        auto& r = route.request;
        return generic_pipeline_worker(GenericRunInput{std::move(r.settings), std::move(r.input_path),
                                                       std::move(route.probe), std::move(r.app_settings),
                                                       std::move(r.ctx), std::move(r.output_path),
                                                       std::move(route.control)});
    };
#else
    // Built without the media pipeline: such runs fail instead of starting.
    entries.generic = [](GenericRoute) -> WorkerResult {
        return model::fail(model::ConvertError::pipeline("The media pipeline is not part of this build"));
    };
#endif
    return entries;
}

}  // namespace orvex::pipeline
