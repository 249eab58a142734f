/*
 * Crops, resizes, flattens and saves RGBA frames held as four bytes per pixel, rows top to bottom.
 * Cropping and crop scaling share one fitting step that keeps rectangles inside the frame and
 * their sides even. Resizing runs a triangle filter over the columns and then the rows, on
 * premultiplied floats kept in per-thread scratch buffers. Saving derives a numbered file name and
 * an encoder from the output format, and reports failures as a status. Buffers shorter than their
 * stated size are handled separately by each operation.
 */
#include "engine/frame_ops.hpp"

#include "engine/frame_ops_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvex::engine {

namespace {

// Top-left corner and size in pixels.
struct Rect {
    std::uint32_t x, y, w, h;
};

// One side of the fitting: clamp the span into [0, frame) and make it even (1 only when
// the frame itself is 1 pixel), moving it back when widening ran off the far edge.
void fit_span(std::uint32_t pos, std::uint32_t len, std::uint32_t frame, std::uint32_t& out_pos,
              std::uint32_t& out_len) {
    // Needs frame >= 1, since frame - 1 would wrap at zero. A position past the edge lands on the
    // last pixel.
    const std::uint32_t p0 = std::min(pos, frame - 1);
    const std::uint32_t l1 = std::min(std::max(len, 1u), frame - p0);
    // Odd lengths round down, so 5 becomes 4, while a length of 0 or 1 grows to 2 if the frame has
    // room.
    std::uint32_t l = l1 >= 2 ? (l1 & ~1u) : (frame == 1 ? 1u : 2u);
    out_len = l;
    // Moves the span back when it grew past the edge: pos 99, len 1 in a frame of 100 becomes
    // length 2 at position 98.
    out_pos = frame >= l ? std::min(p0, frame - l) : 0;
}

// Fits a rectangle into a frame of at least 1 x 1 pixels.
Rect fit_rect(const Rect& r, std::uint32_t fw, std::uint32_t fh) {
    // The axes are fitted independently, so the aspect ratio of the rectangle may change slightly.
    Rect out{};
    fit_span(r.x, r.w, fw, out.x, out.w);
    fit_span(r.y, r.h, fh, out.y, out.h);
    return out;
}

// Rounds half away from zero and clamps to the byte range.
inline std::uint8_t to_byte(float v) {
    // Clamping comes before the cast because converting an out-of-range float to a byte is
    // undefined behaviour.
    const float r = std::round(v);
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// ---- resampling --------------------------------------------------------------------

// For each output index: the first source index and its normalised weights.
struct AxisWeights {
    // Output index o reads source pixels start[o] up to start[o] + count[o] - 1, and its weights
    // begin at o * taps. Slots past count[o] are not read.
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `taps` per output index
    std::uint32_t taps = 0;
};

// Pixel centres sit at index + 0.5. Shrinking 4 to 2 gives scale 2, support 2 and 5 taps; output 0
// has its centre at 1.0 and covers sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, which
// normalise to 3/7, 3/7 and 1/7. Both sizes must be non-zero, which resize_frame checks first.
AxisWeights axis_weights(std::uint32_t in, std::uint32_t out) {
    AxisWeights aw;
    const double scale = static_cast<double>(in) / out;
    // When enlarging, the radius stays at 1, so each output pixel blends neighbouring source
    // pixels instead of covering less than one.
    const double filterscale = std::max(scale, 1.0);
    const double support = filterscale;  // triangle kernel: radius 1, widened when shrinking
    aw.taps = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
    aw.start.resize(out);
    aw.count.resize(out);
    aw.weights.assign(static_cast<std::size_t>(out) * aw.taps, 0.0f);
    for (std::uint32_t o = 0; o < out; ++o) {
        const double center = (o + 0.5) * scale;
        // The window is cut at both image borders, so edge pixels have fewer contributors.
        const auto lo = static_cast<std::int64_t>(std::max(center - support + 0.5, 0.0));
        const auto hi = std::min(static_cast<std::int64_t>(center + support + 0.5), static_cast<std::int64_t>(in));
        std::uint32_t n = 0;
        double total = 0.0;
        float* w = &aw.weights[static_cast<std::size_t>(o) * aw.taps];
        for (std::int64_t i = lo; i < hi && n < aw.taps; ++i, ++n) {
            const double t = 1.0 - std::abs((static_cast<double>(i) - center + 0.5) / filterscale);
            w[n] = static_cast<float>(std::max(t, 0.0));
            total += w[n];
        }
        if (n == 0) {  // cannot happen for in >= 1, but never leave a pixel without a source
            n = 1;
            w[0] = 1.0f;
            total = 1.0;
            aw.start[o] = static_cast<std::uint32_t>(std::min<std::int64_t>(lo, in - 1));
        } else {
            aw.start[o] = static_cast<std::uint32_t>(lo);
        }
        // Dividing by the sum keeps flat areas at their value, also at the borders where the
        // window was cut short.
        for (std::uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
        aw.count[o] = n;
    }
    return aw;
}

// Resamples `src` (sw x sh, complete) into `dst` (tw x th). Works on alpha-premultiplied
// floats so that transparent pixels contribute no colour, and converts back at the end.
void resample_into(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                   std::uint32_t tw, std::uint32_t th) {
    // Scratch buffers are kept per thread: a pipeline resizes every frame at one size.
    thread_local std::vector<float> horiz;
    thread_local std::vector<float> row;
    // Sizes change per call but capacity is reused. Old contents do no harm: horiz and row are
    // overwritten before they are read, and acc is cleared for each output row.
    thread_local std::vector<float> acc;

    // An axis whose size does not change skips filtering and leaves its weight table empty, so the
    // code below must not index that table.
    const bool scale_x = tw != sw;
    const AxisWeights wx = scale_x ? axis_weights(sw, tw) : AxisWeights{};
    const AxisWeights wy = th != sh ? axis_weights(sh, th) : AxisWeights{};

    // Horizontal pass: each source row, premultiplied, scaled to tw pixels.
    horiz.resize(static_cast<std::size_t>(tw) * sh * 4);
    row.resize(static_cast<std::size_t>(sw) * 4);
    for (std::uint32_t y = 0; y < sh; ++y) {
        const std::uint8_t* s = src + static_cast<std::size_t>(y) * sw * 4;
        float* h = &horiz[static_cast<std::size_t>(y) * tw * 4];
        // Without horizontal scaling the premultiplied pixels go straight into the result row,
        // which makes the `continue` below sufficient.
        float* r = scale_x ? row.data() : h;
        for (std::uint32_t x = 0; x < sw; ++x) {
            // Alpha stays in the range 0 to 255, so colour products reach 65025. Colour 200 at
            // alpha 128 is stored as 25600, and dividing by 128 at the end gives back 200.
            const float a = s[x * 4 + 3];
            r[x * 4 + 0] = s[x * 4 + 0] * a;
            r[x * 4 + 1] = s[x * 4 + 1] * a;
            r[x * 4 + 2] = s[x * 4 + 2] * a;
            r[x * 4 + 3] = a;
        }
        if (!scale_x) continue;
        for (std::uint32_t o = 0; o < tw; ++o) {
            const float* w = &wx.weights[static_cast<std::size_t>(o) * wx.taps];
            // Starts at the first contributing pixel and advances by four floats per tap.
            const float* p = r + static_cast<std::size_t>(wx.start[o]) * 4;
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (std::uint32_t k = 0; k < wx.count[o]; ++k, p += 4) {
                s0 += w[k] * p[0];
                s1 += w[k] * p[1];
                s2 += w[k] * p[2];
                s3 += w[k] * p[3];
            }
            h[o * 4 + 0] = s0;
            h[o * 4 + 1] = s1;
            h[o * 4 + 2] = s2;
            h[o * 4 + 3] = s3;
        }
    }

    // Vertical pass and conversion back to straight-alpha bytes.
    const std::size_t row_floats = static_cast<std::size_t>(tw) * 4;
    acc.resize(row_floats);
    for (std::uint32_t o = 0; o < th; ++o) {
        const float* line;
        // With an unchanged height the horizontal result is read directly, without a copy.
        if (th == sh) {
            line = &horiz[static_cast<std::size_t>(o) * row_floats];
        } else {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = &wy.weights[static_cast<std::size_t>(o) * wy.taps];
            // Adds whole source rows, each scaled by its weight, so memory is walked in order
            // rather than column by column.
            for (std::uint32_t k = 0; k < wy.count[o]; ++k) {
                const float* in = &horiz[static_cast<std::size_t>(wy.start[o] + k) * row_floats];
                const float wk = w[k];
                float* a = acc.data();
                for (std::size_t i = 0; i < row_floats; ++i) a[i] += wk * in[i];
            }
            line = acc.data();
        }
        std::uint8_t* d = dst + static_cast<std::size_t>(o) * row_floats;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const float a = line[x * 4 + 3];
            // Such an alpha would round to 0 anyway. Writing four zero bytes also avoids dividing
            // by zero or a tiny value.
            if (a < 0.5f) {
                std::memset(d + x * 4, 0, 4);
                continue;
            }
            const float inv = 1.0f / a;
            d[x * 4 + 0] = to_byte(line[x * 4 + 0] * inv);
            d[x * 4 + 1] = to_byte(line[x * 4 + 1] * inv);
            d[x * 4 + 2] = to_byte(line[x * 4 + 2] * inv);
            d[x * 4 + 3] = to_byte(a);
        }
    }
}

}  // namespace

RgbaImage crop_frame(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     const model::CropConfig& crop) {
    // fit_rect needs a frame of at least 1 x 1, so an empty frame is returned unchanged.
    if (width == 0 || height == 0) return {{rgba.begin(), rgba.end()}, width, height};
    const Rect r = fit_rect({crop.x, crop.y, crop.width, crop.height}, width, height);
    // The fitted rectangle covers the whole frame, so the bytes are copied as they are.
    if (r.x == 0 && r.y == 0 && r.w == width && r.h == height) return {{rgba.begin(), rgba.end()}, width, height};

    RgbaImage out{std::vector<std::uint8_t>(static_cast<std::size_t>(r.w) * r.h * 4, 0), r.w, r.h};
    const std::size_t span = static_cast<std::size_t>(r.w) * 4;
    for (std::uint32_t row = 0; row < r.h; ++row) {
        // Byte offset of the row's first pixel: with width 100, r.x 10 and r.y 2, row 0 starts at
        // (2 * 100 + 10) * 4 = 840.
        const std::size_t from = (static_cast<std::size_t>(r.y + row) * width + r.x) * 4;
        if (from + span > rgba.size()) continue;  // short buffer: the row stays transparent
        std::memcpy(&out.rgba[row * span], rgba.data() + from, span);
    }
    return out;
}

std::vector<std::uint8_t> resize_frame(std::span<const std::uint8_t> rgba, std::uint32_t src_width,
                                       std::uint32_t src_height, std::uint32_t target_width,
                                       std::uint32_t target_height) {
    // Widened to size_t before multiplying, so the product is not formed in 32 bits.
    const std::size_t target_bytes = static_cast<std::size_t>(target_width) * target_height * 4;
    // A zero source size gives a fully transparent target; a zero target size gives an empty
    // vector.
    if (src_width == 0 || src_height == 0 || target_width == 0 || target_height == 0)
        return std::vector<std::uint8_t>(target_bytes, 0);
    const std::size_t src_bytes = static_cast<std::size_t>(src_width) * src_height * 4;
    // Equal sizes need no filtering. At most src_bytes are copied, and no padding is added in this
    // branch.
    if (src_width == target_width && src_height == target_height)
        return {rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(std::min(src_bytes, rgba.size()))};

    std::vector<std::uint8_t> out(target_bytes);
    if (rgba.size() >= src_bytes) {
        resample_into(rgba.data(), src_width, src_height, out.data(), target_width, target_height);
    } else {
        // Short buffer: the missing source pixels count as transparent black.
        std::vector<std::uint8_t> padded(src_bytes, 0);
        // Fits because this branch runs only when rgba is shorter than src_bytes.
        std::copy(rgba.begin(), rgba.end(), padded.begin());
        resample_into(padded.data(), src_width, src_height, out.data(), target_width, target_height);
    }
    return out;
}

// Pairs the resized bytes with the target dimensions; size checks and padding are left to
// resize_frame.
RgbaImage resample_image(const RgbaImage& src, std::uint32_t target_width, std::uint32_t target_height) {
    return {resize_frame(src.rgba, src.width, src.height, target_width, target_height), target_width,
            target_height};
}

// Accepts six hex digits in either case, with any number of leading '#' and blanks around the
// whole: " #FF8000 " gives 255, 128, 0. Anything else yields an empty optional.
std::optional<Rgb> parse_hex_color(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Text that is empty or all blanks stops here, so the trim below has a valid first index.
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Three-digit shorthand is refused, and the fixed length keeps the indexing below in bounds.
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
        // The first digit is the high half: "80" gives 8 * 16 + 0 = 128.
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{v[0], v[1], v[2]};
}

void flatten_alpha(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, Rgb background) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // A buffer too short for the stated size is left untouched rather than partly flattened.
    if (rgba.size() < pixels * 4) return;
    const float bg[3] = {static_cast<float>(background.r), static_cast<float>(background.g),
                         static_cast<float>(background.b)};
    std::uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        // Opaque pixels already have their final colour, so they skip the float work.
        if (p[3] == 255) continue;
        const float a = p[3] / 255.0f;
        if (a < 0.999f) {
            // Straight-alpha blend: black at alpha 128 over a 255 background gives 255 * (1 -
            // 128/255) = 127.
            for (int c = 0; c < 3; ++c) p[c] = to_byte(bg[c] * (1.0f - a) + p[c] * a);
        }
        p[3] = 255;
    }
}

