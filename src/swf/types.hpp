#pragma once
// Basic SWF units shared by every record: rectangles and positions in twips (1/20 pixel),
// colours, matrices in 16.16 fixed point and colour transforms in 8.8 fixed point.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::swf {

using Bytes = std::vector<std::uint8_t>;
// Immutable bytes shared by everything read from them.
using SharedBytes = std::shared_ptr<const Bytes>;

struct Rect {
    std::int32_t x_min = 0;
    std::int32_t x_max = 0;
    std::int32_t y_min = 0;
    std::int32_t y_max = 0;
    bool operator==(const Rect&) const = default;
};

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

// A point (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty), a to d taken as value / 65536.
struct Matrix {
    std::int32_t a = 65536;  // scale x
    std::int32_t b = 0;      // rotate/skew 0
    std::int32_t c = 0;      // rotate/skew 1
    std::int32_t d = 65536;  // scale y
    std::int32_t tx = 0;     // twips
    std::int32_t ty = 0;     // twips
    static constexpr Matrix identity() { return {}; }
    bool operator==(const Matrix&) const = default;
};

// A channel value v becomes v × mult / 256 + add, clamped to 0..255.
struct ColorTransform {
    std::int16_t r_mult = 256;
    std::int16_t g_mult = 256;
    std::int16_t b_mult = 256;
    std::int16_t a_mult = 256;
    std::int16_t r_add = 0;
    std::int16_t g_add = 0;
    std::int16_t b_add = 0;
    std::int16_t a_add = 0;
    static constexpr ColorTransform identity() { return {}; }
    bool is_identity() const { return *this == ColorTransform{}; }
    bool operator==(const ColorTransform&) const = default;
};

}  // namespace orvex::swf
