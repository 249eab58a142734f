/*
 * Crops, resizes and flattens RGBA frames in memory, maps crop rectangles between frame sizes and
 * writes a frame as a still image. Cropping and crop mapping share one fitting step, so they agree
 * on clamping and even sizes. Resizing builds a weight table per axis, premultiplies colours if
 * some pixel is not opaque, runs a row pass and a column pass as needed, then returns to straight
 * alpha. Its scratch buffers are per thread, so concurrent calls do not share them. For saving,
 * one still kind derived from the output format decides the extension, the error label and the
 * writer.
 */
#include "engine/frames/frame_ops.hpp"

#include "engine/frames/frame_ops_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvex::engine {

namespace {

struct Rect {
    std::uint32_t x, y, w, h;
};

// One side of the fitting: clamp the span into [0, frame) and make it even (1 only when
// the frame itself is 1 pixel), moving it back when widening ran off the far edge.
void fit_span(std::uint32_t pos, std::uint32_t len, std::uint32_t frame, std::uint32_t& out_pos,
              std::uint32_t& out_len) {
    // `frame` must be at least 1, or frame - 1 wraps. A start beyond the frame lands on its last
    // pixel: pos 150, len 20 in a frame of 100 gives p0 = 99 and l1 = 1, which is then widened to
    // 2 and moved back to 98.
    const std::uint32_t p0 = std::min(pos, frame - 1);
    const std::uint32_t l1 = std::min(std::max(len, 1u), frame - p0);
    // Odd lengths round down, 7 to 6, but a single pixel widens to 2, as rounding it down would
    // leave nothing. An odd frame loses its last pixel even when all of it is asked for: 101 gives
    // 100.
    std::uint32_t l = l1 >= 2 ? (l1 & ~1u) : (frame == 1 ? 1u : 2u);
    out_len = l;
    out_pos = frame >= l ? std::min(p0, frame - l) : 0;
}

// Fits a rectangle into a frame of at least 1 x 1 pixels.
Rect fit_rect(const Rect& r, std::uint32_t fw, std::uint32_t fh) {
    Rect out{};
    fit_span(r.x, r.w, fw, out.x, out.w);
    fit_span(r.y, r.h, fh, out.y, out.h);
    return out;
}


// ---- resampling --------------------------------------------------------------------
// A separable convolution with a triangle kernel in fixed point (weights in 22 bits, so
// 255 x weight sums fit an int32). Colours are premultiplied by alpha while they are
// mixed, so transparent pixels lend no colour to their neighbours.

// The inner loops are written for the vectoriser, which g++ runs in full only at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
// On x86-64 the two passes are also built for AVX2 and chosen at run time.
#if defined(__GNUC__) && defined(__x86_64__)
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif
#if defined(__GNUC__)
#define ORVEX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define ORVEX_ALWAYS_INLINE
#endif

constexpr int kWeightBits = 22;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// For each output index: the first source index, the number of taps and their weights.
struct AxisWeights {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<std::int32_t> weights;  // `taps` per output index, summing to kWeightOne
    // Also the stride of `weights`: those of output o begin at o x taps, however many of them are
    // used.
    std::uint32_t taps = 0;
    // Every output uses exactly `taps` source pixels (zero weights pad the window, which
    // is moved inside the source at the edges), so the tap loop has a fixed length.
    bool fixed = false;
};

// Builds the table for one axis; both sizes must be at least 1. Worked for 4 to 2 pixels: scale
// and support are 2, taps 5. Output 0 has its centre at 1.0 and takes sources 0 to 2 with raw
// weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7 of kWeightOne.
AxisWeights axis_weights(std::uint32_t in, std::uint32_t out) {
    AxisWeights aw;
    const double scale = static_cast<double>(in) / out;
    const double filterscale = std::max(scale, 1.0);
    const double support = filterscale;  // radius 1, widened to the scale when shrinking
    // Enlarging gives 3 taps, shrinking by up to two 5 and by up to three 7, the counts scale_rows
    // has unrolled loops for.
    aw.taps = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
    aw.start.resize(out);
    aw.count.resize(out);
    aw.weights.assign(static_cast<std::size_t>(out) * aw.taps, 0);
    std::vector<double> w(aw.taps);
    for (std::uint32_t o = 0; o < out; ++o) {
        // Pixel centres lie at half positions, hence the 0.5 here and in the weight below.
        // Enlarging 2 to 4, output 1 has its centre at 0.75 and mixes sources 0 and 1 as 0.75 to
        // 0.25; without the halves the picture would shift.
        const double center = (o + 0.5) * scale;
        // Adding 0.5 and truncating rounds the near end of the kernel to a source index; the cap
        // at in - 1 keeps that index valid.
        const auto lo = std::min(static_cast<std::int64_t>(std::max(center - support + 0.5, 0.0)),
                                 static_cast<std::int64_t>(in) - 1);
        const auto hi = std::min(static_cast<std::int64_t>(center + support + 0.5), static_cast<std::int64_t>(in));
        std::uint32_t n = 0;
        double total = 0.0;
        for (std::int64_t i = lo; i < hi && n < aw.taps; ++i, ++n) {
            w[n] = std::max(1.0 - std::abs((static_cast<double>(i) - center + 0.5) / filterscale), 0.0);
            total += w[n];
        }
        if (n == 0 || total <= 0.0) {  // never leave an output pixel without a source
            n = 1;
            w[0] = total = 1.0;
        }
        std::int32_t* iw = &aw.weights[static_cast<std::size_t>(o) * aw.taps];
        std::int32_t sum = 0;
        std::uint32_t largest = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            iw[k] = static_cast<std::int32_t>(std::lround(w[k] / total * kWeightOne));
            sum += iw[k];
            if (iw[k] > iw[largest]) largest = k;
        }
        // Weights rounded one by one can miss the unit sum: three equal thirds become 1398101
        // each, 4194303 together, and the first takes the missing 1. The largest weight absorbs
        // the difference because it changes least in proportion.
        iw[largest] += kWeightOne - sum;  // exact unit sum: flat areas keep their value
        aw.start[o] = static_cast<std::uint32_t>(lo);
        aw.count[o] = n;
        // Near the far edge the window moves back to end at the last source pixel, and the weights
        // move up by the same distance so each stays with its pixel. With in = 10 and 3 taps, lo =
        // 8 becomes 7 and the shift is 1.
        if (in >= aw.taps) {
            const auto first = std::min<std::int64_t>(lo, static_cast<std::int64_t>(in) - aw.taps);
            const auto shift = static_cast<std::uint32_t>(lo - first);
            // Runs from the end because the two ranges overlap; a forward copy would overwrite
            // weights not yet moved.
            for (std::uint32_t k = n; k-- > 0;) iw[k + shift] = iw[k];
            std::fill(iw, iw + shift, 0);
            aw.start[o] = static_cast<std::uint32_t>(first);
            // Slots after the moved weights still hold the zeros from assign, so reading all of
            // them adds nothing to the sum.
            aw.count[o] = aw.taps;
        }
    }
    // The test does not depend on the output index, so it holds for the whole axis. A source
    // narrower than the window keeps its own counts, as a full window would read past its end.
    aw.fixed = in >= aw.taps;
    return aw;
}

