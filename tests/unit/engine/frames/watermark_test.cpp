/*
 * Checks how an overlay picture is loaded, sized, placed and blended onto an RGBA frame. An image
 * file goes through decode_image_file, which picks the decoder by content, then
 * prepare_image_watermark scales and places it, and PreparedWatermark::apply writes it into the
 * frame. The placement and blending tests skip the files and pass numbers or pixels straight in.
 * The GIF and CMYK helpers write their input with the codec libraries, while cut-off and oversized
 * files are put together byte by byte.
 */
#include "engine/frames/frame_ops_codec.hpp"
#include "engine/frames/watermark.hpp"
#include "fixtures/test_support.hpp"
#include "pixels.hpp"

#include <gif_lib.h>
#include <sys/stat.h>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

using orvex::engine::place_watermark;
using orvex::engine::prepare_image_watermark;
using orvex::engine::PreparedWatermark;
using orvex::model::WatermarkConfig;
using orvex::model::WatermarkPosition;
using orvex::test::TempDir;

namespace fs = std::filesystem;
using orvex::test::Px;
using orvex::test::solid;
// Takes the pixel buffer, its width in pixels, then x and y. The width is needed because the
// buffer is flat and does not know its row length.
constexpr auto at = &orvex::test::pixel_at;

namespace {

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, Px px) {
    const auto pixels = solid(w, h, px);
    // A failed ASSERT returns from this helper only. The test is marked as failed, but its body
    // runs on without the file; the same holds for the two writers below.
    ASSERT_TRUE(orvex::engine::write_png_file(path, pixels.data(), w, h));
}

// A 4 x 4 GIF on a 6 x 5 screen at (1, 1): colour 0 red, 1 blue, 2 transparent; rows
// alternate red and blue so that an interlaced file must be put back in order.
void write_gif(const fs::path& path, bool interlaced) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    // Green sits at the transparent index, so a decoder that ignored transparency would show it.
    // The fourth colour is unused and fills the table up, as GIF tables have a power of two as
    // their size.
    GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Transparency comes from a graphics control extension, which belongs to the 89a version of
    // the format.
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, 6, 5, 2, 0, map), GIF_OK);
    // The last value makes index 2 transparent. The extension must be written before the image
    // descriptor, because it applies to the image that follows it.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 2};
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext), GIF_OK);
    // The null map means that the image has no colours of its own and uses the table of the
    // screen.
    ASSERT_EQ(EGifPutImageDesc(gif, 1, 1, 4, 4, interlaced, nullptr), GIF_OK);
    std::vector<int> order = {0, 1, 2, 3};
    if (interlaced) order = {0, 2, 1, 3};  // passes: rows 0; (4+); 2; 1, 3
    // The file receives rows in `order`, each coloured by its final place. Interlaced, that is
    // red, red, blue, blue, so a decoder that kept the file order would show blue instead of red
    // in row 2.
    for (int r : order) {
        GifPixelType row[4] = {static_cast<GifPixelType>(r % 2), static_cast<GifPixelType>(r % 2), 2,
                               static_cast<GifPixelType>(r % 2)};
        ASSERT_EQ(EGifPutLine(gif, row, 4), GIF_OK);
    }
    ASSERT_EQ(EGifCloseFile(gif, &err), GIF_OK);
    // giflib copied the map into the screen description, so closing the file does not free this
    // one.
    GifFreeMapObject(map);
}

// An 8 x 8 CMYK JPEG as image editors write it: Adobe marker, inverted samples.
void write_cmyk_jpeg(const fs::path& path, std::array<std::uint8_t, 4> cmyk) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be set before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Picks its settings from in_color_space, so that must be set first; for CMYK it also turns on
    // the Adobe marker. The quality follows because this call would reset it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One row serves all 8 scanlines, since the picture has a single colour. Inverted, {0, 255,
    // 255, 0} is stored as {255, 0, 0, 255}.
    std::vector<std::uint8_t> row;
    for (int i = 0; i < 8; ++i)
        for (auto v : cmyk) row.push_back(static_cast<std::uint8_t>(255 - v));
    while (cinfo.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

}  // namespace

