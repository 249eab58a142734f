#include "render/cpu/paint_source.hpp"

#include "render/cpu/span_kernels.hpp"
#include "render/geometry/tessellator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvex::render {
namespace {

constexpr std::size_t kTextureCacheEntries = 16;
constexpr std::size_t kTextureCacheBytes = std::size_t{256} << 20;

// Gradients are worked out in chunks of pixels, each step a loop that vectorises.
constexpr int kGradientChunk = 64;

// floor of a finite value; from 2^23 on every float is whole already.
inline float floor_whole(float v) {
    const float c = std::clamp(v, -8388608.0f, 8388608.0f);
    const float f = static_cast<float>(static_cast<int>(c));
    return std::fabs(v) < 8388608.0f ? (f > c ? f - 1.0f : f) : v;
}

// The gradient position of pixels at..at+n of a span starting at p (in paint space).
void gradient_positions(PaintKind kind, float focal, Point p, float step_x, float step_y, int at, int n, float* t) {
    auto px = [&](int i) { return p.x + static_cast<float>(at + i) * step_x; };
    auto py = [&](int i) { return p.y + static_cast<float>(at + i) * step_y; };
    if (kind == PaintKind::LinearGradient) {
        for (int i = 0; i < n; ++i) t[i] = (px(i) + 1.0f) * 0.5f;
    } else if (kind == PaintKind::RadialGradient) {
        for (int i = 0; i < n; ++i) t[i] = std::sqrt(px(i) * px(i) + py(i) * py(i));
    } else {
        // Along the ray from the focal point through p, the share of the way to the circle.
        const float keep = 1.0f - focal * focal;
        for (int i = 0; i < n; ++i) {
            const float dx = px(i) - focal, dy = py(i);
            const float dd = dx * dx + dy * dy;
            const float fd = focal * dx;
            const float denom = -fd + std::sqrt(fd * fd + dd * keep);
            t[i] = denom > 0.0f ? dd / denom : 0.0f;
        }
    }
}

// Spread applied to gradient positions (non-finite ones count as 0), as ramp entries.
void spread_indices(SpreadMode mode, const float* t, int n, int* index) {
    float s[kGradientChunk];
    for (int i = 0; i < n; ++i) s[i] = std::fabs(t[i]) <= 3.4028235e38f ? t[i] : 0.0f;
    switch (mode) {
        case SpreadMode::Repeat:
            for (int i = 0; i < n; ++i) s[i] -= floor_whole(s[i]);
            break;
        case SpreadMode::Reflect:
            for (int i = 0; i < n; ++i) {
                const float r = s[i] - 2.0f * floor_whole(s[i] * 0.5f);
                s[i] = r > 1.0f ? 2.0f - r : r;
            }
            break;
        case SpreadMode::Pad:
            for (int i = 0; i < n; ++i) s[i] = std::clamp(s[i], 0.0f, 1.0f);
            break;
    }
    // 256 positions to the unit, so the far end (1.0) falls on the last entry too.
    for (int i = 0; i < n; ++i) index[i] = std::clamp(static_cast<int>(s[i] * 256.0f), 0, 255);
}

int wrap(std::int64_t i, std::int64_t n, bool repeat) {
    if (repeat) {
        i %= n;
        return static_cast<int>(i < 0 ? i + n : i);
    }
    return static_cast<int>(std::clamp<std::int64_t>(i, 0, n - 1));
}

std::int64_t floor_to_int(float v) {
    return static_cast<std::int64_t>(std::floor(std::clamp(std::isfinite(v) ? v : 0.0f, -1e9f, 1e9f)));
}

// Texels from..to of `out` from the bitmap's bytes; texels beyond the data stay clear.
void convert_texels(const Bitmap& bitmap, const ColorTransformF& cx, Pix* out, std::size_t from, std::size_t to) {
    const std::size_t have = std::min(to, bitmap.rgba.size() / 4);
    const std::uint8_t* src = bitmap.rgba.data() + from * 4;
    const bool identity = cx.is_identity();
    std::size_t i = from;
    for (; i < have; ++i, src += 4) {
        if (identity) {
            const std::uint32_t a = src[3];
            auto ch = [a](std::uint32_t c) { return static_cast<std::uint16_t>((c * a * kOne + 32512) / 65025); };
            out[i] = {ch(src[0]), ch(src[1]), ch(src[2]), static_cast<std::uint16_t>((a * kOne + 127) / 255)};
        } else {
            std::array<float, 4> c{src[0] / 255.0f, src[1] / 255.0f, src[2] / 255.0f, src[3] / 255.0f};
            out[i] = premultiply(transform_color(c, cx));
        }
    }
    for (; i < to; ++i) out[i] = Pix{};
}

// Texels per thread below which converting on one thread is quicker.
constexpr std::size_t kTexelsPerThread = std::size_t{1} << 20;
constexpr unsigned kMaxConvertThreads = 8;

std::shared_ptr<const Texture> convert(const Bitmap& bitmap, const ColorTransformF& cx) {
    auto tex = std::make_shared<Texture>();
    tex->width = bitmap.width;
    tex->height = bitmap.height;
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    tex->texels.resize(count);  // unwritten: every texel is written below
    Pix* out = tex->texels.data();
    // A big bitmap is converted in parts on several threads: most of the time goes into the
    // first touch of the new memory, which the threads then share.
    const auto threads = static_cast<std::size_t>(std::clamp<unsigned>(
        std::min<std::size_t>(count / kTexelsPerThread, std::thread::hardware_concurrency()), 1, kMaxConvertThreads));
    const std::size_t part = (count + threads - 1) / threads;
    std::vector<std::future<void>> parts;
    for (std::size_t k = 1; k < threads; ++k) {
        const std::size_t from = std::min(count, k * part), to = std::min(count, from + part);
        try {
            parts.push_back(std::async(std::launch::async, [&, from, to] { convert_texels(bitmap, cx, out, from, to); }));
        } catch (const std::system_error&) {
            convert_texels(bitmap, cx, out, from, to);  // no thread to spare: here
        }
    }
    convert_texels(bitmap, cx, out, 0, std::min(count, part));
    for (auto& p : parts) p.get();
    return tex;
}

}  // namespace

