/*
 * Turns RGBA pixels into PNG, JPEG, TIFF or BMP bytes and back again from PNG, JPEG, GIF or TIFF.
 * On the way out, each write function runs its encoder into a memory buffer and hands the result,
 * or the error text, to store_image, which alone touches the target path. On the way in,
 * decode_image_file reads the bytes, decode_image_data picks a decoder by signature, and each
 * decoder checks the declared size against DecodeLimits before it allocates pixels. The C
 * libraries report failure by longjmp, callback or return code, and small adapters turn all of
 * these into std::expected. No state is shared between calls: error managers, sources and sinks
 * live on the stack of the function that uses them, and must outlive the library handle that
 * points to them.
 */
#include "engine/frames/frame_ops_codec.hpp"

#include "platform/whole_file.hpp"

#include <fmt/format.h>

// libjpeg needs FILE and size_t declared before its header.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace orvex::engine {

namespace {

// Takes the error number as an argument, so callers pass errno straight after the call that
// failed, before another library call can change it.
std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An in-memory stream for the stdio-based encoders: an image is encoded whole before any
// byte reaches its file, so the file is written in one step and a failed write has the
// system's own cause.
class MemoryFile {
public:
    // The stream keeps the addresses of data_ and size_ and updates both when it is flushed or
    // closed, so the object must stay where it was built.
    MemoryFile() : f_(::open_memstream(&data_, &size_)) {}
    ~MemoryFile() {
        // Close comes before free, because closing can still write to the buffer or reallocate it.
        if (f_) std::fclose(f_);
        std::free(data_);
    }
    // A copy would free the same buffer twice, and the stream would still point at the members of
    // the first object.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* get() const { return f_; }
    // Closes the stream and gives what was written.
    std::expected<std::vector<std::uint8_t>, std::string> take() {
        if (!f_) return std::unexpected(std::string("out of memory"));
        // data_ and size_ are final only after the close, so it comes before they are read. The
        // exchange leaves f_ null, which keeps the destructor from closing the stream again and
        // makes a second take() fail instead of giving the bytes twice.
        const bool closed = std::fclose(std::exchange(f_, nullptr)) == 0;
        if (!closed || (size_ > 0 && !data_)) return std::unexpected(std::string("out of memory"));
        // Copies the bytes; the stream's own buffer is still released by the destructor.
        return std::vector<std::uint8_t>(data_, data_ + size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    // Declared last on purpose: members are initialised in order of declaration, so data_ and
    // size_ get their defaults before open_memstream receives their addresses.
    std::FILE* f_ = nullptr;
};

// Both bounds are inclusive and a zero side is refused. With the default limits 16384x4096 is
// exactly 67108864 pixels and passes, while 16384x4097 fails on the pixel count although both
// sides are allowed. The callers pass values of 32 bits at most, so the product fits in 64 bits.
bool within_decode_limits(const DecodeLimits& limits, std::uint64_t w, std::uint64_t h) {
    return w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side && w * h <= limits.max_pixels;
}

// Also the message for an empty image, for example "image size 0x10 is outside the supported
// range".
std::string too_large_text(std::uint64_t w, std::uint64_t h) {
    return "image size " + std::to_string(w) + "x" + std::to_string(h) + " is outside the supported range";
}

// ---- libjpeg -----------------------------------------------------------------------
// libjpeg reports fatal errors by calling error_exit, which must not return; the default
// one ends the process. Ours formats the message and jumps back to the caller's setjmp.
// The functions that call setjmp hold only plain C objects, so the jump skips no
// destructor.

struct JpegErrorManager {
    // Must stay the first member: jpeg_error_exit gets a pointer to this field and casts it to the
    // whole JpegErrorManager.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Runs inside libjpeg, on top of the frame that called setjmp. The message is formatted before the
// jump, while the record still holds the error's code and parameters.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}  // warnings are not written to standard error

// Clears a compress or decompress record (`size` bytes) and attaches the error manager.
void prepare_jpeg(j_common_ptr cinfo, std::size_t size, JpegErrorManager& err) {
    // With the record zeroed, jpeg_destroy finds no memory manager to release if the failure comes
    // before or during creation.
    std::memset(cinfo, 0, size);
    // Fills in the whole table of handlers, so our two replacements have to be set after it.
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.output_message = jpeg_quiet;
    err.message[0] = '\0';
    cinfo->err = &err.mgr;
}

// The landing after a fatal libjpeg error: keeps its message and releases the record.
bool jpeg_failed(j_common_ptr cinfo, const JpegErrorManager& err, char* message) {
    // Copies JMSG_LENGTH_MAX bytes whatever the text's length, so `message` must be a buffer of at
    // least that size. The copy is needed because `err` lives in the frame of the function that is
    // about to return.
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy(cinfo);
    return false;
}

// Feeds the rows to libjpeg one at a time and returns false with the reason in `message` on a
// fatal error. The stream stays open and belongs to the caller, whose MemoryFile collects the
// bytes by closing it.
bool encode_jpeg(std::FILE* f, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int quality,
                 char* message) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    prepare_jpeg(reinterpret_cast<j_common_ptr>(&cinfo), sizeof cinfo, err);
    // Set before the first libjpeg call that can fail; an error raised earlier would jump to an
    // uninitialised buffer.
    if (setjmp(err.jump)) return jpeg_failed(reinterpret_cast<j_common_ptr>(&cinfo), err, message);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;  // the fourth byte is skipped, colours stay as they are
    // The defaults depend on in_color_space, so that is set first; they also set a quality of
    // their own, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines and so serves as the loop counter. The
        // const_cast is there because the library's row type is not const; the row is input here.
        JSAMPROW row = const_cast<JSAMPROW>(rgba + static_cast<std::size_t>(cinfo.next_scanline) * width * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Converts the CMYK samples of one row to RGBA in place. Adobe files store them inverted.
void cmyk_row_to_rgba(std::uint8_t* p, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

// Reads the header, checks the size, then decodes row by row straight into `out`. After a failure
// `out` may hold a size and part of the pixels, so the caller must drop it.
bool decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits, RgbaImage* out, char* message) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    prepare_jpeg(reinterpret_cast<j_common_ptr>(&cinfo), sizeof cinfo, err);
    if (setjmp(err.jump)) return jpeg_failed(reinterpret_cast<j_common_ptr>(&cinfo), err, message);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The size comes from the header, so an oversized image is refused before
    // jpeg_start_decompress and the resize below spend memory on it. This exit does not go through
    // setjmp and has to destroy the record itself.
    if (!within_decode_limits(limits, cinfo.image_width, cinfo.image_height)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s",
                      too_large_text(cinfo.image_width, cinfo.image_height).c_str());
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg turns YCCK into CMYK but converts neither of them to RGB, so these files are read as
    // CMYK and converted here. Both output formats have four bytes per pixel, so the same row size
    // serves either way.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->rgba.resize(static_cast<std::size_t>(out->width) * out->height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Computed before the read, since jpeg_read_scanlines advances output_scanline; the CMYK
        // step below still needs the start of the row just read.
        std::uint8_t* p = out->rgba.data() + static_cast<std::size_t>(cinfo.output_scanline) * out->width * 4;
        JSAMPROW row = p;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk) cmyk_row_to_rgba(p, out->width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- libpng (writing) ----------------------------------------------------------------
// libpng, too, leaves a failed call by longjmp. Frames are written with the Paeth filter and
// run-length deflate: on animation and video frames about as small as the library's default
// settings, and several times faster.

struct PngMessage {
    char text[256];
};

// Must not return, as libpng expects its error handler to leave by a jump. Text longer than the
// buffer is cut to 255 characters.
void png_error_to_message(png_structp png, png_const_charp msg) {
    auto* message = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(message->text, sizeof message->text, "%s", msg);
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Writes eight-bit RGBA rows to `f`, leaving the stream open for the caller. On failure the reason
// is in `message`.
bool encode_png(std::FILE* f, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                PngMessage* message) {
    // Filled in beforehand because the two create calls can return null without calling the error
    // handler; a real libpng error overwrites it.
    std::snprintf(message->text, sizeof message->text, "out of memory");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, png_error_to_message, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The jump buffer is inside the write struct, so setjmp can come only after that exists. `png`
    // and `info` are not changed between here and a jump, so their values are still valid at the
    // landing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- libtiff -----------------------------------------------------------------------
// Errors go to a per-file handler that keeps the first message, never to standard error.

struct TiffMessages {
    std::string first_error;
};

// Later errors are often consequences of the first, so just that one is kept, with the module name
// in front when there is one. The nonzero return tells libtiff that the error is handled, which
// keeps its global handler from running too.
int tiff_error_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->first_error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        messages->first_error = module ? std::string(module) + ": " + buf : std::string(buf);
    }
    return 1;
}

// Drops the warning; returning nonzero keeps libtiff's global handler from printing it.
int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// A TIFF read from memory.
struct TiffSource {
    std::span<const std::uint8_t> data;
    toff_t pos = 0;
};

// Up to `size` bytes of a TIFF in memory (read, or being written) from `pos` on.
tmsize_t read_tiff_bytes(std::span<const std::uint8_t> data, toff_t& pos, void* buf, tmsize_t size) {
    if (size < 0 || pos >= data.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), data.size() - pos);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiff_mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffSource*>(h);
    return read_tiff_bytes(s->data, s->pos, buf, size);
}
// The source is read-only, so a write is answered with zero bytes written.
tmsize_t tiff_mem_write(thandle_t, void*, tmsize_t) { return 0; }
// `off` is unsigned, and a step backwards arrives as a very large number that wraps in the
// addition: from pos 100, an offset of -8 gives 92. A target beyond the end, including a step to
// before the start, fails and leaves pos where it was. Landing exactly on the end is allowed.
toff_t tiff_mem_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    const std::uint64_t target = base + off;
    if (target > s->data.size()) return static_cast<toff_t>(-1);
    s->pos = target;
    return s->pos;
}
// Nothing to release: the TiffSource or TiffSink belongs to the function that opened the TIFF.
int tiff_mem_close(thandle_t) { return 0; }
toff_t tiff_mem_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }

// A TIFF written to memory.
struct TiffSink {
    std::vector<std::uint8_t> data;
    toff_t pos = 0;
};

tmsize_t tiff_sink_read(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffSink*>(h);
    return read_tiff_bytes(s->data, s->pos, buf, size);
}
// Overwrites from pos and grows the vector just by what is lacking, so going back to fill in an
// offset in the header leaves the rest intact. With 8 bytes held, writing 4 at pos 4 does not grow
// it, while writing 4 at pos 6 makes it 10.
tmsize_t tiff_sink_write(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffSink*>(h);
    if (size <= 0) return 0;
    const auto n = static_cast<std::size_t>(size);
    try {
        if (s->data.size() < s->pos + n) s->data.resize(s->pos + n);
    } catch (const std::bad_alloc&) {
        return 0;  // libtiff reports the short write
    }
    std::memcpy(s->data.data() + s->pos, buf, n);
    s->pos += n;
    return size;
}
// Unlike the reader's seek, this one accepts positions past the end; the next write fills the gap
// with zeros through resize.
toff_t tiff_sink_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSink*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    s->pos = base + off;
    return s->pos;
}
toff_t tiff_sink_size(thandle_t h) { return static_cast<TiffSink*>(h)->data.size(); }

// `source` and `messages` are used by address for as long as the handle lives, so callers declare
// them before the returned Tiff, which is then closed first. A null result means the open failed,
// with the reason in `messages`.
Tiff open_tiff_memory(TiffSource& source, TiffMessages& messages, const DecodeLimits& limits) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
    // Caps any single allocation libtiff makes at four bytes per allowed pixel, 268435456 bytes
    // with the default limits. This covers sizes taken from the file's tags, which the check on
    // width and height does not see.
    const std::uint64_t max_alloc = std::min<std::uint64_t>(limits.max_pixels * 4, std::numeric_limits<tmsize_t>::max());
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(max_alloc));
    // The "m" turns off memory mapping, so the two mapping callbacks can be null and the bytes go
    // through tiff_mem_read.
    Tiff tif(TIFFClientOpenExt("image", "rm", &source, tiff_mem_read, tiff_mem_write, tiff_mem_seek, tiff_mem_close,
                               tiff_mem_size, nullptr, nullptr, opts));
    // libtiff takes over the settings while opening, so the options can be freed whether or not
    // that succeeded.
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Uses the fallback when a call failed without reporting any text.
std::string tiff_failure(const TiffMessages& messages, std::string_view fallback) {
    return messages.first_error.empty() ? std::string(fallback) : messages.first_error;
}

