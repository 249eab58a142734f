/*
 * Fills the output with the background first and then copies one source pixel over each output
 * pixel, so a pixel the copy skips already has its final colour.
 */
#include "render/paint/stretch_image.hpp"

#include <algorithm>

namespace orvex::render {

RenderedFrame stretch_image(std::span<const std::uint8_t> rgba, std::uint32_t src_width, std::uint32_t src_height,
                            std::uint32_t background, std::uint32_t width, std::uint32_t height) {
    RenderedFrame frame;
    frame.width = width;
    frame.height = height;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    frame.rgba.resize(pixels * 4);
    // The background is packed with red in the lowest byte, so 0xFF0000FF is opaque red.
    const std::uint8_t bg[4] = {static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                                static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 24)};
    for (std::size_t i = 0; i < pixels; ++i) std::copy(bg, bg + 4, frame.rgba.data() + i * 4);
    if (src_width == 0 || src_height == 0 || width == 0 || height == 0 || rgba.empty()) return frame;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Widened to 64 bits so the product cannot overflow. The division rounds down, which keeps
        // sy below src_height: 2 rows stretched to 4 are read as 0, 0, 1, 1.
        const std::uint64_t sy = static_cast<std::uint64_t>(y) * src_height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t sx = static_cast<std::uint64_t>(x) * src_width / width;
            const std::uint64_t at = (sy * src_width + sx) * 4;
            if (at + 4 > rgba.size()) continue;
            std::copy(rgba.data() + at, rgba.data() + at + 4, frame.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    }
    return frame;
}

}  // namespace orvex::render
