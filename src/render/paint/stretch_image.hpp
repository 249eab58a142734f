#pragma once
// A whole picture drawn over the output frame, as every renderer draws a still image.
#include "render/renderer.hpp"

#include <cstdint>
#include <span>

namespace orvex::render {

// Background over width × height, then the picture stretched over it by nearest
// neighbour (no blending, aspect not kept); source pixels beyond `rgba` leave background.
// Shared by every renderer.
RenderedFrame stretch_image(std::span<const std::uint8_t> rgba, std::uint32_t src_width, std::uint32_t src_height,
                            std::uint32_t background, std::uint32_t width, std::uint32_t height);

}  // namespace orvex::render
