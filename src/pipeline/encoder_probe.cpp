/*
 * Works out from the settings alone whether a run will ask for a hardware H.264 encoder, and only
 * then starts the probe on its own thread; otherwise the returned future is invalid.
 */
#include "pipeline/encoder_probe.hpp"

#include "engine/media/encoder.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/compose.hpp"

#include <system_error>

namespace orvex::pipeline {

std::shared_future<void> probe_encoders_ahead(const model::AppSettings& app, const model::ConvertSettings& settings) {
    const auto format = settings.output_format;
    if (model::is_audio_only(format) || model::is_image_sequence(format)) return {};
    if (engine::hw_encoder_status().probed) return {};
    // Only an H.264 encode asks for the probe's answer.
    const auto codec = settings.video_codec.value_or(engine::default_video_codec(format));
    // The real frame rate and picture size are not known at this point, so fixed values complete
    // the config.
    if (!engine::uses_h264_encoder(encoder_config_for(settings, "probe", 25.0, 16, 16, codec))) return {};
    auto ffmpeg = engine::FfmpegTools::locate(app).ffmpeg;
    try {
        // The path is moved into the task, which may outlive this call.
        return std::async(std::launch::async, [ffmpeg = std::move(ffmpeg)] { engine::ensure_hw_encoders_probed(ffmpeg); })
            .share();
    } catch (const std::system_error&) {
        return {};  // the encoder probes when it starts, as without this
    }
}

}  // namespace orvex::pipeline
