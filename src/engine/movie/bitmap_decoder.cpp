/*
 * Turns SWF image payloads into straight-alpha RGBA by two routes. decode_bitmap picks its path
 * from the data's signature, rebuilds JPEG streams through normalize_jpeg and may then overwrite
 * the alpha channel from a separate plane. decode_lossless_bitmap inflates palette indices or raw
 * pixels and expands them one by one. Both routes inflate through inflate_capped, whose result can
 * be shorter than asked for, so the length is checked before bytes are used. Nothing is kept
 * between calls.
 */
#include "engine/movie/bitmap_decoder.hpp"

#include "swf/decompress.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvex::engine {

namespace {

// Compares pixels, not bytes, with the cap: 512 MiB / 4 = 134,217,728 pixels, so 16384 x 8192 just
// fits. The 64-bit parameters keep the product of two 16-bit sides from overflowing.
bool size_fits(std::uint64_t width, std::uint64_t height) {
    return width * height <= kMaxBitmapBytes / 4;
}

bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> sig) {
    return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin());
}

// Copies the marker segments before the scan (start / end markers dropped) into `out`;
// with `keep_scan` also the scan and everything after it. False when the data is not a
// run of JPEG markers.
bool copy_segments(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out, bool keep_scan) {
    std::size_t p = 0;
    const std::size_t n = data.size();
    // A marker takes two bytes, so a lone trailing byte ends the walk without an error, and empty
    // data succeeds with nothing copied.
    while (p + 1 < n) {
        if (data[p] != 0xFF) return false;
        const std::uint8_t m = data[p + 1];
        if (m == 0xFF) {  // fill byte
            // Advance by one byte only, because the second 0xFF may itself begin the marker: FF FF
            // D8 is read again as FF D8.
            ++p;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the next
        // segment's bytes for a length.
        if (m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        // Compressed scan data has no overall length to step over, so the walk stops here and the
        // tail is taken verbatim.
        if (m == 0xDA) {
            if (keep_scan) out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
            return true;
        }
        if (p + 3 >= n) return false;
        // The big-endian length counts its own two bytes but not the marker: 00 43 is 67, so the
        // whole segment spans 69 bytes.
        const std::size_t len = (std::size_t{data[p + 2]} << 8) | data[p + 3];
        if (len < 2 || p + 2 + len > n) return false;
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p),
                   data.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
        p += 2 + len;
    }
    // Running out of data without meeting a scan is still success, which is how a tables-only
    // stream ends.
    return true;
}

// SWF bitmaps are limited by their RGBA size alone.
constexpr DecodeLimits kBitmapLimits{std::numeric_limits<std::uint32_t>::max(), kMaxBitmapBytes / 4};

std::optional<DecodedBitmap> decode_image(std::span<const std::uint8_t> data) {
    auto decoded = decode_image_data(data, kBitmapLimits);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

std::vector<std::uint8_t> inflate_capped(std::span<const std::uint8_t> data, std::size_t max_output) {
    if (data.empty() || max_output == 0) return {};
    // Starts from four times the input, at least 64 KiB and at most the cap: 1,000 input bytes
    // give 65,536, or less when max_output is smaller.
    const std::size_t capacity = std::min<std::size_t>(max_output, std::max<std::size_t>(data.size() * 4, 64 * 1024));
    auto inflated = swf::inflate_zlib(data, capacity, max_output, /*stop_at_cap=*/true);
    // Failure, empty input and a zero cap all look the same to the caller: an empty vector.
    if (!inflated) return {};
    return std::move(inflated->data);
}

std::vector<std::uint8_t> normalize_jpeg(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tables) {
    std::vector<std::uint8_t> out{0xFF, 0xD8};
    out.reserve(data.size() + tables.size() + 2);
    // Collected apart from `out` because copy_segments may append some segments before it fails;
    // malformed tables then contribute nothing. Valid ones go first, since a decoder must know the
    // tables before it reaches the scan.
    std::vector<std::uint8_t> table_segments;
    if (!tables.empty() && copy_segments(tables, table_segments, false)) {
        out.insert(out.end(), table_segments.begin(), table_segments.end());
    }
    if (!copy_segments(data, out, true)) return {data.begin(), data.end()};
    return out;
}

std::optional<DecodedBitmap> decode_bitmap(std::span<const std::uint8_t> image_data,
                                           std::span<const std::uint8_t> alpha_data,
                                           std::span<const std::uint8_t> jpeg_tables) {
    std::optional<DecodedBitmap> decoded;
    const ImageFormat format = detect_image_format(image_data);
    switch (format) {
        case ImageFormat::Jpeg: decoded = decode_image(normalize_jpeg(image_data, jpeg_tables)); break;
        case ImageFormat::Png:
        case ImageFormat::Gif:
        case ImageFormat::Tiff: decoded = decode_image(image_data); break;
        case ImageFormat::Unknown:
            // JPEG data may lack its start marker, or begin with a stray end / start pair.
            if (starts_with(image_data, {0xFF})) decoded = decode_image(normalize_jpeg(image_data, jpeg_tables));
            break;
    }
    if (!decoded) return std::nullopt;
    const std::size_t pixels = std::size_t{decoded->width} * decoded->height;
    if (!alpha_data.empty() && pixels >= 1) {
        auto plane = inflate_capped(alpha_data, pixels);
        // The plane is used whole or not at all: a 100 x 50 image needs 5,000 bytes, and with
        // 4,999 it keeps the alpha it was decoded with.
        if (plane.size() >= pixels) {
            for (std::size_t i = 0; i < pixels; ++i) decoded->rgba[i * 4 + 3] = plane[i];
            // JPEG colours stored with an alpha plane are premultiplied.
            if (format == ImageFormat::Jpeg) unpremultiply(decoded->rgba);
        }
    }
    return decoded;
}

std::optional<DecodedBitmap> decode_lossless_bitmap(std::uint8_t version, swf::LosslessFormat format,
                                                    std::uint8_t color_count, std::uint16_t width,
                                                    std::uint16_t height, std::span<const std::uint8_t> data) {
    if (version != 1 && version != 2) return std::nullopt;
    if (!size_fits(width, height)) return std::nullopt;
    DecodedBitmap out;
    out.width = width;
    out.height = height;
    const std::size_t pixels = std::size_t{width} * height;
    // The zero fill is what leaves skipped pixels transparent black in the loops below.
    out.rgba.assign(pixels * 4, 0);
    // A zero width or height is a success with an empty buffer, not a failure.
    if (pixels == 0) return out;
    auto& rgba = out.rgba;

    switch (format) {
        case swf::LosslessFormat::ColorMap8: {
            const std::size_t entry = version == 2 ? 4 : 3;
            // The count is stored less one: 0 means one entry and 255 means 256.
            const std::size_t entries = std::size_t{color_count} + 1;
            const std::size_t table = entries * entry;
            // Index rows are padded to a multiple of four bytes: width 5 takes 8 bytes, width 8
            // stays 8.
            const std::size_t stride = (std::size_t{width} + 3) & ~std::size_t{3};
            const auto raw = inflate_capped(data, table + stride * height);
            // Without a complete colour table no index can be resolved, so the whole picture
            // becomes opaque light grey instead of failing.
            if (raw.size() < table) {
                for (std::size_t i = 0; i < pixels; ++i) {
                    rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 200;
                    rgba[i * 4 + 3] = 255;
                }
                return out;
            }
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    const std::size_t at = table + y * stride + x;
                    if (at >= raw.size()) continue;
                    const std::size_t index = raw[at];
                    // An index past the table would pick up pixel rows as colours, so the pixel is
                    // left transparent.
                    if (index >= entries) continue;
                    const std::uint8_t* e = raw.data() + index * entry;
                    std::uint8_t* px = rgba.data() + (y * width + x) * 4;
                    px[0] = e[0];
                    px[1] = e[1];
                    px[2] = e[2];
                    px[3] = entry == 4 ? e[3] : 255;
                }
            }
            // Version 2 table colours are premultiplied; they are converted once here, after the
            // lookup, over the whole image.
            if (version == 2) unpremultiply(rgba);
            return out;
        }
        case swf::LosslessFormat::Rgb15: {
            const std::size_t stride = (std::size_t{width} * 2 + 3) & ~std::size_t{3};
            const auto raw = inflate_capped(data, stride * height);
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    const std::size_t at = y * stride + x * 2;
                    if (at + 1 >= raw.size()) continue;
                    const unsigned v = (unsigned{raw[at]} << 8) | raw[at + 1];
                    // Repeats the top three bits at the bottom so the full range is reached: 31
                    // becomes 255, 16 becomes 132, 0 stays 0.
                    auto widen = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                    std::uint8_t* px = rgba.data() + (y * width + x) * 4;
                    px[0] = widen((v >> 10) & 31);
                    px[1] = widen((v >> 5) & 31);
                    px[2] = widen(v & 31);
                    px[3] = 255;
                }
            }
            return out;
        }
        case swf::LosslessFormat::Rgb32: {
            // Version 1 stores a pad byte then R, G, B; version 2 stores premultiplied A, R, G, B.
            const auto raw = inflate_capped(data, pixels * 4);
            // Four-byte pixels need no row padding, so the data is one flat run; a cut-off last
            // pixel is dropped, as 10 bytes give 2 pixels.
            const std::size_t whole = std::min(pixels, raw.size() / 4);
            for (std::size_t i = 0; i < whole; ++i) {
                const std::uint8_t* s = raw.data() + i * 4;
                std::uint8_t* px = rgba.data() + i * 4;
                px[0] = s[1];
                px[1] = s[2];
                px[2] = s[3];
                px[3] = version == 2 ? s[0] : 255;
            }
            if (version == 2) unpremultiply(rgba);
            return out;
        }
    }
    return out;
}

}  // namespace orvex::engine
