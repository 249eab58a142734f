/*
 * Feeds the bitmap decoders small images built in memory and compares the RGBA bytes that come
 * back. Inputs for decode_bitmap are whole image streams, with an optional zlib-packed alpha plane
 * and optional JPEG tables; decode_lossless_bitmap gets zlib-packed pixels plus their format and
 * size. Lossless formats are compared byte for byte, JPEG colours within a tolerance. Damaged
 * input has two accepted outcomes, an empty result or a bitmap whose buffer fits its size, and the
 * tests pin down which one applies where it matters.
 */
#include "engine/movie/bitmap_decoder.hpp"
#include "fixtures/test_support.hpp"
#include "image_fixtures.hpp"

#include <tiffio.h>

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

using namespace orvex::test;

// Pixels are counted in row order, four bytes each. The default tolerance of 3 absorbs JPEG
// rounding; at() throws if the buffer is too short for the pixel asked for.
void expect_near_colour(const DecodedBitmap& bmp, std::size_t pixel, std::array<int, 4> want, int tol = 3) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(bmp.rgba.at(pixel * 4 + k), want[k], tol) << "pixel " << pixel << " channel " << k;
}

TEST(DecodeBitmap, RecognisesFormatBySignature) {
    // The first pixel has alpha 40 and must come back unchanged, so PNG colours are not treated as
    // premultiplied.
    Bytes rgba{10, 20, 30, 40, 50, 60, 70, 255};
    auto png = decode_bitmap(make_png(2, 1, rgba), {});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->rgba, rgba);

    auto jpeg = decode_bitmap(make_flat_jpeg(8, 4, 200, 100, 50), {});
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 8u);
    EXPECT_EQ(jpeg->height, 4u);
    ASSERT_EQ(jpeg->rgba.size(), 8u * 4 * 4);
    // Pixel 31 is the last of 8 x 4, so this also shows that the bottom row was decoded.
    expect_near_colour(*jpeg, 31, {200, 100, 50, 255});

    // TIFF, written by the library to a file.
    TempDir dir;
    {
        TIFF* tif = TIFFOpen((dir / "x.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
        TIFFWriteScanline(tif, row, 0, 0);
        // Closing flushes the strip and writes the directory, so the file can be read back only
        // after this.
        TIFFClose(tif);
    }
    auto tiff = decode_bitmap(read_bytes(dir / "x.tif"), {});
    ASSERT_TRUE(tiff);
    // The source has three samples per pixel, so the decoder has to add the alpha of 255: 6 bytes
    // become 8.
    EXPECT_EQ(tiff->rgba, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));

    // GIF, as DefineBitsJpeg2 and 3 may carry: colours from the palette, the transparent
    // index transparent.
    auto gif = decode_bitmap(make_gif(3, 1, {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}}, {0, 1, 2}, 2), {});
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->width, 3u);
    EXPECT_EQ(gif->height, 1u);
    ASSERT_EQ(gif->rgba.size(), 12u);
    EXPECT_EQ((Bytes(gif->rgba.begin(), gif->rgba.begin() + 8)), (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    // Byte 11 is the alpha of the third pixel (2 * 4 + 3). Its colour bytes are left unchecked.
    EXPECT_EQ(gif->rgba[11], 0);

    // A GIF that ends inside its screen descriptor, an unknown signature, no data at all, and a
    // JPEG that stops right after its start marker: each gives an empty result.
    for (const Bytes& bad : {Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, Bytes{1, 2, 3, 4}, Bytes{},
                             Bytes{0xFF, 0xD8, 0xFF}}) {
        EXPECT_FALSE(decode_bitmap(bad, {}));
    }
}

TEST(DecodeBitmap, RepairsSwfJpegQuirks) {
    const Bytes jpeg = make_flat_jpeg(16, 16, 0, 128, 255);
    // The erroneous end/start marker pair some encoders put in front.
    Bytes prefixed{0xFF, 0xD9, 0xFF, 0xD8};
    // The first two bytes of the JPEG are skipped because the prefix already ends with a start
    // marker.
    prefixed.insert(prefixed.end(), jpeg.begin() + 2, jpeg.end());
    auto a = decode_bitmap(prefixed, {});
    ASSERT_TRUE(a);
    expect_near_colour(*a, 0, {0, 128, 255, 255});

    // Data without its start marker.
    EXPECT_TRUE(decode_bitmap(Bytes(jpeg.begin() + 2, jpeg.end()), {}));

    // Tables kept apart in JpegTables: decodes only with them.
    auto [tables, image] = split_jpeg_tables(jpeg);
    // Without this failure the success below would not prove that the tables argument was used.
    EXPECT_FALSE(decode_bitmap(image, {}));
    auto b = decode_bitmap(image, {}, tables);
    ASSERT_TRUE(b);
    expect_near_colour(*b, 255, {0, 128, 255, 255});

    // Tables and image as two complete streams in one tag (SOI..EOI SOI..EOI).
    Bytes both = tables;
    // The tables stream ends with its own end marker and the image begins with its own start
    // marker, so joining them gives two full streams.
    both.insert(both.end(), image.begin(), image.end());
    EXPECT_TRUE(decode_bitmap(both, {}));

    // Shared tables do not disturb data that has its own.
    EXPECT_TRUE(decode_bitmap(jpeg, {}, tables));
}

TEST(DecodeBitmap, AlphaPlaneAppliedOnlyWhenComplete) {
    const Bytes jpeg = make_flat_jpeg(2, 2, 100, 50, 0);  // stored premultiplied
    Bytes alpha{200, 255, 0, 128};
    auto full = decode_bitmap(jpeg, zlib(alpha));
    ASSERT_TRUE(full);
    // Colours are divided by alpha: 100 * 255 / 200 = 127.5 gives 128, and 50 * 255 / 200 = 63.75
    // gives 64. For pixel 3, 100 * 255 / 128 gives 199.
    expect_near_colour(*full, 0, {128, 64, 0, 200});
    expect_near_colour(*full, 1, {100, 50, 0, 255});
    // Zero alpha cannot be divided by; the pixel must be exactly zero, hence the tolerance of 0,
    // although the JPEG holds a colour there.
    expect_near_colour(*full, 2, {0, 0, 0, 0}, 0);
    expect_near_colour(*full, 3, {199, 100, 0, 128});

    auto shorter = decode_bitmap(jpeg, zlib(Bytes{200, 255, 0}));
    ASSERT_TRUE(shorter);
    // Three alpha bytes for four pixels: the whole plane is dropped rather than applied to the
    // first three, and the colours stay as stored.
    for (std::size_t i = 0; i < 4; ++i) expect_near_colour(*shorter, i, {100, 50, 0, 255});

    // An alpha stream that is not zlib is ignored; the picture survives.
    auto junk = decode_bitmap(jpeg, Bytes{1, 2, 3});
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->rgba[3], 255);
}