// Carries a crop from source to output coordinates. With a 1920x1080 source and 960x540 output, a
// crop at 100,50 sized 201x100 scales to 50,25 and 101x50, and fitting then trims the width to
// 100. An empty result means the whole output is used.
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
            // The clamp keeps the cast defined when a large value is scaled up beyond 32 bits.
            return static_cast<std::uint32_t>(std::clamp(d, 0.0, 4294967295.0));
        };
        // A thin crop can round to zero, so its sides are held at 1 or more before fitting.
        r = {scaled(crop->x, sx), scaled(crop->y, sy), std::max(scaled(crop->width, sx), 1u),
             std::max(scaled(crop->height, sy), 1u)};
    } else {
        // Used when the sizes match or the source size is zero, where no ratio can be formed.
        r = {crop->x, crop->y, crop->width, crop->height};
    }

    // fit_rect cannot take an empty frame, so the sides are raised to at least 1 here instead.
    if (out_width == 0 || out_height == 0)
        r = {0, 0, std::max(out_width, 1u), std::max(out_height, 1u)};
    else
        r = fit_rect(r, out_width, out_height);

    // Compared after fitting, so a crop that grew or was clamped to the full output also counts as
    // no crop.
    if (r.x == 0 && r.y == 0 && r.w == out_width && r.h == out_height) return std::nullopt;
    return model::CropConfig{r.x, r.y, r.w, r.h};
}

