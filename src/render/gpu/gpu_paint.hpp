#pragma once
// What the GPU needs of paints beyond uniforms: gradient ramps and bitmap textures.
#include "render/gpu/gpu_gl.hpp"
#include "render/renderer.hpp"

#include <array>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvex::render {

inline constexpr std::size_t kRampSize = 256;

// The gradient's kRampSize entries (the software renderer's table, colour transform
// applied), premultiplied RGBA floats for a half-float texture.
std::vector<float> gradient_ramp_texels(const Paint& paint, const ColorTransformF& cx);

// Straight RGBA bytes to premultiplied, for textures that are filtered.
std::vector<std::uint8_t> premultiplied_rgba8(std::span<const std::uint8_t> rgba);

// Bitmap textures kept on the device between frames, keyed by Bitmap::id, evicted by
// last use once their bytes pass the budget. A bitmap without an id is uploaded to a
// scratch texture for the one draw. All calls need the owning context current.
class GpuTextureCache {
public:
    GpuTextureCache(const gl::Api& gl, GLint max_side, std::size_t budget_bytes);
    ~GpuTextureCache();  // textures must already be released by release()
    GpuTextureCache(const GpuTextureCache&) = delete;
    GpuTextureCache& operator=(const GpuTextureCache&) = delete;

    // Binds the bitmap's texture to the active unit; false for a bitmap of zero size.
    // Texels beyond a short pixel buffer are transparent.
    bool bind(const Bitmap& bitmap);
    void release();
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        GLuint texture = 0;
        std::size_t bytes = 0;
        std::list<std::uint64_t>::iterator use;
    };
    GLuint upload(const Bitmap& bitmap, GLuint texture);
    void evict_to(std::size_t budget);

    const gl::Api& gl_;
    GLint max_side_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::list<std::uint64_t> uses_;  // most recent first
    GLuint scratch_ = 0;
};

}  // namespace orvex::render