// ---- giflib ------------------------------------------------------------------------

struct GifSource {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

// Returns fewer bytes than asked at the end of the data, which giflib treats as a read error. A
// negative length counts as zero, and since n is capped by what remains, pos cannot pass the end.
int gif_read(GifFileType* gif, GifByteType* buf, int len) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

// GifErrorString returns null for a code it does not know, and the number is given instead.
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF error " + std::to_string(code);
}

// The first picture of a GIF on its logical screen; pixels it leaves uncovered and those of
// the transparent index are transparent.
std::expected<RgbaImage, std::string> decode_gif(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
    GifSource source{data};
    int error = 0;
    GifFileType* raw = DGifOpen(&source, gif_read, &error);
    if (!raw) return std::unexpected(gif_error(error));
    auto closer = [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    };
    std::unique_ptr<GifFileType, decltype(closer)> gif(raw, closer);

    // A value no pixel index equals, so without a graphics control block no pixel is skipped as
    // transparent. If several blocks come before the image, the last one that parses counts.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("GIF file holds no image"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            // An extension block starts with its length, so ext[0] is the byte count and the
            // content begins at ext + 1. The length is checked before the block is parsed.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks have to be read through, until `ext` becomes null;
            // otherwise the next record type would be read from the middle of this extension.
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        const GifImageDesc& desc = gif->Image;
        // The image's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return std::unexpected(std::string("GIF image has no colour table"));
        const auto iw = static_cast<std::uint32_t>(std::max(desc.Width, 0));
        const auto ih = static_cast<std::uint32_t>(std::max(desc.Height, 0));
        std::uint32_t cw = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
        std::uint32_t ch = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
        // A file may declare an empty logical screen; the canvas then takes the size of the image.
        if (cw == 0 || ch == 0) cw = iw, ch = ih;
        // Image and screen are declared separately and each sizes its own buffer, `indices` and
        // the canvas, so both must be within the limits.
        if (!within_decode_limits(limits, iw, ih)) return std::unexpected(too_large_text(iw, ih));
        if (!within_decode_limits(limits, cw, ch)) return std::unexpected(too_large_text(cw, ch));

        std::vector<GifPixelType> indices(static_cast<std::size_t>(iw) * ih);
        auto read_row = [&](std::uint32_t r) {
            return DGifGetLine(gif.get(), &indices[static_cast<std::size_t>(r) * iw], static_cast<int>(iw));
        };
        if (desc.Interlace) {
            // Rows of an interlaced image are stored in four passes and must be read in that
            // order, each going to its final place. For 10 rows the passes give 0 and 8, then 4,
            // then 2 and 6, then 1, 3, 5, 7 and 9.
            static constexpr std::array<std::uint32_t, 4> offsets{0, 4, 2, 1};
            static constexpr std::array<std::uint32_t, 4> steps{8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint32_t r = offsets[pass]; r < ih; r += steps[pass])
                    if (read_row(r) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        } else {
            for (std::uint32_t r = 0; r < ih; ++r)
                if (read_row(r) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        }

        RgbaImage img{std::vector<std::uint8_t>(static_cast<std::size_t>(cw) * ch * 4, 0), cw, ch};
        // Signed 64-bit positions let the clipping below compare without wrapping when the image
        // lies partly off the screen.
        const std::int64_t left = desc.Left, top = desc.Top;
        for (std::uint32_t r = 0; r < ih; ++r) {
            const std::int64_t cy = top + r;
            if (cy < 0 || cy >= ch) continue;
            for (std::uint32_t c = 0; c < iw; ++c) {
                const std::int64_t cx = left + c;
                if (cx < 0 || cx >= cw) continue;
                const int idx = indices[static_cast<std::size_t>(r) * iw + c];
                // An index beyond the colour table would read outside it; such a pixel stays
                // transparent, like those of the transparent index.
                if (idx == transparent || idx >= map->ColorCount) continue;
                std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(cy) * cw + static_cast<std::size_t>(cx)) * 4];
                p[0] = map->Colors[idx].Red;
                p[1] = map->Colors[idx].Green;
                p[2] = map->Colors[idx].Blue;
                p[3] = 255;
            }
        }
        return img;
    }
}

