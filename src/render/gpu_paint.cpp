/*
 * Prepares paint data for the device: gradient stops become a table of colours, and bitmaps become
 * premultiplied textures kept in a least-recently-used cache. bind() either reuses a texture or
 * makes room with evict_to() and calls upload(). The map finds a texture by bitmap id while the
 * list orders the ids by use; both must hold the same ids, and bytes_ must equal the sum of their
 * entries.
 */
#include "render/gpu_paint.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::render {

namespace {

// The sRGB transfer curve and, below, its inverse, for channels in 0..1; both have a straight
// segment near black.
float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Needs at least one stop, sorted by ratio. Outside the stops the end colours hold, which also
// covers a single stop. Two stops with equal ratios make a hard edge: at that ratio the first
// one's colour is used, just past it the second's.
std::array<float, 4> color_at(std::span<const GradientStop> stops, float t, bool linear) {
    if (t <= stops.front().ratio) return stops.front().color;
    if (t >= stops.back().ratio) return stops.back().color;
    std::size_t i = 1;
    while (i < stops.size() - 1 && stops[i].ratio < t) ++i;
    const GradientStop& a = stops[i - 1];
    const GradientStop& b = stops[i];
    const float span = b.ratio - a.ratio;
    const float f = span > 0.0f ? (t - a.ratio) / span : 1.0f;
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        float x = a.color[c], y = b.color[c];
        // Only colour goes through linear light; alpha is always mixed directly. Halfway from
        // black to white gives byte 188 in linear mode and 128 otherwise.
        if (linear && c < 3) {
            x = to_linear(x);
            y = to_linear(y);
        }
        out[c] = x + (y - x) * f;
        if (linear && c < 3) out[c] = to_srgb(out[c]);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> gradient_ramp(std::span<const GradientStop> stops, InterpolationMode mode) {
    std::vector<std::uint8_t> ramp(kRampSize * 4, 0);
    if (stops.empty()) return ramp;
    const bool linear = mode == InterpolationMode::LinearRgb;
    for (std::size_t i = 0; i < kRampSize; ++i) {
        // Dividing by kRampSize - 1 puts the first entry at exactly 0 and the last at exactly 1,
        // so both end colours appear in the table.
        const auto c = color_at(stops, static_cast<float>(i) / (kRampSize - 1), linear);
        for (int k = 0; k < 4; ++k) ramp[i * 4 + k] = to_byte(c[k]);
    }
    return ramp;
}

std::vector<std::uint8_t> premultiply(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const std::uint32_t a = out[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>((out[i + c] * a + 127) / 255);
    }
    return out;
}

// Keeps a reference to `gl`, which must outlive the cache. The side limit is at least 1, so
// shrinking has a valid target size.
GpuTextureCache::GpuTextureCache(const gl::Api& gl, GLint max_side, std::size_t budget_bytes)
    : gl_(gl), max_side_(std::max<GLint>(max_side, 1)), budget_(budget_bytes) {}

GpuTextureCache::~GpuTextureCache() = default;

// Zeroing the scratch name and the byte count leaves the cache empty but usable; later binds
// create textures afresh.
void GpuTextureCache::release() {
    for (auto& [id, e] : entries_) gl_.glDeleteTextures(1, &e.texture);
    entries_.clear();
    uses_.clear();
    bytes_ = 0;
    if (scratch_ != 0) gl_.glDeleteTextures(1, &scratch_);
    scratch_ = 0;
}

// Reads width * height * 4 bytes of the bitmap, which bind() has checked. With a limit of 4096, an
// 8192x2048 bitmap shrinks to 4096x1024, taking every second texel. The texture stays bound to the
// active unit.
GLuint GpuTextureCache::upload(const Bitmap& bitmap, GLuint texture) {
    // A side above the device limit is shrunk (nearest) to fit; the shader addresses the
    // texture in 0..1, so the paint mapping is unchanged.
    std::uint32_t w = bitmap.width, h = bitmap.height;
    const auto max_side = static_cast<std::uint32_t>(max_side_);
    std::vector<std::uint8_t> pixels;
    if (w > max_side || h > max_side) {
        const double scale = static_cast<double>(max_side) / std::max(w, h);
        const std::uint32_t tw = std::max(1u, static_cast<std::uint32_t>(w * scale));
        const std::uint32_t th = std::max(1u, static_cast<std::uint32_t>(h * scale));
        std::vector<std::uint8_t> small(static_cast<std::size_t>(tw) * th * 4);
        for (std::uint32_t y = 0; y < th; ++y) {
            const std::size_t sy = static_cast<std::size_t>(y) * h / th;
            for (std::uint32_t x = 0; x < tw; ++x) {
                const std::size_t sx = static_cast<std::size_t>(x) * w / tw;
                std::copy_n(&bitmap.rgba[(sy * w + sx) * 4], 4, &small[(static_cast<std::size_t>(y) * tw + x) * 4]);
            }
        }
        pixels = premultiply(small);
        w = tw;
        h = th;
    } else {
        pixels = premultiply(bitmap.rgba);
    }
    // The pixel buffers are built before a name is generated, so running out of memory above leaks
    // no texture. A nonzero name is reused and its storage replaced.
    if (texture == 0) gl_.glGenTextures(1, &texture);
    gl_.glBindTexture(GL_TEXTURE_2D, texture);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

void GpuTextureCache::evict_to(std::size_t budget) {
    // Drops textures from the back of the list, the least recently used, until the total fits.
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
    if (need == 0 || bitmap.rgba.size() < need) return false;
    // Without an id there is nothing to recognise the bitmap by, so one scratch texture is
    // overwritten each time and stays outside the budget.
    if (bitmap.id == 0) {
        scratch_ = upload(bitmap, scratch_);
        return true;
    }
    // A hit compares no pixels, so changed content needs a new id. Splicing moves the list node to
    // the front without invalidating the iterator stored in the entry.
    if (auto it = entries_.find(bitmap.id); it != entries_.end()) {
        uses_.splice(uses_.begin(), uses_, it->second.use);
        gl_.glBindTexture(GL_TEXTURE_2D, it->second.texture);
        return true;
    }
    // Makes room before uploading: with a 256 MiB budget and 16 MiB needed, the rest is cut to 240
    // MiB. A bitmap as large as the budget or larger empties the cache and is still kept.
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
