#include "render/cpu/coverage_raster.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::render {

PixelBox contour_box(std::span<const Contour> contours, int width, int height, Point offset) {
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
    if (!(min_x <= max_x) || !(min_y <= max_y)) return {};
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return {};  // moved out of reach
    // Rounding keeps order, so the moved extremes are the extremes of the moved points.
    min_x += offset.x;
    max_x += offset.x;
    min_y += offset.y;
    max_y += offset.y;
    auto clampi = [](float v, int hi) { return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(hi))); };
    return {clampi(std::floor(min_x), width), clampi(std::floor(min_y), height), clampi(std::ceil(max_x), width),
            clampi(std::ceil(max_y), height)};
}

void CoverageRaster::reset(const PixelBox& box) {
    box_ = box;
    edges_.clear();
    const int width = std::max(0, box.x1 - box.x0);
    const int rows = std::max(0, box.y1 - box.y0);
    stride_ = (width + 2 + 31) / 32 * 32;
    words_ = (stride_ / 32 + 63) / 64;
    const std::size_t cells = static_cast<std::size_t>(stride_) * rows;
    if (cells_.size() < cells) cells_.resize(cells, 0.0f);
    const std::size_t words = static_cast<std::size_t>(words_) * rows;
    if (touched_.size() < words) touched_.resize(words, 0);
    if (row_cover_.size() < static_cast<std::size_t>(stride_)) row_cover_.resize(stride_);
}

void CoverageRaster::add_contour(std::span<const Point> contour) {
    if (contour.size() < 2) return;
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) add_line(contour[i], contour[i + 1]);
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
    if (y0 == y1 || (y0 <= 0 && y1 <= 0) || (y0 >= h && y1 >= h)) return;
    const double dxdy = (x1 - x0) / (y1 - y0);
    auto x_at = [&](double y) { return std::isfinite(dxdy) ? x0 + (y - y0) * dxdy : x0; };
    const double sy = std::clamp(y0, 0.0, h), ey = std::clamp(y1, 0.0, h);
    const double sx = sy == y0 ? x0 : x_at(sy), ex = ey == y1 ? x1 : x_at(ey);
    if (sy == ey) return;
    // Points along the clipped segment: its ends and its crossings of x = 0 and x = w.
    double px[4] = {sx, 0, 0, ex}, py[4] = {sy, 0, 0, ey};
    int n = 1;
    const double dydx = (ey - sy) / (ex - sx);
    for (double edge : {0.0, w}) {
        if ((sx < edge && ex > edge) || (sx > edge && ex < edge)) {
            const double y = std::isfinite(dydx) ? sy + (edge - sx) * dydx : sy;
            if ((y - sy) * (ey - y) > 0.0) {
                px[n] = edge;
                py[n++] = y;
            }
        }
    }
    if (n == 3 && (py[2] - py[1]) * (ey - sy) < 0.0) {
        std::swap(px[1], px[2]);
        std::swap(py[1], py[2]);
    }
    px[n] = ex;
    py[n++] = ey;
    for (int i = 0; i + 1 < n; ++i) {
        const double mid = (px[i] + px[i + 1]) * 0.5;
        auto clamp_x = [&](double x) { return mid <= 0.0 ? 0.0 : mid >= w ? w : std::clamp(x, 0.0, w); };
        add_edge(static_cast<float>(clamp_x(px[i])), static_cast<float>(py[i]), static_cast<float>(clamp_x(px[i + 1])),
                   static_cast<float>(py[i + 1]));
    }
}

void CoverageRaster::mark(int row, int first_cell, int last_cell) {
    std::uint64_t* mask = touched_.data() + static_cast<std::size_t>(row) * words_;
    for (int b = first_cell >> 5; b <= (last_cell >> 5); ++b) mask[b >> 6] |= std::uint64_t{1} << (b & 63);
}

void CoverageRaster::add_edge(float x0, float y0, float x1, float y1) {
    if (!(y0 != y1)) return;
    int dir = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1;
    }
    edges_.push_back({x0, y0, x1, y1, (x1 - x0) / (y1 - y0), dir});
}

