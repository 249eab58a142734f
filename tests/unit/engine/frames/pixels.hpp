#pragma once
// Small RGBA frames for the frame-operation tests.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvex::test {

using Px = std::array<std::uint8_t, 4>;

// A w x h frame filled with one pixel.
inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, Px px) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < f.size(); i += 4) std::copy(px.begin(), px.end(), f.begin() + static_cast<std::ptrdiff_t>(i));
    return f;
}

// A frame whose pixel (x, y) is (x, y, x + y, 255), so a cut-out shows where it came from.
inline std::vector<std::uint8_t> coordinate_frame(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    return f;
}

// The pixel at (x, y) of a frame w pixels wide.
inline Px pixel_at(const std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
    return {f[i], f[i + 1], f[i + 2], f[i + 3]};
}

}  // namespace orvex::test
