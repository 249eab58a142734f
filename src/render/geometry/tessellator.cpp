#include "render/geometry/tessellator.hpp"

#include "platform/logging.hpp"
#include "render/geometry/paint_builder.hpp"
#include "render/geometry/shape_paths.hpp"
#include "render/geometry/stroker.hpp"
#include "render/geometry/triangulator.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvex::render {
namespace {

// Curves are flattened in output pixels to within this distance of the true curve.
constexpr float kFlattenTolerance = 0.1f;
constexpr int kMaxCurveSteps = 1024;

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::tessellator");
    return l;
}

Point map_twips(const Affine& m, std::int64_t x, std::int64_t y) {
    return apply(m, {static_cast<float>(x), static_cast<float>(y)});
}

// The quadratic p0-p1-p2 as line segments (the start point is not added).
void flatten_quad(Point p0, Point p1, Point p2, Contour& out) {
    const float ddx = p0.x - 2.0f * p1.x + p2.x, ddy = p0.y - 2.0f * p1.y + p2.y;
    // Chord error of n equal steps is |p0 − 2p1 + p2| / (4n²).
    const float dd = std::sqrt(ddx * ddx + ddy * ddy);
    int n = std::isfinite(dd) ? static_cast<int>(std::ceil(std::sqrt(dd / (4.0f * kFlattenTolerance)))) : 1;
    n = std::clamp(n, 1, kMaxCurveSteps);
    for (int i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n), u = 1.0f - t;
        out.push_back({u * u * p0.x + 2.0f * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2.0f * u * t * p1.y + t * t * p2.y});
    }
    out.push_back(p2);
}

// The path's points in output pixels, curves flattened there.
Contour flatten(const EdgePath& path, const Affine& m) {
    Contour out;
    if (path.empty()) return out;
    out.reserve(path.size() + 1);
    out.push_back(map_twips(m, path.front().x0, path.front().y0));
    for (const PathEdge& e : path) {
        const Point end = map_twips(m, e.x1, e.y1);
        if (e.curved) flatten_quad(out.back(), map_twips(m, e.cx, e.cy), end, out);
        else out.push_back(end);
    }
    return out;
}

bool same_point(const PathEdge& a_end, const PathEdge& b_start) {
    return a_end.x1 == b_start.x0 && a_end.y1 == b_start.y0;
}

std::array<float, 4> bounds_of(const std::vector<Contour>& contours) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& c : contours) {
        for (const Point& p : c) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    }
    if (!(x0 <= x1)) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {x0, y0, x1, y1};
}

// The quad over the contours' bounds, for a shape the tessellator cannot triangulate.
Triangles box_triangles(const std::array<float, 4>& b) {
    return {{{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}}, {0, 1, 2, 0, 2, 3}};
}

void attach_triangles(Mesh& mesh, std::uint16_t shape_id) {
    auto tris = triangulate(mesh.contours, mesh.fill_rule, 0.0);
    if (!tris) {
        // Retry with the points snapped to 1/256 px, which removes near-coincident vertices.
        auto snapped = mesh.contours;
        for (auto& c : snapped)
            for (auto& p : c) p = {std::round(p.x * 256.0f) / 256.0f, std::round(p.y * 256.0f) / 256.0f};
        tris = triangulate(snapped, mesh.fill_rule, 1.0 / 256.0);
    }
    if (!tris) {
        log().warn("[Tessellator] Shape id={} tessellation failed (all tolerances), using bbox fallback", shape_id);
        tris = box_triangles(mesh.bounds);
    }
    const bool solid = mesh.paint.kind == PaintKind::Solid;
    const std::array<float, 4> color = solid ? mesh.paint.color : std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
    mesh.vertices.reserve(tris->positions.size());
    for (const Point& p : tris->positions) {
        Vertex v;
        v.position = {p.x, p.y};
        v.color = color;
        if (!solid) {
            const Point uv = apply(mesh.paint.paint_from_pixel, p);
            v.uv = {uv.x, uv.y};
        }
        mesh.vertices.push_back(v);
    }
    mesh.indices = std::move(tris->indices);
}

MeshRef finish_mesh(std::vector<Contour> contours, FillRule rule, Paint paint, bool triangles, std::uint16_t id,
                    std::uint32_t seam_group = 0) {
    std::erase_if(contours, [](const Contour& c) { return c.size() < 3; });
    if (contours.empty()) return nullptr;
    auto mesh = std::make_shared<Mesh>();
    mesh->contours = std::move(contours);
    mesh->fill_rule = rule;
    mesh->paint = std::move(paint);
    mesh->bounds = bounds_of(mesh->contours);
    mesh->seam_group = seam_group;
    if (triangles) attach_triangles(*mesh, id);
    return mesh;
}