namespace {

enum class StillKind { Png, Jpeg, Tiff, Bmp };

StillKind still_kind(model::OutputFormat format) {
    switch (format) {
        case model::OutputFormat::TiffSeq: return StillKind::Tiff;
        case model::OutputFormat::JpgSeq: return StillKind::Jpeg;
        case model::OutputFormat::BmpSeq: return StillKind::Bmp;
        // Formats without a case of their own are saved as PNG.
        default: return StillKind::Png;
    }
}

std::string_view still_extension(StillKind kind) {
    switch (kind) {
        case StillKind::Tiff: return "tiff";
        case StillKind::Jpeg: return "jpg";
        case StillKind::Bmp: return "bmp";
        // Leaving the switch, rather than returning inside it, gives the function a result for any
        // value.
        case StillKind::Png: break;
    }
    return "png";
}

// Used only in the error messages of save_frame_image.
std::string_view still_label(StillKind kind) {
    switch (kind) {
        case StillKind::Tiff: return "TIFF";
        case StillKind::Jpeg: return "JPEG";
        case StillKind::Bmp: return "BMP";
        case StillKind::Png: break;
    }
    return "PNG";
}

// Stores the low byte first whatever the host byte order, as BMP requires; bits above 16 are
// dropped.
void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    // Low half first: 0x01020304 is stored as 04 03 02 01.
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

// 24-bit bottom-up BMP with a 40-byte information header. Pixels beyond the given bytes
// are written black.
model::Status write_bmp(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                        std::uint32_t height) {
    // BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16.
    const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    const std::uint64_t data_size = row_size * height;
    // The file size is a 32-bit header field, so a larger total is refused before the file is
    // created.
    if (data_size + 54 > 0xFFFFFFFFull)
        return model::fail(model::ConvertError::encoder(
            fmt::format("BMP frame too large: {}x{} does not fit the format", width, height)));

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return model::fail(model::ConvertError::io_errno(errno));
    auto write_failed = [&] {
        // errno is saved first because fclose may overwrite it.
        const int err = errno;
        std::fclose(f);
        return model::fail(model::ConvertError::encoder(std::error_code(err, std::system_category()).message()));
    };

    // Bytes not set below stay zero, which includes the compression field (uncompressed).
    std::uint8_t header[54] = {'B', 'M'};
    put_u32(header + 2, static_cast<std::uint32_t>(data_size + 54));
    // Pixel data starts after the 14-byte file header and the 40-byte information header.
    put_u32(header + 10, 54);
    put_u32(header + 14, 40);
    put_u32(header + 18, width);
    put_u32(header + 22, height);
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    put_u32(header + 34, static_cast<std::uint32_t>(data_size));
    put_u32(header + 38, 2835);
    put_u32(header + 42, 2835);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return write_failed();

    // Reused for every row; the padding bytes at its end are never written, so they stay zero.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_size), 0);
    // The test happens before the decrement, so r runs from height - 1 down to 0 without the
    // unsigned counter wrapping inside the body.
    for (std::uint32_t r = height; r-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(r) * width + x) * 4;
            std::uint8_t* out = &row[static_cast<std::size_t>(x) * 3];
            if (at + 4 <= rgba.size()) {
                // BMP stores blue, green, red, so the channels are swapped; alpha is dropped
                // without blending.
                out[0] = rgba[at + 2];
                out[1] = rgba[at + 1];
                out[2] = rgba[at];
            } else {
                out[0] = out[1] = out[2] = 0;
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return write_failed();
    }
    // Closing flushes buffered data, so a write error can first show up here. The handle is gone
    // either way, which is why write_failed is not used.
    if (std::fclose(f) != 0)
        return model::fail(model::ConvertError::encoder(std::error_code(errno, std::system_category()).message()));
    return {};
}

}  // namespace

