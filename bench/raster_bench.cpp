// Rasteriser benchmark: the same filled and stroked vector scenes at 1920x1080 drawn by
// our CPU renderer (shapes tessellated and rendered every frame) and by Cairo as the
// reference, each to straight-alpha RGBA. Prints the best times and their ratio
// (ours ÷ Cairo; the target is at most 1.0).
#include "render/cpu/cpu_renderer.hpp"
#include "render/geometry/tessellator.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>
#include <variant>
#include <vector>

namespace {

using namespace orvex;
constexpr int kWidth = 1920, kHeight = 1080, kRuns = 15;

// Each shape holds either one fill style or one line style, never both; reference() picks filling
// or stroking by which list is empty.
struct Scene {
    const char* name;
    std::vector<engine::ShapeCharacter> shapes;
};

// The braces evaluate their values left to right, so red, green, blue and alpha take their numbers
// from the generator in a fixed order. Alpha runs from min_alpha to 255, so most shapes blend with
// what lies under them.
swf::Rgba random_color(std::mt19937& rng, int min_alpha) {
    std::uniform_int_distribution<int> c(0, 255), a(min_alpha, 255);
    return {std::uint8_t(c(rng)), std::uint8_t(c(rng)), std::uint8_t(c(rng)), std::uint8_t(a(rng))};
}

// A closed (filled) or open (stroked) path of curves around a centre, in twips.
void add_blob(engine::ShapeCharacter& s, std::mt19937& rng, int radius_px, int corners, bool closed) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Sizes in pixels times 20 give twips, so the centre falls anywhere in 38400 by 21600. A blob
    // near an edge reaches outside the picture and has to be clipped.
    const double cx = u(rng) * kWidth * 20, cy = u(rng) * kHeight * 20, r = radius_px * 20.0;
    std::vector<swf::Point> pts;
    for (int i = 0; i < corners; ++i) {
        // Corners sit at even angles, each at a random half to full radius.
        const double a = 2 * M_PI * i / corners, rr = r * (0.5 + u(rng) * 0.5);
        pts.push_back({int(cx + rr * std::cos(a)), int(cy + rr * std::sin(a))});
    }
    swf::StyleChange sc;
    sc.move_to = pts[0];
    // Style numbers count from 1, and 0 means none: a closed blob uses the first fill and no line,
    // an open one the reverse.
    sc.fill_style1 = closed ? 1 : 0;
    sc.line_style = closed ? 0 : 1;
    s.records.emplace_back(sc);
    swf::Point pen = pts[0];
    // Nine closed corners give nine segments, the last wrapping through i % corners back to
    // pts[0]; ten open corners also give nine, ending at pts[9].
    const int segments = closed ? corners : corners - 1;
    for (int i = 1; i <= segments; ++i) {
        const swf::Point next = pts[i % corners];
        // The control point is the middle of the segment, shifted by up to half the radius on each
        // axis.
        const swf::Point ctrl{(pen.x + next.x) / 2 + int((u(rng) - 0.5) * r), (pen.y + next.y) / 2 + int((u(rng) - 0.5) * r)};
        // Every third segment is straight. Edges are stored as steps: the control point relative
        // to the pen, the anchor relative to the control point. cairo_path adds them up in the
        // same order.
        if (i % 3 == 0) s.records.emplace_back(swf::StraightEdge{next.x - pen.x, next.y - pen.y});
        else s.records.emplace_back(swf::CurvedEdge{ctrl.x - pen.x, ctrl.y - pen.y, next.x - ctrl.x, next.y - ctrl.y});
        pen = next;
    }
}

Scene filled_scene() {
    // A fixed seed repeats the same scene on every run, so timings can be compared.
    Scene scene{"filled", {}};
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> radius(10, 300);
    for (int i = 0; i < 400; ++i) {
        engine::ShapeCharacter s;
        s.fill_styles.push_back({.color = random_color(rng, 96)});
        add_blob(s, rng, radius(rng), 9, true);
        scene.shapes.push_back(std::move(s));
    }
    return scene;
}

Scene stroked_scene() {
    Scene scene{"stroked", {}};
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> radius(20, 400), width(1, 10);
    for (int i = 0; i < 300; ++i) {
        engine::ShapeCharacter s;
        swf::LineStyle l;
        l.width = std::uint16_t(width(rng) * 20);
        l.color = random_color(rng, 160);
        s.line_styles.push_back(l);
        add_blob(s, rng, radius(rng), 10, false);
        scene.shapes.push_back(std::move(s));
    }
    return scene;
}

const render::Affine kTwipsToPixels{1.0f / 20, 0, 0, 1.0f / 20, 0, 0};

// The draw list is rebuilt on each call, so tessellation counts in the measured time. A failed
// render gives an empty picture, which mean_difference reports as -1.
std::vector<std::uint8_t> ours(const Scene& scene, render::SwfCpuRenderer& renderer) {
    render::TessellateOptions o;
    o.triangles = false;
    render::DrawList list;
    for (const auto& s : scene.shapes)
        for (auto& m : render::tessellate_shape(s, kTwipsToPixels, {}, o)) list.push_mesh(std::move(m));
    auto frame = renderer.render(render::pack_rgba(255, 255, 255, 255), list);
    return frame ? std::move(frame->rgba) : std::vector<std::uint8_t>{};
}

