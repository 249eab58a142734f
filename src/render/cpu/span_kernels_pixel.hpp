/*
 * Defines the exact arithmetic for one pixel and the loops that run it over part of a span. Each
 * loop takes the span's original pointers plus a `from` index, so a vector kernel can stop
 * anywhere and let the loop finish from there. The blend loops are templates over an Op, whose
 * `one` merges a source pixel into the destination.
 */
#pragma once
// One pixel of each span kernel, in plain arithmetic: the plain kernels are loops of
// these, and the vector kernels finish their spans' tails with them.
#include "render/cpu/span_kernels.hpp"

#include <algorithm>
#include <bit>

namespace orvex::render::pixel {

inline std::uint64_t bits(const Pix& p) { return std::bit_cast<std::uint64_t>(p); }

// Alpha is scaled along with the colours, so the pixel stays premultiplied; k = kOne returns it
// unchanged.
inline Pix scale(const Pix& s, std::uint32_t k) { return {mul15(s.r, k), mul15(s.g, k), mul15(s.b, k), mul15(s.a, k)}; }

// Source-over.
struct Over {
    static void one(Pix& d, const Pix& c) {
        // Needs c.a <= kOne, or inv wraps. Colours no larger than their alpha keep each sum within
        // kOne: half-opaque over opaque gives alpha 16384 + 16384 = 32768.
        const std::uint32_t inv = kOne - c.a;
        d.r = static_cast<std::uint16_t>(c.r + mul15(d.r, inv));
        d.g = static_cast<std::uint16_t>(c.g + mul15(d.g, inv));
        d.b = static_cast<std::uint16_t>(c.b + mul15(d.b, inv));
        d.a = static_cast<std::uint16_t>(c.a + mul15(d.a, inv));
    }
};

// Sum saturating at 1.
struct Add {
    static void one(Pix& d, const Pix& c) {
        auto sat = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min(v, kOne)); };
        d = {sat(d.r + c.r), sat(d.g + c.g), sat(d.b + c.b), sat(d.a + c.a)};
    }
};

inline void straight(const Pix& p, const std::uint8_t* bg, std::uint8_t* out) {
    if (p.a == kOne) {
        out[0] = static_cast<std::uint8_t>(mul15(p.r, 255));
        out[1] = static_cast<std::uint8_t>(mul15(p.g, 255));
        out[2] = static_cast<std::uint8_t>(mul15(p.b, 255));
        out[3] = 255;
    } else if (p.a == 0) {
        out[0] = bg[0];
        out[1] = bg[1];
        out[2] = bg[2];
        out[3] = 0;
    } else {
        // Adding half rounds the division to nearest: r = 8192 with a = 16384 gives (8192 · 255 +
        // 8192) / 16384 = 128. The clamp stops a colour above its alpha from wrapping in the byte.
        const std::uint32_t a = p.a, half = a / 2;
        out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.r * 255u + half) / a));
        out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.g * 255u + half) / a));
        out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.b * 255u + half) / a));
        out[3] = static_cast<std::uint8_t>(mul15(a, 255));
    }
}

inline void background_bytes(std::uint32_t background, std::uint8_t* bg) {
    bg[0] = static_cast<std::uint8_t>(background);
    bg[1] = static_cast<std::uint8_t>(background >> 8);
    bg[2] = static_cast<std::uint8_t>(background >> 16);
}

inline Pix along(const Pix* row, std::int64_t fx, std::int64_t lo) {
    // `lo` is the texture column held in row[0]. For fx = 5.5 and lo = 4, k is 1 and the weight
    // 128. row[k + 1] is read even at weight 0, so the row needs one pixel past the last k.
    const auto k = static_cast<std::size_t>((fx >> 32) - lo);
    return lerp_pix(row[k], row[k + 1], static_cast<std::uint32_t>((fx >> 24) & 255));
}

// Tails: the plain loops from pixel `from` on.
inline void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int from, int n, Pix* out) {
    for (int k = from; k < n; ++k) out[k] = lerp_pix(r0[k], r1[k], f);
}
inline void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int from, int len, Pix* out) {
    // fx belongs to pixel 0 of the span, so it is advanced to `from` first.
    fx += dx * from;
    for (int i = from; i < len; ++i, fx += dx) out[i] = along(row, fx, lo);
}
template <class Op>
void blend(Pix* dst, const Pix* src, int from, int len) {
    for (int i = from; i < len; ++i) Op::one(dst[i], src[i]);
}
template <class Op>
void blend_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int from, int len) {
    for (int i = from; i < len; ++i) Op::one(dst[i], scale(src[i], k[i]));
}
template <class Op>
void blend_solid(Pix* dst, Pix src, const std::uint16_t* k, int from, int len) {
    for (int i = from; i < len; ++i) Op::one(dst[i], scale(src, k[i]));
}
inline void fill(Pix* dst, Pix value, std::size_t from, std::size_t n) { std::fill(dst + from, dst + n, value); }
inline void to_straight(const Pix* in, std::size_t from, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    std::uint8_t bg[3];
    background_bytes(background, bg);
    for (std::size_t i = from; i < n; ++i) straight(in[i], bg, out + i * 4);
}

}  // namespace orvex::render::pixel
