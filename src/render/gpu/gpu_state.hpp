#pragma once
// The GPU renderer's device objects, shared by its set-up (gpu_renderer.cpp) and its
// draw-list walker (gpu_draw.cpp). Internal to the renderer.
#include "render/gpu/gpu_device.hpp"
#include "render/gpu/gpu_paint.hpp"
#include "render/gpu/gpu_shaders.hpp"
#include "render/renderer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::render {

// Budget of bitmap textures kept on the device between frames.
inline constexpr std::size_t kGpuTextureBudget = 256u * 1024u * 1024u;

// Stencil layout: bits 0-6 count the clip layers a sample lies in; bit 7 marks samples
// already painted by the mesh being drawn, so overlapping triangles blend once.
inline constexpr GLuint kClipBits = 0x7F;
inline constexpr GLuint kPaintedBit = 0x80;
inline constexpr GLint kMaxClipLevel = 126;

struct GpuTargets {
    GLuint msaa_fbo = 0;
    GLuint msaa_color = 0;
    GLuint msaa_stencil = 0;
    GLuint resolve_fbo = 0;
    GLuint resolve_color = 0;
    GLsizei samples = 0;
    // Target columns per output pixel. With four samples, whose rows sit at the software
    // renderer's four sample rows, four columns give every row four evenly spread samples.
    std::uint32_t columns = 1;
};

// One draw of the uploaded geometry: `count` indices from `first`, and the bounds of
// what they cover in whole pixels (x0, y0, x1, y1), clamped to the output.
struct GpuRange {
    GLsizei count = 0;
    std::size_t first = 0;
    std::array<GLint, 4> bounds{0, 0, 0, 0};
};

struct GpuState {
    std::unique_ptr<GpuDevice> device;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t cleared_to = 0;  // packed colour of the last clear
    GpuTargets targets;
    GpuProgram program;
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ibo = 0;
    GLuint ramp = 0;
    std::unique_ptr<GpuTextureCache> textures;
    // Per-call scratch, kept for its capacity.
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<GpuRange> ranges;  // one per draw-list item (empty for BeginMask, EndMask)
    std::vector<std::uint8_t> pass_pixels;
    std::vector<std::uint8_t> wide_pixels;  // read-back of a target with several columns
    std::vector<std::uint16_t> sum;

    const gl::Api& gl() const { return device->api(); }
};

// Uploads the geometry of the whole list; false when it holds no triangle.
bool upload_list(GpuState& state, const DrawList& list);
// Paints the uploaded list onto the multisampled target over what is there, its geometry
// moved by `offset` pixels: masks through the stencil (which must be clear), each mesh's
// paint and colour transform in the shader. Context current.
void draw_uploaded(GpuState& state, const DrawList& list, std::array<float, 2> offset);
// Clears the stencil, uploads and draws without offset.
void draw_list(GpuState& state, const DrawList& list);

}  // namespace orvex::render