// x and y keep the pen in twips, since the edges are relative; only the values handed to Cairo are
// divided by 20.
void cairo_path(cairo_t* cr, const engine::ShapeCharacter& s) {
    double x = 0, y = 0;
    for (const auto& r : s.records) {
        if (const auto* sc = std::get_if<swf::StyleChange>(&r)) {
            if (sc->move_to) cairo_move_to(cr, (x = sc->move_to->x) / 20.0, (y = sc->move_to->y) / 20.0);
        } else if (const auto* e = std::get_if<swf::StraightEdge>(&r)) {
            cairo_line_to(cr, (x += e->dx) / 20.0, (y += e->dy) / 20.0);
        } else if (const auto* c = std::get_if<swf::CurvedEdge>(&r)) {
            const double qx = x + c->control_dx, qy = y + c->control_dy;
            const double ex = qx + c->anchor_dx, ey = qy + c->anchor_dy;
            // Cairo has only cubic curves, so each cubic control point lies two thirds of the way
            // from an end point to the quadratic one. From 0 with control 300 and anchor 600
            // twips, they fall at 200 and 400, that is 10 and 20 pixels.
            cairo_curve_to(cr, (x + 2.0 / 3 * (qx - x)) / 20, (y + 2.0 / 3 * (qy - y)) / 20, (ex + 2.0 / 3 * (qx - ex)) / 20,
                           (ey + 2.0 / 3 * (qy - ey)) / 20, ex / 20, ey / 20);
            x = ex;
            y = ey;
        }
    }
}

std::vector<std::uint8_t> reference(const Scene& scene, cairo_surface_t* surface) {
    cairo_t* cr = cairo_create(surface);
    // The surface is reused between runs; opaque white covers the previous picture.
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const auto& s : scene.shapes) {
        cairo_new_path(cr);
        cairo_path(cr, s);
        if (!s.fill_styles.empty()) {
            const auto& c = s.fill_styles[0].color;
            cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
            cairo_fill(cr);
        } else {
            const auto& l = s.line_styles[0];
            cairo_set_source_rgba(cr, l.color.r / 255.0, l.color.g / 255.0, l.color.b / 255.0, l.color.a / 255.0);
            cairo_set_line_width(cr, std::max(1.0, l.width / 20.0));
            cairo_stroke(cr);
        }
    }
    cairo_destroy(cr);
    // Cairo must finish pending drawing before the pixels are read directly.
    cairo_surface_flush(surface);
    // Premultiplied native-endian ARGB to straight RGBA, as our renderer hands out.
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may exceed four per pixel, so source rows are found by it while
    // the output is packed tightly.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int yy = 0; yy < kHeight; ++yy) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(yy) * stride);
        std::uint8_t* o = out.data() + std::size_t(yy) * kWidth * 4;
        for (int xx = 0; xx < kWidth; ++xx, o += 4) {
            const std::uint32_t p = row[xx], a = p >> 24;
            // Zero alpha would divide by zero below.
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Undoes the premultiplication, rounding down: 64 at alpha 128 gives 64 * 255 / 128 =
            // 127.
            o[0] = std::uint8_t(((p >> 16) & 0xFF) * 255 / a);
            o[1] = std::uint8_t(((p >> 8) & 0xFF) * 255 / a);
            o[2] = std::uint8_t((p & 0xFF) * 255 / a);
            o[3] = std::uint8_t(a);
        }
    }
    return out;
}

double thread_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The fastest of the runs in thread CPU time: both renderers are single-threaded, and on a
// busy machine the minimum is the least disturbed figure.
double best_ms(const std::function<std::vector<std::uint8_t>()>& draw, std::vector<std::uint8_t>& last) {
    // Larger than any real time, so the first run replaces it.
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = thread_ms();
        last = draw();
        benchmark::DoNotOptimize(last.data());
        best = std::min(best, thread_ms() - t0);
    }
    return best;
}

// Mean absolute difference per channel between the two pictures (a sanity check that
// both drew the same scene).
double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // A true mean lies between 0 and 255, so -1 can only mean that the pictures could not be
    // compared.
    if (a.size() != b.size() || a.empty()) return -1.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

}  // namespace

int main() {
    // The renderer and the surface are made once, outside the timed calls, and serve both scenes.
    render::SwfCpuRenderer renderer(kWidth, kHeight);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    std::printf("%-10s %12s %12s %8s %10s\n", "scene", "ours ms", "cairo ms", "ratio", "mean diff");
    for (const Scene& scene : {filled_scene(), stroked_scene()}) {
        std::vector<std::uint8_t> a, b;
        // The last picture of each side stays in a and b for the comparison. 30 ms against 40 ms
        // prints a ratio of 0.75, ours being faster.
        const double t_ours = best_ms([&] { return ours(scene, renderer); }, a);
        const double t_cairo = best_ms([&] { return reference(scene, surface); }, b);
        std::printf("%-10s %12.2f %12.2f %8.2f %10.2f\n", scene.name, t_ours, t_cairo, t_ours / t_cairo,
                    mean_difference(a, b));
    }
    cairo_surface_destroy(surface);
    return 0;
}