// Uses libpng's simplified interface, which reports errors by return value and img.message, so no
// setjmp is needed here.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return std::unexpected(std::string(img.message));
    // From a successful begin until the finish call, `img` owns libpng's read state, so leaving
    // early has to free it.
    if (!within_decode_limits(limits, img.width, img.height)) {
        png_image_free(&img);
        return std::unexpected(too_large_text(img.width, img.height));
    }
    img.format = PNG_FORMAT_RGBA;  // 8-bit sRGB, straight alpha
    // PNG_IMAGE_SIZE depends on img.format, so the format must be set before the buffer is sized:
    // four bytes per pixel here.
    RgbaImage out{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(img)), img.width, img.height};
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = img.message;
        png_image_free(&img);
        return std::unexpected(message);
    }
    return out;
}

// Decodes the first directory through libtiff's RGBA interface, which handles the sample layouts
// and compressions, then unpacks the 32-bit pixels into bytes.
std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data, const DecodeLimits& limits) {
    // Declared before `tif` so that they are destroyed after it: closing the handle can still use
    // both.
    TiffMessages messages;
    TiffSource source{data};
    Tiff tif = open_tiff_memory(source, messages, limits);
    if (!tif) return std::unexpected(tiff_failure(messages, "cannot open TIFF file"));
    // A missing tag leaves its zero in place, and the limit check then refuses the image.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (!within_decode_limits(limits, w, h)) return std::unexpected(too_large_text(w, h));
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        return std::unexpected(tiff_failure(messages, "cannot decode TIFF image"));
    // The RGBA interface returns premultiplied colours; frames carry straight alpha.
    RgbaImage out{std::vector<std::uint8_t>(raster.size() * 4), w, h};
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // The macros take the channels out by shifting, so the byte order of the machine does not
        // matter.
        const std::uint32_t p = raster[i];
        out.rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(p));
        out.rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
        out.rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
        out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    unpremultiply(out.rgba);
    return out;
}