std::vector<Contour> fill_contours(std::vector<PathEdge> edges, const Affine& m) {
    std::vector<Contour> contours;
    for (auto& loop : stitch_loops(std::move(edges))) {
        Contour c = flatten(loop, m);
        if (c.size() > 1 && same_point(loop.back(), loop.front())) c.pop_back();
        contours.push_back(std::move(c));
    }
    return contours;
}

// A group id unique in the process, so the fills of two shapes never merge.
std::uint32_t next_seam_group() {
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t id = ++counter;
    return id != 0 ? id : ++counter;
}

// Pixels per twip of a stroke widened in output pixels. A normal stroke scales with the
// matrix's mean scale (exact for the uniform matrices it is used with); one with no
// horizontal (vertical) scale follows only the object's vertical (horizontal) scale, one
// with both flags only the stage mapping.
float stroke_scale(const swf::LineStyle& line, const Affine& m, const TessellateOptions& options) {
    if (!line.no_h_scale && !line.no_v_scale) return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    const float vx = options.stage_scale_x > 0.0f ? options.stage_scale_x : 1.0f / 20.0f;
    const float vy = options.stage_scale_y > 0.0f ? options.stage_scale_y : 1.0f / 20.0f;
    const float view = std::sqrt(vx * vy);
    if (line.no_h_scale && line.no_v_scale) return view;
    // The object's own matrix: the stage mapping (a scale per axis) taken off the output side.
    const float object = line.no_h_scale ? std::hypot(m.c / vx, m.d / vy) : std::hypot(m.a / vx, m.b / vy);
    return view * object;
}

StrokeStyle stroke_style(const swf::LineStyle& line, const Affine& m, const TessellateOptions& options) {
    StrokeStyle s;
    // Width 0 and anything thinner than a pixel draw as a one-pixel hairline.
    const float width = static_cast<float>(line.width) * stroke_scale(line, m, options);
    s.width = std::isfinite(width) ? std::max(1.0f, width) : 1.0f;
    s.start_cap = line.start_cap;
    s.end_cap = line.end_cap;
    s.join = line.join;
    s.miter_limit = std::max(1.0f, static_cast<float>(line.miter_limit_factor()));
    return s;
}

// Whether the matrix keeps shapes similar (a uniform scale with rotation or reflection):
// a stroke is then the same whether widened before or after the mapping.
bool keeps_shape(const Affine& m) {
    const float size = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    const float eps = size * 1e-4f;
    return (std::fabs(m.a - m.d) <= eps && std::fabs(m.b + m.c) <= eps) ||
           (std::fabs(m.a + m.d) <= eps && std::fabs(m.b - m.c) <= eps);
}

// An ordinary stroke follows the whole matrix, as a player draws it: widened in the shape's
// own space and mapped with it, so a stretched outline is wide along the stretch and thin
// across it. Hairlines and strokes with a line-scale flag are widened in output pixels.
bool strokes_in_shape_space(const swf::LineStyle& line, const Affine& m) {
    return line.width > 0 && !line.no_h_scale && !line.no_v_scale && !keeps_shape(m);
}

MeshRef stroke_mesh(const swf::LineStyle& line, const std::vector<EdgePath>& paths, const Affine& m,
                    const BitmapLookup& bitmaps, const TessellateOptions& options, std::uint16_t id) {
    std::optional<Paint> paint;
    if (line.fill) paint = paint_for_fill(*line.fill, m, bitmaps);
    else paint = paint_for_fill(swf::FillStyle{.color = line.color}, m, bitmaps);
    if (!paint) return nullptr;
    const StrokeStyle style = stroke_style(line, m, options);
    const auto inverse = strokes_in_shape_space(line, m) ? invert(m) : std::nullopt;
    StrokeStyle shape_style = style;
    shape_style.width = static_cast<float>(line.width);  // twips, the shape's own units
    std::vector<Contour> outline;
    for (const EdgePath& path : paths) {
        if (path.empty()) continue;
        const bool closed = !line.no_close && same_point(path.back(), path.front());
        // Curves are flattened in output pixels either way, so their error stays under the tolerance.
        Contour points = flatten(path, m);
        if (inverse) {
            Contour local = points;
            for (Point& p : local) p = apply(*inverse, p);
            if (stroke_polyline_mapped(std::move(local), closed, shape_style, m, outline)) continue;
        }
        stroke_polyline(std::move(points), closed, style, outline);
    }
    return finish_mesh(std::move(outline), FillRule::NonZero, std::move(*paint), options.triangles, id);
}

}  // namespace

