/*
 * Breaks a shape's record stream into edge lists for filling and stroking. One walker turns
 * relative records into absolute edges and feeds two collectors: one sorts the edges by the
 * current fill and line styles, the other ignores styles and splits at move-tos. Fill lists come
 * out in record order with no promise that neighbours connect, so stitch_loops has to chain them
 * before they form contours.
 */
#include "render/geometry/shape_paths.hpp"

#include <unordered_map>
#include <variant>

namespace orvex::render {
namespace {

struct Pen {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Walks the records, calling on_style(StyleChange) and on_edge(PathEdge) in order.
template <class OnStyle, class OnEdge>
void walk(const engine::ShapeCharacter& shape, OnStyle&& on_style, OnEdge&& on_edge) {
    Pen pen;
    for (const auto& record : shape.records) {
        if (const auto* sc = std::get_if<swf::StyleChange>(&record)) {
            if (sc->move_to) pen = {sc->move_to->x, sc->move_to->y};
            on_style(*sc);
        } else if (const auto* se = std::get_if<swf::StraightEdge>(&record)) {
            PathEdge e{pen.x, pen.y, pen.x, pen.y, pen.x + se->dx, pen.y + se->dy, false};
            pen = {e.x1, e.y1};
            on_edge(e);
        } else if (const auto* ce = std::get_if<swf::CurvedEdge>(&record)) {
            const std::int64_t cx = pen.x + ce->control_dx, cy = pen.y + ce->control_dy;
            PathEdge e{pen.x, pen.y, cx, cy, cx + ce->anchor_dx, cy + ce->anchor_dy, true};
            pen = {e.x1, e.y1};
            on_edge(e);
        }
    }
}

// The layer points at the given vectors, so the shape must outlive it and its style arrays must
// stay in place. Each style gets one slot here, and the index checks in collect_style_layers rely
// on that.
StyleLayer make_layer(const std::vector<swf::FillStyle>& fills, const std::vector<swf::LineStyle>& lines) {
    StyleLayer layer;
    layer.fill_styles = &fills;
    layer.line_styles = &lines;
    layer.fill_edges.resize(fills.size());
    layer.line_paths.resize(lines.size());
    return layer;
}

// Packs the low 32 bits of x above those of y, so (1, 2) becomes 0x100000002. Coordinates beyond
// 32 bits can share a key, hence the comparison of the real values in `take`.
std::uint64_t point_key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y);
}

}  // namespace

std::vector<StyleLayer> collect_style_layers(const engine::ShapeCharacter& shape) {
    std::vector<StyleLayer> layers;
    layers.push_back(make_layer(shape.fill_styles, shape.line_styles));
    std::uint32_t fill0 = 0, fill1 = 0, line = 0;
    bool line_open = false;  // whether the next edge continues the current line path
    walk(
        shape,
        [&](const swf::StyleChange& sc) {
            // Runs before this record's indices are read, since those refer to the new arrays. The
            // reset keeps old indices from picking styles in the new layer.
            if (sc.new_styles) {
                layers.push_back(make_layer(sc.new_styles->fill_styles, sc.new_styles->line_styles));
                fill0 = fill1 = line = 0;
            }
            if (sc.fill_style0) fill0 = *sc.fill_style0;
            if (sc.fill_style1) fill1 = *sc.fill_style1;
            if (sc.line_style) line = *sc.line_style;
            // A record that changes fills alone leaves the path open, so a stroke runs on through
            // it with a join instead of two caps.
            if (sc.move_to || sc.line_style || sc.new_styles) line_open = false;
        },
        [&](const PathEdge& e) {
            StyleLayer& layer = layers.back();
            // Indices count from 1, with 0 for no style: fill 3 goes to fill_edges[2].
            if (fill1 >= 1 && fill1 <= layer.fill_edges.size()) layer.fill_edges[fill1 - 1].push_back(e);
            if (fill0 >= 1 && fill0 <= layer.fill_edges.size()) layer.fill_edges[fill0 - 1].push_back(e.reversed());
            if (line >= 1 && line <= layer.line_paths.size()) {
                auto& paths = layer.line_paths[line - 1];
                if (!line_open || paths.empty()) paths.emplace_back();
                paths.back().push_back(e);
                line_open = true;
            }
        });
    return layers;
}

std::vector<EdgePath> collect_outline(const engine::ShapeCharacter& shape) {
    std::vector<EdgePath> paths;
    bool open = false;
    // Just clears the flag; the next edge creates the path, so repeated move-tos leave no empty
    // ones.
    walk(
        shape, [&](const swf::StyleChange& sc) { open = open && !sc.move_to; },
        [&](const PathEdge& e) {
            if (!open) paths.emplace_back();
            paths.back().push_back(e);
            open = true;
        });
    return paths;
}

std::vector<EdgePath> stitch_loops(std::vector<PathEdge> edges) {
    std::vector<EdgePath> loops;
    std::unordered_multimap<std::uint64_t, std::size_t> starts;
    starts.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) starts.emplace(point_key(edges[i].x0, edges[i].y0), i);
    std::vector<bool> used(edges.size(), false);
    auto take = [&](std::int64_t x, std::int64_t y) -> std::ptrdiff_t {
        auto [lo, hi] = starts.equal_range(point_key(x, y));
        for (auto it = lo; it != hi; ++it) {
            const PathEdge& e = edges[it->second];
            // An edge that seeded a loop is still listed in `starts`, so `used` has to be checked
            // to keep it from being taken twice.
            if (!used[it->second] && e.x0 == x && e.y0 == y) {
                used[it->second] = true;
                const auto index = static_cast<std::ptrdiff_t>(it->second);
                starts.erase(it);
                return index;
            }
        }
        return -1;
    };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        EdgePath loop{edges[i]};
        const std::int64_t sx = edges[i].x0, sy = edges[i].y0;
        // Edges (0,0)-(10,0), (10,0)-(10,10) and (10,10)-(0,0), in any order, give one loop of
        // three. An edge that ends where it starts is a loop by itself.
        while (loop.back().x1 != sx || loop.back().y1 != sy) {
            const auto next = take(loop.back().x1, loop.back().y1);
            if (next < 0) break;
            loop.push_back(edges[static_cast<std::size_t>(next)]);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace orvex::render