TEST(WatermarkPlacement, MarginsCentreAndOversizedOverlays) {
    using P = WatermarkPosition;
    struct Case {
        P pos;
        std::uint32_t w, h;
        std::int32_t x, y;
    };
    // On a 640 x 360 frame with a margin of 10, the right edge gives 640 - 100 - 10 = 530 and the
    // bottom 360 - 50 - 10 = 300. Centring rounds down: (640 - 101) / 2 = 269. An overlay 635 wide
    // leaves 5 pixels, less than the margin, so x becomes 0 and not -5. TopLeft keeps its margin
    // even when the overlay is larger than the frame.
    const Case cases[] = {
        {P::TopLeft, 100, 50, 10, 10},      {P::TopRight, 100, 50, 530, 10},   {P::BottomLeft, 100, 50, 10, 300},
        {P::BottomRight, 100, 50, 530, 300}, {P::Center, 101, 51, 269, 154},
        {P::Center, 700, 50, 0, 155},        {P::TopRight, 700, 50, 0, 10},     {P::TopLeft, 700, 400, 10, 10},
        {P::BottomRight, 635, 355, 0, 0},   // the room left is under the margin
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_watermark(c.pos, c.w, c.h, 640, 360), std::make_pair(c.x, c.y))
            << static_cast<int>(c.pos) << " " << c.w << "x" << c.h;
    }
}

TEST(WatermarkApply, BlendsColourKeepsOpaqueAlphaAndSkipsFaintPixels) {
    // The values are pixels, width, height, x, y and opacity: a 3 x 1 overlay at (1, 1). Its
    // pixels share one colour and differ in alpha alone, so the results below show the effect of
    // the weight.
    PreparedWatermark wm{{}, 3, 1, 1, 1, 1.0f};
    wm.pixels = {200, 100, 50, 255,  200, 100, 50, 128,  200, 100, 50, 0};
    auto frame = solid(5, 3, {0, 0, 0, 255});
    wm.apply(frame, 5, 3);
    EXPECT_EQ(at(frame, 5, 1, 1), (Px{200, 100, 50, 255}));  // opaque: replaced exactly
    EXPECT_EQ(at(frame, 5, 2, 1), (Px{100, 50, 25, 255}));   // weight 128/255
    EXPECT_EQ(at(frame, 5, 3, 1), (Px{0, 0, 0, 255}));       // transparent overlay pixel
    EXPECT_EQ(at(frame, 5, 0, 1), (Px{0, 0, 0, 255}));       // outside the overlay

    auto unchanged = solid(5, 3, {9, 9, 9, 255});
    // A negative opacity must behave like 0 and not push the colours the other way.
    for (float opacity : {0.0f, -1.0f}) {
        PreparedWatermark off = wm;
        off.opacity = opacity;
        off.apply(unchanged, 5, 3);
        EXPECT_EQ(unchanged, solid(5, 3, {9, 9, 9, 255}));
    }
    PreparedWatermark faint{{255, 255, 255, 1}, 1, 1, 0, 0, 0.25f};  // weight 0.00098
    faint.apply(unchanged, 5, 3);
    EXPECT_EQ(unchanged, solid(5, 3, {9, 9, 9, 255}));
}

TEST(WatermarkApply, RaisesAlphaOnTransparentPixels) {
    PreparedWatermark wm{{255, 0, 0, 255, 255, 0, 0, 255}, 2, 1, 0, 0, 0.5f};
    std::vector<std::uint8_t> frame = {0, 0, 255, 0,  0, 0, 255, 101};
    wm.apply(frame, 2, 1);
    EXPECT_EQ(at(frame, 2, 0, 0), (Px{255, 0, 0, 128}));  // nothing under it: the overlay at half strength
    // Weight 0.5 over alpha 101 / 255 = 0.396 gives alpha 0.5 + 0.396 * 0.5 = 0.698, which is 178.
    // Each colour counts by its share of that: red 255 * 0.5 / 0.698 = 183, blue 255 * 0.198 /
    // 0.698 = 72.
    EXPECT_EQ(at(frame, 2, 1, 0), (Px{183, 0, 72, 178}));  // composited over a faint blue pixel
}

