/*
 * Builds what a run needs to turn source frames into encoder frames, and applies it to each frame.
 * The plan's sizes must be filled in first, because the watermarks are prepared once for the
 * output size and then drawn on every composed frame. The alpha choice ties the parts together:
 * the encoder configuration and the background colour both follow wants_alpha, so an output that
 * keeps alpha is not flattened.
 */
#include "pipeline/compose.hpp"

#include "engine/media/encoder_args.hpp"
#include "swf/strings.hpp"

#include <tuple>
#include <utility>

namespace orvex::pipeline {

bool ComposePlan::is_identity() const {
    // A crop counts as a change even if it covers the whole frame.
    return source_width == width && source_height == height && !background && !crop && !image_watermark &&
           !text_watermark;
}

bool wants_alpha(const model::ConvertSettings& settings) {
    return settings.alpha_channel || settings.output_format == model::OutputFormat::AviAlpha;
}

engine::EncoderConfig encoder_config_for(const model::ConvertSettings& settings, const std::filesystem::path& output,
                                         double fps, std::uint32_t width, std::uint32_t height,
                                         model::VideoCodec codec) {
    engine::EncoderConfig config;
    config.output_path = output;
    config.fps = fps;
    config.width = width;
    config.height = height;
    config.alpha_channel = wants_alpha(settings);
    config.video_codec = codec;
    config.output_format = settings.output_format;
    config.quality = settings.quality;
    return config;
}

std::optional<engine::Rgb> background_for(const model::ConvertSettings& settings) {
    if (wants_alpha(settings) || !settings.background_color) return std::nullopt;
    return engine::parse_hex_color(*settings.background_color);
}

bool has_text_watermark(const model::ConvertSettings& settings) {
    return settings.text_watermark && !swf::trim_blanks(settings.text_watermark->text).empty();
}

// On an error the plan may already hold the image watermark, so a failed plan should not be used.
model::Status prepare_watermarks(const model::ConvertSettings& settings, ComposePlan& plan) {
    if (settings.watermark) {
        auto wm = engine::prepare_image_watermark(*settings.watermark, plan.width, plan.height);
        if (!wm) return model::fail(wm.error());
        plan.image_watermark = std::move(*wm);
    }
    if (has_text_watermark(settings)) {
        auto wm = engine::prepare_text_watermark(*settings.text_watermark, plan.width, plan.height);
        if (!wm) return model::fail(wm.error());
        plan.text_watermark = std::move(*wm);
    }
    return {};
}

void compose_frame(const ComposePlan& plan, std::vector<std::uint8_t>& frame, render::FrameBufferPool* pool) {
    std::uint32_t w = plan.source_width;
    std::uint32_t h = plan.source_height;
    if (plan.background) engine::flatten_alpha(frame, w, h, *plan.background);
    // The crop rectangle is in source pixels, so it has to be applied before scaling; w and h
    // become the cropped size.
    if (plan.crop) std::tie(w, h) = engine::crop_frame_in_place(frame, w, h, *plan.crop);
    // A 1920x1080 frame cropped to 1280x720 for a 640x360 output is scaled here into 640 * 360 * 4
    // = 921600 bytes. Without a pool the new buffer starts empty.
    if (w != plan.width || h != plan.height) {
        std::vector<std::uint8_t> scaled =
            pool ? pool->take(std::size_t{plan.width} * plan.height * 4) : std::vector<std::uint8_t>{};
        engine::resize_frame_into(frame, w, h, scaled, plan.width, plan.height);
        if (pool) pool->give_back(std::move(frame));
        frame = std::move(scaled);
    }
    // Drawn after scaling, as both were prepared for the output size; the text lies over the
    // image.
    if (plan.image_watermark) plan.image_watermark->apply(frame, plan.width, plan.height);
    if (plan.text_watermark) plan.text_watermark->apply(frame, plan.width, plan.height);
}

}  // namespace orvex::pipeline
