/*
 * Chooses one table of span functions for the running processor and hands it out by reference. The
 * plain table wraps the pixel loops, starting them at pixel 0; on x86-64 the choice is the AVX2
 * table when the processor reports that feature and the SSE2 table otherwise. The single-pixel mix
 * used by both the plain loops and the vector tails is defined here too.
 */
#include "render/cpu/span_kernels.hpp"

#include "render/cpu/span_kernels_pixel.hpp"
#include "render/cpu/span_kernels_x86.hpp"

namespace orvex::render {
namespace {

// Two channels per 64-bit word (32 bits each) so one multiply weighs two of them.
constexpr std::uint64_t kLanes = 0x0000FFFF0000FFFFull;

namespace plain {

void lerp_rows(const Pix* r0, const Pix* r1, std::uint32_t f, int n, Pix* out) { pixel::lerp_rows(r0, r1, f, 0, n, out); }
void lerp_along(const Pix* row, std::int64_t fx, std::int64_t dx, std::int64_t lo, int len, Pix* out) {
    pixel::lerp_along(row, fx, dx, lo, 0, len, out);
}
template <class Op>
void blend(Pix* dst, const Pix* src, int len) {
    pixel::blend<Op>(dst, src, 0, len);
}
template <class Op>
void blend_scaled(Pix* dst, const Pix* src, const std::uint16_t* k, int len) {
    pixel::blend_scaled<Op>(dst, src, k, 0, len);
}
template <class Op>
void blend_solid(Pix* dst, Pix src, const std::uint16_t* k, int len) {
    pixel::blend_solid<Op>(dst, src, k, 0, len);
}
void fill(Pix* dst, Pix value, std::size_t n) { pixel::fill(dst, value, 0, n); }
void to_straight(const Pix* in, std::size_t n, std::uint32_t background, std::uint8_t* out) {
    pixel::to_straight(in, 0, n, background, out);
}

using pixel::Add;
using pixel::Over;
// Filled by position: the Over and Add entries have matching signatures, so a swapped pair would
// still compile and blend wrongly.
constexpr SpanKernels kKernels{lerp_rows,         lerp_along,        blend<Over>,      blend_scaled<Over>,
                               blend_solid<Over>, blend<Add>,        blend_scaled<Add>, blend_solid<Add>,
                               fill,              to_straight};

}  // namespace plain

const SpanKernels& choose() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return avx2_span_kernels();
    return sse2_span_kernels();
#else
    return plain::kKernels;
#endif
}

}  // namespace

Pix lerp_pix(const Pix& a, const Pix& b, std::uint32_t f) {
    // f must stay within 0..256, or g wraps. With f = 64, channels 100 and 200 give (100 · 192 +
    // 200 · 64 + 128) >> 8 = 125; the final masks drop bits shifted in from the upper lane.
    const std::uint64_t x = pixel::bits(a), y = pixel::bits(b), g = 256 - f;
    constexpr std::uint64_t kHalf = 0x0000008000000080ull;
    const std::uint64_t even = (x & kLanes) * g + (y & kLanes) * f + kHalf;
    const std::uint64_t odd = ((x >> 16) & kLanes) * g + ((y >> 16) & kLanes) * f + kHalf;
    return std::bit_cast<Pix>(((even >> 8) & kLanes) | (((odd >> 8) & kLanes) << 16));
}

const SpanKernels& span_kernels() {
    // Chosen on the first call and kept, so later calls skip the processor query.
    static const SpanKernels& chosen = choose();
    return chosen;
}

const SpanKernels* span_kernels_for(KernelSet set) {
    switch (set) {
        case KernelSet::Plain: return &plain::kKernels;
        case KernelSet::Sse2:
#if defined(__x86_64__)
            return &sse2_span_kernels();
#else
            return nullptr;
#endif
        case KernelSet::Avx2:
#if defined(__x86_64__)
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx2")) return &avx2_span_kernels();
#endif
            return nullptr;
    }
    return nullptr;
}

}  // namespace orvex::render