TEST(WatermarkApply, ClipsOverlaysThatLeaveTheFrame) {
    const auto red = solid(4, 4, {255, 0, 0, 255});
    // The offsets cover an overlap at two corners, overlays wholly outside, and the ends of the
    // int32 range, where adding the overlay's size in 32 bits would overflow.
    for (auto [x, y] : {std::pair{-2, -2}, {3, 3}, {-10, 0}, {0, 100}, {INT32_MAX, 0}, {INT32_MIN, INT32_MIN}}) {
        PreparedWatermark wm{red, 4, 4, x, y, 1.0f};
        auto frame = solid(5, 5, {0, 0, 0, 255});
        wm.apply(frame, 5, 5);
        int touched = 0;
        for (std::uint32_t fy = 0; fy < 5; ++fy)
            for (std::uint32_t fx = 0; fx < 5; ++fx) {
                // Worked out in 64 bits, because INT32_MAX + 4 does not fit in 32.
                const bool inside = std::int64_t{fx} >= x && std::int64_t{fx} < std::int64_t{x} + 4 &&
                                    std::int64_t{fy} >= y && std::int64_t{fy} < std::int64_t{y} + 4;
                EXPECT_EQ(at(frame, 5, fx, fy)[0], inside ? 255 : 0) << x << "," << y;
                touched += inside;
            }
        (void)touched;
    }
    // A frame buffer shorter than its sizes claim is only written where it exists.
    PreparedWatermark wm{red, 4, 4, 0, 0, 1.0f};
    // Holds two of the five rows claimed, while the overlay spans rows 0 to 3. Row 1 must still be
    // drawn: the shortfall limits the blend and does not cancel it.
    std::vector<std::uint8_t> short_frame(5 * 4 * 2, 0);
    wm.apply(short_frame, 5, 5);
    EXPECT_EQ(at(short_frame, 5, 0, 1)[0], 255);
}

TEST(ImageWatermark, FitsScalesAndClampsLikeTheSettingsSay) {
    TempDir dir;
    write_png(dir / "wide.png", 2000, 1000, {0, 255, 0, 255});
    write_png(dir / "strip.png", 100, 3, {0, 255, 0, 255});
    struct Case {
        const char* file;
        float scale;
        std::uint32_t fw, fh;
        std::uint32_t w, h;
    };
    // The first case has a box of 620 x 340 after the margins; the width is the tighter side, so
    // 2000 x 1000 shrinks by 0.31 to 620 x 310. The strip at 0.05 would be 5 x 0.15 pixels and is
    // raised to the minimum of 8 x 1.
    const Case cases[] = {
        {"wide.png", 1.0f, 640, 360, 620, 310},  // fitted to the frame less the margins
        {"wide.png", 0.01f, 640, 360, 100, 50},  // scale raised to 0.05
        {"wide.png", 5.0f, 4000, 4000, 2000, 1000},  // scale limited to 1
        {"strip.png", 0.05f, 640, 360, 8, 1},    // minimum sizes
        {"wide.png", 1.0f, 10, 10, 8, 1},        // fit box of a tiny frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " scale " << c.scale << " on " << c.fw << "x" << c.fh);
        const auto wm = prepare_image_watermark({dir / c.file, WatermarkPosition::TopLeft, 1.0f, c.scale}, c.fw, c.fh);
        ASSERT_TRUE(wm) << wm.error().message();
        EXPECT_EQ(wm->width, c.w);
        EXPECT_EQ(wm->height, c.h);
        ASSERT_EQ(wm->pixels.size(), std::size_t{c.w} * c.h * 4);
        // Scaling a picture of one colour must not change it, so this holds for enlarged and
        // reduced sizes alike.
        EXPECT_EQ(at(wm->pixels, c.w, c.w / 2, c.h / 2), (Px{0, 255, 0, 255}));
    }
}

