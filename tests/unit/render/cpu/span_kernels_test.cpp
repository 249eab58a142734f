// Every vector set of span kernels this processor runs against the plain one, bit for bit,
// over pixels that reach the ends of the range (0, 1 << 15, just below it), every span
// length up to a few pixels past the widest loop (tails), and coverages of 0, full and in
// between; plus the plain blend and output against exact arithmetic.
#include "render/cpu/span_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvex::render {
namespace {

// The vector sets present here, with their names.
std::vector<std::pair<const char*, const SpanKernels*>> vector_sets() {
    std::vector<std::pair<const char*, const SpanKernels*>> out;
    // A set this processor lacks comes back null and is left out. With neither set present the
    // list is empty, and the comparison loops over it run zero times.
    if (const auto* k = span_kernels_for(KernelSet::Sse2)) out.emplace_back("sse2", k);
    if (const auto* k = span_kernels_for(KernelSet::Avx2)) out.emplace_back("avx2", k);
    return out;
}

// The reference each vector set is held to. The pointer is dereferenced unchecked, so the lookup
// must never give null for the plain set.
const SpanKernels& plain_kernels() { return *span_kernels_for(KernelSet::Plain); }

// Exact equality in all four channels, with no tolerance: a vector kernel that rounds one unit
// differently from the plain one fails.
bool same(const Pix& a, const Pix& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Premultiplied pixels: edge values often, random ones otherwise (channels never above alpha).
std::vector<Pix> pixels(std::mt19937& rng, std::size_t n) {
    const std::uint16_t alphas[] = {
        0, 1, 2, 16384, static_cast<std::uint16_t>(kOne - 1), static_cast<std::uint16_t>(kOne)};
    std::vector<Pix> out(n);
    for (auto& p : out) {
        // One pixel in three takes an edge alpha. The others draw from 0 to kOne inclusive, hence
        // the + 1.
        const std::uint16_t a = rng() % 3 == 0 ? alphas[rng() % 6] : static_cast<std::uint16_t>(rng() % (kOne + 1));
        // A quarter of the channels are 0, a quarter equal alpha, and the rest fall in 0..a. The a
        // + 1u includes alpha itself and keeps the modulus from being zero when alpha is 0.
        auto ch = [&] {
            const auto pick = rng() % 4;
            return static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? a : rng() % (a + 1u));
        };
        p = {ch(), ch(), ch(), a};
    }
    return out;
}

// Coverage is 0 for about a quarter of the pixels and full for another quarter, so one short span
// often mixes skipped, full and partial pixels.
std::vector<std::uint16_t> coverages(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint16_t> out(n);
    for (auto& k : out) {
        const auto pick = rng() % 4;
        k = static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? kOne : rng() % (kOne + 1));
    }
    return out;
}

TEST(SpanKernels, BlendsMatchThePlainForm) {
    const SpanKernels& plain = plain_kernels();
    std::mt19937 rng(11);
    for (const auto& [set, kernels] : vector_sets()) {
        const SpanKernels& fast = *kernels;
        // Length 0 checks only that the call returns, since no pixel is compared.
        for (int len = 0; len <= 13; ++len) {
            for (int round = 0; round < 200; ++round) {
                const auto dst = pixels(rng, len), src = pixels(rng, len);
                const auto k = coverages(rng, len);
                const Pix solid = pixels(rng, 1)[0];
                // One signature for all the kernels lets them share a table. Each lambda captures
                // nothing, so it converts to a plain function pointer, and it ignores the
                // arguments its kernel does not take.
                struct Op {
                    const char* name;
                    void (*run)(const SpanKernels&, Pix*, const std::vector<Pix>&, const std::vector<std::uint16_t>&,
                                Pix);
                };
                // The solid blends and fill use src only for its length; their colour comes from
                // the last argument.
                const Op ops[] = {
                    {"over", [](const SpanKernels& s, Pix* d, const auto& src, const auto&,
                                Pix) { s.over(d, src.data(), int(src.size())); }},
                    {"over_scaled", [](const SpanKernels& s, Pix* d, const auto& src, const auto& k,
                                       Pix) { s.over_scaled(d, src.data(), k.data(), int(src.size())); }},
                    {"over_solid", [](const SpanKernels& s, Pix* d, const auto& src, const auto& k,
                                      Pix c) { s.over_solid(d, c, k.data(), int(src.size())); }},
                    {"add", [](const SpanKernels& s, Pix* d, const auto& src, const auto&,
                               Pix) { s.add(d, src.data(), int(src.size())); }},
                    {"add_scaled", [](const SpanKernels& s, Pix* d, const auto& src, const auto& k,
                                      Pix) { s.add_scaled(d, src.data(), k.data(), int(src.size())); }},
                    {"add_solid", [](const SpanKernels& s, Pix* d, const auto& src, const auto& k,
                                     Pix c) { s.add_solid(d, c, k.data(), int(src.size())); }},
                    {"fill", [](const SpanKernels& s, Pix* d, const auto& src, const auto&, Pix c) {
                         s.fill(d, c, src.size());
                     }},
                };
                for (const Op& op : ops) {
                    // The kernels write in place, so each operation starts from fresh copies of
                    // dst. Otherwise one operation's result would become the next one's input.
                    auto a = dst, b = dst;
                    op.run(fast, a.data(), src, k, solid);
                    op.run(plain, b.data(), src, k, solid);
                    for (int i = 0; i < len; ++i)
                        ASSERT_TRUE(same(a[i], b[i])) << set << " " << op.name << " length " << len << " pixel " << i;
                }
            }
        }
    }
}