// Both passes start their sums at kWeightOne / 2, so this shift rounds to nearest instead of down:
// a weighted mean of 99.5 becomes 100.
inline std::uint8_t from_fixed(std::int32_t acc) {
    return static_cast<std::uint8_t>(std::clamp(acc >> kWeightBits, 0, 255));
}

// One row pass; Taps > 0 fixes the tap count at compile time so the loops unroll. Inlined
// into each build of scale_rows.
template <std::uint32_t Taps>
ORVEX_ALWAYS_INLINE inline void scale_rows_with(const std::uint8_t* src, std::uint32_t sw, std::uint32_t rows,
                                                std::uint8_t* dst, std::uint32_t tw, const AxisWeights& wx) {
    const std::int32_t* const weights = wx.weights.data();
    const std::uint32_t* const starts = wx.start.data();
    const std::uint32_t* const counts = wx.count.data();
    const std::size_t stride = wx.taps;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* __restrict s = src + static_cast<std::size_t>(y) * sw * 4;
        std::uint8_t* __restrict d = dst + static_cast<std::size_t>(y) * tw * 4;
        for (std::uint32_t o = 0; o < tw; ++o) {
            const std::int32_t* __restrict w = weights + o * stride;
            const std::uint8_t* __restrict p = s + static_cast<std::size_t>(starts[o]) * 4;
            // A nonzero Taps is valid only for a fixed table with that same tap count; otherwise
            // the loop would read the wrong weights or leave the row.
            const std::uint32_t taps = Taps > 0 ? Taps : counts[o];
            std::int32_t acc[4] = {kWeightOne / 2, kWeightOne / 2, kWeightOne / 2, kWeightOne / 2};
            for (std::uint32_t k = 0; k < taps; ++k)
                for (std::uint32_t c = 0; c < 4; ++c) acc[c] += w[k] * p[k * 4 + c];
            for (std::uint32_t c = 0; c < 4; ++c) d[o * 4 + c] = from_fixed(acc[c]);
        }
    }
}

