#pragma once
// Watermarks: the job's image and text watermark settings turned into ready-made RGBA
// overlays for one frame size, and the blending of an overlay onto frames.
#include "model/convert_error.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace orvex::engine {

// An overlay placed for one frame size. Read-only once prepared; apply it to any number
// of frames of that size.
struct PreparedWatermark {
    std::vector<std::uint8_t> pixels;  // RGBA, straight alpha, width x height x 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;  // frame column of the left edge
    std::int32_t y = 0;  // frame row of the top edge
    float opacity = 1.0f;

    // Blends the overlay onto the frame in place, clipped to the frame. On opaque pixels
    // the frame's colour is mixed with the overlay's; on transparent ones the overlay is
    // composited over them, so it stays visible in outputs that keep alpha. Allocates
    // nothing and touches only the overlay's rectangle.
    void apply(std::span<std::uint8_t> frame, std::uint32_t frame_width, std::uint32_t frame_height) const;
};

// Position of a w x h overlay in a W x H frame: 10-pixel margins, centred, never negative.
std::pair<std::int32_t, std::int32_t> place_watermark(model::WatermarkPosition position, std::uint32_t w,
                                                      std::uint32_t h, std::uint32_t frame_width,
                                                      std::uint32_t frame_height);

// Loads the image (PNG, JPEG, GIF or TIFF), scales it and fits it into the frame.
model::Result<PreparedWatermark> prepare_image_watermark(const model::WatermarkConfig& config,
                                                         std::uint32_t frame_width, std::uint32_t frame_height);

// Renders the text on one line with a sans-serif system font (characters it lacks come from
// a fallback font that has them, so Chinese and other scripts draw), with a fill colour and
// a two-pixel outline band.
model::Result<PreparedWatermark> prepare_text_watermark(const model::TextWatermarkConfig& config,
                                                        std::uint32_t frame_width, std::uint32_t frame_height);

// A font file and the face inside it.
struct FontFile {
    std::filesystem::path path;
    int face_index = 0;
};

// The fonts for a text, found through fontconfig: the preferred sans-serif first, then for
// each character it lacks the first font that has it. Empty when no usable font exists.
std::vector<FontFile> watermark_fonts_for(std::u32string_view text);

// prepare_text_watermark with the fonts given (the first is the main font).
model::Result<PreparedWatermark> prepare_text_watermark_with_fonts(const model::TextWatermarkConfig& config,
                                                                   std::uint32_t frame_width,
                                                                   std::uint32_t frame_height,
                                                                   std::span<const FontFile> fonts);

}  // namespace orvex::engine
