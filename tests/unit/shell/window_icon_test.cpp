/*
 * Builds small icon files in memory, lets ico_images and ico_image_for_side read them, and checks
 * which image is chosen and what is rejected. The synthetic images carry their own side in their
 * bytes, so a test can tell whether the size and the data came from the same entry. The last test
 * runs the same selection on the icon served with the page.
 */
#include "shell/page_assets.hpp"
#include "shell/window_icon.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvex::shell;

// An ICO directory of the given sides whose images are 4 bytes each: 'P' side ... .
std::vector<std::uint8_t> make_ico(std::vector<int> sides) {
    std::vector<std::uint8_t> out{0, 0, 1, 0, std::uint8_t(sides.size()), 0};
    // Image data starts after the 6-byte header and one 16-byte entry per image. With two sides
    // that is 6 + 32 = 38, so the images lie at 38 and 42.
    std::size_t offset = 6 + 16 * sides.size();
    for (std::size_t i = 0; i < sides.size(); ++i) {
        // One byte cannot hold 256, so the ICO format writes that side as 0.
        std::uint8_t side = sides[i] >= 256 ? 0 : std::uint8_t(sides[i]);
        std::uint8_t entry[16] = {side, side, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0,
                                  std::uint8_t(offset + 4 * i), std::uint8_t((offset + 4 * i) >> 8), 0, 0};
        out.insert(out.end(), entry, entry + 16);
    }
    // The side is stored low byte first between two marker letters: 256 becomes the bytes 0 and 1.
    for (int side : sides) out.insert(out.end(), {'I', std::uint8_t(side), std::uint8_t(side >> 8), 'X'});
    return out;
}

TEST(WindowIcon, PicksTheExactSideElseTheNearestLarger) {
    struct Case { std::vector<int> sides; int want; };
    // Side 16 is requested each time. Without an exact match the smallest larger side wins, 32 out
    // of 256, 48 and 32; when every image is smaller, the largest is taken, 12 out of 8 and 12.
    for (const auto& [sides, want] : {Case{{16, 32, 48, 64, 128, 256}, 16}, Case{{256, 48, 32}, 32},
                                      Case{{8, 12}, 12}, Case{{256}, 256}}) {
        auto ico = make_ico(sides);
        auto image = ico_image_for_side(ico, 16);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, want);
        EXPECT_EQ(image->data[1] | (image->data[2] << 8), want);
    }
}

TEST(WindowIcon, MalformedFilesGiveNoImage) {
    auto ico = make_ico({16});
    EXPECT_TRUE(ico_images({}).empty());
    // Five bytes are one short of the header.
    EXPECT_TRUE(ico_images(std::span(ico).first(5)).empty());
    // A directory entry that points past the end is skipped.
    auto truncated = std::vector<std::uint8_t>(ico.begin(), ico.end() - 1);
    // The whole file is 6 + 16 + 4 = 26 bytes, and with the last one gone the only image no longer
    // fits.
    EXPECT_TRUE(ico_images(truncated).empty());
    auto not_ico = ico;
    not_ico[2] = 2;  // a cursor file
    EXPECT_FALSE(ico_image_for_side(not_ico, 16));
}

TEST(WindowIcon, SingleImageFileReadsBack) {
    auto ico = make_ico({16, 32});
    auto image = ico_image_for_side(ico, 32);
    ASSERT_TRUE(image);
    auto single = single_image_ico(*image);
    auto back = ico_images(single);
    ASSERT_EQ(back.size(), 1u);
    // The chosen image keeps its side when written out as a file of its own.
    EXPECT_EQ(back[0].width, 32);
    EXPECT_TRUE(std::ranges::equal(back[0].data, image->data));
}

TEST(WindowIcon, TheEmbeddedApplicationIconHasAnImage) {
    auto icon = serve_page_asset("/icon.ico");
    auto image = ico_image_for_side(icon.bytes, kWindowIconSide);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->data.empty());
}

}  // namespace
