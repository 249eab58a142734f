/*
 * Checks how RGBA frames become numbered image files and how they read back. The tests save small
 * frames into a TempDir through save_frame_image, then look at the raw bytes, as for BMP, or run
 * decode_image_file and compare pixels. Index and format together decide the file name, so a test
 * has to build the same name to find its result. Failures are checked from two sides: the error's
 * kind or text, and the folder, which must not hold a partial image.
 */
#include "engine/frames/frame_ops.hpp"
#include "engine/frames/frame_ops_codec.hpp"
#include "fixtures/small_disk.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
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

// Reads four bytes as a little-endian number; the caller makes sure that `at + 3` is inside the
// buffer. The top byte is widened before its shift because a value of 128 or more moved left by 24
// does not fit a signed int.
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
    // Six digits are a minimum, not a limit: 1000000 keeps all seven. Mp4 is no image sequence,
    // and its name falls back to .png.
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
    // Three BGR pixels take 9 bytes and are filled up to 12, so two rows add 24 bytes to the 54 of
    // the headers. This is an ASSERT because the reads below index without a bounds check.
    ASSERT_EQ(b.size(), 78u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // Offsets and values of the 32-bit fields: 78 is the file size, 54 the start of the pixels, 3
    // and 2 the dimensions, 24 the pixel bytes. A positive height is what marks the rows as stored
    // bottom-up. Offsets 26 and 28 hold 16-bit fields and are checked apart.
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
    // Nine of the 16 bytes are there: two whole pixels and one stray byte, which must not leak
    // into the third pixel. BMP accepts such a frame, while the other three formats refuse it.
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
            // Opaque pixels must match exactly. At alpha 128 and 64 a difference of 2 is allowed,
            // enough for the rounding of premultiplied storage: 130 at alpha 64 would be kept as
            // 33 and come back as 131.
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(back->rgba[i + c], kFrame3x2[i + c], kFrame3x2[i + 3] == 255 ? 0 : 2) << i;
        }
    }
}

TEST(StillImage, JpegKeepsColoursOfTransparentPixelsWithoutBlending) {
    TempDir dir;
    std::vector<std::uint8_t> frame;
    // With alpha 0 everywhere, blending onto white or black would leave only the background, so
    // finding 10, 20, 30 again proves that alpha was dropped. A single colour gives JPEG no edges
    // to blur, which keeps the tolerance small.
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
    // One byte less than the 3 * 2 * 4 = 24 needed, the smallest possible shortfall.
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

// Every format is written whole or not at all: a missing folder or a full disk is an Io
// error naming the image and the system's cause, and leaves no part of the image behind.
TEST(StillImage, AnImageThatCannotBeWrittenLeavesNothingAndNamesItsPath) {
    // Noise does not compress: each image is about as large as its pixels.
    std::vector<std::uint8_t> noise(96 * 96 * 4);
    std::uint32_t seed = 12345;
    // The fixed seed gives the same noise on each run. The top byte is taken because the low bits
    // of this kind of generator repeat after a short period.
    for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    TempDir dir;
    const fs::path missing = dir / "no-such-folder";
    // A few images fit the disk; without a tmpfs, not even one passes the file-size limit.
    orvex::test::SmallDisk disk(100 * 1024, 4 * 1024);
    for (auto format : {OutputFormat::PngSeq, OutputFormat::JpgSeq, OutputFormat::TiffSeq, OutputFormat::BmpSeq}) {
        SCOPED_TRACE(image_file_name(0, format));
        const auto gone = save_frame_image(kFrame3x2, 3, 2, missing, 0, format);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind(), ErrorKind::Io);
        EXPECT_EQ(gone.error().io_code().value(), ENOENT);
        EXPECT_NE(gone.error().message().find((missing / image_file_name(0, format)).string()), std::string::npos)
            << gone.error().message();

        // "frame_000000." has 13 characters, so what remains is the bare extension, and each
        // format fills a folder of its own.
        const fs::path folder = disk.path() / std::string(image_file_name(0, format)).substr(13);
        fs::create_directories(folder);
        std::uint32_t index = 0;
        for (; index < 100; ++index) {
            auto st = save_frame_image(noise, 96, 96, folder, index, format);
            // Successful saves go on filling the disk. The first failure leaves the loop with
            // `index` equal to the number of images saved before it, which the file count below
            // relies on.
            if (st) continue;
            EXPECT_EQ(st.error().kind(), ErrorKind::Io);
            EXPECT_NE(st.error().message().find((folder / image_file_name(index, format)).string()), std::string::npos);
            EXPECT_NE(st.error().message().find(disk.cause()), std::string::npos) << st.error().message();
            break;
        }
        ASSERT_LT(index, 100u) << "the disk never filled";
        // What is there is complete; the image that failed is not there at all.
        EXPECT_EQ(orvex::test::files_under(folder).size(), index);
        for (const auto& f : orvex::test::files_under(folder)) {
            // BMP files are judged by size: rows of 96 * 3 = 288 bytes need no filler, so a whole
            // file has 54 + 27648 = 27702 bytes.
            if (format == OutputFormat::BmpSeq) {
                EXPECT_EQ(fs::file_size(f), 54u + 96u * 3 * 96) << f;
                continue;
            }
            const auto back = decode_image_file(f);
            EXPECT_TRUE(back) << f << ": " << back.error();
        }
        // Gives the space back, so that the next format also starts on an empty disk.
        fs::remove_all(folder);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StillImage, AnExistingFileIsReplaced) {
    TempDir dir;
    orvex::test::write_file(dir / "frame_000002.png", std::string(100000, 'x'));
    ASSERT_TRUE(save_frame_image(kFrame3x2, 3, 2, dir.path(), 2, OutputFormat::PngSeq));
    const auto back = decode_image_file(dir / "frame_000002.png");
    ASSERT_TRUE(back) << back.error();
    // Decoding alone would not notice old bytes left behind the end of the PNG data. The size
    // does: without truncation the file would still have 100000 bytes.
    EXPECT_LT(fs::file_size(dir / "frame_000002.png"), 1000u);
}
