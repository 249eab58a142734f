/*
 * Blends a shape with its morph end into an ordinary shape. Bounds and styles are blended value by
 * value, then the outline records are walked in step: the start records decide the order and
 * number of output records, and a cursor through the end records supplies partners while they
 * last. Positions are blended as absolute points and turned back into relative edges, which is why
 * the walk carries separate pens for the start, the end and the output.
 */
#include "render/geometry/morph.hpp"

#include <cmath>
#include <memory>

namespace orvex::render {

namespace {

using swf::ShapeRecord;

// Works in double because the difference of two 32-bit values can overflow std::int32_t. Halves
// round away from zero: 10 to 20 at t = 0.25 gives 12.5, stored as 13.
std::int32_t lerp_i(std::int32_t a, std::int32_t b, double t) {
    return static_cast<std::int32_t>(std::lround(a + (static_cast<double>(b) - a) * t));
}

std::uint8_t lerp_u8(std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
}

swf::Rgba lerp(const swf::Rgba& a, const swf::Rgba& b, double t) {
    return {lerp_u8(a.r, b.r, t), lerp_u8(a.g, b.g, t), lerp_u8(a.b, b.b, t), lerp_u8(a.a, b.a, t)};
}

swf::Matrix lerp(const swf::Matrix& a, const swf::Matrix& b, double t) {
    return {lerp_i(a.a, b.a, t), lerp_i(a.b, b.b, t), lerp_i(a.c, b.c, t),
            lerp_i(a.d, b.d, t), lerp_i(a.tx, b.tx, t), lerp_i(a.ty, b.ty, t)};
}

// Begins as a copy of `a`, so whatever isn't blended here, such as the fill kind and the
// gradient's spread, comes from the start state. Gradient records of `a` without a counterpart in
// `b` keep their values.
swf::FillStyle lerp(const swf::FillStyle& a, const swf::FillStyle& b, double t) {
    swf::FillStyle f = a;
    f.color = lerp(a.color, b.color, t);
    f.bitmap_matrix = lerp(a.bitmap_matrix, b.bitmap_matrix, t);
    f.gradient.matrix = lerp(a.gradient.matrix, b.gradient.matrix, t);
    for (std::size_t i = 0; i < f.gradient.records.size() && i < b.gradient.records.size(); ++i) {
        f.gradient.records[i].ratio = lerp_u8(a.gradient.records[i].ratio, b.gradient.records[i].ratio, t);
        f.gradient.records[i].color = lerp(a.gradient.records[i].color, b.gradient.records[i].color, t);
    }
    f.focal_point = static_cast<std::int16_t>(lerp_i(a.focal_point, b.focal_point, t));
    return f;
}

swf::LineStyle lerp(const swf::LineStyle& a, const swf::LineStyle& b, double t) {
    swf::LineStyle l = a;
    l.width = static_cast<std::uint16_t>(lerp_i(a.width, b.width, t));
    l.color = lerp(a.color, b.color, t);
    if (a.fill && b.fill) l.fill = lerp(*a.fill, *b.fill, t);
    return l;
}

// The result has the length of `a`, which keeps the style indices in the start's records valid;
// surplus entries of `b` are dropped.
template <class T>
std::vector<T> lerp_all(const std::vector<T>& a, const std::vector<T>& b, double t) {
    std::vector<T> out = a;
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = lerp(a[i], b[i], t);
    return out;
}

struct Pen {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// An edge as absolute control and anchor points; a straight edge has its control point
// at the middle, so it can pair with a curve of the other state.
struct AbsEdge {
    bool curved = false;
    Pen control;
    Pen anchor;
};

// Moves `pen` to the edge's anchor, so calls have to follow record order. From (100, 0), a
// straight edge with dx 50 gets control (125, 0) and anchor (150, 0).
AbsEdge absolute(const ShapeRecord& r, Pen& pen) {
    AbsEdge e;
    if (const auto* s = std::get_if<swf::StraightEdge>(&r)) {
        Pen to{pen.x + s->dx, pen.y + s->dy};
        e.control = {pen.x + s->dx / 2, pen.y + s->dy / 2};
        e.anchor = to;
    } else if (const auto* c = std::get_if<swf::CurvedEdge>(&r)) {
        e.curved = true;
        e.control = {pen.x + c->control_dx, pen.y + c->control_dy};
        e.anchor = {e.control.x + c->anchor_dx, e.control.y + c->anchor_dy};
    }
    pen = e.anchor;
    return e;
}

bool is_edge(const ShapeRecord& r) { return !std::holds_alternative<swf::StyleChange>(r); }

class Interpolator {
public:
    Interpolator(const swf::ShapeRecords& start, const std::vector<ShapeRecord>& end, double t)
        : start_(start), end_(end), t_(t) {}

