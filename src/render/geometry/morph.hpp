#pragma once
// Morph shapes drawn at a placement's ratio: start and end states interpolated into one
// ordinary shape.
#include "engine/movie/movie.hpp"

#include <cstdint>

namespace orvex::render {

// The shape at `ratio` (0 = start, 65535 = end): edge positions, fill colours, gradients,
// bitmap matrices, line widths and colours interpolated. A shape without a morph end is
// returned unchanged. Edges missing from the end records keep their start position.
engine::ShapeCharacter morph_at(const engine::ShapeCharacter& shape, std::uint16_t ratio);

}  // namespace orvex::render
