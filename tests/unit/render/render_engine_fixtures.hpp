/*
 * Tests build a small movie in memory, load it, step it and compare single output pixels. Shapes,
 * morphs and placements made here go into a SwfWriter; loaded_engine hands its bytes to a new
 * engine, run_ticks prepares frames in order and returns the last one rendered, and pixel and near
 * check it. Shape coordinates are twips, 20 to a pixel, while pixel takes output pixels.
 */
#pragma once
// Movies and helpers for the render engine tests: small SWF files made with the test
// writer, an engine on the CPU renderer, and pixel access.
#include "fixtures/swf_writer.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/render_engine.hpp"
#include "render/render_engine_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace orvex::render::test {

using orvex::test::ShapeBuilder;
using orvex::test::SwfWriter;
using orvex::test::TagListWriter;

inline constexpr swf::Rgba kRed{255, 0, 0, 255};
inline constexpr swf::Rgba kGreen{0, 255, 0, 255};
inline constexpr swf::Rgba kBlue{0, 0, 255, 255};

// A filled rectangle shape (twips).
inline ShapeBuilder rect_shape(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, swf::Rgba color) {
    ShapeBuilder b;
    b.rect(x, y, w, h, b.add_fill(orvex::test::solid_fill(color)));
    return b;
}

// A morph shape from one built shape to another.
inline swf::DefineMorphShapeTag morph_between(std::uint16_t id, const swf::DefineShapeTag& start,
                                              const swf::DefineShapeTag& end) {
    // Line styles are not copied, so the shapes passed in should have fills only.
    swf::DefineMorphShapeTag morph;
    morph.id = id;
    morph.start_bounds = start.bounds;
    morph.end_bounds = end.bounds;
    morph.start_fill_styles = start.fill_styles;
    morph.end_fill_styles = end.fill_styles;
    morph.start_records = start.records;
    morph.end_records = end.records;
    return morph;
}

// Returned by value so that a test can set a ratio, clip depth or colour transform before adding
// the tag.
inline swf::PlaceObjectTag placement(std::uint16_t id, std::uint16_t depth, swf::Matrix m = {}) {
    swf::PlaceObjectTag p;
    p.kind = swf::PlaceKind::Place;
    p.character_id = id;
    p.depth = depth;
    p.matrix = m;
    return p;
}

inline std::unique_ptr<RenderEngine> cpu_engine(std::uint32_t w, std::uint32_t h) {
    return std::make_unique<RenderEngine>(std::make_unique<SwfCpuRenderer>(w, h));
}

inline std::unique_ptr<RenderEngine> loaded_engine(const SwfWriter& movie, std::uint32_t w, std::uint32_t h) {
    auto e = cpu_engine(w, h);
    auto st = e->load_swf(movie.bytes());
    // EXPECT, because ASSERT needs a function returning void; after a failed load the caller still
    // gets the engine.
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return e;
}

// Runs ticks 0 .. ticks-1 (the root looping) and renders the last one.
inline RenderedFrame run_ticks(RenderEngine& e, std::uint32_t ticks) {
    // An engine with no frames counts as one, which keeps the modulo below from dividing by zero.
    // Three ticks of a two-frame movie prepare 0, 1, 0 and render 0.
    const std::uint32_t total = e.total_frames() == 0 ? 1 : e.total_frames();
    std::uint32_t frame = 0;
    for (std::uint32_t t = 0; t < ticks; ++t) {
        frame = t % total;
        EXPECT_TRUE(e.prepare_frame(frame).has_value());
    }
    auto f = e.render_frame(frame);
    EXPECT_TRUE(f.has_value());
    return f ? std::move(*f) : RenderedFrame{};
}

inline std::array<int, 4> pixel(const RenderedFrame& f, std::uint32_t x, std::uint32_t y) {
    // Pixel (2, 1) of a frame 40 wide starts at byte (1 * 40 + 2) * 4 = 168. x and y must lie
    // inside the frame.
    const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
    return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]};
}

inline bool near(const std::array<int, 4>& a, const std::array<int, 4>& b, int tol = 2) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > tol) return false;
    }
    return true;
}

}  // namespace orvex::render::test