    std::vector<ShapeRecord> run() {
        std::vector<ShapeRecord> out;
        out.reserve(start_.size());
        for (const auto& r : start_) {
            if (const auto* sc = std::get_if<swf::StyleChange>(&r)) {
                out.push_back(style_change(*sc));
            } else {
                out.push_back(edge(r));
            }
        }
        return out;
    }

private:
    ShapeRecord style_change(const swf::StyleChange& sc) {
        swf::StyleChange o = sc;
        // The end state's matching record, when the next end record is a style change.
        std::optional<swf::Point> end_move;
        // One start style change consumes at most one end style change. If an edge is next, the
        // cursor stays put so that the edge is still there to be paired.
        if (j_ < end_.size()) {
            if (const auto* esc = std::get_if<swf::StyleChange>(&end_[j_])) {
                end_move = esc->move_to;
                ++j_;
            }
        }
        // Without an end move-to, both pens go to the start's point, so the new path begins at its
        // unmorphed position.
        if (sc.move_to) {
            ps_ = {sc.move_to->x, sc.move_to->y};
            if (end_move) pe_ = {end_move->x, end_move->y};
            else pe_ = ps_;
            out_pen_ = {lerp_i(ps_.x, pe_.x, t_), lerp_i(ps_.y, pe_.y, t_)};
            o.move_to = swf::Point{out_pen_.x, out_pen_.y};
        } else if (end_move) {
            pe_ = {end_move->x, end_move->y};
        }
        return o;
    }

    ShapeRecord edge(const ShapeRecord& r) {
        AbsEdge s = absolute(r, ps_);
        AbsEdge e;
        while (j_ < end_.size() && !is_edge(end_[j_])) ++j_;
        if (j_ < end_.size()) {
            e = absolute(end_[j_], pe_);
            ++j_;
        } else {
            // With both states equal, the blend gives the start position at any t.
            e = s;
        }
        // Blending absolute points and subtracting the rounded output pen keeps rounding errors
        // from adding up along the path, as they could if the deltas were blended.
        Pen anchor{lerp_i(s.anchor.x, e.anchor.x, t_), lerp_i(s.anchor.y, e.anchor.y, t_)};
        Pen from = out_pen_;
        out_pen_ = anchor;
        // One curved side is enough to make the result a curve; the straight side takes part
        // through its midpoint control.
        if (!s.curved && !e.curved) return swf::StraightEdge{anchor.x - from.x, anchor.y - from.y};
        Pen control{lerp_i(s.control.x, e.control.x, t_), lerp_i(s.control.y, e.control.y, t_)};
        return swf::CurvedEdge{control.x - from.x, control.y - from.y, anchor.x - control.x, anchor.y - control.y};
    }

    const swf::ShapeRecords& start_;
    const std::vector<ShapeRecord>& end_;
    double t_;
    std::size_t j_ = 0;
    Pen ps_, pe_, out_pen_;
};

}  // namespace

engine::ShapeCharacter morph_at(const engine::ShapeCharacter& shape, std::uint16_t ratio) {
    if (!shape.morph) return shape;
    // Ratio 13107 gives t = 0.2, and 65535 gives exactly 1, which lands on the end values.
    const double t = ratio / 65535.0;
    const auto& end = *shape.morph;
    engine::ShapeCharacter out;
    out.id = shape.id;
    out.version = shape.version;
    out.non_zero_winding = shape.non_zero_winding;
    out.bounds = {lerp_i(shape.bounds.x_min, end.end_bounds.x_min, t), lerp_i(shape.bounds.x_max, end.end_bounds.x_max, t),
                  lerp_i(shape.bounds.y_min, end.end_bounds.y_min, t), lerp_i(shape.bounds.y_max, end.end_bounds.y_max, t)};
    out.fill_styles = lerp_all(shape.fill_styles, end.end_fill_styles, t);
    out.line_styles = lerp_all(shape.line_styles, end.end_line_styles, t);
    const std::vector<ShapeRecord> end_records = end.end_records.to_vector();  // walked by index
    out.records = Interpolator(shape.records, end_records, t).run();
    return out;
}

}  // namespace orvex::render
