#pragma once
// The preview session owned by the preview thread, and what it does for each request.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "render/render_engine.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

namespace orvex::service {

struct SwfSession {
    std::unique_ptr<render::RenderEngine> engine;
};

struct MediaSession {
    std::filesystem::path media_path;
    std::filesystem::path ffmpeg_exe;
    double media_fps = 0.0;
    std::uint32_t media_width = 0;
    std::uint32_t media_height = 0;
    std::uint32_t media_total_frames = 0;
    std::vector<std::uint8_t> last_frame;
    std::uint32_t last_frame_width = 0;
    std::uint32_t last_frame_height = 0;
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
    model::Status grab_media_frame(MediaSession& media, std::uint32_t index);

    std::variant<std::monostate, SwfSession, MediaSession> session_;
    std::uint32_t frame_index_ = 0;
};

// The rendered frame at the preview size: kept as it is when it already fits, else
// sampled nearest-neighbour (bytes past the end of a short buffer stay 0).
model::PreviewFrame fit_rendered_frame(const render::RenderedFrame& frame);

// Seconds of frame `index` at `fps` (a rate below 1 or not a number counts as 1).
double media_frame_time(std::uint32_t index, double fps);

}  // namespace orvex::service
