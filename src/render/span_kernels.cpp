/*
 * Blends, interpolates and converts spans of pixels whose four 16-bit channels run from 0 to kOne,
 * with colour premultiplied by alpha. Callers take a table of kernels from span_kernels, or the
 * portable set from plain_span_kernels, and run their spans through it. The plain loops apply
 * one-pixel helpers; the SSE2 loops do the same arithmetic on two pixels at once and leave the
 * remainder to those helpers, so a pixel's result does not depend on its place in the span. No
 * state is kept between calls.
 */
#include "render/span_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex::render {
namespace {

// Two channels per 64-bit word (32 bits each) so one multiply weighs two of them.
constexpr std::uint64_t kLanes = 0x0000FFFF0000FFFFull;

inline std::uint64_t bits(const Pix& p) { return std::bit_cast<std::uint64_t>(p); }

inline Pix scale(const Pix& s, std::uint32_t k) { return {mul15(s.r, k), mul15(s.g, k), mul15(s.b, k), mul15(s.a, k)}; }

inline void over_one(Pix& d, const Pix& c) {
    const std::uint32_t inv = kOne - c.a;
    d.r = static_cast<std::uint16_t>(c.r + mul15(d.r, inv));
    d.g = static_cast<std::uint16_t>(c.g + mul15(d.g, inv));
    d.b = static_cast<std::uint16_t>(c.b + mul15(d.b, inv));
    d.a = static_cast<std::uint16_t>(c.a + mul15(d.a, inv));
}

inline void add_one(Pix& d, const Pix& c) {
    auto sat = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min(v, kOne)); };
    d = {sat(d.r + c.r), sat(d.g + c.g), sat(d.b + c.b), sat(d.a + c.a)};
}

// Undoes the premultiplication and narrows to bytes. Opaque pixels need no division, and a fully
// transparent one has no colour left to recover, so it takes the background's colour with alpha 0.
inline void straight_one(const Pix& p, const std::uint8_t* bg, std::uint8_t* out) {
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
        // Adding half of the divisor rounds to nearest: r = 8192 with a = 16384 gives (2088960 +
        // 8192) / 16384 = 128. The cap at 255 covers colour that rounding has pushed slightly
        // above alpha.
        const std::uint32_t a = p.a, half = a / 2;
        out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.r * 255u + half) / a));
        out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.g * 255u + half) / a));
        out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p.b * 255u + half) / a));
        out[3] = static_cast<std::uint8_t>(mul15(a, 255));
    }
}

// fx is a column in 32.32 fixed point and row[0] holds column lo. For fx = 5.5 and lo = 3, k is 2
// and the weight is 128, an even mix of row[2] and row[3]. The row must therefore reach one pixel
// past the last whole column.
inline Pix along_one(const Pix* row, std::int64_t fx, std::int64_t lo) {
    const auto k = static_cast<std::size_t>((fx >> 32) - lo);
    return lerp_pix(row[k], row[k + 1], static_cast<std::uint32_t>((fx >> 24) & 255));
}

// Lowest byte first: 0x00332211 gives 0x11, 0x22, 0x33, and the top byte is ignored.
inline void background_bytes(std::uint32_t background, std::uint8_t* bg) {
    bg[0] = static_cast<std::uint8_t>(background);
    bg[1] = static_cast<std::uint8_t>(background >> 8);
    bg[2] = static_cast<std::uint8_t>(background >> 16);
}

namespace plain {

void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out) {
    for (int k = 0; k < n; ++k) out[k] = lerp_pix(r0[k], r1[k], f);
}

void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out) {
    for (int i = 0; i < len; ++i, fx += dx) out[i] = along_one(row, fx, lo);
}

void over(Pix* dst, const Pix* src, int len) {
    for (int i = 0; i < len; ++i) over_one(dst[i], src[i]);
}
void over_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    for (int i = 0; i < len; ++i) over_one(dst[i], scale(src[i], k[i]));
}
void over_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    for (int i = 0; i < len; ++i) over_one(dst[i], scale(src, k[i]));
}
void add(Pix* dst, const Pix* src, int len) {
    for (int i = 0; i < len; ++i) add_one(dst[i], src[i]);
}
void add_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    for (int i = 0; i < len; ++i) add_one(dst[i], scale(src[i], k[i]));
}
void add_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    for (int i = 0; i < len; ++i) add_one(dst[i], scale(src, k[i]));
}

void to_straight(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    std::uint8_t bg[3];
    background_bytes(background, bg);
    for (std::size_t i = 0; i < n; ++i) straight_one(in[i], bg, out + i * 4);
}

}  // namespace plain

// Filled by position, so the order must follow the fields of SpanKernels. over and add share a
// signature, as do their scaled and solid forms, so a swapped pair would still compile.
constexpr SpanKernels kPlain{plain::lerp_rows, plain::lerp_along, plain::over,       plain::over_scaled, plain::over_solid,
                             plain::add,       plain::add_scaled, plain::add_solid, plain::to_straight};

