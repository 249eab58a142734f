#include "engine/frames/frame_ops.hpp"
#include "engine/frames/frame_ops_codec.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using orvex::engine::decode_image_file;
using orvex::engine::image_file_name;
using orvex::engine::save_frame_image;
using orvex::model::ErrorKind;
using orvex::model::OutputFormat;
using orvex::test::TempDir;

namespace fs = std::filesystem;

namespace {

// A 3 x 2 frame with six distinct pixels and varied alpha.
const std::vector<std::uint8_t> kFrame3x2 = {
    10, 20, 30, 255,  40, 50, 60, 128,  70, 80, 90, 0,
    100, 110, 120, 255,  130, 140, 150, 64,  160, 170, 180, 255,
};

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

TEST(StillImage, FileNamesArePaddedToSixDigitsWithTheFormatsExtension) {
    struct Case {
        std::uint32_t index;
        OutputFormat format;
        const char* name;
    };
    const Case cases[] = {
        {0, OutputFormat::PngSeq, "frame_000000.png"},   {7, OutputFormat::BmpSeq, "frame_000007.bmp"},
        {999999, OutputFormat::JpgSeq, "frame_999999.jpg"}, {1000000, OutputFormat::PngSeq, "frame_1000000.png"},
        {123, OutputFormat::TiffSeq, "frame_000123.tiff"}, {5, OutputFormat::Mp4, "frame_000005.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_file_name(c.index, c.format), c.name);
}

TEST(StillImage, BmpHeaderAndRowsAreLaidOutBottomUpWithPadding) {
    TempDir dir;
    ASSERT_TRUE(save_frame_image(kFrame3x2, 3, 2, dir.path(), 4, OutputFormat::BmpSeq));
    const auto b = orvex::test::read_bytes(dir / "frame_000004.bmp");
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    const std::pair<std::size_t, std::uint32_t> fields[] = {
        {2, 78}, {6, 0}, {10, 54}, {14, 40}, {18, 3}, {22, 2}, {30, 0}, {34, 24}, {38, 2835}, {42, 2835}, {46, 0}, {50, 0},
    };
    for (auto [at, value] : fields) EXPECT_EQ(le32(b, at), value) << "offset " << at;
    EXPECT_EQ(b[26] | (b[27] << 8), 1);
    EXPECT_EQ(b[28] | (b[29] << 8), 24);
    const std::vector<unsigned char> rows(b.begin() + 54, b.end());
    const std::vector<unsigned char> expected = {
        120, 110, 100, 150, 140, 130, 180, 170, 160, 0, 0, 0,  // bottom frame row first, BGR, alpha dropped
        30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0,
    };
    EXPECT_EQ(rows, expected);

    // 4 x 1: a 12-byte row without filler; a short buffer gives black for the missing pixels.
    const std::vector<std::uint8_t> partial = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(save_frame_image(partial, 4, 1, dir.path(), 5, OutputFormat::BmpSeq));
    const auto c = orvex::test::read_bytes(dir / "frame_000005.bmp");
    ASSERT_EQ(c.size(), 66u);
    EXPECT_EQ(le32(c, 2), 66u);
    EXPECT_EQ(std::vector<unsigned char>(c.begin() + 54, c.end()),
              (std::vector<unsigned char>{3, 2, 1, 7, 6, 5, 0, 0, 0, 0, 0, 0}));
}

TEST(StillImage, PngAndTiffRoundTripExactlyWithAlpha) {
    TempDir dir;
    for (auto [format, name] : {std::pair{OutputFormat::PngSeq, "frame_000001.png"},
                                {OutputFormat::TiffSeq, "frame_000001.tiff"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(save_frame_image(kFrame3x2, 3, 2, dir.path(), 1, format));
        const auto back = decode_image_file(dir / name);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width, 3u);
        EXPECT_EQ(back->height, 2u);
        // Fully transparent pixels may lose their colour in a codec; the rest is exact.
        for (std::size_t i = 0; i < kFrame3x2.size(); i += 4) {
            EXPECT_EQ(back->rgba[i + 3], kFrame3x2[i + 3]) << i;
            if (kFrame3x2[i + 3] == 0) continue;
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(back->rgba[i + c], kFrame3x2[i + c], kFrame3x2[i + 3] == 255 ? 0 : 2) << i;
        }
    }
}

TEST(StillImage, JpegKeepsColoursOfTransparentPixelsWithoutBlending) {
    TempDir dir;
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < 16 * 16; ++i) frame.insert(frame.end(), {10, 20, 30, 0});
    ASSERT_TRUE(save_frame_image(frame, 16, 16, dir.path(), 0, OutputFormat::JpgSeq));
    const auto back = decode_image_file(dir / "frame_000000.jpg");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, 16u);
    for (std::size_t i = 0; i < back->rgba.size(); i += 4) {
        EXPECT_NEAR(back->rgba[i], 10, 3);
        EXPECT_NEAR(back->rgba[i + 1], 20, 3);
        EXPECT_NEAR(back->rgba[i + 2], 30, 3);
        EXPECT_EQ(back->rgba[i + 3], 255);
    }
}

TEST(StillImage, ShortFramesAreRefusedWithoutCreatingAFile) {
    TempDir dir;
    const std::vector<std::uint8_t> short_frame(kFrame3x2.begin(), kFrame3x2.end() - 1);
    struct Case {
        OutputFormat format;
        const char* text;
    };
    const Case cases[] = {
        {OutputFormat::PngSeq, "Encoder error: PNG frame too small: expected 24 bytes, got 23"},
        {OutputFormat::JpgSeq, "Encoder error: JPEG frame too small: expected 24 bytes, got 23"},
        {OutputFormat::TiffSeq, "Encoder error: TIFF frame too small: expected 24 bytes, got 23"},
    };
    for (const auto& c : cases) {
        const auto r = save_frame_image(short_frame, 3, 2, dir.path(), 0, c.format);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StillImage, UnwritableFolderGivesTheCodecsErrorOrAnIoErrorForBmp) {
    TempDir dir;
    const fs::path missing = dir / "no-such-folder";
    struct Case {
        OutputFormat format;
        const char* prefix;
    };
    for (const auto& c : {Case{OutputFormat::PngSeq, "Encoder error: PNG encode failed: "},
                          Case{OutputFormat::JpgSeq, "Encoder error: JPEG encode failed: "},
                          Case{OutputFormat::TiffSeq, "Encoder error: TIFF encode failed: "}}) {
        const auto r = save_frame_image(kFrame3x2, 3, 2, missing, 0, c.format);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
        EXPECT_GT(r.error().message().size(), std::string_view(c.prefix).size());
    }
    const auto bmp = save_frame_image(kFrame3x2, 3, 2, missing, 0, OutputFormat::BmpSeq);
    ASSERT_FALSE(bmp);
    EXPECT_EQ(bmp.error().kind(), ErrorKind::Io);
    EXPECT_EQ(bmp.error().io_code().value(), ENOENT);
}

TEST(StillImage, AnExistingFileIsReplaced) {
    TempDir dir;
    orvex::test::write_file(dir / "frame_000002.png", std::string(100000, 'x'));
    ASSERT_TRUE(save_frame_image(kFrame3x2, 3, 2, dir.path(), 2, OutputFormat::PngSeq));
    const auto back = decode_image_file(dir / "frame_000002.png");
    ASSERT_TRUE(back) << back.error();
    EXPECT_LT(fs::file_size(dir / "frame_000002.png"), 1000u);
}
