#pragma once
// Small images made at test time on top of the test SWF writer's encoders.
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

}  // namespace orvex::test