#if defined(__SSE2__)
namespace sse2 {

// Two pixels (8 channels) per register throughout.
inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// Unaligned like load, since a span may start at any pixel and not just on a 16-byte boundary.
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i one() { return _mm_set1_epi16(static_cast<short>(kOne)); }

// mul15 per lane from the 32-bit product's halves: (hi << 1) + ((lo >> 14) + 1) >> 1.
inline __m128i mul15(__m128i x, __m128i y) {
    const __m128i hi = _mm_mulhi_epu16(x, y), lo = _mm_mullo_epi16(x, y);
    // Rounds the low half's share of the product to nearest: lo = 0xC000 is 1.5 units of 2^15, and
    // (3 + 1) >> 1 gives 2. Working on the top two bits avoids the overflow that adding 2^14 to lo
    // could cause in a 16-bit lane.
    const __m128i round = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(_mm_slli_epi16(hi, 1), round);
}

// Selector 0xFF copies channel 3, the alpha, over the four channels of its own pixel.
inline __m128i alpha(__m128i s) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF); }

inline __m128i over(__m128i d, __m128i s) { return _mm_add_epi16(s, mul15(d, _mm_sub_epi16(one(), alpha(s)))); }

// Saturating at 1 << 15: adds, then takes back whatever is above it.
inline __m128i add(__m128i d, __m128i s) {
    // Two full channels make 65536, which adds_epu16 holds at 65535; the excess above 32768 is
    // then 32767, and taking it off leaves 32768.
    const __m128i x = _mm_adds_epu16(d, s);
    return _mm_sub_epi16(x, _mm_subs_epu16(x, one()));
}

// Coverages k[0], k[1] each spread over its pixel's four channels.
inline __m128i cover2(const std::uint16_t* k) {
    std::uint32_t v;
    // memcpy reads exactly two coverages without asking for 4-byte alignment of k. The unpacks
    // then turn k0 k1 into k0 k0 k1 k1, and that into four k0 followed by four k1.
    std::memcpy(&v, k, sizeof v);
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(v));
    const __m128i xx = _mm_unpacklo_epi16(x, x);
    return _mm_unpacklo_epi32(xx, xx);
}

// Linear mix on channels biased into the signed range (−2^14..2^14) so that madd
// weighs a pair of them at once; the bias comes back out exactly after the shift.
inline __m128i bias() { return _mm_set1_epi16(16384); }
// The low half weighs the first pixel and the high half the second, matching the order in which
// the callers interleave their channels.
inline __m128i weights(std::uint32_t f) { return _mm_set1_epi32(static_cast<int>((f << 16) | (256 - f))); }
// Adds 128 before the shift to round. Mixing 32768 and 0 at f = 64 works on 16384 and -16384:
// 16384 * 192 - 16384 * 64 = 2097152, shifted to 8192, and unbias makes it 24576, three quarters
// of full.
inline __m128i mix_pairs(__m128i pairs, __m128i w) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), _mm_set1_epi32(128)), 8);
}
// Mixed values stay within -16384..16384, so the signed pack does not clip them; a holds the first
// pixel and b the second.
inline __m128i unbias(__m128i a, __m128i b) { return _mm_add_epi16(_mm_packs_epi32(a, b), bias()); }

void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out) {
    const __m128i w = weights(f);
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128i a = _mm_sub_epi16(load(r0 + k), bias()), b = _mm_sub_epi16(load(r1 + k), bias());
        store(out + k, unbias(mix_pairs(_mm_unpacklo_epi16(a, b), w), mix_pairs(_mm_unpackhi_epi16(a, b), w)));
    }
    for (; k < n; ++k) out[k] = lerp_pix(r0[k], r1[k], f);
}

// One pixel from its two neighbours, loaded together.
inline __m128i along(const Pix* row, std::int64_t fx, std::int64_t lo) {
    // One load takes in row[k] and row[k + 1], the same two pixels along_one reads.
    const __m128i ab = _mm_sub_epi16(load(row + ((fx >> 32) - lo)), bias());
    const auto f = static_cast<std::uint32_t>((fx >> 24) & 255);
    return mix_pairs(_mm_unpacklo_epi16(ab, _mm_srli_si128(ab, 8)), weights(f));
}

void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out) {
    int i = 0;
    // The second pixel of a pair lies dx further on, so fx moves by 2 * dx and still belongs to
    // pixel i when the odd last one is handled below.
    for (; i + 2 <= len; i += 2, fx += 2 * dx) store(out + i, unbias(along(row, fx, lo), along(row, fx + dx, lo)));
    if (i < len) out[i] = along_one(row, fx, lo);
}

