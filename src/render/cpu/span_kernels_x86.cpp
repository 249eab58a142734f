/*
 * Builds the SSE2 and AVX2 tables of span functions. Each loop works on whole registers of pixels,
 * two or four at a time (four or eight for the straight-alpha output), and passes the rest on:
 * AVX2 loops to their SSE2 counterparts, SSE2 loops to the pixel tails. The vector steps round
 * exactly as those tails do, so a pixel's value does not depend on where in a span it falls.
 * Channels and coverages must not exceed kOne, since the signed bias and the 1 − alpha step rely
 * on it.
 */
#include "render/cpu/span_kernels_x86.hpp"

#if defined(__x86_64__)

#include "render/cpu/span_kernels_pixel.hpp"

#include <cstring>
#include <immintrin.h>

// Both sets work on 16-bit channels, two pixels per 128 bits. Products are exact: mul15
// comes from the 32-bit product's halves as (hi << 1) + ((lo >> 14) + 1) >> 1; a linear mix
// biases channels into the signed range (−2^14..2^14) so that madd weighs a pair of them
// at once, and the bias comes back out exactly after the shift.

namespace orvex::render {
namespace {

// Reads two neighbouring coverages as one word; memcpy keeps this valid for an address aligned
// only to 16 bits.
std::uint32_t read_u32(const std::uint16_t* k) {
    std::uint32_t v;
    std::memcpy(&v, k, sizeof v);
    return v;
}

std::uint64_t read_u64(const std::uint16_t* k) {
    std::uint64_t v;
    std::memcpy(&v, k, sizeof v);
    return v;
}

namespace sse2 {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i unit() { return _mm_set1_epi16(static_cast<short>(kOne)); }

inline __m128i mul15(__m128i x, __m128i y) {
    const __m128i hi = _mm_mulhi_epu16(x, y), lo = _mm_mullo_epi16(x, y);
    // lo is shifted down before the rounding 1 is added, because lo + 16384 could overflow 16
    // bits. For 32768 · 32768, hi is 16384 and lo is 0, so the result is 32768 + 0: one times one
    // stays one.
    const __m128i round = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(_mm_slli_epi16(hi, 1), round);
}

// Inherits `one`, so the same Op type serves the vector loop through `apply` and the pixel tail
// through `one`.
struct Over : pixel::Over {
    static __m128i apply(__m128i d, __m128i s) {
        // Copies lane 3, the alpha, over all four lanes of each of the two pixels.
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        return _mm_add_epi16(s, mul15(d, _mm_sub_epi16(unit(), a)));
    }
};

// Adds, then takes back whatever is above 1.
struct Add : pixel::Add {
    static __m128i apply(__m128i d, __m128i s) {
        // SSE2 has no unsigned 16-bit minimum, and kOne is negative as a signed value, so the
        // clamp is done by subtraction: 20000 + 20000 = 40000 is 7232 above 32768, and taking that
        // off leaves 32768.
        const __m128i x = _mm_adds_epu16(d, s);
        return _mm_sub_epi16(x, _mm_subs_epu16(x, unit()));
    }
};

// Coverages k[0], k[1] each spread over its pixel's four channels.
inline __m128i cover2(const std::uint16_t* k) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(read_u32(k)));
    // Doubling twice turns k0 k1 into k0 k0 k1 k1, then into four copies of each.
    const __m128i xx = _mm_unpacklo_epi16(x, x);
    return _mm_unpacklo_epi32(xx, xx);
}

inline __m128i bias() { return _mm_set1_epi16(16384); }
// The low half weighs the first pixel and the high half the second, matching the order in which
// the callers interleave a and b.
inline __m128i weights(std::uint32_t f) { return _mm_set1_epi32(static_cast<int>((f << 16) | (256 - f))); }
inline __m128i mix_pairs(__m128i pairs, __m128i w) {
    // With a = 0, b = 32768 and f = 64, the biased sum is −16384 · 192 + 16384 · 64 = −2097152.
    // Adding 128 and shifting gives −8192, and unbias brings it to 8192, a quarter of 32768. The
    // shift must be arithmetic for the negative sums.
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), _mm_set1_epi32(128)), 8);
}
// Mixed values lie within −16384..16384, so the signed pack does not saturate; the bias can only
// be added after it, since 32768 would not fit a signed lane.
inline __m128i unbias(__m128i a, __m128i b) { return _mm_add_epi16(_mm_packs_epi32(a, b), bias()); }

void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out) {
    const __m128i w = weights(f);
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128i a = _mm_sub_epi16(load(r0 + k), bias()), b = _mm_sub_epi16(load(r1 + k), bias());
        store(out + k, unbias(mix_pairs(_mm_unpacklo_epi16(a, b), w), mix_pairs(_mm_unpackhi_epi16(a, b), w)));
    }
    pixel::lerp_rows(r0, r1, f, k, n, out);
}

