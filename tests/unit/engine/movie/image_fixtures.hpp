#pragma once
// Small images made at test time on top of the test SWF writer's encoders.
#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "fixtures/swf_writer.hpp"

namespace orvex::test {

inline Bytes zlib(const Bytes& raw) { return zlib_compress(raw); }

// A w x h JPEG of one flat colour at quality 100.
inline Bytes make_flat_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes rgb;
    for (std::uint32_t i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return make_jpeg(w, h, rgb, 100);
}

// Splits a JPEG into a tables-only stream (quantisation and Huffman tables) and the image
// stream without them, as SWF files store DefineBits data next to JpegTables.
inline std::pair<Bytes, Bytes> split_jpeg_tables(const Bytes& jpeg) {
    Bytes tables{0xFF, 0xD8}, image{0xFF, 0xD8};
    std::size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p + 1] != 0xDA) {
        const std::size_t len = (std::size_t{jpeg[p + 2]} << 8) | jpeg[p + 3];
        auto& dst = (jpeg[p + 1] == 0xDB || jpeg[p + 1] == 0xC4) ? tables : image;
        dst.insert(dst.end(), jpeg.begin() + static_cast<long>(p), jpeg.begin() + static_cast<long>(p + 2 + len));
        p += 2 + len;
    }
    image.insert(image.end(), jpeg.begin() + static_cast<long>(p), jpeg.end());
    tables.insert(tables.end(), {0xFF, 0xD9});
    return {tables, image};
}

// A GIF89a of `indices` (w x h, row order) over a palette of up to 4 colours; index
// `transparent` (when 0..3) is transparent.
inline Bytes make_gif(int w, int h, const std::vector<GifColorType>& palette, const Bytes& indices,
                      int transparent = -1) {
    Bytes out;
    auto write = [](GifFileType* gif, const GifByteType* data, int len) {
        auto* sink = static_cast<Bytes*>(gif->UserData);
        sink->insert(sink->end(), data, data + len);
        return len;
    };
    int err = 0;
    GifFileType* gif = EGifOpen(&out, write, &err);
    if (gif == nullptr) return {};
    GifColorType colors[4] = {};
    for (std::size_t i = 0; i < palette.size() && i < 4; ++i) colors[i] = palette[i];
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    Bytes row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[static_cast<std::size_t>(x)] = indices[static_cast<std::size_t>(y * w + x)];
        EGifPutLine(gif, row.data(), w);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

}  // namespace orvex::test