// Runs op on pairs of pixels and tail at most once, for the last pixel of an odd length. op
// receives the destination already loaded and the index for reading its own sources.
template <class Op, class Tail>
inline void each2(Pix* dst, int len, Op&& op, Tail&& tail) {
    int i = 0;
    for (; i + 2 <= len; i += 2) store(dst + i, op(load(dst + i), i));
    if (i < len) tail(i);
}

void over(Pix* dst, const Pix* src, int len) {
    each2(dst, len, [&](__m128i d, int i) { return sse2::over(d, load(src + i)); },
          [&](int i) { over_one(dst[i], src[i]); });
}
void over_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    // Coverage scales alpha along with colour, so the source is still premultiplied when it
    // reaches over.
    each2(dst, len, [&](__m128i d, int i) { return sse2::over(d, mul15(load(src + i), cover2(k + i))); },
          [&](int i) { over_one(dst[i], scale(src[i], k[i])); });
}
void over_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    // The colour is copied into both pixel slots once, ahead of the loop; only the coverage
    // changes from pair to pair.
    const __m128i s = _mm_set1_epi64x(static_cast<long long>(bits(src)));
    each2(dst, len, [&](__m128i d, int i) { return sse2::over(d, mul15(s, cover2(k + i))); },
          [&](int i) { over_one(dst[i], scale(src, k[i])); });
}
void add(Pix* dst, const Pix* src, int len) {
    each2(dst, len, [&](__m128i d, int i) { return sse2::add(d, load(src + i)); },
          [&](int i) { add_one(dst[i], src[i]); });
}
void add_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    each2(dst, len, [&](__m128i d, int i) { return sse2::add(d, mul15(load(src + i), cover2(k + i))); },
          [&](int i) { add_one(dst[i], scale(src[i], k[i])); });
}
void add_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    const __m128i s = _mm_set1_epi64x(static_cast<long long>(bits(src)));
    each2(dst, len, [&](__m128i d, int i) { return sse2::add(d, mul15(s, cover2(k + i))); },
          [&](int i) { add_one(dst[i], scale(src, k[i])); });
}

// Four pixels at a time when all four are opaque (the common case): channels × 255 / 2^15,
// packed to bytes; otherwise pixel by pixel.
void to_straight(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    std::uint8_t bg[3];
    background_bytes(background, bg);
    const __m128i k255 = _mm_set1_epi16(255);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = load(in + i), b = load(in + i + 2);
        const int opaque = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, one()), _mm_cmpeq_epi16(b, one())));
        // Alpha sits in bytes 6-7 and 14-15 of each register, hence mask 0xC0C0. The colour
        // channels were compared too, but their bits are ignored.
        if ((opaque & 0xC0C0) == 0xC0C0) {
            // Alpha goes through the same multiply: 32768 * 255 / 2^15 is 255, so the opaque byte
            // needs no separate write.
            store(out + i * 4, _mm_packus_epi16(mul15(a, k255), mul15(b, k255)));
            continue;
        }
        for (std::size_t j = i; j < i + 4; ++j) straight_one(in[j], bg, out + j * 4);
    }
    for (; i < n; ++i) straight_one(in[i], bg, out + i * 4);
}

}  // namespace sse2

constexpr SpanKernels kSse2{sse2::lerp_rows, sse2::lerp_along, sse2::over,       sse2::over_scaled, sse2::over_solid,
                            sse2::add,       sse2::add_scaled, sse2::add_solid, sse2::to_straight};
#endif

}  // namespace

// Weighs a by 256 - f and b by f, with f in 0..256, rounding to nearest. Channels 0 and 2 go in
// one word and 1 and 3 in the other, so a product of up to 32768 * 256 has 32 bits to itself and
// cannot carry into its neighbour.
Pix lerp_pix(const Pix& a, const Pix& b, std::uint32_t f) {
    const std::uint64_t x = bits(a), y = bits(b), g = 256 - f;
    constexpr std::uint64_t kHalf = 0x0000008000000080ull;
    const std::uint64_t even = (x & kLanes) * g + (y & kLanes) * f + kHalf;
    const std::uint64_t odd = ((x >> 16) & kLanes) * g + ((y >> 16) & kLanes) * f + kHalf;
    // The shift drops low bits of the upper lane into the top of the lower one; masking clears
    // them before the two halves are joined.
    return std::bit_cast<Pix>(((even >> 8) & kLanes) | (((odd >> 8) & kLanes) << 16));
}

const SpanKernels& plain_span_kernels() { return kPlain; }

// The choice is made when compiling, not by probing the processor. Both tables are constants, so
// the reference stays valid for the whole run.
const SpanKernels& span_kernels() {
#if defined(__SSE2__)
    return kSse2;
#else
    return kPlain;
#endif
}

}  // namespace orvex::render