TEST(ImageWatermark, PlacesAndLimitsOpacity) {
    TempDir dir;
    write_png(dir / "logo.png", 40, 20, {0, 0, 255, 255});
    const auto wm = prepare_image_watermark({dir / "logo.png", WatermarkPosition::BottomRight, 1.5f, 1.0f}, 640, 360);
    ASSERT_TRUE(wm);
    // With the margin of 10, x is 640 - 40 - 10 = 590 and y is 360 - 20 - 10 = 330. Column 589,
    // checked below, is therefore the last one left of the overlay.
    EXPECT_EQ(wm->x, 590);
    EXPECT_EQ(wm->y, 330);
    EXPECT_EQ(wm->opacity, 1.0f);
    auto frame = solid(640, 360, {255, 255, 255, 255});
    wm->apply(frame, 640, 360);
    EXPECT_EQ(at(frame, 640, 600, 340), (Px{0, 0, 255, 255}));
    EXPECT_EQ(at(frame, 640, 589, 340), (Px{255, 255, 255, 255}));
}

TEST(ImageWatermark, DecodesByContentNotByName) {
    TempDir dir;
    // A JPEG named .png, a TIFF named .dat: the signature decides.
    const auto blue = solid(16, 8, {0, 0, 255, 255});
    ASSERT_TRUE(orvex::engine::write_jpeg_file(dir / "photo.png", blue.data(), 16, 8, 90));
    const auto half = solid(16, 8, {255, 0, 0, 128});
    ASSERT_TRUE(orvex::engine::write_tiff_file(dir / "scan.dat", half.data(), 16, 8));
    write_gif(dir / "plain.gif", false);
    write_gif(dir / "interlaced.gif", true);

    const auto jpeg = orvex::engine::decode_image_file(dir / "photo.png");
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_NEAR(at(jpeg->rgba, 16, 8, 4)[2], 255, 4);
    EXPECT_NEAR(at(jpeg->rgba, 16, 8, 4)[0], 0, 4);

    write_cmyk_jpeg(dir / "print.jpg", {0, 255, 255, 0});  // pure red in CMYK
    const auto cmyk = orvex::engine::decode_image_file(dir / "print.jpg");
    ASSERT_TRUE(cmyk) << cmyk.error();
    // If the inversion were not undone, the samples would read as full cyan with full black, and
    // red would come out as 0.
    EXPECT_NEAR(at(cmyk->rgba, 8, 4, 4)[0], 255, 4);
    EXPECT_NEAR(at(cmyk->rgba, 8, 4, 4)[1], 0, 4);
    EXPECT_NEAR(at(cmyk->rgba, 8, 4, 4)[2], 0, 4);
    EXPECT_EQ(at(cmyk->rgba, 8, 4, 4)[3], 255);

    const auto tiff = orvex::engine::decode_image_file(dir / "scan.dat");
    ASSERT_TRUE(tiff) << tiff.error();
    EXPECT_EQ(at(tiff->rgba, 16, 3, 3), (Px{255, 0, 0, 128}));  // straight alpha, not premultiplied

    for (const char* name : {"plain.gif", "interlaced.gif"}) {
        SCOPED_TRACE(name);
        const auto gif = orvex::engine::decode_image_file(dir / name);
        ASSERT_TRUE(gif) << gif.error();
        // The result has the size of the GIF's screen, not of the 4 x 4 image on it, so image
        // column c and row r are found at (c + 1, r + 1).
        ASSERT_EQ(gif->width, 6u);
        ASSERT_EQ(gif->height, 5u);
        EXPECT_EQ(at(gif->rgba, 6, 0, 0), (Px{0, 0, 0, 0}));       // screen outside the image
        EXPECT_EQ(at(gif->rgba, 6, 1, 1), (Px{255, 0, 0, 255}));   // image row 0: red
        EXPECT_EQ(at(gif->rgba, 6, 1, 2), (Px{0, 0, 255, 255}));   // row 1: blue
        EXPECT_EQ(at(gif->rgba, 6, 1, 3), (Px{255, 0, 0, 255}));   // row 2: red
        EXPECT_EQ(at(gif->rgba, 6, 4, 4), (Px{0, 0, 255, 255}));   // row 3: blue
        EXPECT_EQ(at(gif->rgba, 6, 3, 2), (Px{0, 0, 0, 0}));       // transparent index
    }

    const auto wm = prepare_image_watermark({dir / "interlaced.gif", WatermarkPosition::TopLeft, 1.0f, 1.0f}, 640, 360);
    ASSERT_TRUE(wm) << wm.error().message();
    EXPECT_EQ(wm->width, 8u);  // 6 raised to the minimum width
    // The minimum works on each side separately: the width is raised and the height stays 5, so
    // the proportions give way.
    EXPECT_EQ(wm->height, 5u);
}

