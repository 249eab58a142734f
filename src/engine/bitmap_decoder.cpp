/*
 * Turns the bitmap data of a SWF into RGBA pixels, four bytes each, top row first. decode_bitmap
 * picks a decoder by the data's first bytes, joins JPEG data with its separate tables where
 * needed, and lays an optional compressed alpha plane over the result. decode_lossless_bitmap
 * unpacks zlib-compressed palette, 15-bit and 32-bit pixels. Dimensions are tested with size_fits
 * before the pixel buffer is allocated, and inflate_capped limits how far compressed data may
 * grow. Images that cannot be decoded give nullopt, while lossless data that ends early still
 * gives a picture.
 */
#include "engine/bitmap_decoder.hpp"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace orvex::engine {

namespace {

bool size_fits(std::uint64_t width, std::uint64_t height) {
    // Four bytes a pixel are compared by dividing the limit, not by multiplying the area. Callers
    // pass sides of at most 32 bits, so the 64-bit product cannot overflow.
    return width * height <= kMaxBitmapBytes / 4;
}

// Straight alpha from premultiplied colours; a colour above its alpha is clamped first.
void unmultiply(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 255) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            // Without alpha the colour cannot be recovered; setting it to 0 also avoids the
            // division by zero below.
            if (a == 0) {
                rgba[i + k] = 0;
                continue;
            }
            const unsigned c = std::min<unsigned>(rgba[i + k], a);
            // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. The clamp above keeps the result within 255: colour 200 at alpha 100 counts as
            // 100 and gives 255.
            rgba[i + k] = static_cast<std::uint8_t>((c * 255 + a / 2) / a);
        }
    }
}

// ---- signatures

enum class ImageFormat { Jpeg, Png, Gif, Tiff, Unknown };

bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> sig) {
    // The size is compared first, so short data does not match and is not read past its end.
    return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin());
}

