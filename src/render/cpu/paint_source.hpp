#pragma once
// Paints as sources of premultiplied pixels for the software renderer: a solid colour, a
// gradient through a 256-entry table, or a bitmap sampled nearest or bilinear, every one
// with the draw item's colour transform applied.
#include "platform/huge_pages.hpp"
#include "render/cpu/coverage_raster.hpp"
#include "render/paint/gradient_ramp.hpp"
#include "render/paint/pixel.hpp"
#include "render/renderer.hpp"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace orvex::render {

// A bitmap converted once to premultiplied pixels with a colour transform applied.
struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Pix, platform::HugePageAllocator<Pix>> texels;  // large ones on huge pages
};
using TextureRef = std::shared_ptr<const Texture>;

// Recently converted bitmaps, so a bitmap drawn every frame is converted once.
class TextureCache {
public:
    std::shared_ptr<const Texture> get(const BitmapRef& bitmap, const ColorTransformF& cx);

private:
    struct Entry {
        std::weak_ptr<const Bitmap> bitmap;
        const Bitmap* raw = nullptr;
        ColorTransformF cx;
        std::shared_ptr<const Texture> texture;
    };
    std::list<Entry> entries_;  // most recent first
};

class PaintSource {
public:
    // False when the paint draws nothing (a bitmap paint without usable pixels). `offset`:
    // the output pixels the painted mesh is moved by (see DrawItem::offset).
    bool prepare(const Paint& paint, const ColorTransformF& cx, TextureCache& textures, Point offset = {});

    bool is_solid() const { return kind_ == PaintKind::Solid; }
    Pix solid() const { return solid_; }
    // The paint's pixels for x..x+len on row y (sampled at pixel centres).
    void fill(int y, int x, int len, Pix* out) const;

private:
    void fill_gradient(int y, int x, int len, Pix* out) const;
    void fill_bitmap(int y, int x, int len, Pix* out) const;
    void fill_bitmap_generic(int y, int x, int len, Pix* out) const;
    bool fill_bitmap_row(std::int64_t fx, std::int64_t fy, std::int64_t dx, int len, Pix* out) const;

    PaintKind kind_ = PaintKind::Solid;
    Pix solid_;
    std::array<Pix, 256> ramp_{};
    SpreadMode spread_ = SpreadMode::Pad;
    float focal_ = 0.0f;
    Affine to_paint_;
    std::shared_ptr<const Texture> texture_;
    bool repeat_ = false;
    bool smooth_ = true;
};

}  // namespace orvex::render
