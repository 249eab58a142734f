#pragma once
// Coverage of filled paths: each pixel row is sampled on a few sub-rows; on each sub-row the
// path's crossings are sorted and walked with their winding (non-zero or even-odd), and
// every inside run adds its exact horizontal extent to a dense cell grid as two steps. A
// sweep per row turns the running sum into a coverage per pixel and hands it on in spans.
// Coverage is that of the union of the path's contours: overlapping contours never add up
// at their edges, and shared seams of one path still give full coverage.
#include "render/paint/pixel.hpp"
#include "render/renderer.hpp"

#include <cstdint>
#include <algorithm>
#include <span>
#include <vector>

namespace orvex::render {

// Sample rows per pixel row (vertical anti-aliasing levels); horizontal coverage is exact.
inline constexpr int kSubRows = 4;

struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;  // exclusive
    int y1 = 0;  // exclusive
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The pixels touched by the contours, within 0..width × 0..height.
PixelBox contour_box(std::span<const Contour> contours, int width, int height, Point offset = {});

class CoverageRaster {
public:
    // Starts a new path over the box (cells are left zeroed by the previous sweep).
    void reset(const PixelBox& box);
    void add_contour(std::span<const Point> contour);
    void add_line(Point p0, Point p1);
    // Emits the coverage rows in order and leaves the cells zeroed for the next path.
    // `sink(y, x, len, cover, constant)` gets a span of pixels x..x+len on row y: `cover`
    // holds each pixel's coverage, or is null when the whole span has the coverage
    // `constant`. Spans of constant coverage 0 are not sent.
    template <class Sink>
    void sweep(FillRule rule, Sink&& sink);

private:
    // A box-local segment going down (y0 < y1); dir is +1 or -1 for its original direction.
    struct Edge {
        float x0, y0, x1, y1;
        float dxdy;
        int dir;
    };
    struct Crossing {
        float x;
        int dir;
    };

    void add_clipped(double x0, double y0, double x1, double y1);
    void add_edge(float x0, float y0, float x1, float y1);
    // Turns the collected edges into cell steps, row by row.
    void rasterize(FillRule rule);
    void rasterize_row(int row, FillRule rule);
    void add_run(float* cells, int row, float a, float b);
    void mark(int row, int first_cell, int last_cell);
    // Sums one run of cells into coverage (zeroing them); returns the running sum.
    float sum_cells(float* cells, int n, float acc, std::uint16_t* out);
    static std::uint16_t to_cover(float acc);

    PixelBox box_;
    std::vector<Edge> edges_;
    std::vector<std::uint32_t> active_;  // indices into edges_ crossing the current row
    std::vector<Crossing> crossings_;
    int stride_ = 0;  // cells per row, a multiple of the block size
    int words_ = 0;   // block-mask words per row
    std::vector<float> cells_;
    std::vector<std::uint64_t> touched_;  // per row, one bit per block of 32 cells
    std::vector<std::uint16_t> row_cover_;
};

template <class Sink>
void CoverageRaster::sweep(FillRule rule, Sink&& sink) {
    const int width = box_.x1 - box_.x0;
    const int blocks = stride_ / 32;
    rasterize(rule);
    for (int row = 0; row < box_.y1 - box_.y0; ++row) {
        std::uint64_t* mask = touched_.data() + static_cast<std::size_t>(row) * words_;
        float* cells = cells_.data() + static_cast<std::size_t>(row) * stride_;
        const int y = box_.y0 + row;
        float acc = 0.0f;
        int b = 0;
        while (b < blocks) {
            const bool hit = (mask[b >> 6] >> (b & 63)) & 1u;
            int e = b + 1;
            while (e < blocks && (((mask[e >> 6] >> (e & 63)) & 1u) != 0) == hit) ++e;
            const int x = b * 32;
            const int len = std::min(e * 32, width) - x;
            if (hit) {
                acc = sum_cells(cells + x, (e - b) * 32, acc, row_cover_.data());
                if (len > 0) sink(y, box_.x0 + x, len, row_cover_.data(), std::uint16_t{0});
            } else if (len > 0) {
                if (const auto c = to_cover(acc); c != 0) sink(y, box_.x0 + x, len, nullptr, c);
            }
            b = e;
        }
        for (int w = 0; w < words_; ++w) mask[w] = 0;
    }
}

}  // namespace orvex::render