// One pixel from its two neighbours, loaded together.
inline __m128i along(const Pix* row, std::int64_t fx, std::int64_t lo) {
    // One unaligned load covers row[k] and row[k + 1], exactly the two pixels the plain form
    // reads.
    const __m128i ab = _mm_sub_epi16(load(row + ((fx >> 32) - lo)), bias());
    return mix_pairs(_mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8)), weights(static_cast<std::uint32_t>((fx >> 24) & 255)));
}

void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out) {
    int i = 0;
    // Each position is computed from the span's start; in integer arithmetic this equals stepping
    // by dx, so the tail continues on the same positions.
    for (; i + 2 <= len; i += 2) store(out + i, unbias(along(row, fx + dx * i, lo), along(row, fx + dx * (i + 1), lo)));
    pixel::lerp_along(row, fx, dx, lo, i, len, out);
}

template <class Op>
void blend(Pix* dst, const Pix* src, int len) {
    int i = 0;
    for (; i + 2 <= len; i += 2) store(dst + i, Op::apply(load(dst + i), load(src + i)));
    pixel::blend<Op>(dst, src, i, len);
}
template <class Op>
void blend_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    int i = 0;
    for (; i + 2 <= len; i += 2) store(dst + i, Op::apply(load(dst + i), mul15(load(src + i), cover2(k + i))));
    pixel::blend_scaled<Op>(dst, src, k, i, len);
}
template <class Op>
void blend_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    const __m128i s = _mm_set1_epi64x(static_cast<long long>(pixel::bits(src)));
    int i = 0;
    for (; i + 2 <= len; i += 2) store(dst + i, Op::apply(load(dst + i), mul15(s, cover2(k + i))));
    pixel::blend_solid<Op>(dst, src, k, i, len);
}

void fill(Pix* dst, Pix value, std::size_t n) {
    const __m128i v = _mm_set1_epi64x(static_cast<long long>(pixel::bits(value)));
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) store(dst + i, v);
    pixel::fill(dst, value, i, n);
}

// Four pixels at a time when all four are opaque (the common case), packed to bytes;
// otherwise pixel by pixel.
void to_straight(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    const __m128i k255 = _mm_set1_epi16(255);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = load(in + i), b = load(in + i + 2);
        const int opaque = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, unit()), _mm_cmpeq_epi16(b, unit())));
        // The mask has one bit per byte, and the alphas fill bytes 6, 7, 14 and 15, hence 0xC0C0.
        // The AND of both comparisons means a single pixel that isn't opaque sends all four to the
        // pixel loop. Opaque alphas come out of mul15 as 255.
        if ((opaque & 0xC0C0) == 0xC0C0) store(out + i * 4, _mm_packus_epi16(mul15(a, k255), mul15(b, k255)));
        else pixel::to_straight(in, i, i + 4, background, out);
    }
    pixel::to_straight(in, i, n, background, out);
}

constexpr SpanKernels kKernels{lerp_rows,         lerp_along,        blend<Over>,      blend_scaled<Over>,
                               blend_solid<Over>, blend<Add>,        blend_scaled<Add>, blend_solid<Add>,
                               fill,              to_straight};

}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")

// Four pixels per register; the 128-bit halves work as the SSE2 forms do, and each
// loop hands its last pixels to the SSE2 form.
namespace avx2 {

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m256i unit() { return _mm256_set1_epi16(static_cast<short>(kOne)); }

inline __m256i mul15(__m256i x, __m256i y) {
    const __m256i hi = _mm256_mulhi_epu16(x, y), lo = _mm256_mullo_epi16(x, y);
    const __m256i round = _mm256_srli_epi16(_mm256_add_epi16(_mm256_srli_epi16(lo, 14), _mm256_set1_epi16(1)), 1);
    return _mm256_add_epi16(_mm256_slli_epi16(hi, 1), round);
}

struct Over {
    using Tail = sse2::Over;
    static __m256i apply(__m256i d, __m256i s) {
        const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
        return _mm256_add_epi16(s, mul15(d, _mm256_sub_epi16(unit(), a)));
    }
};

struct Add {
    using Tail = sse2::Add;
    static __m256i apply(__m256i d, __m256i s) {
        const __m256i x = _mm256_adds_epu16(d, s);
        return _mm256_sub_epi16(x, _mm256_subs_epu16(x, unit()));
    }
};

inline __m256i cover4(const std::uint16_t* k) {
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(read_u64(k)));
    const __m128i xx = _mm_unpacklo_epi16(x, x);
    // The halves are built separately: the lower holds k0 and k1 four times each, the upper k2 and
    // k3.
    return _mm256_set_m128i(_mm_unpackhi_epi32(xx, xx), _mm_unpacklo_epi32(xx, xx));
}

inline __m256i bias() { return _mm256_set1_epi16(16384); }
inline __m256i mix_pairs(__m256i pairs, __m256i w) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, w), _mm256_set1_epi32(128)), 8);
}
inline __m256i unbias(__m256i a, __m256i b) { return _mm256_add_epi16(_mm256_packs_epi32(a, b), bias()); }

