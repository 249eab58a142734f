#include "render/cpu/cpu_renderer.hpp"

#include "render/cpu/coverage_raster.hpp"
#include "render/cpu/paint_source.hpp"
#include "render/cpu/span_kernels.hpp"
#include "render/paint/stretch_image.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

namespace orvex::render {

// The frame is drawn in bands of rows, each band through the whole list, so the band's
// pixels stay in cache while every mesh is composited onto them.
constexpr int kBandRows = 32;

struct Line {
    Point p0;
    Point p1;
};

// A draw item with what every band needs of it, worked out once per frame: its edges are
// sorted into the bands they cross, so a band reads only its own.
struct PreparedItem {
    DrawOp op = DrawOp::Mesh;
    const Mesh* mesh = nullptr;
    const std::vector<Contour>* contours = nullptr;  // the mesh's, or made from its triangles
    FillRule rule = FillRule::NonZero;
    Point offset;  // added to every point of `contours`
    PixelBox box;
    PaintSource source;
    bool paints = false;  // false: draws nothing outside a mask (transparent, no bitmap)
    std::uint32_t group = 0;  // seam group shared with a neighbouring item (0: draw alone)
    int first_band = 0;
    std::size_t offsets = 0;  // index of its first band's entry in Scratch::band_offsets
};

struct SwfCpuRenderer::Scratch {
    std::vector<PreparedItem> items;
    // Outlines made from the triangles of meshes without contours, reused frame to frame
    // (a deque, so an item's pointer stays valid as more are added).
    std::deque<std::vector<Contour>> triangle_contours;
    std::size_t triangle_contours_used = 0;
    std::vector<Line> lines;                  // every item's edges, grouped by item and band
    std::vector<std::size_t> band_offsets;    // per item and band: where its lines start
    std::vector<std::size_t> band_fill;       // bucket_lines: next free line per band
    TextureCache textures;
    CoverageRaster raster;
    std::vector<Pix> band;   // kBandRows × width premultiplied pixels
    std::vector<Pix> layer;  // the open seam group's pixels, clear outside `layer_box`
    PixelBox layer_box;      // band rows
    std::uint32_t open_group = 0;
    std::vector<Pix> span;
    std::vector<std::uint16_t> span_cover;
    std::vector<std::vector<std::uint16_t>> masks;  // the band's stack of active clip masks
    std::vector<std::uint16_t> building;            // the band's mask being drawn
    std::vector<std::vector<std::uint16_t>> spare;  // mask buffers to reuse
};

namespace {

Pix unpack(std::uint32_t packed) {
    const std::array<float, 4> c{(packed & 0xFF) / 255.0f, ((packed >> 8) & 0xFF) / 255.0f,
                                 ((packed >> 16) & 0xFF) / 255.0f, ((packed >> 24) & 0xFF) / 255.0f};
    return premultiply(c);
}

inline Pix scale(const Pix& s, std::uint32_t k) { return {mul15(s.r, k), mul15(s.g, k), mul15(s.b, k), mul15(s.a, k)}; }

enum class Composite : std::uint8_t { Over, Add };

// Coverage × mask into `k`.
const std::uint16_t* coverage(int len, const std::uint16_t* cover, std::uint16_t constant, const std::uint16_t* mask,
                              std::uint16_t* k) {
    if (!mask) {
        if (cover) return cover;
        std::fill(k, k + len, constant);
        return k;
    }
    for (int i = 0; i < len; ++i) k[i] = mul15(cover ? cover[i] : constant, mask[i]);
    return k;
}

// One span of a painted mesh: coverage × mask × source, onto the destination.
void paint_span(Composite op, Pix* dst, int len, const std::uint16_t* cover, std::uint16_t constant,
                const std::uint16_t* mask, const PaintSource& source, Pix* src, std::uint16_t* k, int y, int x) {
    const SpanKernels& kernels = span_kernels();
    const bool over = op == Composite::Over;
    const bool full = !cover && !mask && constant == kOne;
    if (source.is_solid()) {
        const Pix s = source.solid();
        if (!cover && !mask) {
            // Fully covered by an opaque colour: whatever was there is replaced.
            if (full && s.a == kOne) {
                kernels.fill(dst, s, static_cast<std::size_t>(len));
                return;
            }
            kernels.fill(src, scale(s, constant), static_cast<std::size_t>(len));
            (over ? kernels.over : kernels.add)(dst, src, len);
            return;
        }
        (over ? kernels.over_solid : kernels.add_solid)(dst, s, coverage(len, cover, constant, mask, k), len);
        return;
    }
    source.fill(y, x, len, src);
    // Fully covered: the source as it is.
    if (full) (over ? kernels.over : kernels.add)(dst, src, len);
    else (over ? kernels.over_scaled : kernels.add_scaled)(dst, src, coverage(len, cover, constant, mask, k), len);
}

// Union of a coverage span into a mask: m + c − m·c.
void mask_span(std::uint16_t* m, int len, const std::uint16_t* cover, std::uint16_t constant) {
    for (int i = 0; i < len; ++i) {
        const std::uint32_t c = cover ? cover[i] : constant;
        m[i] = static_cast<std::uint16_t>(m[i] + c - mul15(m[i], c));
    }
}

}  // namespace

SwfCpuRenderer::SwfCpuRenderer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), scratch_(std::make_unique<Scratch>()) {}