TEST(DecodeBitmap, DamagedImagesNeverBreakTheDecoder) {
    Bytes rgba(16 * 16 * 4, 90);
    const std::vector<Bytes> images = {make_flat_jpeg(16, 16, 9, 99, 199), make_png(16, 16, rgba)};
    for (const auto& image : images) {
        // A cut of 0 gives an empty input and a flip in the very first byte, so the signature
        // itself is damaged too.
        for (std::size_t cut = 0; cut < image.size(); cut += 7) {
            Bytes damaged(image.begin(), image.begin() + static_cast<long>(cut));
            Bytes flipped = image;
            flipped[cut] ^= 0x5A;
            for (const auto& data : {damaged, flipped}) {
                // 256 alpha bytes match the undamaged 16 x 16 size. Alpha 1 is the smallest value
                // that still divides, so colours are scaled up by 255 and have to be clamped.
                auto bmp = decode_bitmap(data, zlib(Bytes(256, 1)));
                if (bmp) {
                    // A flipped byte may change the stated dimensions, so the buffer is checked
                    // against the reported size and not against 16 x 16.
                    EXPECT_EQ(bmp->rgba.size(), std::size_t{bmp->width} * bmp->height * 4);
                }
            }
        }
    }
}

TEST(DecodeLossless, Formats) {
    struct Case {
        const char* what;
        std::uint8_t version;
        swf::LosslessFormat format;
        // Highest index of the colour table, so a value of 1 means two entries. The 15-bit and
        // 32-bit cases leave it at 0.
        std::uint8_t count;
        std::uint16_t w, h;
        Bytes raw;
        Bytes want;
    };
    using F = swf::LosslessFormat;
    // In the first case six bytes form two RGB entries, then each two-pixel row takes four bytes;
    // index 5 is beyond the table and gives transparent black. In the 15-bit cases 0x7C00 has only
    // the five red bits set and gives 255, 0, 0. In the clamping case alpha is 100, so 200 * 255 /
    // 100 = 510 becomes 255, while 50 gives 127.5 and rounds to 128.
    const std::vector<Case> cases = {
        {"colour map, rows padded to 4", 1, F::ColorMap8, 1, 2, 2,
         {255, 0, 0, 0, 0, 255, /*row0*/ 1, 0, 9, 9, /*row1*/ 0, 5, 9, 9},
         {0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0}},
        {"colour map shorter than its table", 1, F::ColorMap8, 3, 2, 1, {1, 2, 3},
         {200, 200, 200, 255, 200, 200, 200, 255}},
        {"colour map v2, premultiplied entries", 2, F::ColorMap8, 0, 1, 1, {64, 32, 16, 128, 0, 0, 0, 0},
         {128, 64, 32, 128}},
        {"15-bit big-endian", 1, F::Rgb15, 0, 2, 1, {0x7F, 0xFF, 0x00, 0x00}, {255, 255, 255, 255, 0, 0, 0, 255}},
        {"15-bit channels", 1, F::Rgb15, 0, 1, 1, {0x7C, 0x00, 0, 0}, {255, 0, 0, 255}},
        {"32-bit v1: pad byte then RGB", 1, F::Rgb32, 0, 1, 1, {0xFF, 10, 20, 30}, {10, 20, 30, 255}},
        {"32-bit v2: premultiplied ARGB", 2, F::Rgb32, 0, 2, 1, {128, 64, 32, 16, 0, 9, 9, 9},
         {128, 64, 32, 128, 0, 0, 0, 0}},
        {"32-bit v2: colour above alpha is clamped", 2, F::Rgb32, 0, 1, 1, {100, 200, 50, 100},
         {255, 128, 255, 100}},
        {"data shorter than the pixels", 2, F::Rgb32, 0, 2, 1, {255, 1, 2, 3}, {1, 2, 3, 255, 0, 0, 0, 0}},
        {"zero width", 1, F::Rgb32, 0, 0, 5, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bmp = decode_lossless_bitmap(c.version, c.format, c.count, c.w, c.h, zlib(c.raw));
        // Short data and a zero width still give a bitmap; neither counts as a failure.
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->width, c.w);
        EXPECT_EQ(bmp->height, c.h);
        EXPECT_EQ(bmp->rgba, c.want);
    }
}