// Little-endian fields of the BMP headers.
void put_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

}  // namespace

namespace {

// The stream is closed by take(), after encode_png has written the last chunk; on failure the
// MemoryFile destructor discards what was written so far.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_image(const std::uint8_t* rgba, std::uint32_t width,
                                                                       std::uint32_t height) {
    MemoryFile f;
    if (!f.get()) return std::unexpected(errno_text(errno));
    PngMessage message;
    if (!encode_png(f.get(), rgba, width, height, &message)) return std::unexpected(std::string(message.text));
    return f.take();
}

// libtiff writes into `sink` through the callbacks, and the vector is moved out once the handle is
// closed. `messages` and `sink` come before `tif`, so an early return closes the handle while both
// still exist.
std::expected<std::vector<std::uint8_t>, std::string> encode_tiff_image(const std::uint8_t* rgba, std::uint32_t width,
                                                                        std::uint32_t height) {
    TiffMessages messages;
    TiffSink sink;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
    Tiff tif(TIFFClientOpenExt("image", "w", &sink, tiff_sink_read, tiff_sink_write, tiff_sink_seek, tiff_mem_close,
                               tiff_sink_size, nullptr, nullptr, opts));
    TIFFOpenOptionsFree(opts);
    if (!tif) return std::unexpected(tiff_failure(messages, "cannot start a TIFF file"));
    // RGB accounts for three of the four samples; the fourth has to be declared as an extra
    // sample, and of which kind, or a reader could not tell that it is alpha.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;  // straight alpha
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the compression codec, so it can be set only after the
    // compression.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip size is worked out from the size of a row, so width, samples and bits must
    // be set before this.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    // The predictor rewrites the row it is given, so each row goes through a copy.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), rgba + static_cast<std::size_t>(y) * row.size(), row.size());
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0)
            return std::unexpected(tiff_failure(messages, "cannot write TIFF row"));
    }
    // Errors in the remaining output show up here, where they can be returned; TIFFClose has no
    // result.
    if (!TIFFFlush(t)) return std::unexpected(tiff_failure(messages, "cannot write TIFF file"));
    // Closing may still write through the sink's callbacks, so it has to come before the data is
    // moved away.
    tif.reset();
    return std::move(sink.data);
}