TEST(SpanKernels, PlainBlendIsSourceOverWithinRounding) {
    std::mt19937 rng(5);
    const auto dst = pixels(rng, 4000), src = pixels(rng, 4000);
    const auto k = coverages(rng, 4000);
    auto out = dst;
    plain_kernels().over_scaled(out.data(), src.data(), k.data(), 4000);
    for (std::size_t i = 0; i < dst.size(); ++i) {
        // Coverage scales the source before the blend, so the effective source alpha is alpha
        // times coverage: full alpha at coverage 16384 gives sa = 0.5.
        const double c = k[i] / double(kOne), sa = src[i].a / double(kOne) * c;
        const std::uint16_t Pix::*chans[] = {&Pix::r, &Pix::g, &Pix::b, &Pix::a};
        for (auto m : chans) {
            // Channels are premultiplied, so the source is not multiplied by its alpha again, and
            // the same formula serves alpha. With full source alpha and half coverage, a source
            // channel of 20000 over 8000 gives 10000 + 4000 = 14000.
            const double want = src[i].*m * c + dst[i].*m * (1.0 - sa);
            // The tolerance is in units of 1/32768; one step of an 8-bit channel is about 128 of
            // them.
            ASSERT_NEAR(out[i].*m, want, 1.5) << "pixel " << i;
        }
    }
    // Nothing over a pixel leaves it as it was; an opaque source replaces it.
    auto kept = dst;
    // From here the calls go through span_kernels() and not the plain set, and the comparison is
    // exact: at either end of the range no rounding error is accepted.
    const std::vector<std::uint16_t> none(dst.size(), 0);
    span_kernels().over_scaled(kept.data(), src.data(), none.data(), int(dst.size()));
    for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_TRUE(same(kept[i], dst[i]));
    const Pix white{kOne, kOne, kOne, kOne};
    auto covered = dst;
    const std::vector<Pix> opaque(dst.size(), white);
    span_kernels().over(covered.data(), opaque.data(), int(dst.size()));
    for (const Pix& p : covered) ASSERT_TRUE(same(p, white));
}