namespace {

// Textures converted by any engine of the process, found by the pixels they were made from
// and the colour transform: engines drawing one movie share its bitmaps' bytes, so each
// bitmap is converted once, not once per engine. Entries hold their textures weakly (the
// engines' caches keep them alive); a conversion under way is waited for, not repeated.
class SharedTextures {
public:
    TextureRef get(const Bitmap& bitmap, const ColorTransformF& cx) {
        if (!bitmap.pixels) return convert(bitmap, cx);
        std::unique_lock lock(mutex_);
        prune();
        for (auto& e : entries_) {
            if (!e.matches(bitmap, cx)) continue;
            if (e.pending.valid()) {
                auto pending = e.pending;
                lock.unlock();
                return pending.get();
            }
            if (auto texture = e.texture.lock()) return texture;
        }
        std::promise<TextureRef> promise;
        auto it = entries_.insert(entries_.end(), Entry{bitmap.pixels, bitmap.rgba.data(), bitmap.width,
                                                        bitmap.height, cx, {}, promise.get_future().share()});
        lock.unlock();
        TextureRef texture;
        try {
            texture = convert(bitmap, cx);
        } catch (...) {
            lock.lock();
            entries_.erase(it);
            lock.unlock();
            promise.set_exception(std::current_exception());
            throw;
        }
        lock.lock();
        it->texture = texture;
        it->pending = {};
        lock.unlock();
        promise.set_value(texture);
        return texture;
    }

private:
    struct Entry {
        std::weak_ptr<const std::vector<std::uint8_t>> pixels;
        const std::uint8_t* data = nullptr;  // compared only while `pixels` lives
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ColorTransformF cx;
        std::weak_ptr<const Texture> texture;
        std::shared_future<TextureRef> pending;  // valid while being converted