// Fills a zeroed buffer of 54 header bytes plus the pixel rows. Header fields not set below, such
// as the compression, stay 0, and so do the padding bytes. write_bmp_file checks the size before
// calling, because the casts to 32 bits here would cut off a larger one.
std::expected<std::vector<std::uint8_t>, std::string> encode_bmp_image(std::span<const std::uint8_t> rgba,
                                                                       std::uint32_t width, std::uint32_t height) {
    // Rows of three bytes per pixel are padded to a multiple of four: width 5 gives (15 + 3) / 4 *
    // 4 = 16, and width 4 stays at 12.
    const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    const std::uint64_t data_size = row_size * height;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(54 + data_size), 0);
    std::uint8_t* header = out.data();
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<std::uint32_t>(data_size + 54));
    put_u32(header + 10, 54);
    put_u32(header + 14, 40);
    put_u32(header + 18, width);
    // A positive height tells readers that the bottom row comes first, which the loop below
    // follows.
    put_u32(header + 22, height);
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    put_u32(header + 34, static_cast<std::uint32_t>(data_size));
    put_u32(header + 38, 2835);
    put_u32(header + 42, 2835);
    // Bottom-up rows of BGR; pixels beyond the given bytes stay black.
    std::uint8_t* row = out.data() + 54;
    // Counts from height - 1 down to 0; the test comes before the decrement, so the unsigned
    // counter ends correctly and a height of 0 runs no pass.
    for (std::uint32_t r = height; r-- > 0; row += row_size) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(r) * width + x) * 4;
            // Ends just this row. The source is walked from its last row up, so with a short input
            // the missing rows come first and the loop must go on to reach the ones that are
            // present.
            if (at + 4 > rgba.size()) break;
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
            p[0] = rgba[at + 2];
            p[1] = rgba[at + 1];
            p[2] = rgba[at];
        }
    }
    return out;
}

