/*
 * Prepares paint data for the GPU: premultiplied bitmap pixels, gradient ramps as float texels,
 * and a cache of bitmap textures. GpuTextureCache finds textures by bitmap id and drops the least
 * recently used ones to stay near a byte budget; bitmaps with id 0 share one scratch texture
 * outside it. Its GL calls need the owning context to be current.
 */
#include "render/gpu/gpu_paint.hpp"

#include "render/paint/gradient_ramp.hpp"

#include <algorithm>

namespace orvex::render {

std::vector<std::uint8_t> premultiplied_rgba8(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const std::uint32_t a = out[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) /
        // 255 = 100.
        for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>((out[i + c] * a + 127) / 255);
    }
    return out;
}

std::vector<float> gradient_ramp_texels(const Paint& paint, const ColorTransformF& cx) {
    const auto ramp = gradient_ramp(paint.stops, paint.interpolation, cx);
    std::vector<float> out(ramp.size() * 4);
    constexpr float scale = 1.0f / static_cast<float>(kOne);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        out[i * 4 + 0] = ramp[i].r * scale;
        out[i * 4 + 1] = ramp[i].g * scale;
        out[i * 4 + 2] = ramp[i].b * scale;
        out[i * 4 + 3] = ramp[i].a * scale;
    }
    return out;
}

GpuTextureCache::GpuTextureCache(const gl::Api& gl, GLint max_side, std::size_t budget_bytes)
    : gl_(gl), max_side_(std::max<GLint>(max_side, 1)), budget_(budget_bytes) {}

// Makes no GL calls, so textures still held are not deleted here; call release() first, while the
// context is current.
GpuTextureCache::~GpuTextureCache() = default;

void GpuTextureCache::release() {
    for (auto& [id, e] : entries_) gl_.glDeleteTextures(1, &e.texture);
    entries_.clear();
    uses_.clear();
    bytes_ = 0;
    if (scratch_ != 0) gl_.glDeleteTextures(1, &scratch_);
    scratch_ = 0;
}

GLuint GpuTextureCache::upload(const Bitmap& bitmap, GLuint texture) {
    // A side above the device limit is shrunk (nearest) to fit; the shader addresses the
    // texture in 0..1, so the paint mapping is unchanged.
    std::uint32_t w = bitmap.width, h = bitmap.height;
    const auto max_side = static_cast<std::uint32_t>(max_side_);
    std::vector<std::uint8_t> pixels;
    const std::size_t have = bitmap.rgba.size() / 4;
    if (w > max_side || h > max_side) {
        // One factor for both sides keeps the proportions: with a limit of 4096, 8192 x 1000
        // becomes 4096 x 500. The minimum of 1 below keeps a very thin image from losing a side.
        const double scale = static_cast<double>(max_side) / std::max(w, h);
        const std::uint32_t tw = std::max(1u, static_cast<std::uint32_t>(w * scale));
        const std::uint32_t th = std::max(1u, static_cast<std::uint32_t>(h * scale));
        std::vector<std::uint8_t> small(static_cast<std::size_t>(tw) * th * 4);
        for (std::uint32_t y = 0; y < th; ++y) {
            const std::size_t sy = static_cast<std::size_t>(y) * h / th;
            for (std::uint32_t x = 0; x < tw; ++x) {
                const std::size_t sx = static_cast<std::size_t>(x) * w / tw;
                if (sy * w + sx < have)
                    std::copy_n(&bitmap.rgba[(sy * w + sx) * 4], 4, &small[(static_cast<std::size_t>(y) * tw + x) * 4]);
            }
        }
        pixels = premultiplied_rgba8(small);
        w = tw;
        h = th;
    } else {
        pixels = premultiplied_rgba8(bitmap.rgba);
    }
    pixels.resize(static_cast<std::size_t>(w) * h * 4, 0);  // texels beyond the data stay clear
    // Zero asks for a new texture; otherwise the given one gets new contents and size. Either way
    // it stays bound for the caller.
    if (texture == 0) gl_.glGenTextures(1, &texture);
    gl_.glBindTexture(GL_TEXTURE_2D, texture);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

void GpuTextureCache::evict_to(std::size_t budget) {
    while (bytes_ > budget && !uses_.empty()) {
        auto it = entries_.find(uses_.back());
        uses_.pop_back();
        if (it == entries_.end()) continue;
        gl_.glDeleteTextures(1, &it->second.texture);
        bytes_ -= it->second.bytes;
        entries_.erase(it);
    }
}

bool GpuTextureCache::bind(const Bitmap& bitmap) {
    const std::size_t need = static_cast<std::size_t>(bitmap.width) * bitmap.height * 4;
    if (need == 0) return false;
    // Without an id there is nothing to look up later, so the scratch texture is overwritten on
    // each call.
    if (bitmap.id == 0) {
        scratch_ = upload(bitmap, scratch_);
        return true;
    }
    if (auto it = entries_.find(bitmap.id); it != entries_.end()) {
        // splice moves the list node itself, so the iterator stored in the entry stays valid.
        uses_.splice(uses_.begin(), uses_, it->second.use);
        gl_.glBindTexture(GL_TEXTURE_2D, it->second.texture);
        return true;
    }
    // Makes room before the upload: a budget of 100 and a need of 30 evict down to 70. A bitmap as
    // large as the budget or larger empties the cache and is still stored; the comparison avoids
    // unsigned wrap-around.
    evict_to(budget_ > need ? budget_ - need : 0);
    Entry e;
    e.texture = upload(bitmap, 0);
    e.bytes = need;
    uses_.push_front(bitmap.id);
    e.use = uses_.begin();
    entries_.emplace(bitmap.id, e);
    bytes_ += need;
    return true;
}

}  // namespace orvex::render