TEST(ImageWatermark, MissingOrUnreadableImagesArePipelineErrors) {
    TempDir dir;
    const auto missing = prepare_image_watermark({dir / "nope.png", WatermarkPosition::TopLeft, 1.0f, 1.0f}, 64, 64);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Pipeline error: Watermark image not found: " + (dir / "nope.png").string());

    orvex::test::write_file(dir / "text.png", "this is not an image");
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. The signature is intact, so a decoder is chosen and then runs out of data.
    orvex::test::write_file(dir / "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    orvex::test::write_file(dir / "cut.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
    orvex::test::write_file(dir / "cut.gif", "GIF89a\x10\0\x10\0");
    // A folder and a pipe exist, so they must fail as images that cannot be loaded, not as missing
    // ones.
    fs::create_directories(dir / "folder.png");
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);  // would block a reader forever
    for (const char* name : {"text.png", "cut.png", "cut.jpg", "cut.gif", "folder.png", "pipe.png"}) {
        const auto r = prepare_image_watermark({dir / name, WatermarkPosition::TopLeft, 1.0f, 1.0f}, 64, 64);
        ASSERT_FALSE(r) << name;
        const std::string prefix = "Pipeline error: Failed to load watermark " + (dir / name).string() + ": ";
        EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
        // Some cause has to follow the prefix.
        EXPECT_GT(r.error().message().size(), prefix.size()) << name;
    }
}

TEST(ImageWatermark, RefusesHugeDimensionsBeforeAllocating) {
    TempDir dir;
    // A GIF whose image descriptor claims 65535 x 65535 pixels.
    std::string gif = "GIF89a";
    gif += std::string("\x01\0\x01\0\x80\0\0", 7);  // 1 x 1 screen, global table of 2 colours
    gif += std::string(6, '\0');
    gif += std::string("\x2c\0\0\0\0\xff\xff\xff\xff\0", 10);
    gif += std::string("\x02\x02\x44\x01\0\x3b", 6);
    orvex::test::write_file(dir / "huge.gif", gif);

    // A PNG header announcing 100000 x 100000 RGBA pixels (40 GB), with a valid checksum.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Appends one PNG chunk: length, type and data, then the checksum, high byte first. The
    // checksum covers type and data but not the length, which is why the two come as separate
    // arguments. Chunks land in the file in the order of the calls.
    auto chunk = [&png](std::string_view length, std::string_view type_and_data) {
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                               static_cast<uInt>(type_and_data.size()));
        png += length;
        png += type_and_data;
        for (int shift : {24, 16, 8, 0}) png += static_cast<char>((crc >> shift) & 0xFF);
    };
    chunk(std::string_view("\0\0\0\x0d", 4), std::string_view("IHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 17));
    chunk(std::string_view("\0\0\0\0", 4), "IDAT");
    orvex::test::write_file(dir / "huge.png", png);

    for (auto [name, size] : {std::pair{"huge.gif", "65535x65535"}, {"huge.png", "100000x100000"}}) {
        const auto r = orvex::engine::decode_image_file(dir / name);
        ASSERT_FALSE(r) << name;
        // The size in the message shows that the dimensions caused the refusal, and not the pixel
        // data that is absent from both files.
        EXPECT_NE(r.error().find(size), std::string::npos) << r.error();
    }
}