// The encoded image as the whole content of `path`, or nothing there.
model::Status store_image(const std::filesystem::path& path,
                          std::expected<std::vector<std::uint8_t>, std::string> encoded, std::string_view label) {
    if (!encoded) {
        return model::fail(model::ConvertError::encoder(fmt::format("{} encode failed: {}", label, encoded.error())));
    }
    if (auto written = platform::write_whole_file(path, *encoded); !written) {
        return model::fail(model::ConvertError::io_at("Cannot write image", path, written.error()));
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_image(const std::uint8_t* rgba, std::uint32_t width,
                                                                        std::uint32_t height, int quality) {
    MemoryFile f;
    if (!f.get()) return std::unexpected(errno_text(errno));
    // Needs the full JMSG_LENGTH_MAX bytes, since jpeg_failed copies that many.
    char message[JMSG_LENGTH_MAX];
    if (!encode_jpeg(f.get(), rgba, width, height, quality, message)) return std::unexpected(std::string(message));
    return f.take();
}

model::Status write_png_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                             std::uint32_t height) {
    return store_image(path, encode_png_image(rgba, width, height), "PNG");
}

model::Status write_jpeg_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                              std::uint32_t height, int quality) {
    return store_image(path, encode_jpeg_image(rgba, width, height, quality), "JPEG");
}