TEST(SpanKernels, BitmapRowMixingMatchesThePlainForm) {
    const SpanKernels& plain = plain_kernels();
    std::mt19937 rng(3);
    // The rows are long enough for the walks below: the furthest starts just under 21 and takes 12
    // steps of 1.5, ending just under 39, while the mirrored one goes no lower than 17.6.
    const auto r0 = pixels(rng, 64), r1 = pixels(rng, 64);
    for (const auto& [set, kernels] : vector_sets()) {
        SCOPED_TRACE(set);
        const SpanKernels& fast = *kernels;
        for (int n = 0; n <= 13; ++n) {
            // The weights take both ends, their neighbours and the two values about the middle.
            for (const std::uint32_t f : {0u, 1u, 127u, 128u, 255u, 256u}) {
                std::vector<Pix> a(n), b(n);
                fast.lerp_rows(r0.data(), r1.data(), f, n, a.data());
                plain.lerp_rows(r0.data(), r1.data(), f, n, b.data());
                for (int i = 0; i < n; ++i) ASSERT_TRUE(same(a[i], b[i])) << "rows n " << n << " f " << f;
            }
        }
        // Steps magnifying, one to one, reducing and mirrored, from fractional starts.
        const std::int64_t one = std::int64_t{1} << 32;
        // Positions and steps are fixed point with 32 fraction bits, so one is a whole source
        // pixel and one / 7 magnifies seven times.
        const std::int64_t steps[] = {one / 7, one / 3 + 12345, one, one + one / 2, -one / 5};
        for (const std::int64_t dx : steps) {
            for (int len = 1; len <= 13; ++len) {
                const std::int64_t fx = 20 * one + (rng() % 1000) * (one / 1000);
                const std::int64_t end = fx + dx * (len - 1);
                // The lowest source pixel the walk reaches. A mirrored walk reaches it at its end:
                // from 20.0, twelve steps of -0.2 end at 17.6, so lo is 17.
                const std::int64_t lo = std::min(fx, end) >> 32;
                std::vector<Pix> a(len), b(len);
                fast.lerp_along(r0.data(), fx, dx, lo, len, a.data());
                plain.lerp_along(r0.data(), fx, dx, lo, len, b.data());
                for (int i = 0; i < len; ++i) ASSERT_TRUE(same(a[i], b[i])) << "along dx " << dx << " len " << len;
            }
        }
    }
    // The plain mix is the rounded linear one.
    const Pix lo_pix{0, 100, kOne, 7}, hi_pix{kOne, 101, 0, 7};
    // The weight is in 256ths, so 64 takes a quarter of the second pixel: red is 32768 / 4 = 8192
    // and blue 32768 * 3 / 4 = 24576. Equal inputs, as in alpha, stay unchanged.
    const Pix mid = lerp_pix(lo_pix, hi_pix, 64);
    EXPECT_EQ(mid.r, 8192);
    EXPECT_EQ(mid.g, 100);  // 100.25 rounds down
    EXPECT_EQ(mid.b, 24576);
    EXPECT_EQ(mid.a, 7);
}

TEST(SpanKernels, StraightOutputMatchesThePlainFormAndUndoesPremultiplication) {
    const SpanKernels& plain = plain_kernels();
    std::mt19937 rng(9);
    // Red sits in the lowest byte: the clear case below expects 0x99, 0x66, 0x33.
    const std::uint32_t background = 0xFF336699;
    // Runs of opaque pixels (the fast path) broken by translucent and clear ones.
    for (const auto& [set, kernels] : vector_sets()) {
        SCOPED_TRACE(set);
        const SpanKernels& fast = *kernels;
        for (int n = 0; n <= 19; ++n) {
            for (int round = 0; round < 100; ++round) {
                // The random pixels supply the breaks: about seven in eight are then overwritten
                // with opaque ones.
                auto in = pixels(rng, n);
                for (auto& p : in)
                    if (rng() % 8 != 0)
                        p = {static_cast<std::uint16_t>(rng() % (kOne + 1)), 0, static_cast<std::uint16_t>(kOne), kOne};
                std::vector<std::uint8_t> a(n * 4), b(n * 4);
                fast.to_straight(in.data(), n, background, a.data());
                plain.to_straight(in.data(), n, background, b.data());
                ASSERT_EQ(a, b) << "length " << n;
            }
        }
    }
    struct Case {
        Pix in;
        std::uint8_t want[4];
    };
    // Each channel is divided by alpha, then scaled to 255 and rounded. For 8192 at alpha 16384
    // that is 0.5 * 255 = 127.5, giving 128; alpha itself is 16384 / 32768, also 128. In the last
    // case 1 / 1 gives 255 while alpha rounds to 0.
    const Case cases[] = {
        {{kOne, 0, 16384, kOne}, {255, 0, 128, 255}},
        {{0, 0, 0, 0}, {0x99, 0x66, 0x33, 0}},          // clear: the background's colour
        {{8192, 16384, 0, 16384}, {128, 255, 0, 128}},  // half alpha: divided back
        {{1, 1, 1, 1}, {255, 255, 255, 0}},             // tiniest alpha stays in range
    };
    for (const Case& c : cases) {
        std::uint8_t got[4];
        span_kernels().to_straight(&c.in, 1, background, got);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.want[k]) << "channel " << k;
    }
}

}  // namespace
}  // namespace orvex::render
