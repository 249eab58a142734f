/*
 * Takes a test from path records to pixel values without loading a movie. A builder collects
 * styles and edges, `meshes_of` tessellates them into pixel space, `list_of` queues the meshes in
 * order, and `draw` renders the list with a fresh CPU renderer whose frame `pixel` reads. Tests
 * that need another matrix, stroke scaling or masks replace the middle steps and keep the rest.
 */
#pragma once
// Small scenes built in code: shapes in twips through a builder, frames read per pixel.
#include "engine/movie/movie.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/renderer.hpp"
#include "render/geometry/tessellator.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::render::test {

inline constexpr std::int32_t kTw = 20;  // twips per pixel

// Records are kept in call order. Style indices are 1-based and 0 means none, so a style has to be
// added before `style` can name it.
class ShapeBuilder {
public:
    // Adds a fill style; returns its 1-based index.
    std::uint32_t fill(const swf::FillStyle& f) {
        shape_.fill_styles.push_back(f);
        return static_cast<std::uint32_t>(shape_.fill_styles.size());
    }
    std::uint32_t solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        swf::FillStyle f;
        f.color = {r, g, b, a};
        return fill(f);
    }
    std::uint32_t line(const swf::LineStyle& l) {
        shape_.line_styles.push_back(l);
        return static_cast<std::uint32_t>(shape_.line_styles.size());
    }
    // Sets all three styles at once: leaving out `line_style` writes 0 and ends stroking. The pen
    // does not move.
    ShapeBuilder& style(std::uint32_t fill0, std::uint32_t fill1, std::uint32_t line_style = 0) {
        swf::StyleChange sc;
        sc.fill_style0 = fill0;
        sc.fill_style1 = fill1;
        sc.line_style = line_style;
        shape_.records.emplace_back(sc);
        return *this;
    }
    // The position is absolute, unlike the offsets of `to` and `curve`, and the current styles
    // stay in force.
    ShapeBuilder& move(std::int32_t x, std::int32_t y) {
        swf::StyleChange sc;
        sc.move_to = swf::Point{x, y};
        shape_.records.emplace_back(sc);
        return *this;
    }
    ShapeBuilder& to(std::int32_t dx, std::int32_t dy) {
        shape_.records.emplace_back(swf::StraightEdge{dx, dy});
        return *this;
    }
    // The control point is relative to the pen, the anchor to the control point.
    ShapeBuilder& curve(std::int32_t cdx, std::int32_t cdy, std::int32_t adx, std::int32_t ady) {
        shape_.records.emplace_back(swf::CurvedEdge{cdx, cdy, adx, ady});
        return *this;
    }
    // A closed axis-aligned rectangle in pixels, clockwise on screen, with the current styles.
    ShapeBuilder& rect(int x, int y, int w, int h) {
        return move(x * kTw, y * kTw).to(w * kTw, 0).to(0, h * kTw).to(-w * kTw, 0).to(0, -h * kTw);
    }
    ShapeBuilder& non_zero(bool on = true) {
        shape_.non_zero_winding = on;
        return *this;
    }
    engine::ShapeCharacter& shape() { return shape_; }

private:
    engine::ShapeCharacter shape_;
};

// Twips to pixels at scale 1.
inline Affine twips() { return {1.0f / kTw, 0.0f, 0.0f, 1.0f / kTw, 0.0f, 0.0f}; }

inline std::vector<MeshRef> meshes_of(const engine::ShapeCharacter& s, const BitmapLookup& bitmaps = {}) {
    TessellateOptions o;
    // Leaves only contours for the renderer to fill. The stage scale keeps its default, so tests
    // of the line scale flags call `tessellate_shape` themselves.
    o.triangles = false;
    return tessellate_shape(s, twips(), bitmaps, o);
}

inline DrawList list_of(const std::vector<MeshRef>& meshes, const ColorTransformF& cx = {}) {
    DrawList list;
    for (const auto& m : meshes) list.push_mesh(m, cx);
    return list;
}

inline constexpr std::uint32_t kWhite = pack_rgba(255, 255, 255, 255);

inline RenderedFrame draw(std::uint32_t w, std::uint32_t h, const DrawList& list, std::uint32_t bg = kWhite) {
    SwfCpuRenderer r(w, h);
    auto frame = r.render(bg, list);
    // A failed render comes back as a default-constructed frame, without its error.
    return frame ? std::move(*frame) : RenderedFrame{};
}

using Px = std::array<int, 4>;
inline Px pixel(const RenderedFrame& f, std::uint32_t x, std::uint32_t y) {
    // Rows are tightly packed, four bytes a pixel: (3, 2) in a frame 10 wide starts at byte 92.
    // The coordinates must lie inside the frame.
    const std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
    return {f.rgba[at], f.rgba[at + 1], f.rgba[at + 2], f.rgba[at + 3]};
}

inline BitmapRef make_bitmap(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint8_t, 4>>& px) {
    std::vector<std::uint8_t> rgba;
    for (const auto& p : px) rgba.insert(rgba.end(), p.begin(), p.end());
    // Qualified because the plain name finds this helper, which hides the outer function.
    return render::make_bitmap(w, h, std::move(rgba), 1);
}

}  // namespace orvex::render::test
