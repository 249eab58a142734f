#include "render/geometry/stroker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvex::render {
namespace {

constexpr float kArcTolerance = 0.02f;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
float dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
float length(Point a) { return std::sqrt(dot(a, a)); }

// Every piece goes out with a positive signed area so the pieces add up under non-zero.
void emit(Contour c, std::vector<Contour>& out) {
    double area = 0.0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const Point& p = c[i];
        const Point& q = c[(i + 1) % c.size()];
        area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    if (area == 0.0) return;
    if (area < 0.0) std::reverse(c.begin(), c.end());
    out.push_back(std::move(c));
}

// The pie slice of radius r at `center` from direction angle a0 to a1 (a1 > a0).
void emit_arc(Point center, float r, float a0, float a1, float tolerance, std::vector<Contour>& out) {
    const int steps = arc_steps(r, a1 - a0, tolerance);
    Contour c;
    c.reserve(static_cast<std::size_t>(steps) + 2);
    c.push_back(center);
    for (int i = 0; i <= steps; ++i) {
        const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(steps);
        c.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
    }
    emit(std::move(c), out);
}

void emit_circle(Point center, float r, float tolerance, std::vector<Contour>& out) {
    const int steps = std::max(8, arc_steps(r, 2.0f * std::numbers::pi_v<float>, tolerance));
    Contour c;
    c.reserve(static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(steps);
        c.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
    }
    emit(std::move(c), out);
}

// How finely one stroke is built: the arc tolerance and the join gap below which a turn
// needs no join, both in the units the polyline is given in.
struct Precision {
    float arc_tolerance = kArcTolerance;
    float join_gap = 1e-3f;
};

void emit_cap(Point end, Point dir, float hw, swf::CapStyle cap, const Precision& p, std::vector<Contour>& out) {
    if (cap == swf::CapStyle::Round) {
        emit_circle(end, hw, p.arc_tolerance, out);
    } else if (cap == swf::CapStyle::Square) {
        const Point n{-dir.y * hw, dir.x * hw};
        const Point ext = dir * hw;
        emit({end + n, end + n + ext, end - n + ext, end - n}, out);
    }
}

// The join at `p` between the segment arriving along d0 and the one leaving along d1.
void emit_join(Point p, Point d0, Point d1, float hw, const StrokeStyle& style, const Precision& precision,
               std::vector<Contour>& out) {
    const float turn = cross(d0, d1);
    const float cosine = std::clamp(dot(d0, d1), -1.0f, 1.0f);
    // Straight on, or a turn whose outer gap is far below a pixel (flattened curves).
    if (cosine > 0.0f && std::fabs(turn) * hw < precision.join_gap) return;
    // The outer side is left of the path for a right turn and right of it for a left turn.
    const float side = turn > 0.0f ? -1.0f : 1.0f;
    const Point n0 = Point{-d0.y, d0.x} * (hw * side);
    const Point n1 = Point{-d1.y, d1.x} * (hw * side);
    if (style.join == swf::JoinStyle::Round) {
        float a0 = std::atan2(n0.y, n0.x), a1 = std::atan2(n1.y, n1.x);
        if (side > 0.0f) std::swap(a0, a1);
        if (a1 < a0) a1 += 2.0f * std::numbers::pi_v<float>;
        emit_arc(p, hw, a0, a1, precision.arc_tolerance, out);
        return;
    }
    if (style.join == swf::JoinStyle::Miter) {
        // Miter length ÷ width = 1 / sin(θ/2), θ the angle between the segments.
        const float half_sin = std::sqrt(std::max(0.0f, (1.0f + cosine) * 0.5f));
        if (half_sin > 1e-6f && 1.0f / half_sin <= style.miter_limit) {
            const Point bisector = n0 + n1;
            const float len = length(bisector);
            if (len > 1e-6f) {
                const Point tip = p + bisector * (hw / (half_sin * len));
                emit({p, p + n0, tip, p + n1}, out);
                return;
            }
        }
    }
    emit({p, p + n0, p + n1}, out);
}

// The stroke's pieces with half width `half_width(d)` for a segment of unit direction d (a
// join takes the wider of its two segments).
template <typename HalfWidth>
void stroke_pieces(std::vector<Point> points, bool closed, const StrokeStyle& style, const Precision& precision,
                   HalfWidth half_width, std::vector<Contour>& out) {
    std::erase_if(points, [](Point p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
    std::vector<Point> pts;
    pts.reserve(points.size());
    for (Point p : points) {
        if (pts.empty() || length(p - pts.back()) > 1e-4f) pts.push_back(p);
    }
    if (closed && pts.size() > 1 && length(pts.front() - pts.back()) <= 1e-4f) pts.pop_back();
    if (pts.size() == 1) {
        // A dot: what its caps make of a zero-length line.
        const float hw = std::max(half_width(Point{1.0f, 0.0f}), half_width(Point{0.0f, 1.0f}));
        if (style.start_cap == swf::CapStyle::Round) emit_circle(pts[0], hw, precision.arc_tolerance, out);
        else if (style.start_cap == swf::CapStyle::Square) emit({pts[0] + Point{-hw, -hw}, pts[0] + Point{hw, -hw}, pts[0] + Point{hw, hw}, pts[0] + Point{-hw, hw}}, out);
        return;
    }
    if (pts.size() < 2) return;
    if (pts.size() == 2) closed = false;
    const std::size_t segments = closed ? pts.size() : pts.size() - 1;
    std::vector<Point> dirs(segments);
    std::vector<float> hws(segments);
    for (std::size_t i = 0; i < segments; ++i) {
        const Point d = pts[(i + 1) % pts.size()] - pts[i];
        dirs[i] = d * (1.0f / length(d));
        hws[i] = half_width(dirs[i]);
    }
    for (std::size_t i = 0; i < segments; ++i) {
        const Point a = pts[i], b = pts[(i + 1) % pts.size()];
        const Point n{-dirs[i].y * hws[i], dirs[i].x * hws[i]};
        emit({a + n, b + n, b - n, a - n}, out);
    }
    for (std::size_t i = closed ? 0 : 1; i < (closed ? segments : pts.size() - 1); ++i) {
        const std::size_t prev = (i + segments - 1) % segments;
        emit_join(pts[i], dirs[prev], dirs[i], std::max(hws[prev], hws[i]), style, precision, out);
    }
    if (!closed) {
        emit_cap(pts.front(), dirs.front() * -1.0f, hws.front(), style.start_cap, precision, out);
        emit_cap(pts.back(), dirs.back(), hws.back(), style.end_cap, precision, out);
    }
}

}  // namespace

int arc_steps(float radius, float angle, float tolerance) {
    if (!(radius > tolerance)) return 1;
    const float step = 2.0f * std::acos(1.0f - tolerance / radius);
    return std::clamp(static_cast<int>(std::ceil(std::fabs(angle) / step)), 1, 512);
}

void stroke_polyline(std::vector<Point> points, bool closed, const StrokeStyle& style, std::vector<Contour>& out) {
    const float hw = style.width * 0.5f;
    if (!(hw > 0.0f) || !std::isfinite(hw)) return;
    stroke_pieces(std::move(points), closed, style, Precision{}, [hw](Point) { return hw; }, out);
}

bool stroke_polyline_mapped(std::vector<Point> points, bool closed, const StrokeStyle& style, const Affine& to_output,
                            std::vector<Contour>& out) {
    const double a = to_output.a, b = to_output.b, c = to_output.c, d = to_output.d;
    const double det = std::fabs(a * d - b * c);
    // The largest stretch of the matrix (its larger singular value).
    const double sum = a * a + b * b + c * c + d * d;
    const double largest = std::sqrt(0.5 * (sum + std::sqrt(std::max(0.0, sum * sum - 4.0 * det * det))));
    if (!std::isfinite(det) || !(det > 1e-12) || !std::isfinite(largest) || !(largest > 0.0)) return false;
    if (!(style.width >= 0.0f) || !std::isfinite(style.width)) return false;
    const std::vector<Contour>::size_type first = out.size();
    // A band of width w along unit direction u is w · det / |M u| thick once mapped: each
    // segment is widened where that would be under one output pixel.
    auto half_width = [&](Point u) {
        const double mx = a * u.x + c * u.y, my = b * u.x + d * u.y;
        const double thinnest = std::sqrt(mx * mx + my * my) / det;
        return static_cast<float>(0.5 * std::max<double>(style.width, thinnest));
    };
    const Precision precision{static_cast<float>(kArcTolerance / largest), static_cast<float>(1e-3 / largest)};
    stroke_pieces(std::move(points), closed, style, precision, half_width, out);
    for (auto i = first; i < out.size(); ++i) {
        for (Point& p : out[i]) {
            p = {static_cast<float>(a * p.x + c * p.y + to_output.tx), static_cast<float>(b * p.x + d * p.y + to_output.ty)};
        }
    }
    return true;
}

}  // namespace orvex::render