// Horizontal pass: turns `rows` rows of sw pixels into rows of tw pixels. The unrolled forms need
// a fixed table; a source narrower than its window, or a shrink by more than three, takes the
// general form, which reads the count of each output pixel.
ORVEX_VECTOR_CLONES void scale_rows(const std::uint8_t* src, std::uint32_t sw, std::uint32_t rows, std::uint8_t* dst,
                                    std::uint32_t tw, const AxisWeights& wx) {
    if (wx.fixed && wx.taps == 3) return scale_rows_with<3>(src, sw, rows, dst, tw, wx);
    if (wx.fixed && wx.taps == 5) return scale_rows_with<5>(src, sw, rows, dst, tw, wx);
    if (wx.fixed && wx.taps == 7) return scale_rows_with<7>(src, sw, rows, dst, tw, wx);
    scale_rows_with<0>(src, sw, rows, dst, tw, wx);
}

// Vertical pass: adds whole weighted source rows into one row of sums rather than walking down
// each column, so memory is read in row order and all four channels share one loop. `acc` is only
// scratch, refilled for each output row. The table need not be fixed, since start and count are
// read per row.
ORVEX_VECTOR_CLONES void scale_columns(const std::uint8_t* src, std::uint32_t width, std::uint8_t* dst, std::uint32_t th,
                   const AxisWeights& wy, std::vector<std::int32_t>& acc) {
    // Fixed-size blocks let the compiler turn the inner loops into vector code.
    constexpr std::size_t kBlock = 32;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // Bytes covered by whole blocks; the plain loops finish the rest. A width of 10 has 40 bytes:
    // one block of 32 and 8 left over.
    const std::size_t blocked = row_bytes / kBlock * kBlock;
    acc.resize(row_bytes);
    std::int32_t* __restrict a = acc.data();
    for (std::uint32_t o = 0; o < th; ++o) {
        const std::int32_t* w = &wy.weights[static_cast<std::size_t>(o) * wy.taps];
        const std::uint32_t first = wy.start[o];
        const std::uint32_t taps = wy.count[o];
        for (std::size_t i = 0; i < row_bytes; ++i) a[i] = kWeightOne / 2;
        for (std::uint32_t k = 0; k < taps; ++k) {
            const std::uint8_t* __restrict in = src + static_cast<std::size_t>(first + k) * row_bytes;
            const std::int32_t wk = w[k];
            std::size_t i = 0;
            for (; i < blocked; i += kBlock)
                for (std::size_t j = 0; j < kBlock; ++j) a[i + j] += wk * in[i + j];
            for (; i < row_bytes; ++i) a[i] += wk * in[i];
        }
        std::uint8_t* __restrict d = dst + static_cast<std::size_t>(o) * row_bytes;
        std::size_t i = 0;
        for (; i < blocked; i += kBlock)
            for (std::size_t j = 0; j < kBlock; ++j) d[i + j] = from_fixed(a[i + j]);
        for (; i < row_bytes; ++i) d[i] = from_fixed(a[i]);
    }
}