model::Status write_tiff_file(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width,
                              std::uint32_t height) {
    return store_image(path, encode_tiff_image(rgba, width, height), "TIFF");
}

// Compares the leading bytes alone; the rest may still be damaged, which the decoder then reports.
// Data shorter than a signature does not match it, so empty input gives Unknown.
ImageFormat detect_image_format(std::span<const std::uint8_t> data) {
    auto starts = [&](std::string_view magic) {
        return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (starts("\xFF\xD8"sv)) return ImageFormat::Jpeg;
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageFormat::Gif;
    // The sv suffix keeps the zero bytes: as a plain C string "MM\0*" would end after two
    // characters and match far too much. The four forms are classic TIFF and BigTIFF in both byte
    // orders.
    if (starts("II*\0"sv) || starts("MM\0*"sv) || starts("II+\0"sv) || starts("MM\0+"sv)) return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

std::expected<RgbaImage, std::string> decode_image_data(std::span<const std::uint8_t> data,
                                                        const DecodeLimits& limits) {
    switch (detect_image_format(data)) {
        case ImageFormat::Png: return decode_png(data, limits);
        case ImageFormat::Jpeg: {
            RgbaImage out;
            char message[JMSG_LENGTH_MAX];
            if (!decode_jpeg(data, limits, &out, message)) return std::unexpected(std::string(message));
            return out;
        }
        case ImageFormat::Gif: return decode_gif(data, limits);
        case ImageFormat::Tiff: return decode_tiff(data, limits);
        case ImageFormat::Unknown: break;
    }
    return std::unexpected(std::string("unsupported image format (PNG, JPEG, GIF or TIFF expected)"));
}

// Loads the whole file and passes it to decode_image_data with the default limits. An empty file
// gets as far as the signature check and is reported as an unsupported format.
std::expected<RgbaImage, std::string> decode_image_file(const std::filesystem::path& path) {
    // Only regular files: opening a pipe or a device could block or never end.
    std::error_code ec;
    // status() follows symbolic links, so a link to a regular file is accepted.
    const auto status = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (status.type() != std::filesystem::file_type::regular) return std::unexpected(std::string("not a regular file"));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    // Checked before the buffer is allocated; a file of exactly kMaxImageFileBytes is still read.
    if (size > kMaxImageFileBytes) return std::unexpected(std::string("image file is too large"));
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::unexpected(errno_text(errno));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(data.data(), 1, data.size(), f.get());
    if (std::ferror(f.get())) return std::unexpected(errno_text(errno));
    // The file can shrink between the size query and the read, so the buffer is cut to what
    // arrived. If it grew instead, the bytes beyond the first size are not read.
    data.resize(got);
    return decode_image_data(data);
}

model::Status write_bmp_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                             std::uint32_t height) {
    // The same row padding as in encode_bmp_image; the two must agree, or the check would not
    // match the buffer.
    const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    // The format stores the file size in 32 bits. 30000x30000 needs 90000 * 30000 + 54 =
    // 2700000054 bytes and fits; 40000x40000 needs 4800000054 and is refused before anything is
    // allocated.
    if (row_size * height + 54 > 0xFFFFFFFFull)
        return model::fail(model::ConvertError::encoder(
            fmt::format("BMP frame too large: {}x{} does not fit the format", width, height)));
    return store_image(path, encode_bmp_image(rgba, width, height), "BMP");
}

}  // namespace orvex::engine
