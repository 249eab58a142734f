/*
 * Turns filled contours into per-pixel coverage by accumulating signed areas. After reset sets the
 * box, add_contour feeds lines through clipping into accumulate, which stores in each cell the
 * change in coverage from the pixel to its left. sum_cells then integrates a row and to_cover
 * applies the fill rule. reset does not clear old cells, so they must have been summed, and
 * thereby zeroed, before the next path.
 */
#include "render/coverage_raster.hpp"

#include <cmath>

namespace orvex::render {

PixelBox contour_box(std::span<const Contour> contours, int width, int height) {
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto& c : contours) {
        for (const auto& p : c) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
    }
    // With no finite point the minima stay at +infinity and the maxima at -infinity, which gives
    // an empty box.
    if (!(min_x <= max_x) || !(min_y <= max_y)) return {};
    // Clamped while still a float, because converting an out-of-range float to int is undefined.
    // An x range of 1.2 to 3.5 becomes 1 to 4, end exclusive.
    auto clampi = [](float v, int hi) { return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(hi))); };
    return {clampi(std::floor(min_x), width), clampi(std::floor(min_y), height), clampi(std::ceil(max_x), width),
            clampi(std::ceil(max_y), height)};
}

void CoverageRaster::reset(const PixelBox& box) {
    box_ = box;
    const int width = std::max(0, box.x1 - box.x0);
    const int rows = std::max(0, box.y1 - box.y0);
    // Two spare cells are needed because a segment at x = width writes cells width and width + 1.
    // The sum is rounded up to blocks of 32: width 30 gives 32 cells, width 31 gives 64.
    stride_ = (width + 2 + 31) / 32 * 32;
    words_ = (stride_ / 32 + 63) / 64;
    const std::size_t cells = static_cast<std::size_t>(stride_) * rows;
    // Buffers only grow, and new cells start at zero.
    if (cells_.size() < cells) cells_.resize(cells, 0.0f);
    const std::size_t words = static_cast<std::size_t>(words_) * rows;
    if (touched_.size() < words) touched_.resize(words, 0);
    if (row_cover_.size() < static_cast<std::size_t>(stride_)) row_cover_.resize(stride_);
}

void CoverageRaster::add_contour(std::span<const Point> contour) {
    if (contour.size() < 2) return;
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) add_line(contour[i], contour[i + 1]);
    // Closes the outline; an open one would leave cover running on to the right edge. If the last
    // point repeats the first, this line has no height and is dropped.
    add_line(contour.back(), contour.front());
}

void CoverageRaster::add_line(Point p0, Point p1) {
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
    add_clipped(double(p0.x) - box_.x0, double(p0.y) - box_.y0, double(p1.x) - box_.x0, double(p1.y) - box_.y0);
}

// Clips to the rows of the box, then splits at its left and right edges: parts beyond an
// edge run along it (left: their cover still reaches every pixel; right: nothing shows).
// Works on end points rather than line parameters so that huge coordinates keep their
// precision.
void CoverageRaster::add_clipped(double x0, double y0, double x1, double y1) {
    const double h = box_.y1 - box_.y0;
    const double w = box_.x1 - box_.x0;
    // A flat line changes no winding, and one wholly above or below the box touches no row.
    if (y0 == y1 || (y0 <= 0 && y1 <= 0) || (y0 >= h && y1 >= h)) return;
    const double dxdy = (x1 - x0) / (y1 - y0);
    auto x_at = [&](double y) { return std::isfinite(dxdy) ? x0 + (y - y0) * dxdy : x0; };
    const double sy = std::clamp(y0, 0.0, h), ey = std::clamp(y1, 0.0, h);
    // An end inside the rows keeps its exact x. With h = 8, a line from (2, -4) to (6, 4) has dxdy
    // 0.5 and enters at x = 2 + 4 * 0.5 = 4.
    const double sx = sy == y0 ? x0 : x_at(sy), ex = ey == y1 ? x1 : x_at(ey);
    if (sy == ey) return;
    // Points along the clipped segment: its ends and its crossings of x = 0 and x = w.
    double px[4] = {sx, 0, 0, ex}, py[4] = {sy, 0, 0, ey};
    int n = 1;
    const double dydx = (ey - sy) / (ex - sx);
    for (double edge : {0.0, w}) {
        if ((sx < edge && ex > edge) || (sx > edge && ex < edge)) {
            const double y = std::isfinite(dydx) ? sy + (edge - sx) * dydx : sy;
            // The product is positive only when y lies strictly between the ends, whichever way
            // the line runs, so no piece without height arises.
            if ((y - sy) * (ey - y) > 0.0) {
                px[n] = edge;
                py[n++] = y;
            }
        }
    }
    // The edges are tried left first, so a line running right to left finds its crossings in
    // reverse order.
    if (n == 3 && (py[2] - py[1]) * (ey - sy) < 0.0) {
        std::swap(px[1], px[2]);
        std::swap(py[1], py[2]);
    }
    px[n] = ex;
    py[n++] = ey;
    for (int i = 0; i + 1 < n; ++i) {
        const double mid = (px[i] + px[i + 1]) * 0.5;
        // The midpoint tells which side a piece is on. With w = 10, a line from (-4, 0) to (4, 8)
        // splits at y = 4: the first piece has mid -2 and becomes a vertical at x = 0, the second
        // runs from x = 0 to 4.
        auto clamp_x = [&](double x) { return mid <= 0.0 ? 0.0 : mid >= w ? w : std::clamp(x, 0.0, w); };
        accumulate(static_cast<float>(clamp_x(px[i])), static_cast<float>(py[i]), static_cast<float>(clamp_x(px[i + 1])),
                   static_cast<float>(py[i + 1]));
    }
}