// Resamples `src` (sw x sh, complete) into `dst` (tw x th).
void resample_into(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                   std::uint32_t tw, std::uint32_t th) {
    // Scratch buffers are kept per thread: a pipeline resizes every frame at one size.
    thread_local std::vector<std::uint8_t> premultiplied;
    // Holds the picture between the two passes. It may still contain an earlier frame, which does
    // no harm because the first pass writes every byte the second one reads.
    thread_local std::vector<std::uint8_t> rows;
    thread_local std::vector<std::int32_t> acc;

    const std::size_t src_bytes = static_cast<std::size_t>(sw) * sh * 4;
    bool opaque = true;
    // Stops at the first pixel that is not opaque. A fully opaque picture skips premultiplying and
    // its reversal, which would not change it: the weights sum to exactly one, so alpha stays 255.
    for (std::size_t i = 3; i < src_bytes && opaque; i += 4) opaque = src[i] == 255;
    if (!opaque) {
        premultiplied.resize(src_bytes);
        for (std::size_t i = 0; i < src_bytes; i += 4) {
            const std::uint32_t a = src[i + 3];
            // Adding 127 rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100.
            for (std::size_t c = 0; c < 3; ++c)
                premultiplied[i + c] = static_cast<std::uint8_t>((src[i + c] * a + 127) / 255);
            premultiplied[i + 3] = static_cast<std::uint8_t>(a);
        }
        src = premultiplied.data();
    }

    // Both axes: the horizontal pass, the costlier one, runs over the fewer rows.
    if (tw != sw && th != sh) {
        // Doubling 100x100 runs the row pass over 100 rows instead of 200; halving it runs the
        // column pass first and leaves 50 rows for the row pass.
        if (th > sh) {
            rows.resize(static_cast<std::size_t>(tw) * sh * 4);
            scale_rows(src, sw, sh, rows.data(), tw, axis_weights(sw, tw));
            scale_columns(rows.data(), tw, dst, th, axis_weights(sh, th), acc);
        } else {
            rows.resize(static_cast<std::size_t>(sw) * th * 4);
            scale_columns(src, sw, rows.data(), th, axis_weights(sh, th), acc);
            scale_rows(rows.data(), sw, th, dst, tw, axis_weights(sw, tw));
        }
    } else if (tw != sw) {
        scale_rows(src, sw, sh, dst, tw, axis_weights(sw, tw));
    } else {
        // Only the height differs here, as resize_frame handles equal sizes before calling.
        scale_columns(src, sw, dst, th, axis_weights(sh, th), acc);
    }

    if (!opaque) unpremultiply({dst, static_cast<std::size_t>(tw) * th * 4});
}

}  // namespace

// Divides with rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199. The 200 that
// premultiplied to 100 thus comes back as 199, a loss of working in eight bits. Bytes after the
// last whole pixel are left alone.
void unpremultiply(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const std::uint32_t a = rgba[i + 3];
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c)
            rgba[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (rgba[i + c] * 255 + a / 2) / a));
    }
}