void CoverageRaster::rasterize(FillRule rule) {
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    active_.clear();
    std::size_t next = 0;
    const int rows = box_.y1 - box_.y0;
    for (int row = 0; row < rows; ++row) {
        const float bottom = static_cast<float>(row + 1);
        std::erase_if(active_, [&](std::uint32_t i) { return edges_[i].y1 <= static_cast<float>(row); });
        while (next < edges_.size() && edges_[next].y0 < bottom) active_.push_back(static_cast<std::uint32_t>(next++));
        if (!active_.empty()) rasterize_row(row, rule);
        if (active_.empty() && next == edges_.size()) break;
    }
    edges_.clear();
}

// Each sub-row samples the edges at its centre; an edge counts on [y0, y1) so a shared
// vertex is crossed once.
void CoverageRaster::rasterize_row(int row, FillRule rule) {
    float* cells = cells_.data() + static_cast<std::size_t>(row) * stride_;
    for (int k = 0; k < kSubRows; ++k) {
        const float ys = static_cast<float>(row) + (static_cast<float>(k) + 0.5f) / kSubRows;
        crossings_.clear();
        for (const std::uint32_t i : active_) {
            const Edge& e = edges_[i];
            if (ys < e.y0 || ys >= e.y1) continue;
            const float x = e.x0 + (ys - e.y0) * e.dxdy;  // NaN when a near-flat edge has an infinite slope
            crossings_.push_back({std::isfinite(x) ? std::clamp(x, std::min(e.x0, e.x1), std::max(e.x0, e.x1)) : e.x0, e.dir});
        }
        if (crossings_.size() < 2) continue;
        auto by_x = [](const Crossing& a, const Crossing& b) { return a.x < b.x; };
        if (crossings_.size() <= 16) {
            for (std::size_t i = 1; i < crossings_.size(); ++i)
                for (std::size_t j = i; j > 0 && by_x(crossings_[j], crossings_[j - 1]); --j)
                    std::swap(crossings_[j], crossings_[j - 1]);
        } else {
            std::sort(crossings_.begin(), crossings_.end(), by_x);
        }
        int winding = 0;
        float start = 0.0f;
        for (const Crossing& c : crossings_) {
            const bool was_in = rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
            winding += c.dir;
            const bool is_in = rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
            if (!was_in && is_in) start = c.x;
            else if (was_in && !is_in) add_run(cells, row, start, c.x);
        }
    }
}

// One inside run [a, b) of a sub-row as two steps of the running sum: +weight from a,
// -weight from b, each split over the two cells around its position.
void CoverageRaster::add_run(float* cells, int row, float a, float b) {
    if (!(a < b)) return;
    constexpr float kWeight = 1.0f / kSubRows;
    const int max_cell = stride_ - 2;
    auto step = [&](float x, float weight) {
        const float fl = std::floor(x);
        const int i = std::clamp(static_cast<int>(fl), 0, max_cell);
        const float f = std::clamp(x - fl, 0.0f, 1.0f);
        cells[i] += weight * (1.0f - f);
        cells[i + 1] += weight * f;
        mark(row, i, i + 1);
    };
    step(a, kWeight);
    step(b, -kWeight);
}

std::uint16_t CoverageRaster::to_cover(float acc) {
    const float c = std::min(std::fabs(acc), 1.0f);
    // Sums of float steps land a hair off 0 or 1: snap those.
    if (c < 1.0f / 4096.0f) return 0;
    if (c > 1.0f - 1.0f / 4096.0f) return static_cast<std::uint16_t>(kOne);
    return static_cast<std::uint16_t>(c * static_cast<float>(kOne) + 0.5f);
}

float CoverageRaster::sum_cells(float* cells, int n, float acc, std::uint16_t* out) {
    for (int i = 0; i < n; ++i) {
        acc += cells[i];
        cells[i] = 0.0f;
        out[i] = to_cover(acc);
    }
    return acc;
}

}  // namespace orvex::render