void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out) {
    const __m256i w = _mm256_set1_epi32(static_cast<int>((f << 16) | (256 - f)));
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i a = _mm256_sub_epi16(load(r0 + k), bias()), b = _mm256_sub_epi16(load(r1 + k), bias());
        // Unpacking works per half, giving pixels 0 and 2, then 1 and 3. The pack also works per
        // half and so restores the order 0, 1, 2, 3 without a permute.
        store(out + k, unbias(mix_pairs(_mm256_unpacklo_epi16(a, b), w), mix_pairs(_mm256_unpackhi_epi16(a, b), w)));
    }
    // The SSE2 form starts at its own pixel 0, so the pointers are moved on and the count reduced,
    // unlike in the pixel tails.
    sse2::lerp_rows(r0 + k, r1 + k, f, n - k, out + k);
}

// Pixels i and i + 2 (one per half) from their neighbour pairs.
inline __m256i along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo) {
    const std::int64_t fx2 = fx + 2 * dx;
    const __m256i ab = _mm256_sub_epi16(
        _mm256_set_m128i(sse2::load(row + ((fx2 >> 32) - lo)), sse2::load(row + ((fx >> 32) - lo))), bias());
    const auto f0 = static_cast<std::uint32_t>((fx >> 24) & 255), f2 = static_cast<std::uint32_t>((fx2 >> 24) & 255);
    const __m256i w = _mm256_set_m128i(sse2::weights(f2), sse2::weights(f0));
    return mix_pairs(_mm256_unpacklo_epi16(ab, _mm256_srli_si256(ab, 8)), w);
}

void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out) {
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const std::int64_t at = fx + dx * i;
        // The first call gives pixels i and i + 2, the second i + 1 and i + 3; packing per half
        // then yields all four in order. That is why `along` pairs pixels two steps apart.
        store(out + i, unbias(along(row, at, dx, lo), along(row, at + dx, dx, lo)));
    }
    // With the row left in place, only the start position moves on by i steps.
    sse2::lerp_along(row, fx + dx * i, dx, lo, len - i, out + i);
}

template <class Op>
void blend(Pix* dst, const Pix* src, int len) {
    int i = 0;
    for (; i + 4 <= len; i += 4) store(dst + i, Op::apply(load(dst + i), load(src + i)));
    sse2::blend<typename Op::Tail>(dst + i, src + i, len - i);
}
template <class Op>
void blend_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    int i = 0;
    for (; i + 4 <= len; i += 4) store(dst + i, Op::apply(load(dst + i), mul15(load(src + i), cover4(k + i))));
    sse2::blend_scaled<typename Op::Tail>(dst + i, src + i, k + i, len - i);
}
template <class Op>
void blend_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    const __m256i s = _mm256_set1_epi64x(static_cast<long long>(pixel::bits(src)));
    int i = 0;
    for (; i + 4 <= len; i += 4) store(dst + i, Op::apply(load(dst + i), mul15(s, cover4(k + i))));
    sse2::blend_solid<typename Op::Tail>(dst + i, src, k + i, len - i);
}

void fill(Pix* dst, Pix value, std::size_t n) {
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(pixel::bits(value)));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) store(dst + i, v);
    sse2::fill(dst + i, value, n - i);
}

// Eight pixels at a time when all are opaque; the byte pack works per half, so the
// quarters are put back in order after it.
void to_straight(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    const __m256i k255 = _mm256_set1_epi16(255);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i a = load(in + i), b = load(in + i + 4);
        const auto opaque = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(a, unit()), _mm256_cmpeq_epi16(b, unit()))));
        if ((opaque & 0xC0C0C0C0u) == 0xC0C0C0C0u) {
            const __m256i bytes = _mm256_packus_epi16(mul15(a, k255), mul15(b, k255));
            // The pack leaves pixel pairs in the order 0-1, 4-5, 2-3, 6-7; 0xD8 swaps the middle
            // two quarters.
            store(out + i * 4, _mm256_permute4x64_epi64(bytes, 0xD8));
        } else {
            // The SSE2 form tests each group of four again, so an opaque half of the eight still
            // takes the quick path.
            sse2::to_straight(in + i, 8, background, out + i * 4);
        }
    }
    sse2::to_straight(in + i, n - i, background, out + i * 4);
}

constexpr SpanKernels kKernels{lerp_rows,         lerp_along,        blend<Over>,      blend_scaled<Over>,
                               blend_solid<Over>, blend<Add>,        blend_scaled<Add>, blend_solid<Add>,
                               fill,              to_straight};

}  // namespace avx2

#pragma GCC pop_options

}  // namespace

const SpanKernels& sse2_span_kernels() { return sse2::kKernels; }
// Compiled outside the AVX2 target region and only returns an address; it is calling through the
// table that needs the processor support.
const SpanKernels& avx2_span_kernels() { return avx2::kKernels; }

}  // namespace orvex::render

#endif