namespace {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace

RgbaImage crop_frame(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     const model::CropConfig& crop) {
    // fit_rect needs at least one pixel on each side, so an empty frame leaves before it.
    if (width == 0 || height == 0) return {{rgba.begin(), rgba.end()}, width, height};
    const Rect r = fit_rect({crop.x, crop.y, crop.width, crop.height}, width, height);
    if (r.x == 0 && r.y == 0 && r.w == width && r.h == height) return {{rgba.begin(), rgba.end()}, width, height};

    // Rows are appended to the reserved result, so no byte is written twice.
    RgbaImage out{{}, r.w, r.h};
    // The fitted rectangle ends inside the frame, so copying this many bytes from its left edge
    // cannot run into the next row.
    const std::size_t span = static_cast<std::size_t>(r.w) * 4;
    out.rgba.reserve(span * r.h);
    for (std::uint32_t row = 0; row < r.h; ++row) {
        const std::size_t from = (static_cast<std::size_t>(r.y + row) * width + r.x) * 4;
        if (from + span > rgba.size()) {
            out.rgba.insert(out.rgba.end(), span, 0);  // short buffer: the row is transparent
        } else {
            const auto first = rgba.begin() + static_cast<std::ptrdiff_t>(from);
            out.rgba.insert(out.rgba.end(), first, first + static_cast<std::ptrdiff_t>(span));
        }
    }
    return out;
}

std::vector<std::uint8_t> resize_frame(std::span<const std::uint8_t> rgba, std::uint32_t src_width,
                                       std::uint32_t src_height, std::uint32_t target_width,
                                       std::uint32_t target_height) {
    const std::size_t target_bytes = static_cast<std::size_t>(target_width) * target_height * 4;
    // Keeps zero sizes away from axis_weights, which divides by the output size and takes in - 1
    // as its last index. A zero target gives an empty vector.
    if (src_width == 0 || src_height == 0 || target_width == 0 || target_height == 0)
        return std::vector<std::uint8_t>(target_bytes, 0);
    const std::size_t src_bytes = static_cast<std::size_t>(src_width) * src_height * 4;
    // At equal size nothing is filtered; bytes beyond the frame are dropped and a short buffer
    // stays short.
    if (src_width == target_width && src_height == target_height)
        return {rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(std::min(src_bytes, rgba.size()))};

    std::vector<std::uint8_t> out(target_bytes);
    // The resampler reads its source without bounds checks, so it may only be given a complete
    // one.
    if (rgba.size() >= src_bytes) {
        resample_into(rgba.data(), src_width, src_height, out.data(), target_width, target_height);
    } else {
        // Short buffer: the missing source pixels count as transparent black.
        std::vector<std::uint8_t> padded(src_bytes, 0);
        std::copy(rgba.begin(), rgba.end(), padded.begin());
        resample_into(padded.data(), src_width, src_height, out.data(), target_width, target_height);
    }
    return out;
}

RgbaImage resample_image(const RgbaImage& src, std::uint32_t target_width, std::uint32_t target_height) {
    return {resize_frame(src.rgba, src.width, src.height, target_width, target_height), target_width,
            target_height};
}

// Trims blanks, drops every leading '#', then requires exactly six hex digits: " ##ff8000 " gives
// 255, 128, 0, while "#fff" fails on its length.
std::optional<Rgb> parse_hex_color(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    // The last non-blank always exists here, since the search above found one, so the length
    // cannot wrap.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = digit(text[i * 2]);
        const int lo = digit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{v[0], v[1], v[2]};
}

// Each channel becomes background x (1 - a) + colour x a: 200 at alpha 128 over 255 gives 127 +
// 100.39, stored as 227.
void flatten_alpha(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, Rgb background) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (rgba.size() < pixels * 4) return;
    const float bg[3] = {static_cast<float>(background.r), static_cast<float>(background.g),
                         static_cast<float>(background.b)};
    // A / 255 for every alpha, computed once: a division per pixel costs more than the blend.
    static const auto fraction = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    std::uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        if (p[3] == 255) continue;
        const float a = fraction[p[3]];
        // The highest alpha that gets here is 254, a fraction of about 0.996, so each pixel not
        // skipped above is blended.
        if (a < 0.999f) {
            for (int c = 0; c < 3; ++c) p[c] = round_to_byte(bg[c] * (1.0f - a) + p[c] * a);
        }
        p[3] = 255;
    }
}