        bool matches(const Bitmap& b, const ColorTransformF& c) const {
            return data == b.rgba.data() && width == b.width && height == b.height && !pixels.expired() &&
                   cx.mult == c.mult && cx.add == c.add;
        }
    };

    // Drops entries whose pixels or finished texture are gone; call with the lock held.
    void prune() {
        std::erase_if(entries_, [](const Entry& e) {
            return !e.pending.valid() && (e.pixels.expired() || e.texture.expired());
        });
    }

    std::mutex mutex_;
    std::list<Entry> entries_;  // stable, so a converting thread finds its entry again
};

SharedTextures& shared_textures() {
    static SharedTextures textures;
    return textures;
}

}  // namespace

std::shared_ptr<const Texture> TextureCache::get(const BitmapRef& bitmap, const ColorTransformF& cx) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->bitmap.expired()) {
            it = entries_.erase(it);
            continue;
        }
        if (it->raw == bitmap.get() && it->cx.mult == cx.mult && it->cx.add == cx.add) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().texture;
        }
        ++it;
    }
    entries_.push_front({bitmap, bitmap.get(), cx, shared_textures().get(*bitmap, cx)});
    auto bytes = [&] {
        std::size_t n = 0;
        for (const auto& e : entries_) n += e.texture->texels.size() * sizeof(Pix);
        return n;
    };
    // The newest entry stays even when it alone is over the budget.
    while (entries_.size() > 1 && (entries_.size() > kTextureCacheEntries || bytes() > kTextureCacheBytes))
        entries_.pop_back();
    return entries_.front().texture;
}

bool PaintSource::prepare(const Paint& paint, const ColorTransformF& cx, TextureCache& textures, Point offset) {
    kind_ = paint.kind;
    to_paint_ = moved_paint(paint.paint_from_pixel, offset);
    switch (paint.kind) {
        case PaintKind::Solid:
            solid_ = premultiply(transform_color(paint.color, cx));
            return solid_.a != 0;
        case PaintKind::LinearGradient:
        case PaintKind::RadialGradient:
        case PaintKind::FocalGradient:
            if (paint.stops.empty()) return false;
            ramp_ = gradient_ramp(paint.stops, paint.interpolation, cx);
            spread_ = paint.spread;
            focal_ = std::clamp(std::isfinite(paint.focal_point) ? paint.focal_point : 0.0f, -0.99f, 0.99f);
            return true;
        case PaintKind::Bitmap:
            if (!paint.bitmap || paint.bitmap->width == 0 || paint.bitmap->height == 0) return false;
            texture_ = textures.get(paint.bitmap, cx);
            repeat_ = paint.repeat;
            smooth_ = paint.smooth;
            return true;
    }
    return false;
}

void PaintSource::fill(int y, int x, int len, Pix* out) const {
    if (kind_ == PaintKind::Solid) {
        std::fill(out, out + len, solid_);
    } else if (kind_ == PaintKind::Bitmap) {
        fill_bitmap(y, x, len, out);
    } else {
        fill_gradient(y, x, len, out);
    }
}

