/*
 * Builds small meshes by hand, without the tessellator, and measures the frames that renderers
 * return. A mesh gets its contour first, then one vertex per contour point, then indices into
 * those vertices, so the three must stay in step. The frame helpers read tightly packed rows of
 * four bytes per pixel.
 */
#include "gpu_test_support.hpp"

#include <cmath>
#include <limits>

namespace orvex::render::test {

std::unique_ptr<SwfGpuRenderer> try_gpu(std::uint32_t width, std::uint32_t height) {
    // A creation error of whatever kind becomes null and its message is dropped.
    auto r = SwfGpuRenderer::create(width, height, true);
    return r ? std::move(*r) : nullptr;
}

Paint solid(float r, float g, float b, float a) {
    Paint p;
    p.color = {r, g, b, a};
    return p;
}

MeshRef rect(float x0, float y0, float x1, float y1, Paint paint) {
    auto m = std::make_shared<Mesh>();
    m->contours = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    // The vertices copy the paint's colour, so this loop has to run before the paint is moved into
    // the mesh.
    for (Point p : m->contours[0]) m->vertices.push_back({{p.x, p.y}, paint.color, {}});
    m->indices = {0, 1, 2, 0, 2, 3};
    m->paint = std::move(paint);
    m->bounds = {x0, y0, x1, y1};
    return m;
}

MeshRef triangle(Point a, Point b, Point c, Paint paint) {
    auto m = std::make_shared<Mesh>();
    m->contours = {{a, b, c}};
    for (Point p : m->contours[0]) m->vertices.push_back({{p.x, p.y}, paint.color, {}});
    m->indices = {0, 1, 2};
    m->paint = std::move(paint);
    m->bounds = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                 std::max({a.y, b.y, c.y})};
    return m;
}

std::array<int, 4> pixel(const RenderedFrame& f, std::uint32_t x, std::uint32_t y) {
    // For example (24, 10) in a frame 48 wide starts at byte (10 * 48 + 24) * 4 = 2016.
    const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
    return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]};
}

double psnr_rgb(const RenderedFrame& a, const RenderedFrame& b) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a.rgba[i + c]) - b.rgba[i + c];
            sum += d * d;
            ++n;
        }
    }
    // Equal frames would divide by zero below. A difference of 1 in each channel gives 10 *
    // log10(65025), about 48.1 dB.
    if (n == 0 || sum == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

}  // namespace orvex::render::test
