/*
 * Draws a list of meshes into a premultiplied frame and returns it as straight RGBA bytes.
 * `render` walks the items in order: a mesh's contours become coverage spans, which are either
 * blended into the frame through its paint and the top clip mask, or, between BeginMask and
 * EndMask, merged into the mask being built. Buffers live in Scratch and are reused by the next
 * call, so two renders on one object must not overlap. Still images take a separate path, a
 * nearest-pixel stretch that leaves Scratch alone.
 */
#include "render/cpu_renderer.hpp"

#include "render/coverage_raster.hpp"
#include "render/paint_source.hpp"

#include <algorithm>
#include <new>

namespace orvex::render {

// Frame and masks hold one entry per output pixel in row order, so one index serves both; `span`
// holds a single row of paint pixels.
struct SwfCpuRenderer::Scratch {
    std::vector<Pix> frame;
    CoverageRaster raster;
    TextureCache textures;
    std::vector<Pix> span;
    std::vector<std::vector<std::uint16_t>> masks;  // the stack of active clip masks
    std::vector<std::uint16_t> building;            // the mask being drawn
    std::vector<std::vector<std::uint16_t>> spare;  // mask buffers to reuse
};

namespace {

// Red is the lowest byte and alpha the highest: 0x80FF0000 is pure blue at alpha 128 / 255, before
// premultiplying.
Pix unpack(std::uint32_t packed) {
    const std::array<float, 4> c{(packed & 0xFF) / 255.0f, ((packed >> 8) & 0xFF) / 255.0f,
                                 ((packed >> 16) & 0xFF) / 255.0f, ((packed >> 24) & 0xFF) / 255.0f};
    return premultiply(c);
}

inline std::uint16_t mul15(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>((x * y + 16384) >> 15); }

inline void over(Pix& d, const Pix& s) {
    // An alpha above kOne would wrap here; at exactly kOne, inv is 0 and the source replaces the
    // destination.
    const std::uint32_t inv = kOne - s.a;
    d.r = static_cast<std::uint16_t>(s.r + mul15(d.r, inv));
    d.g = static_cast<std::uint16_t>(s.g + mul15(d.g, inv));
    d.b = static_cast<std::uint16_t>(s.b + mul15(d.b, inv));
    d.a = static_cast<std::uint16_t>(s.a + mul15(d.a, inv));
}

inline Pix scale(const Pix& s, std::uint32_t k) { return {mul15(s.r, k), mul15(s.g, k), mul15(s.b, k), mul15(s.a, k)}; }

// One span of a painted mesh: coverage × mask × source, over the destination.
void paint_span(Pix* dst, int len, const std::uint16_t* cover, std::uint16_t constant, const std::uint16_t* mask,
                const PaintSource& source, Pix* src, int y, int x) {
    if (source.is_solid()) {
        const Pix s = source.solid();
        // The whole span has weight 1, so the per-pixel weight can be skipped; an opaque colour is
        // then a plain fill, the same result `over` would give.
        if (!cover && !mask && constant == kOne) {
            if (s.a == kOne) {
                std::fill(dst, dst + len, s);
            } else {
                for (int i = 0; i < len; ++i) over(dst[i], s);
            }
            return;
        }
        for (int i = 0; i < len; ++i) {
            // A null `cover` means that `constant` holds for the whole span.
            std::uint32_t k = cover ? cover[i] : constant;
            if (mask) k = mul15(k, mask[i]);
            if (k == kOne) over(dst[i], s);
            else if (k != 0) over(dst[i], scale(s, k));
        }
        return;
    }
    // Writes len pixels into src, which must have room for them; `render` passes a buffer as wide
    // as the frame.
    source.fill(y, x, len, src);
    for (int i = 0; i < len; ++i) {
        std::uint32_t k = cover ? cover[i] : constant;
        if (mask) k = mul15(k, mask[i]);
        // Full and zero weights are shortcuts: scaling by kOne changes nothing, and a source
        // scaled to zero leaves the destination as it was.
        if (k == kOne) over(dst[i], src[i]);
        else if (k != 0) over(dst[i], scale(src[i], k));
    }
}

// Union of a coverage span into a mask: m + c − m·c.
void mask_span(std::uint16_t* m, int len, const std::uint16_t* cover, std::uint16_t constant) {
    for (int i = 0; i < len; ++i) {
        const std::uint32_t c = cover ? cover[i] : constant;
        // Two half coverages give 16384 + 16384 − 8192 = 24576, three quarters. The result stays
        // within kOne however many shapes overlap.
        m[i] = static_cast<std::uint16_t>(m[i] + c - mul15(m[i], c));
    }
}

// Straight alpha out; a fully transparent pixel keeps the background's colour.
void to_straight(const std::vector<Pix>& frame, std::uint32_t background, std::uint8_t* out) {
    const std::uint8_t bg[3] = {static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                                static_cast<std::uint8_t>(background >> 16)};
    for (const Pix& p : frame) {
        if (p.a == kOne) {
            out[0] = static_cast<std::uint8_t>((p.r * 255u + 16384) >> 15);
            out[1] = static_cast<std::uint8_t>((p.g * 255u + 16384) >> 15);
            out[2] = static_cast<std::uint8_t>((p.b * 255u + 16384) >> 15);
            out[3] = 255;
        } else if (p.a == 0) {
            out[0] = bg[0];
            out[1] = bg[1];
            out[2] = bg[2];
            out[3] = 0;
        } else {
            const std::uint32_t a = p.a, half = a / 2;
            // Undoes the premultiplication, rounded to nearest: r = 2048 with a = 8192 gives (2048
            // · 255 + 4096) / 8192 = 64. The zero case above keeps this from dividing by zero.
            out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.r * 255u + half) / a));
            out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.g * 255u + half) / a));
            out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.b * 255u + half) / a));
            out[3] = static_cast<std::uint8_t>((a * 255u + 16384) >> 15);
        }
        out += 4;
    }
}

}  // namespace