ImageFormat detect_format(std::span<const std::uint8_t> data) {
    // The second form is an end marker placed before the start marker; copy_segments drops both,
    // so normalize_jpeg turns it into an ordinary stream.
    if (starts_with(data, {0xFF, 0xD8}) || starts_with(data, {0xFF, 0xD9, 0xFF, 0xD8})) return ImageFormat::Jpeg;
    if (starts_with(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts_with(data, {'G', 'I', 'F', '8'})) return ImageFormat::Gif;
    // TIFF states its byte order first: "II" is little-endian and "MM" big-endian, so the number
    // after it has its bytes swapped.
    if (starts_with(data, {'I', 'I', 0x2A, 0x00}) || starts_with(data, {'M', 'M', 0x00, 0x2A})) return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

// ---- JPEG

struct JpegErrorManager {
    // Must stay the first member: libjpeg holds only a pointer to pub, and jpeg_error_exit casts
    // that pointer back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    // libjpeg's own error_exit ends the program, and a replacement must not return to the library.
    // The jump lands at the setjmp in decode_jpeg_into, whose frame is still active.
    std::longjmp(err->jump, 1);
}

// Takes the place of libjpeg's output_message, which prints to stderr.
void jpeg_silent(j_common_ptr) {}

// Copies the marker segments before the scan (start / end markers dropped) into `out`;
// with `keep_scan` also the scan and everything after it. False when the data is not a
// run of JPEG markers.
bool copy_segments(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out, bool keep_scan) {
    std::size_t p = 0;
    const std::size_t n = data.size();
    while (p + 1 < n) {
        if (data[p] != 0xFF) return false;
        const std::uint8_t m = data[p + 1];
        if (m == 0xFF) {  // fill byte
            // Advances one byte only, because the second 0xFF may itself begin the marker: FF FF
            // DB is read as a fill byte followed by FF DB.
            ++p;
            continue;
        }
        // These markers stand alone, with no length field behind them. Reading the next two bytes
        // as a length would lose the place in the data.
        if (m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        // Compressed scan data follows and is not made of length-prefixed segments, so it is not
        // walked but copied whole, up to the end of the input.
        if (m == 0xDA) {
            if (keep_scan) out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
            return true;
        }
        if (p + 3 >= n) return false;
        // The big-endian length counts its own two bytes but not the marker, so a segment takes 2
        // + len bytes. For FF DB 00 43, len is 67 and p moves on by 69. A len below 2 could not
        // even cover the length field.
        const std::size_t len = (std::size_t{data[p + 2]} << 8) | data[p + 3];
        if (len < 2 || p + 2 + len > n) return false;
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p),
                   data.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
        p += 2 + len;
    }
    // Running out of data without meeting a scan is a success too, as table data normally holds no
    // scan.
    return true;
}

// Decodes into the caller's `out` so that no object with a destructor lives in the frame
// that the error handler jumps back to.
bool decode_jpeg_into(std::span<const std::uint8_t> data, DecodedBitmap& out) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_error_exit;
    err.pub.output_message = jpeg_silent;
    // Errors in the libjpeg calls below come back here with a nonzero value. It must be set before
    // the first of them, since the handler jumps through err.jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // The header gives the dimensions before any pixel memory is requested, so an oversized image
    // is turned away here.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !size_fits(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so these files are read as CMYK
    // and converted in the loop below. For the others JCS_EXT_RGBA, a libjpeg-turbo format, writes
    // opaque RGBA directly.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    const std::size_t stride = std::size_t{out.width} * 4;
    // Files with an Adobe marker are taken to store their inks inverted, with 255 meaning no ink.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Either output format has four bytes a pixel, so each row is decoded straight into its
        // final place and CMYK is converted there.
        JSAMPROW dest = out.rgba.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &dest, 1);
        if (!cmyk) continue;
        for (std::size_t x = 0; x < out.width; ++x) {
            std::uint8_t* px = dest + x * 4;
            unsigned c = px[0], m = px[1], y = px[2], k = px[3];
            // Brings plain CMYK to the inverted form, so that one formula serves both.
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // With 255 as no ink, each colour is the ink value scaled by black: c = 200 and k =
            // 128 give 200 * 128 / 255 = 100. All four inputs were copied out first because px is
            // overwritten.
            px[0] = static_cast<std::uint8_t>(c * k / 255);
            px[1] = static_cast<std::uint8_t>(m * k / 255);
            px[2] = static_cast<std::uint8_t>(y * k / 255);
            px[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::optional<DecodedBitmap> decode_jpeg(std::span<const std::uint8_t> data) {
    DecodedBitmap out;
    // A failed decode may leave `out` partly filled; it is dropped here.
    if (!decode_jpeg_into(data, out)) return std::nullopt;
    return out;
}

// ---- PNG

std::optional<DecodedBitmap> decode_png(std::span<const std::uint8_t> data) {
    png_image image;
    // libpng's simplified interface expects a zeroed struct with only the version set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    if (!size_fits(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format. libpng
    // converts other colour types to this one, with straight alpha.
    image.format = PNG_FORMAT_RGBA;
    DecodedBitmap out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // The row stride of 0 means tightly packed rows. After a successful read libpng has released
    // its own state, so the success path needs no png_image_free.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// ---- TIFF (from memory)

struct TiffSource {
    // A view only: the image bytes and this struct must outlive the TIFF handle that reads through
    // them.
    std::span<const std::uint8_t> data;
    toff_t pos = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffSource*>(h);
    // At or past the end the read gives 0 bytes; near the end it is cut to what is left, which
    // libtiff sees as a short read.
    if (size < 0 || s->pos >= s->data.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped around and the addition wraps it
    // back: position 100 with offset -20 gives 80. A target past the end is refused and leaves pos
    // unchanged.
    const std::uint64_t target = base + off;
    if (target > s->data.size()) return static_cast<toff_t>(-1);
    s->pos = target;
    return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
// Returning 1 tells libtiff that the message has been dealt with, so its global handlers do not
// print it.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::optional<DecodedBitmap> decode_tiff(std::span<const std::uint8_t> data) {
    TiffSource src{data, 0};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
    // Limits a single allocation inside libtiff, whose size can come from fields of the file.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxBitmapBytes));
    // In the mode, "r" opens for reading and "m" turns memory mapping off, which is why no map
    // functions are given.
    TIFF* tif = TIFFClientOpenExt("bitmap", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                  nullptr, nullptr, opts);
    // libtiff has taken over the settings by the time the open call returns, so the options can go
    // on both paths.
    TIFFOpenOptionsFree(opts);
    if (!tif) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    std::optional<DecodedBitmap> result;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) && size_fits(w, h)) {
        DecodedBitmap out;
        out.width = w;
        out.height = h;
        std::vector<std::uint32_t> raster(std::size_t{w} * h);
        // Asks for the top row first, since libtiff's plain RGBA call puts the bottom row first.
        // The final 0 tells it to carry on after errors in the data where it can.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out.rgba.resize(raster.size() * 4);
            for (std::size_t i = 0; i < raster.size(); ++i) {
                // Each raster entry packs four channels in one 32-bit word; the macros extract
                // them by shifting, so the result does not depend on the machine's byte order.
                out.rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
                out.rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
                out.rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
                out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
            }
            result = std::move(out);
        }
    }
    TIFFClose(tif);
    return result;
}

}  // namespace

// Decompresses zlib data to at most max_output bytes. Damaged or truncated input is not reported:
// the bytes produced up to that point are returned, so callers must compare the size with what
// they need.
std::vector<std::uint8_t> inflate_capped(std::span<const std::uint8_t> data, std::size_t max_output) {
    std::vector<std::uint8_t> out;
    if (data.empty() || max_output == 0) return out;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return out;
    zs.next_in = const_cast<Bytef*>(data.data());
    std::size_t remaining_in = data.size();
    // The first buffer is four times the input but at least 64 KiB, and never above the cap:
    // 10,000 input bytes start with 65,536, or with 100 when max_output is 100.
    std::size_t chunk = std::min<std::size_t>(max_output, std::max<std::size_t>(data.size() * 4, 64 * 1024));
    out.resize(chunk);
    std::size_t produced = 0;
    for (;;) {
        if (zs.avail_in == 0 && remaining_in > 0) {
            // zlib counts in 32-bit fields, so larger input is handed over in pieces of at most 1
            // GiB. next_in moves along by itself and needs no update.
            zs.avail_in = static_cast<uInt>(std::min<std::size_t>(remaining_in, 1u << 30));
            remaining_in -= zs.avail_in;
        }
        if (produced == out.size()) {
            // The cap is reached, so the rest of the stream is left unread.
            if (out.size() >= max_output) break;
            out.resize(std::min(max_output, out.size() * 2));
        }
        const std::size_t room = std::min<std::size_t>(out.size() - produced, 1u << 30);
        // Set anew in each round, because the resize above may have moved the buffer.
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only means that this call made no progress; more input or room can cure it.
        // Other codes are final, but the output so far is kept.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && remaining_in == 0) break;  // input ended early
    }
    inflateEnd(&zs);
    out.resize(produced);
    return out;
}

// Builds one JPEG stream with a single start marker, then the segments of `tables`, then those of
// `data` with its scan. The tables come first so that they are defined before the scan needs them,
// and a table that `data` defines itself replaces them.
std::vector<std::uint8_t> normalize_jpeg(std::span<const std::uint8_t> data, std::span<const std::uint8_t> tables) {
    std::vector<std::uint8_t> out{0xFF, 0xD8};
    out.reserve(data.size() + tables.size() + 2);
    std::vector<std::uint8_t> table_segments;
    // Segments are collected apart from `out`, so tables that break off halfway add nothing to the
    // stream.
    if (!tables.empty() && copy_segments(tables, table_segments, false)) {
        out.insert(out.end(), table_segments.begin(), table_segments.end());
    }
    // Data that is not a run of markers is returned unchanged, without the tables, and the decoder
    // judges it.
    if (!copy_segments(data, out, true)) return {data.begin(), data.end()};
    return out;
}

std::optional<DecodedBitmap> decode_bitmap(std::span<const std::uint8_t> image_data,
                                           std::span<const std::uint8_t> alpha_data,
                                           std::span<const std::uint8_t> jpeg_tables) {
    std::optional<DecodedBitmap> decoded;
    const ImageFormat format = detect_format(image_data);
    switch (format) {
        case ImageFormat::Jpeg: decoded = decode_jpeg(normalize_jpeg(image_data, jpeg_tables)); break;
        case ImageFormat::Png: decoded = decode_png(image_data); break;
        case ImageFormat::Tiff: decoded = decode_tiff(image_data); break;
        case ImageFormat::Gif:
        case ImageFormat::Unknown:
            // JPEG data may lack its start marker and begin with a table or frame segment.
            if (starts_with(image_data, {0xFF})) {
                decoded = decode_jpeg(normalize_jpeg(image_data, jpeg_tables));
            }
            break;
    }
    if (!decoded) return std::nullopt;
    const std::size_t pixels = std::size_t{decoded->width} * decoded->height;
    if (!alpha_data.empty() && pixels >= 1) {
        // The plane has one byte a pixel, so the pixel count is also the cap for its
        // decompression.
        auto plane = inflate_capped(alpha_data, pixels);
        // A plane that is too short is ignored as a whole, and the picture keeps the alpha it was
        // decoded with.
        if (plane.size() >= pixels) {
            for (std::size_t i = 0; i < pixels; ++i) decoded->rgba[i * 4 + 3] = plane[i];
            // JPEG colours stored with an alpha plane are premultiplied.
            if (format == ImageFormat::Jpeg) unmultiply(decoded->rgba);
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
    // Starts as transparent black, which is what remains of pixels that the data does not reach.
    out.rgba.assign(pixels * 4, 0);
    if (pixels == 0) return out;
    auto& rgba = out.rgba;

    switch (format) {
        case swf::LosslessFormat::ColorMap8: {
            const std::size_t entry = version == 2 ? 4 : 3;
            // The stored count is one less than the number of entries, so a byte of 255 stands for
            // 256 colours.
            const std::size_t entries = std::size_t{color_count} + 1;
            const std::size_t table = entries * entry;
            // Rows are padded to a multiple of 4 bytes: width 5 gives (5 + 3) & ~3 = 8.
            const std::size_t stride = (std::size_t{width} + 3) & ~std::size_t{3};
            const auto raw = inflate_capped(data, table + stride * height);
            // Without a complete colour table no index can be looked up; the picture then becomes
            // an opaque grey of 200 and still counts as decoded.
            if (raw.size() < table) {
                for (std::size_t i = 0; i < pixels; ++i) {
                    rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 200;
                    rgba[i * 4 + 3] = 255;
                }
                return out;
            }
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    // The indices follow the table. With 4 entries of 3 bytes and a stride of 8,
                    // the pixel at x = 1, y = 1 is byte 12 + 8 + 1 = 21.
                    const std::size_t at = table + y * stride + x;
                    if (at >= raw.size()) continue;
                    const std::size_t index = raw[at];
                    // An index beyond the table leaves its pixel transparent; reading it would
                    // take pixel data for a colour.
                    if (index >= entries) continue;
                    const std::uint8_t* e = raw.data() + index * entry;
                    std::uint8_t* px = rgba.data() + (y * width + x) * 4;
                    px[0] = e[0];
                    px[1] = e[1];
                    px[2] = e[2];
                    px[3] = entry == 4 ? e[3] : 255;
                }
            }
            // Four-byte entries hold premultiplied colours. Pixels left out above have alpha 0 and
            // stay as they are.
            if (version == 2) unmultiply(rgba);
            return out;
        }
        case swf::LosslessFormat::Rgb15: {
            // Two bytes a pixel, padded to a multiple of 4: width 3 gives (6 + 3) & ~3 = 8.
            const std::size_t stride = (std::size_t{width} * 2 + 3) & ~std::size_t{3};
            const auto raw = inflate_capped(data, stride * height);
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    const std::size_t at = y * stride + x * 2;
                    if (at + 1 >= raw.size()) continue;
                    // The high byte comes first. Bit 15 is not used; red, green and blue take five
                    // bits each below it, so 0x7C00 is pure red.
                    const unsigned v = (unsigned{raw[at]} << 8) | raw[at + 1];
                    // Repeating the top three bits at the bottom spreads 0..31 over the full
                    // 0..255: 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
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
            // Only complete pixels are taken: 10 bytes give 2, and the remaining ones stay
            // transparent.
            const std::size_t whole = std::min(pixels, raw.size() / 4);
            for (std::size_t i = 0; i < whole; ++i) {
                const std::uint8_t* s = raw.data() + i * 4;
                std::uint8_t* px = rgba.data() + i * 4;
                px[0] = s[1];
                px[1] = s[2];
                px[2] = s[3];
                px[3] = version == 2 ? s[0] : 255;
            }
            if (version == 2) unmultiply(rgba);
            return out;
        }
    }
    return out;
}

}  // namespace orvex::engine