SwfCpuRenderer::~SwfCpuRenderer() = default;

void SwfCpuRenderer::clear(std::uint32_t) {}
void SwfCpuRenderer::draw_meshes(const DrawList&) {}

namespace {

// A mesh given only as triangles: each valid triangle becomes a contour, all wound the
// same way so that shared edges cancel and no seam shows. Written over `out`, whose
// contours keep their memory from the frame before.
void contours_from_triangles(const Mesh& mesh, std::vector<Contour>& out) {
    std::size_t n = 0;
    auto add = [&](Point p, Point q, Point r) {
        if (n == out.size()) out.emplace_back();
        out[n++].assign({p, q, r});
    };
    const auto& v = mesh.vertices;
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const auto a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        if (a >= v.size() || b >= v.size() || c >= v.size()) continue;
        const Point p{v[a].position[0], v[a].position[1]}, q{v[b].position[0], v[b].position[1]},
            r{v[c].position[0], v[c].position[1]};
        const float area = (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
        if (area > 0.0f) add(p, q, r);
        else if (area < 0.0f) add(p, r, q);
    }
    out.resize(n);
}

// Sorts the mesh's edges into the bands of the item's box (an edge crossing several
// bands goes into each).
void bucket_lines(SwfCpuRenderer::Scratch& s, PreparedItem& item) {
    const int first = item.box.y0 / kBandRows, last = (item.box.y1 - 1) / kBandRows;
    const std::size_t bands = static_cast<std::size_t>(last - first + 1);
    item.first_band = first;
    item.offsets = s.band_offsets.size();
    s.band_offsets.resize(item.offsets + bands + 1, 0);
    std::size_t* counts = s.band_offsets.data() + item.offsets;
    auto for_each_edge = [&](auto&& fn) {
        for (const auto& c : *item.contours) {
            for (std::size_t i = 0; i < c.size(); ++i) {
                const Point a = c[i], z = c[i + 1 < c.size() ? i + 1 : 0];
                const Point p{a.x + item.offset.x, a.y + item.offset.y}, q{z.x + item.offset.x, z.y + item.offset.y};
                if (!(p.y != q.y) || !std::isfinite(p.x) || !std::isfinite(q.x)) continue;  // also NaN
                const float lo = std::max(std::min(p.y, q.y), static_cast<float>(item.box.y0));
                const float hi = std::min(std::max(p.y, q.y), static_cast<float>(item.box.y1));
                if (!(lo < hi)) continue;
                const int b0 = static_cast<int>(lo) / kBandRows - first;
                const int b1 = (static_cast<int>(std::ceil(hi)) - 1) / kBandRows - first;
                for (int b = std::max(b0, 0); b <= std::min(b1, static_cast<int>(bands) - 1); ++b) fn(b, p, q);
            }
        }
    };
    for_each_edge([&](int b, Point, Point) { ++counts[b + 1]; });
    for (std::size_t b = 0; b < bands; ++b) counts[b + 1] += counts[b];
    const std::size_t base = s.lines.size();
    s.lines.resize(base + counts[bands]);
    s.band_fill.assign(counts, counts + bands);
    std::size_t* fill = s.band_fill.data();
    for_each_edge([&](int b, Point p, Point q) { s.lines[base + fill[b]++] = {p, q}; });
    for (std::size_t b = 0; b <= bands; ++b) counts[b] += base;
}

// Pixels of rows y0..y1 of the frame: the background, then the list in order.
void render_band(SwfCpuRenderer::Scratch& s, int width, int y0, int y1) {
    const std::size_t pixels = static_cast<std::size_t>(width) * (y1 - y0);
    for (auto& m : s.masks) s.spare.push_back(std::move(m));
    s.masks.clear();
    bool building = false;
    auto fresh_mask = [&]() {
        std::vector<std::uint16_t> m;
        if (!s.spare.empty()) {
            m = std::move(s.spare.back());
            s.spare.pop_back();
        }
        m.assign(pixels, 0);
        return m;
    };
    auto row_at = [&](int y, int x) { return static_cast<std::size_t>(y - y0) * width + x; };
    // Composites the open group's layer over the band and clears it.
    auto flush_group = [&]() {
        const PixelBox b = s.layer_box;
        for (int y = b.y0; y < b.y1; ++y) {
            const std::size_t at = row_at(y, b.x0);
            Pix* layer = s.layer.data() + at;
            span_kernels().over(s.band.data() + at, layer, b.x1 - b.x0);
            span_kernels().fill(layer, Pix{}, static_cast<std::size_t>(b.x1 - b.x0));
        }
        s.open_group = 0;
        s.layer_box = {};
    };

    for (const PreparedItem& item : s.items) {
        const std::uint32_t group = building ? 0 : item.group;
        if (s.open_group != 0 && group != s.open_group) flush_group();
        switch (item.op) {
            case DrawOp::BeginMask:
                if (!building) s.building = fresh_mask();
                building = true;
                continue;
            case DrawOp::EndMask:
                if (!building) continue;
                building = false;
                if (!s.masks.empty()) {
                    const auto& outer = s.masks.back();
                    for (std::size_t i = 0; i < pixels; ++i) s.building[i] = mul15(s.building[i], outer[i]);
                }
                s.masks.push_back(std::move(s.building));
                s.building = {};
                continue;
            case DrawOp::PopMask:
                if (!s.masks.empty()) {
                    s.spare.push_back(std::move(s.masks.back()));
                    s.masks.pop_back();
                }
                continue;
            case DrawOp::Mesh: break;
        }
        if (!item.mesh || (!building && !item.paints)) continue;
        const PixelBox box{item.box.x0, std::max(item.box.y0, y0), item.box.x1, std::min(item.box.y1, y1)};
        if (box.empty()) continue;
        s.raster.reset(box);
        const std::size_t band = static_cast<std::size_t>(y0 / kBandRows - item.first_band);
        const std::size_t* offsets = s.band_offsets.data() + item.offsets;
        for (std::size_t i = offsets[band]; i < offsets[band + 1]; ++i) s.raster.add_line(s.lines[i].p0, s.lines[i].p1);
        if (building) {
            s.raster.sweep(item.rule, [&](int y, int x, int len, const std::uint16_t* cover, std::uint16_t k) {
                mask_span(s.building.data() + row_at(y, x), len, cover, k);
            });
            continue;
        }
        const std::uint16_t* mask = s.masks.empty() ? nullptr : s.masks.back().data();
        Pix* target = s.band.data();
        Composite op = Composite::Over;
        if (group != 0) {
            s.open_group = group;
            PixelBox& lb = s.layer_box;
            lb = lb.empty() ? box : PixelBox{std::min(lb.x0, box.x0), std::min(lb.y0, box.y0), std::max(lb.x1, box.x1),
                                             std::max(lb.y1, box.y1)};
            target = s.layer.data();
            op = Composite::Add;
        }
        s.raster.sweep(item.rule, [&](int y, int x, int len, const std::uint16_t* cover, std::uint16_t k) {
            const std::size_t at = row_at(y, x);
            paint_span(op, target + at, len, cover, k, mask ? mask + at : nullptr, item.source, s.span.data(),
                       s.span_cover.data(), y, x);
        });
    }
    if (s.open_group != 0) flush_group();
}

}  // namespace