Affine from_swf_matrix(const swf::Matrix& m) {
    return {static_cast<float>(m.a / 65536.0), static_cast<float>(m.b / 65536.0), static_cast<float>(m.c / 65536.0),
            static_cast<float>(m.d / 65536.0), static_cast<float>(m.tx),        static_cast<float>(m.ty)};
}

Affine concat(const Affine& o, const Affine& i) {
    return {o.a * i.a + o.c * i.b,        o.b * i.a + o.d * i.b,        o.a * i.c + o.c * i.d,
            o.b * i.c + o.d * i.d,        o.a * i.tx + o.c * i.ty + o.tx, o.b * i.tx + o.d * i.ty + o.ty};
}

Point apply(const Affine& m, Point p) { return {m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty}; }

std::optional<Affine> invert(const Affine& m) {
    const double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
    const double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
    const double tx = -(a * m.tx + c * m.ty), ty = -(b * m.tx + d * m.ty);
    return Affine{static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                  static_cast<float>(d), static_cast<float>(tx), static_cast<float>(ty)};
}

std::vector<MeshRef> tessellate_shape(const engine::ShapeCharacter& shape, const Affine& twips_to_pixels,
                                      const BitmapLookup& bitmaps, const TessellateOptions& options) {
    std::vector<MeshRef> meshes;
    const FillRule rule = shape.non_zero_winding ? FillRule::NonZero : FillRule::EvenOdd;
    if (options.outline_only) {
        std::vector<Contour> contours;
        for (const auto& path : collect_outline(shape)) contours.push_back(flatten(path, twips_to_pixels));
        if (auto m = finish_mesh(std::move(contours), rule, options.outline_paint, options.triangles, shape.id))
            meshes.push_back(std::move(m));
        return meshes;
    }
    for (StyleLayer& layer : collect_style_layers(shape)) {
        const std::uint32_t group = next_seam_group();
        for (std::size_t i = 0; i < layer.fill_edges.size(); ++i) {
            if (layer.fill_edges[i].empty()) continue;
            auto paint = paint_for_fill((*layer.fill_styles)[i], twips_to_pixels, bitmaps);
            if (!paint) continue;
            auto contours = fill_contours(std::move(layer.fill_edges[i]), twips_to_pixels);
            if (auto m = finish_mesh(std::move(contours), rule, std::move(*paint), options.triangles, shape.id, group))
                meshes.push_back(std::move(m));
        }
        for (std::size_t i = 0; i < layer.line_paths.size(); ++i) {
            if (layer.line_paths[i].empty()) continue;
            if (auto m = stroke_mesh((*layer.line_styles)[i], layer.line_paths[i], twips_to_pixels, bitmaps, options,
                                     shape.id))
                meshes.push_back(std::move(m));
        }
    }
    return meshes;
}

std::optional<Mesh> bitmap_quad(BitmapRef bitmap, const Affine& bitmap_pixels_to_output) {
    if (!bitmap || bitmap->width == 0 || bitmap->height == 0 || bitmap->rgba.empty()) return std::nullopt;
    const float w = static_cast<float>(bitmap->width), h = static_cast<float>(bitmap->height);
    auto paint = paint_for_bitmap(bitmap, bitmap_pixels_to_output, false, true);
    if (!paint) return std::nullopt;
    Mesh mesh;
    const Affine& m = bitmap_pixels_to_output;
    mesh.contours = {{apply(m, {0.0f, 0.0f}), apply(m, {w, 0.0f}), apply(m, {w, h}), apply(m, {0.0f, h})}};
    mesh.fill_rule = FillRule::NonZero;
    mesh.bounds = bounds_of(mesh.contours);
    const std::array<std::array<float, 2>, 4> uv{{{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}}};
    for (std::size_t i = 0; i < 4; ++i) {
        Vertex v;
        v.position = {mesh.contours[0][i].x, mesh.contours[0][i].y};
        v.color = {1.0f, 1.0f, 1.0f, 1.0f};
        v.uv = uv[i];
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.paint = std::move(*paint);
    return mesh;
}

std::array<float, 4> first_solid_fill_color(const engine::ShapeCharacter& shape) {
    for (const auto& fill : shape.fill_styles) {
        if (fill.is_bitmap()) continue;
        if (!fill.is_gradient()) return to_color(fill.color);
        const auto& records = fill.gradient.records;
        if (records.empty()) continue;
        std::array<float, 4> sum{};
        for (const auto& r : records) {
            const auto c = to_color(r.color);
            for (int k = 0; k < 4; ++k) sum[k] += c[k];
        }
        for (auto& v : sum) v /= static_cast<float>(records.size());
        return sum;
    }
    return {0.5f, 0.5f, 0.5f, 1.0f};
}

}  // namespace orvex::render