void CoverageRaster::mark(int row, int first_cell, int last_cell) {
    std::uint64_t* mask = touched_.data() + static_cast<std::size_t>(row) * words_;
    // Cells 30 to 33 lie in blocks 0 and 1, so bits 0 and 1 are set.
    for (int b = first_cell >> 5; b <= (last_cell >> 5); ++b) mask[b >> 6] |= std::uint64_t{1} << (b & 63);
}

// Signed area of one segment (box-local, inside the box) spread over the cells it
// crosses: a cell gets the area between the segment and its right edge, the next cell
// the rest, so the running sum along a row is the winding coverage.
void CoverageRaster::accumulate(float x0, float y0, float x1, float y1) {
    if (y0 == y1) return;
    float dir = 1.0f;
    // Segments are walked downwards; dir keeps the original direction as the sign of the area, so
    // opposite edges cancel in the running sum.
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1.0f;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    const int rows = box_.y1 - box_.y0;
    const int first = std::max(0, static_cast<int>(std::floor(y0)));
    const int last = std::min(rows, static_cast<int>(std::ceil(y1)));
    const int max_cell = stride_ - 1;
    float x = x0;
    for (int row = first; row < last; ++row) {
        const float top = std::max(static_cast<float>(row), y0);
        // The height of the segment within this row, at most 1.
        const float dy = std::min(static_cast<float>(row + 1), y1) - top;
        if (row == first) x = x0 + (top - y0) * dxdy;
        const float xnext = x + dxdy * dy;
        const float d = dy * dir;
        float* cells = cells_.data() + static_cast<std::size_t>(row) * stride_;
        const float lo = std::min(x, xnext), hi = std::max(x, xnext);
        const float lo_floor = std::floor(lo);
        // Stops one short of the last cell so that lo_i + 1 stays in the row.
        const int lo_i = std::clamp(static_cast<int>(lo_floor), 0, max_cell - 1);
        const int hi_i = std::clamp(static_cast<int>(std::ceil(hi)), 0, max_cell);
        if (hi_i <= lo_i + 1) {
            // The segment stays within one pixel column here, so its mean x splits d. From x =
            // 2.25 to 2.75 over a full row, xm is 0.5: cells 2 and 3 get 0.5 each, and the sum
            // reads 0.5, then 1.
            const float xm = 0.5f * (x + xnext) - lo_floor;
            cells[lo_i] += d - d * xm;
            cells[lo_i + 1] += d * xm;
            mark(row, lo_i, lo_i + 1);
        } else {
            // Several columns are crossed, and s is the share of d per unit of x. From x = 0.5 to
            // 2.5 with d = 1, s is 0.5, a0 and am are 0.0625, and cells 0 to 3 get 0.0625, 0.4375,
            // 0.4375 and 0.0625, which add up to 1.
            const float s = 1.0f / (hi - lo);
            const float lo_f = lo - lo_floor;
            const float a0 = 0.5f * s * (1.0f - lo_f) * (1.0f - lo_f);
            const float hi_f = hi - std::ceil(hi) + 1.0f;
            const float am = 0.5f * s * hi_f * hi_f;
            cells[lo_i] += d * a0;
            if (hi_i == lo_i + 2) {
                cells[lo_i + 1] += d * (1.0f - a0 - am);
            } else {
                const float a1 = s * (1.5f - lo_f);
                cells[lo_i + 1] += d * (a1 - a0);
                for (int xi = lo_i + 2; xi < hi_i - 1; ++xi) cells[xi] += d * s;
                const float a2 = a1 + static_cast<float>(hi_i - lo_i - 3) * s;
                // Takes what is left of d rather than its own formula, so the cells of the row
                // still add up to d.
                cells[hi_i - 1] += d * (1.0f - a2 - am);
            }
            cells[hi_i] += d * am;
            mark(row, lo_i, hi_i);
        }
        x = xnext;
    }
}

std::uint16_t CoverageRaster::to_cover(float acc, FillRule rule) {
    // The sign only reflects the contour's direction, so it is dropped.
    float c = std::fabs(acc);
    if (rule == FillRule::EvenOdd) {
        // Folds the winding into a wave of period 2: 1.25 becomes 0.75, 2 becomes 0 and 2.25
        // becomes 0.25.
        c = c - 2.0f * std::floor(c * 0.5f);
        if (c > 1.0f) c = 2.0f - c;
    } else if (c > 1.0f) {
        c = 1.0f;
    }
    // Sums of float areas land a hair off 0 or 1: snap those.
    if (c < 1.0f / 4096.0f) return 0;
    if (c > 1.0f - 1.0f / 4096.0f) return static_cast<std::uint16_t>(kOne);
    // Adding 0.5 rounds to the nearest step instead of down.
    return static_cast<std::uint16_t>(c * static_cast<float>(kOne) + 0.5f);
}

// acc is the sum of the cells to the left in the same row, so a row starts at 0 and each later run
// takes the value returned by the one before. out needs room for n values.
float CoverageRaster::sum_cells(float* cells, int n, float acc, FillRule rule, std::uint16_t* out) {
    for (int i = 0; i < n; ++i) {
        acc += cells[i];
        cells[i] = 0.0f;
        out[i] = to_cover(acc, rule);
    }
    return acc;
}

}  // namespace orvex::render
