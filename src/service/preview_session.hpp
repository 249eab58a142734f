#pragma once
// The preview session owned by the preview thread, and what it does for each request.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "render/frame_buffer_pool.hpp"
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
    std::shared_ptr<render::FrameBufferPool> buffers;  // the engine renders into these
};

class PreviewSession {
public:
    model::Result<model::SwfInfo> load_swf(const std::filesystem::path& path, const model::AppSettings& settings);
    model::Result<model::SwfInfo> load_media(const std::filesystem::path& path, const model::AppSettings& settings);
    model::Result<model::PreviewFrame> current_frame();
    model::Result<model::PreviewFrame> advance();
    model::Status seek(std::uint32_t frame);
    void unload();
    // Whether the file shown is one of `files` (as they were given to the load).
    bool shows_one_of(const std::vector<std::filesystem::path>& files) const;

private:
    model::Status show_swf_frame(SwfSession& swf, std::uint32_t index);

    std::variant<std::monostate, SwfSession, MediaSession> session_;
    std::filesystem::path loaded_path_;
    std::uint32_t frame_index_ = 0;
};

// The rendered frame at the preview size: its own pixels when it already fits, else
// sampled nearest-neighbour into a buffer of `buffers` (bytes past the end of a short
// buffer stay 0). The pixels go back to `buffers` when the last holder lets go of them.
model::PreviewFrame fit_rendered_frame(render::RenderedFrame&& frame,
                                       const std::shared_ptr<render::FrameBufferPool>& buffers = nullptr);

}  // namespace orvex::service