void PaintSource::fill_gradient(int y, int x, int len, Pix* out) const {
    const Point p = apply(to_paint_, {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
    float t[kGradientChunk];
    int index[kGradientChunk];
    for (int at = 0; at < len; at += kGradientChunk) {
        const int n = std::min(kGradientChunk, len - at);
        gradient_positions(kind_, focal_, p, to_paint_.a, to_paint_.b, at, n, t);
        spread_indices(spread_, t, n, index);
        for (int i = 0; i < n; ++i) out[at + i] = ramp_[index[i]];
    }
}

namespace {

// Texel positions in 32.32 fixed point: exact stepping along a span, floor by shift.
constexpr double kFixOne = 4294967296.0;
constexpr double kFixLimit = 536870912.0;  // |position| below 2^29 texels: steps stay in range

inline int wrap_fast(std::int64_t i, std::int64_t n, bool repeat) {
    return static_cast<std::uint64_t>(i) < static_cast<std::uint64_t>(n) ? static_cast<int>(i) : wrap(i, n, repeat);
}

// Two channels per 64-bit word (32 bits each) so one multiply weighs two of them.
constexpr std::uint64_t kLanes = 0x0000FFFF0000FFFFull;

inline std::uint64_t bits(const Pix& p) { return std::bit_cast<std::uint64_t>(p); }

inline Pix bilinear(const Pix& t00, const Pix& t10, const Pix& t01, const Pix& t11, std::uint32_t fx, std::uint32_t fy) {
    const std::uint64_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    const std::uint64_t a = bits(t00), b = bits(t10), c = bits(t01), d = bits(t11);
    constexpr std::uint64_t kHalf = 0x0000800000008000ull;
    const std::uint64_t even = (a & kLanes) * w00 + (b & kLanes) * w10 + (c & kLanes) * w01 + (d & kLanes) * w11 + kHalf;
    const std::uint64_t odd = ((a >> 16) & kLanes) * w00 + ((b >> 16) & kLanes) * w10 + ((c >> 16) & kLanes) * w01 +
                              ((d >> 16) & kLanes) * w11 + kHalf;
    const std::uint64_t v = ((even >> 16) & kLanes) | (((odd >> 16) & kLanes) << 16);
    return std::bit_cast<Pix>(v);
}

}  // namespace

// A span along a texture row (no rotation or shear), smoothed: the two texture rows are
// mixed once per texel into a scratch row, then each pixel mixes two neighbours of it.
// False when the span skips over many texels (a strong reduction), where mixing every
// texel would cost more than it saves.
bool PaintSource::fill_bitmap_row(std::int64_t fx, std::int64_t fy, std::int64_t dx, int len, Pix* out) const {
    const Texture& tex = *texture_;
    const std::int64_t w = tex.width, h = tex.height;
    const std::int64_t first = fx >> 32, last = (fx + dx * (len - 1)) >> 32;
    const std::int64_t lo = std::min(first, last), hi = std::max(first, last) + 1;
    const std::int64_t n = hi - lo + 1;
    if (n > 2 * static_cast<std::int64_t>(len) + 2) return false;
    const std::int64_t iy = fy >> 32;
    const auto wy = static_cast<std::uint32_t>((fy >> 24) & 255);
    const Pix* r0 = tex.texels.data() + static_cast<std::size_t>(wrap_fast(iy, h, repeat_)) * w;
    const Pix* r1 = tex.texels.data() + static_cast<std::size_t>(wrap_fast(iy + 1, h, repeat_)) * w;
    thread_local std::vector<Pix> mixed;
    mixed.resize(static_cast<std::size_t>(n));
    const SpanKernels& kernels = span_kernels();
    // Runs inside the texture are mixed a row at a time; texels beyond it one by one.
    for (std::int64_t k = 0; k < n;) {
        Pix* to = mixed.data() + k;
        const std::int64_t t = lo + k;
        if (t >= 0 && t < w) {
            const std::int64_t run = std::min(n - k, w - t);
            if (wy == 0) std::copy(r0 + t, r0 + t + run, to);
            else kernels.lerp_rows(r0 + t, r1 + t, wy, static_cast<int>(run), to);
            k += run;
        } else {
            const int xi = wrap(t, w, repeat_);
            *to = wy == 0 ? r0[xi] : lerp_pix(r0[xi], r1[xi], wy);
            ++k;
        }
    }
    kernels.lerp_along(mixed.data(), fx, dx, lo, len, out);
    return true;
}

void PaintSource::fill_bitmap(int y, int x, int len, Pix* out) const {
    const Texture& tex = *texture_;
    const Point p = apply(to_paint_, {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
    // Bilinear samples sit between texel centres.
    const double off = smooth_ ? 0.5 : 0.0;
    const double sx = double(p.x) - off, sy = double(p.y) - off;
    const double ex = sx + double(to_paint_.a) * len, ey = sy + double(to_paint_.b) * len;
    const bool in_range = std::fabs(sx) < kFixLimit && std::fabs(sy) < kFixLimit && std::fabs(ex) < kFixLimit &&
                          std::fabs(ey) < kFixLimit;  // also false for NaN
    if (!in_range) return fill_bitmap_generic(y, x, len, out);
    const std::int64_t w = tex.width, h = tex.height;
    const Pix* texels = tex.texels.data();
    std::int64_t fx = std::llround(sx * kFixOne), fy = std::llround(sy * kFixOne);
    const std::int64_t dx = std::llround(double(to_paint_.a) * kFixOne), dy = std::llround(double(to_paint_.b) * kFixOne);
    if (!smooth_) {
        for (int i = 0; i < len; ++i, fx += dx, fy += dy)
            out[i] = texels[static_cast<std::size_t>(wrap_fast(fy >> 32, h, repeat_)) * w + wrap_fast(fx >> 32, w, repeat_)];
        return;
    }
    if (dy == 0 && fill_bitmap_row(fx, fy, dx, len, out)) return;
    for (int i = 0; i < len; ++i, fx += dx, fy += dy) {
        const std::int64_t ix = fx >> 32, iy = fy >> 32;
        const int x0 = wrap_fast(ix, w, repeat_), x1 = wrap_fast(ix + 1, w, repeat_);
        const Pix* r0 = texels + static_cast<std::size_t>(wrap_fast(iy, h, repeat_)) * w;
        const Pix* r1 = texels + static_cast<std::size_t>(wrap_fast(iy + 1, h, repeat_)) * w;
        out[i] = bilinear(r0[x0], r0[x1], r1[x0], r1[x1], static_cast<std::uint32_t>((fx >> 24) & 255),
                          static_cast<std::uint32_t>((fy >> 24) & 255));
    }
}

// Positions too far out for fixed point (extreme matrices): float stepping, clamped.
void PaintSource::fill_bitmap_generic(int y, int x, int len, Pix* out) const {
    const Texture& tex = *texture_;
    const std::int64_t w = tex.width, h = tex.height;
    const Pix* texels = tex.texels.data();
    Point p = apply(to_paint_, {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
    const float step_x = to_paint_.a, step_y = to_paint_.b;
    for (int i = 0; i < len; ++i, p.x += step_x, p.y += step_y) {
        if (!smooth_) {
            const int tx = wrap(floor_to_int(p.x), w, repeat_), ty = wrap(floor_to_int(p.y), h, repeat_);
            out[i] = texels[static_cast<std::size_t>(ty) * w + tx];
            continue;
        }
        const float sx = p.x - 0.5f, sy = p.y - 0.5f;
        const std::int64_t ix = floor_to_int(sx), iy = floor_to_int(sy);
        const std::uint32_t fx = static_cast<std::uint32_t>(std::clamp((sx - static_cast<float>(ix)) * 256.0f, 0.0f, 256.0f));
        const std::uint32_t fy = static_cast<std::uint32_t>(std::clamp((sy - static_cast<float>(iy)) * 256.0f, 0.0f, 256.0f));
        const int x0 = wrap(ix, w, repeat_), x1 = wrap(ix + 1, w, repeat_);
        const int y0 = wrap(iy, h, repeat_), y1 = wrap(iy + 1, h, repeat_);
        const Pix& t00 = texels[static_cast<std::size_t>(y0) * w + x0];
        const Pix& t10 = texels[static_cast<std::size_t>(y0) * w + x1];
        const Pix& t01 = texels[static_cast<std::size_t>(y1) * w + x0];
        const Pix& t11 = texels[static_cast<std::size_t>(y1) * w + x1];
        const std::uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
        auto ch = [&](std::uint16_t Pix::*c) {
            return static_cast<std::uint16_t>((t00.*c * w00 + t10.*c * w10 + t01.*c * w01 + t11.*c * w11 + 32768) >> 16);
        };
        out[i] = {ch(&Pix::r), ch(&Pix::g), ch(&Pix::b), ch(&Pix::a)};
    }
}

}  // namespace orvex::render