std::string image_file_name(std::uint32_t index, model::OutputFormat format) {
    // Zero padding to six digits keeps files in frame order when sorted by name: index 7 as PNG is
    // frame_000007.png.
    return fmt::format("frame_{:06}.{}", index, still_extension(still_kind(format)));
}

model::Status save_frame_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                               const std::filesystem::path& folder, std::uint32_t index,
                               model::OutputFormat format) {
    const StillKind kind = still_kind(format);
    const std::filesystem::path file = folder / image_file_name(index, format);
    // BMP leaves before the size check because write_bmp fills missing pixels with black.
    if (kind == StillKind::Bmp) return write_bmp(file, rgba, width, height);

    const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * 4;
    // The encoders below receive a bare pointer without a length, so the buffer must be checked
    // here.
    if (rgba.size() < needed)
        return model::fail(model::ConvertError::encoder(fmt::format("{} frame too small: expected {} bytes, got {}",
                                                                    still_label(kind), needed, rgba.size())));
    std::expected<void, std::string> written;
    switch (kind) {
        case StillKind::Jpeg: written = write_jpeg_file(file, rgba.data(), width, height, 75); break;
        case StillKind::Tiff: written = write_tiff_file(file, rgba.data(), width, height); break;
        default: written = write_png_file(file, rgba.data(), width, height); break;
    }
    // The encoder's own text is kept and prefixed with the format label.
    if (!written)
        return model::fail(
            model::ConvertError::encoder(fmt::format("{} encode failed: {}", still_label(kind), written.error())));
    return {};
}

}  // namespace orvex::engine
