#pragma once
// The preview session owned by the preview thread, and what it does for each request.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "render/render_engine.hpp"
#include "service/preview_media.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

namespace orvex::service {

struct SwfSession {
    std::unique_ptr<render::RenderEngine> engine;
};

class PreviewSession {
public:
    model::Result<model::SwfInfo> load_swf(const std::filesystem::path& path, const model::AppSettings& settings);
    model::Result<model::SwfInfo> load_media(const std::filesystem::path& path, const model::AppSettings& settings);
    model::Result<model::PreviewFrame> current_frame();
    model::Result<model::PreviewFrame> advance();
    model::Status seek(std::uint32_t frame);
    void unload();

private:
    model::Status show_swf_frame(SwfSession& swf, std::uint32_t index);

    std::variant<std::monostate, SwfSession, MediaSession> session_;
    std::uint32_t frame_index_ = 0;
};

// The rendered frame at the preview size: kept as it is when it already fits, else
// sampled nearest-neighbour (bytes past the end of a short buffer stay 0).
model::PreviewFrame fit_rendered_frame(const render::RenderedFrame& frame);

}  // namespace orvex::service
