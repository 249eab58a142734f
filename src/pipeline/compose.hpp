#pragma once
// The composition applied to every frame between its source (renderer or decoder) and
// the encoder: background flattening, crop and scale to the encode size, then the image
// and text watermarks, in that order.
#include "engine/frames/frame_ops.hpp"
#include "engine/frames/watermark.hpp"
#include "engine/media/encoder_args.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "render/frame_buffer_pool.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvex::pipeline {

struct ComposePlan {
    std::uint32_t source_width = 0;  // size of the frames handed in
    std::uint32_t source_height = 0;
    std::uint32_t width = 0;  // size of the composed frames (the encode size)
    std::uint32_t height = 0;
    std::optional<engine::Rgb> background;
    std::optional<model::CropConfig> crop;  // in source-frame pixels
    std::optional<engine::PreparedWatermark> image_watermark;
    std::optional<engine::PreparedWatermark> text_watermark;

    // True when frames pass through unchanged (same size, nothing drawn).
    bool is_identity() const;
};

// Whether the output keeps alpha: the job asks for it or the format is "avi_alpha".
bool wants_alpha(const model::ConvertSettings& settings);

// The encoder settings for composed frames of `width` x `height` at `fps` (no audio input).
engine::EncoderConfig encoder_config_for(const model::ConvertSettings& settings, const std::filesystem::path& output,
                                         double fps, std::uint32_t width, std::uint32_t height,
                                         model::VideoCodec codec);

// The colour transparent pixels are flattened onto: only for outputs without alpha, and
// only when the settings' text is a valid "#RRGGBB".
std::optional<engine::Rgb> background_for(const model::ConvertSettings& settings);

// A text watermark whose text is not blank.
bool has_text_watermark(const model::ConvertSettings& settings);

// Prepares the job's watermarks for the plan's output size (once per run). The first
// preparation error is returned.
model::Status prepare_watermarks(const model::ConvertSettings& settings, ComposePlan& plan);

// Composes one frame of source_width x source_height x 4 bytes. Works in place where it
// can (a crop keeps the frame's memory); `frame` holds width x height x 4 bytes afterwards.
// A frame scaled to another size is drawn into a buffer from `pool` (when given), and the
// frame's own buffer goes back to it.
void compose_frame(const ComposePlan& plan, std::vector<std::uint8_t>& frame, render::FrameBufferPool* pool = nullptr);

}  // namespace orvex::pipeline
