#pragma once
// What a run does to every frame between rendering (or decoding) and encoding: background
// flattening, crop and scale to the encode size, then the image and text watermarks. The
// plan is made once per run from the job's settings.
#include "engine/frames/frame_ops.hpp"
#include "engine/frames/watermark.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

// Largest side a run renders, decodes or encodes.
inline constexpr std::uint32_t kMaxFrameSide = 16384;

struct FrameComposer {
    std::uint32_t src_width = 0;  // frames as they arrive
    std::uint32_t src_height = 0;
    std::uint32_t out_width = 0;  // frames as the encoder takes them
    std::uint32_t out_height = 0;
    std::optional<engine::Rgb> background;        // flatten onto this colour
    std::optional<model::CropConfig> crop;        // in arriving-frame pixels
    std::optional<engine::PreparedWatermark> image_watermark;
    std::optional<engine::PreparedWatermark> text_watermark;

    // The frame at the output size: flattened and watermarked in place, cropped or scaled
    // into one new buffer only where needed.
    std::vector<std::uint8_t> compose(std::vector<std::uint8_t> frame) const;
    // A readable form of the crop rectangle for log lines.
    std::string crop_text() const;
};

// A width or height from the settings; 0 counts as not given.
std::optional<std::uint32_t> requested_side(const std::optional<std::uint32_t>& side);

// The encode side of a frame side: its lowest bit cleared, at least 2.
std::uint32_t encode_side(std::uint32_t side);

// The output keeps its alpha channel: asked for, or the format carries it.
bool keeps_alpha(const model::ConvertSettings& settings);

// The colour frames are flattened onto: only for outputs without alpha and only for a
// valid "#RRGGBB" text.
std::optional<engine::Rgb> background_for(const model::ConvertSettings& settings);

// Refuses sides of 0 or above the limit (Config error naming `what`).
model::Status check_frame_size(std::uint32_t width, std::uint32_t height, std::string_view what);

// The plan for frames of src_width x src_height whose content shows a source of
// source_width x source_height (the crop rectangle is given in source pixels). Prepares
// the watermarks for the encode size; their errors end the run. A text watermark whose
// text is only blanks is left out.
model::Result<FrameComposer> make_frame_composer(const model::ConvertSettings& settings, std::uint32_t source_width,
                                                 std::uint32_t source_height, std::uint32_t src_width,
                                                 std::uint32_t src_height);

}  // namespace orvex::pipeline
