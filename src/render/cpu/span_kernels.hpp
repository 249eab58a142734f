#pragma once
// The software renderer's inner loops over spans of premultiplied 16-bit pixels: blending,
// bitmap row mixing and the straight-alpha output. SSE2 (every x86-64), and AVX2 where the
// processor has it; the plain forms give the same results bit for bit and serve other
// targets and the tests.
#include "render/cpu/coverage_raster.hpp"
#include "render/cpu/paint_source.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex::render {

// (x · y + 2^14) >> 15: a channel or coverage scaled by a 1 << 15 fraction.
inline std::uint16_t mul15(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>((x * y + 16384) >> 15); }

// (a · (256 − f) + b · f + 128) >> 8 per channel, f in 0..256.
Pix lerp_pix(const Pix& a, const Pix& b, std::uint32_t f);

struct SpanKernels {
    // out[k] = lerp(r0[k], r1[k], f) for k < n.
    void (*lerp_rows)(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out);
    // Along a mixed texture row: out[i] = lerp(row[k], row[k + 1], (fx >> 24) & 255) with
    // k = (fx >> 32) − lo, fx stepping by dx (32.32 fixed point).
    void (*lerp_along)(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out);
    // dst = src + dst · (1 − src.a)
    void (*over)(Pix* dst, const Pix* src, int len);
    // dst = src · k + dst · (1 − src.a · k), k per pixel
    void (*over_scaled)(Pix* dst, const Pix* src, const std::uint16_t* k, int len);
    // the same with one colour for every pixel
    void (*over_solid)(Pix* dst, Pix src, const std::uint16_t* k, int len);
    // dst = min(1, dst + src) and the same with src · k (seam groups)
    void (*add)(Pix* dst, const Pix* src, int len);
    void (*add_scaled)(Pix* dst, const Pix* src, const std::uint16_t* k, int len);
    void (*add_solid)(Pix* dst, Pix src, const std::uint16_t* k, int len);
    // dst[i] = value
    void (*fill)(Pix* dst, Pix value, std::size_t n);
    // Straight RGBA8: opaque pixels scaled, translucent ones divided by their alpha,
    // transparent ones take `background`'s colour with alpha 0.
    void (*to_straight)(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out);
};

enum class KernelSet : std::uint8_t { Plain, Sse2, Avx2 };

// The fastest set this processor runs.
const SpanKernels& span_kernels();
// A given set, or null when this build or processor lacks it (Plain is always there and
// is the reference for the tests).
const SpanKernels* span_kernels_for(KernelSet set);

}  // namespace orvex::render