SwfCpuRenderer::SwfCpuRenderer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), scratch_(std::make_unique<Scratch>()) {}

// Defaulted here, where Scratch is complete, because the unique_ptr has to delete it.
SwfCpuRenderer::~SwfCpuRenderer() = default;

void SwfCpuRenderer::clear(std::uint32_t) {}
void SwfCpuRenderer::draw_meshes(const DrawList&) {}

model::Result<RenderedFrame> SwfCpuRenderer::render(std::uint32_t background, const DrawList& list) try {
    Scratch& s = *scratch_;
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
    s.frame.assign(pixels, unpack(background));
    s.span.resize(width_);
    // A previous list may have ended with masks still on the stack; their buffers are recycled so
    // that this frame starts unclipped.
    for (auto& m : s.masks) s.spare.push_back(std::move(m));
    s.masks.clear();
    bool building = false;
    auto fresh_mask = [&]() {
        std::vector<std::uint16_t> m;
        if (!s.spare.empty()) {
            m = std::move(s.spare.back());
            s.spare.pop_back();
        }
        // A spare buffer still holds old coverage, so it is resized and zeroed; a zero mask lets
        // nothing through.
        m.assign(pixels, 0);
        return m;
    };

    for (const DrawItem& item : list.items) {
        switch (item.op) {
            case DrawOp::BeginMask:
                // A BeginMask inside an open mask keeps adding to the same one, and the first
                // EndMask closes it.
                if (!building) s.building = fresh_mask();
                building = true;
                continue;
            case DrawOp::EndMask:
                if (!building) continue;
                building = false;
                if (!s.masks.empty()) {
                    const auto& outer = s.masks.back();
                    // Each stored mask already includes the ones below it, so drawing reads only
                    // the top of the stack. Half coverage inside a half-covered outer mask becomes
                    // 8192, a quarter. A mask closed without any mesh stays zero and hides
                    // everything until it is popped.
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
        if (!item.mesh || item.mesh->contours.empty()) continue;
        const Mesh& mesh = *item.mesh;
        const PixelBox box = contour_box(mesh.contours, w, h);
        // Tested before the paint is prepared, so a mesh with an empty box costs no gradient or
        // bitmap setup.
        if (box.empty()) continue;
        PaintSource source;
        // Masks use only the shape, so the paint isn't prepared while building, and a mesh whose
        // paint would draw nothing still clips.
        if (!building && !source.prepare(mesh.paint, item.cxform, s.textures)) continue;
        // The raster is shared by all items: reset to the new box first, then given the contours,
        // then swept.
        s.raster.reset(box);
        for (const auto& c : mesh.contours) s.raster.add_contour(c);
        if (building) {
            s.raster.sweep(mesh.fill_rule, [&](int y, int x, int len, const std::uint16_t* cover, std::uint16_t k) {
                mask_span(s.building.data() + static_cast<std::size_t>(y) * w + x, len, cover, k);
            });
            continue;
        }
        const std::uint16_t* mask = s.masks.empty() ? nullptr : s.masks.back().data();
        s.raster.sweep(mesh.fill_rule, [&](int y, int x, int len, const std::uint16_t* cover, std::uint16_t k) {
            // Widened before multiplying, so a large frame doesn't overflow int.
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            paint_span(s.frame.data() + at, len, cover, k, mask ? mask + at : nullptr, source, s.span.data(), y, x);
        });
    }

    RenderedFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.rgba.resize(pixels * 4);
    to_straight(s.frame, background, frame.rgba.data());
    return frame;
} catch (const std::bad_alloc&) {
    // Any allocation failing during the render ends up here and becomes an error result; the next
    // call sets up the frame and mask stack anew.
    return model::fail(model::ConvertError::render("Not enough memory for a " + std::to_string(width_) + "x" +
                                                   std::to_string(height_) + " frame"));
}

RenderedFrame SwfCpuRenderer::render_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t background) {
    return stretch_image(rgba, width, height, background, width_, height_);
}

RenderedFrame stretch_image(std::span<const std::uint8_t> rgba, std::uint32_t src_width, std::uint32_t src_height,
                            std::uint32_t background, std::uint32_t width, std::uint32_t height) {
    RenderedFrame frame;
    frame.width = width;
    frame.height = height;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    frame.rgba.resize(pixels * 4);
    const std::uint8_t bg[4] = {static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                                static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 24)};
    // The background goes in first, alpha included, and stays wherever no source pixel is copied.
    for (std::size_t i = 0; i < pixels; ++i) std::copy(bg, bg + 4, frame.rgba.data() + i * 4);
    if (src_width == 0 || src_height == 0 || width == 0 || height == 0 || rgba.empty()) return frame;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rounds down, so sy stays below src_height: two source rows stretched to five give 0, 0,
        // 0, 1, 1. The 64-bit product can't overflow.
        const std::uint64_t sy = static_cast<std::uint64_t>(y) * src_height / height;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t sx = static_cast<std::uint64_t>(x) * src_width / width;
            const std::uint64_t at = (sy * src_width + sx) * 4;
            // If the data is shorter than its stated size, the missing pixels keep the background.
            if (at + 4 > rgba.size()) continue;
            // Copies all four bytes as they are; translucent pixels aren't blended with the
            // background.
            std::copy(rgba.data() + at, rgba.data() + at + 4, frame.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    }
    return frame;
}

}  // namespace orvex::render