// No crop stands for the whole output; a crop is scaled when the sizes differ and passed on
// unscaled when they match or the source size is 0. From 1920x1080 to 960x540, a 300x200 crop at
// 101,50 becomes 150x100 at 51,25: sizes are made even, positions are not.
std::optional<model::CropConfig> scale_crop_rect(const std::optional<model::CropConfig>& crop,
                                                 std::uint32_t src_width, std::uint32_t src_height,
                                                 std::uint32_t out_width, std::uint32_t out_height) {
    Rect r{};
    if (!crop) {
        r = {0, 0, out_width, out_height};
    } else if (src_width != 0 && src_height != 0 && (out_width != src_width || out_height != src_height)) {
        const double sx = static_cast<double>(out_width) / src_width;
        const double sy = static_cast<double>(out_height) / src_height;
        auto scaled = [](std::uint32_t v, double s) {
            const double d = std::round(v * s);
            // Clamped before the cast, because converting a double outside the range of uint32 is
            // undefined.
            return static_cast<std::uint32_t>(std::clamp(d, 0.0, 4294967295.0));
        };
        r = {scaled(crop->x, sx), scaled(crop->y, sy), std::max(scaled(crop->width, sx), 1u),
             std::max(scaled(crop->height, sy), 1u)};
    } else {
        r = {crop->x, crop->y, crop->width, crop->height};
    }

    // An empty output cannot go through fit_rect. The rectangle set here is at least 1 pixel a
    // side, so it differs from the output and is returned rather than none.
    if (out_width == 0 || out_height == 0)
        r = {0, 0, std::max(out_width, 1u), std::max(out_height, 1u)};
    else
        r = fit_rect(r, out_width, out_height);

    // An odd output side above 1 never matches: with no crop and a width of 101 the fitted
    // rectangle is 100 wide, so a crop is returned.
    if (r.x == 0 && r.y == 0 && r.w == out_width && r.h == out_height) return std::nullopt;
    return model::CropConfig{r.x, r.y, r.w, r.h};
}

namespace {

// File types a frame can be written as. A new one needs a case in the extension, label and writer
// switches below, and in still_kind to be chosen at all.
enum class StillKind { Png, Jpeg, Tiff, Bmp };

// Any format without a case of its own, movie formats included, becomes PNG.
StillKind still_kind(model::OutputFormat format) {
    switch (format) {
        case model::OutputFormat::TiffSeq: return StillKind::Tiff;
        case model::OutputFormat::JpgSeq: return StillKind::Jpeg;
        case model::OutputFormat::BmpSeq: return StillKind::Bmp;
        default: return StillKind::Png;
    }
}

// Without a default case, a compiler's switch warning can point out a kind that was not handled;
// Png reaches the return at the end.
std::string_view still_extension(StillKind kind) {
    switch (kind) {
        case StillKind::Tiff: return "tiff";
        case StillKind::Jpeg: return "jpg";
        case StillKind::Bmp: return "bmp";
        case StillKind::Png: break;
    }
    return "png";
}

std::string_view still_label(StillKind kind) {
    switch (kind) {
        case StillKind::Tiff: return "TIFF";
        case StillKind::Jpeg: return "JPEG";
        case StillKind::Bmp: return "BMP";
        case StillKind::Png: break;
    }
    return "PNG";
}

}  // namespace

// Zero padding makes names sort in frame order up to index 999999: 42 as JpgSeq gives
// frame_000042.jpg, and 1000000 simply takes seven digits.
std::string image_file_name(std::uint32_t index, model::OutputFormat format) {
    return fmt::format("frame_{:06}.{}", index, still_extension(still_kind(format)));
}

model::Status save_frame_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                               const std::filesystem::path& folder, std::uint32_t index,
                               model::OutputFormat format) {
    const StillKind kind = still_kind(format);
    const std::filesystem::path file = folder / image_file_name(index, format);
    // The BMP writer receives the span and so knows its length; the others get a bare pointer and
    // depend on the size check that follows.
    if (kind == StillKind::Bmp) return write_bmp_file(file, rgba, width, height);

    // Widened before multiplying, as 65536 x 65536 in 32 bits would wrap to 0 and let any buffer
    // pass.
    const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 4;
    if (rgba.size() < needed)
        return model::fail(model::ConvertError::encoder(fmt::format("{} frame too small: expected {} bytes, got {}",
                                                                    still_label(kind), needed, rgba.size())));
    switch (kind) {
        case StillKind::Jpeg: return write_jpeg_file(file, rgba.data(), width, height, 75);
        case StillKind::Tiff: return write_tiff_file(file, rgba.data(), width, height);
        // Only Png arrives here, because Bmp has already returned.
        default: return write_png_file(file, rgba.data(), width, height);
    }
}

}  // namespace orvex::engine
