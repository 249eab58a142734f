#include "pipeline/compose.hpp"

#include "engine/media/encoder_args.hpp"

#include <fmt/format.h>

namespace orvex::pipeline {

using model::ConvertError;

std::vector<std::uint8_t> FrameComposer::compose(std::vector<std::uint8_t> frame) const {
    if (background) engine::flatten_alpha(frame, src_width, src_height, *background);
    if (crop) {
        auto cut = engine::crop_frame(frame, src_width, src_height, *crop);
        if (cut.width != out_width || cut.height != out_height) {
            frame = engine::resize_frame(cut.rgba, cut.width, cut.height, out_width, out_height);
        } else {
            frame = std::move(cut.rgba);
        }
    } else if (src_width != out_width || src_height != out_height) {
        frame = engine::resize_frame(frame, src_width, src_height, out_width, out_height);
    }
    if (image_watermark) image_watermark->apply(frame, out_width, out_height);
    if (text_watermark) text_watermark->apply(frame, out_width, out_height);
    return frame;
}

std::string FrameComposer::crop_text() const {
    if (!crop) return "None";
    return fmt::format("Some(CropConfig {{ x: {}, y: {}, width: {}, height: {} }})", crop->x, crop->y, crop->width,
                       crop->height);
}

std::optional<std::uint32_t> requested_side(const std::optional<std::uint32_t>& side) {
    if (side && *side != 0) return side;
    return std::nullopt;
}

std::uint32_t encode_side(std::uint32_t side) {
    const std::uint32_t even = side & ~1u;
    return even < 3 ? 2 : even;
}

bool keeps_alpha(const model::ConvertSettings& settings) {
    return settings.alpha_channel || settings.output_format == model::OutputFormat::AviAlpha;
}

std::optional<engine::Rgb> background_for(const model::ConvertSettings& settings) {
    if (keeps_alpha(settings) || !settings.background_color) return std::nullopt;
    return engine::parse_hex_color(*settings.background_color);
}

model::Status check_frame_size(std::uint32_t width, std::uint32_t height, std::string_view what) {
    if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        return model::fail(ConvertError::config(
            fmt::format("{} size {}x{} is outside 1..{} pixels per side", what, width, height, kMaxFrameSide)));
    }
    return {};
}

model::Result<FrameComposer> make_frame_composer(const model::ConvertSettings& settings,
                                                 std::uint32_t source_width, std::uint32_t source_height,
                                                 std::uint32_t src_width, std::uint32_t src_height) {
    FrameComposer c;
    c.src_width = src_width;
    c.src_height = src_height;
    c.out_width = encode_side(src_width);
    c.out_height = encode_side(src_height);
    c.background = background_for(settings);
    c.crop = engine::scale_crop_rect(settings.crop, source_width, source_height, src_width, src_height);
    if (settings.watermark) {
        auto wm = engine::prepare_image_watermark(*settings.watermark, c.out_width, c.out_height);
        if (!wm) return model::fail(wm.error());
        c.image_watermark = std::move(*wm);
    }
    if (settings.text_watermark && !engine::trim_blanks(settings.text_watermark->text).empty()) {
        auto wm = engine::prepare_text_watermark(*settings.text_watermark, c.out_width, c.out_height);
        if (!wm) return model::fail(wm.error());
        c.text_watermark = std::move(*wm);
    }
    return c;
}

}  // namespace orvex::pipeline