TEST(DecodeLossless, RefusesWhatCannotBeRead) {
    // The cases above use versions 1 and 2; version 3 is refused even though its pixel data is
    // complete.
    EXPECT_FALSE(decode_lossless_bitmap(3, swf::LosslessFormat::Rgb32, 0, 1, 1, zlib(Bytes{0, 0, 0, 0})));
    // 65535 x 65535 would need 16 GiB.
    EXPECT_FALSE(decode_lossless_bitmap(2, swf::LosslessFormat::Rgb32, 0, 65535, 65535, zlib(Bytes{0})));
    // Not a zlib stream: every pixel stays transparent black.
    auto junk = decode_lossless_bitmap(2, swf::LosslessFormat::Rgb32, 0, 2, 2, Bytes{1, 2, 3, 4, 5});
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->rgba, Bytes(16, 0));
}

TEST(InflateCapped, StopsAtTheCapAndKeepsPrefixOfBrokenStreams) {
    Bytes raw(100000, 7);
    auto z = zlib(raw);
    // The cap is a hard limit on the output: 100000 bytes are available and exactly 1000 come
    // back.
    EXPECT_EQ(inflate_capped(z, 1000).size(), 1000u);
    EXPECT_EQ(inflate_capped(z, 1 << 20), raw);
    Bytes truncated(z.begin(), z.begin() + static_cast<long>(z.size() / 2));
    auto part = inflate_capped(truncated, 1 << 20);
    // How much comes out of half a stream depends on how it was packed, so only an upper limit and
    // the byte values are checked.
    EXPECT_LT(part.size(), raw.size());
    EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](auto b) { return b == 7; }));
}

}  // namespace
}  // namespace orvex::engine