model::Result<RenderedFrame> SwfCpuRenderer::render(std::uint32_t background, const DrawList& list) try {
    Scratch& s = *scratch_;
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    s.items.clear();
    s.items.reserve(list.items.size());
    s.lines.clear();
    s.band_offsets.clear();
    s.triangle_contours_used = 0;
    for (const DrawItem& item : list.items) {
        PreparedItem p;
        p.op = item.op;
        if (item.op == DrawOp::Mesh && item.mesh) {
            p.contours = &item.mesh->contours;
            p.rule = item.mesh->fill_rule;
            if (p.contours->empty()) {
                if (s.triangle_contours_used == s.triangle_contours.size()) s.triangle_contours.emplace_back();
                auto& made = s.triangle_contours[s.triangle_contours_used++];
                contours_from_triangles(*item.mesh, made);
                p.contours = &made;
                p.rule = FillRule::NonZero;
            }
            p.offset = item.offset;
            p.box = contour_box(*p.contours, w, h, p.offset);
            if (p.box.empty()) continue;
            p.mesh = item.mesh.get();
            p.paints = p.source.prepare(item.mesh->paint, item.cxform, s.textures, p.offset);
            bucket_lines(s, p);
        }
        s.items.push_back(std::move(p));
    }
    // A group of one is drawn straight onto the band.
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        auto group_of = [&](std::size_t j) { return s.items[j].mesh ? s.items[j].mesh->seam_group : 0u; };
        const std::uint32_t g = group_of(i);
        if (g != 0 && ((i > 0 && group_of(i - 1) == g) || (i + 1 < s.items.size() && group_of(i + 1) == g)))
            s.items[i].group = g;
    }
    s.band.resize(static_cast<std::size_t>(width_) * kBandRows);
    s.layer.assign(s.band.size(), Pix{});
    s.open_group = 0;
    s.layer_box = {};
    s.span.resize(width_);
    s.span_cover.resize(width_);

    RenderedFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.rgba = frame_buffer(static_cast<std::size_t>(width_) * height_ * 4);
    const Pix bg = unpack(background);
    for (int y0 = 0; y0 < h; y0 += kBandRows) {
        const int y1 = std::min(h, y0 + kBandRows);
        const std::size_t pixels = static_cast<std::size_t>(w) * (y1 - y0);
        span_kernels().fill(s.band.data(), bg, pixels);
        render_band(s, w, y0, y1);
        span_kernels().to_straight(s.band.data(), pixels, background, frame.rgba.data() + static_cast<std::size_t>(y0) * w * 4);
    }
    return frame;
} catch (const std::bad_alloc&) {
    return model::fail(model::ConvertError::render("Not enough memory for a " + std::to_string(width_) + "x" +
                                                   std::to_string(height_) + " frame"));
}

RenderedFrame SwfCpuRenderer::render_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t background) {
    return stretch_image(rgba, width, height, background, width_, height_);
}

}  // namespace orvex::render
