#pragma once
// The rasteriser interface: what crosses from the render engine to a renderer (CPU or
// GPU). Everything here is in output pixels (x right, y down, (0, 0) the top-left corner)
// and knows nothing of SWF files: a draw list is a list of painted paths and clip layers.
#include "model/convert_error.hpp"
#include "render/frame_buffer_pool.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::render {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;
};

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// One corner of a triangle (32 bytes, the GPU vertex layout).
struct Vertex {
    std::array<float, 2> position{};
    std::array<float, 4> color{};  // R, G, B, A in 0..1, straight alpha
    std::array<float, 2> uv{};
};

// Straight-alpha RGBA pixels, rows top to bottom; shared, never copied per frame. The
// bytes are held, not owned alone: every engine drawing one movie shares a bitmap's bytes.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width × height × 4, alive while `pixels` is
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::uint64_t id = 0;  // stable key for texture caches (0: none)
};
using BitmapRef = std::shared_ptr<const Bitmap>;

// A bitmap over shared bytes (none: an empty bitmap).
inline BitmapRef make_bitmap(std::uint32_t width, std::uint32_t height,
                             std::shared_ptr<const std::vector<std::uint8_t>> rgba, std::uint64_t id = 0) {
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    if (rgba) b->rgba = *rgba;
    b->pixels = std::move(rgba);
    b->id = id;
    return b;
}
inline BitmapRef make_bitmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                             std::uint64_t id = 0) {
    return make_bitmap(width, height, std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)), id);
}

enum class PaintKind : std::uint8_t { Solid, LinearGradient, RadialGradient, FocalGradient, Bitmap };
enum class SpreadMode : std::uint8_t { Pad, Reflect, Repeat };
enum class InterpolationMode : std::uint8_t { Rgb, LinearRgb };
enum class FillRule : std::uint8_t { NonZero, EvenOdd };

struct GradientStop {
    float ratio = 0.0f;                // 0..1
    std::array<float, 4> color{};      // straight RGBA 0..1
};

// How a mesh is painted. `paint_from_pixel` maps an output pixel position to paint space:
// for gradients the unit square where the SWF gradient square (-16384..16384 twips) is
// -1..1 (linear: x along the ramp; radial/focal: distance from the centre), for bitmaps
// the bitmap's own pixel grid.
struct Paint {
    PaintKind kind = PaintKind::Solid;
    std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};  // Solid
    std::vector<GradientStop> stops;                    // gradients, in file order
    SpreadMode spread = SpreadMode::Pad;
    InterpolationMode interpolation = InterpolationMode::Rgb;
    float focal_point = 0.0f;  // FocalGradient, -1..1 along x
    BitmapRef bitmap;          // Bitmap
    bool repeat = false;       // Bitmap: tile outside the bitmap instead of clipping
    bool smooth = true;        // Bitmap: bilinear instead of nearest
    Affine paint_from_pixel;
};

// One closed outline, already flattened in output pixels.
using Contour = std::vector<Point>;

// One drawable: a filled area and its paint. `contours` + `fill_rule` describe the area
// exactly (what the CPU rasteriser fills, with coverage anti-aliasing); `vertices` +
// `indices` are the same area as a triangle list (what the GPU draws). A renderer that
// reports `wants_triangles() == false` may get meshes without triangles.
struct Mesh {
    std::vector<Contour> contours;
    FillRule fill_rule = FillRule::NonZero;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;  // triangle list; a trailing partial group is ignored
    Paint paint;
    // Bounds of the area in output pixels (min x, min y, max x, max y).
    std::array<float, 4> bounds{0.0f, 0.0f, 0.0f, 0.0f};
    // Consecutive meshes with the same non-zero group tile one area without overlapping
    // (the fills of one shape layer): a renderer may composite them as one layer, so the
    // anti-aliased edges they share let no background through. 0: no group.
    std::uint32_t seam_group = 0;
};
using MeshRef = std::shared_ptr<const Mesh>;

// Colour transform applied at draw time to every paint of a mesh: c' = c × mult + add,
// channels in 0..1 (add is the SWF add term ÷ 255), clamped to 0..1.
struct ColorTransformF {
    std::array<float, 4> mult{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> add{0.0f, 0.0f, 0.0f, 0.0f};
    bool is_identity() const {
        return mult == std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f} && add == std::array<float, 4>{};
    }
};

// Draw list items. Meshes between BeginMask and EndMask form one mask (the union of their
// areas; paint ignored); from EndMask on, drawing is clipped to the intersection of every
// mask on the stack until the matching PopMask.
enum class DrawOp : std::uint8_t { Mesh, BeginMask, EndMask, PopMask };

struct DrawItem {
    DrawOp op = DrawOp::Mesh;
    MeshRef mesh;  // for DrawOp::Mesh
    ColorTransformF cxform;
};

// Painting order is list order.
struct DrawList {
    std::vector<DrawItem> items;

    void push_mesh(MeshRef mesh, const ColorTransformF& cx = {}) {
        items.push_back({DrawOp::Mesh, std::move(mesh), cx});
    }
    void begin_mask() { items.push_back({DrawOp::BeginMask, nullptr, {}}); }
    void end_mask() { items.push_back({DrawOp::EndMask, nullptr, {}}); }
    void pop_mask() { items.push_back({DrawOp::PopMask, nullptr, {}}); }
    bool empty() const { return items.empty(); }
};

// One rendered frame, handed over by value. Renderers leave timestamp 0 and frame 0.
struct RenderedFrame {
    std::vector<std::uint8_t> rgba;  // width × height × 4, straight alpha, rows top to bottom
    double timestamp = 0.0;
    std::uint32_t frame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Packed colour: the least significant byte is R, then G, B; the most significant is A.
constexpr std::uint32_t pack_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
}

class SwfRenderer {
public:
    virtual ~SwfRenderer() = default;

    virtual void clear(std::uint32_t packed_color) = 0;
    virtual void draw_meshes(const DrawList& list) = 0;
    // Background over the whole output, then the list in order. Independent of earlier
    // calls. Fails only where the device does (a GPU read-back), never with a blank frame.
    virtual model::Result<RenderedFrame> render(std::uint32_t background, const DrawList& list) = 0;
    // Background, then the picture stretched over the whole output (nearest neighbour).
    virtual RenderedFrame render_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t background) = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> size() const = 0;
    // Whether meshes must carry triangles (GPU) or contours suffice (CPU).
    virtual bool wants_triangles() const = 0;
    virtual std::string_view name() const = 0;

    // Where output frames get their pixel buffers; none: a new buffer for every frame.
    void use_frame_buffers(std::shared_ptr<FrameBufferPool> pool) { frame_buffers_ = std::move(pool); }
    // An output buffer of `bytes` bytes with unspecified contents (recycled from the pool).
    std::vector<std::uint8_t> frame_buffer(std::size_t bytes) {
        return frame_buffers_ ? frame_buffers_->take(bytes) : std::vector<std::uint8_t>(bytes);
    }

private:
    std::shared_ptr<FrameBufferPool> frame_buffers_;
};

}  // namespace orvex::render
