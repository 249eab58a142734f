/*
 * Checks cropping, resizing, colour parsing, alpha flattening and crop scaling on small RGBA
 * buffers whose expected pixels can be worked out by hand. Coordinate frames reveal where a copied
 * pixel came from, and uniform frames reveal rounding drift. Many cases pass buffers shorter than
 * width x height x 4, or sizes of zero, to fix what each function does without enough data.
 */
#include "engine/frames/frame_ops.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using orvex::engine::crop_frame;
using orvex::engine::flatten_alpha;
using orvex::engine::parse_hex_color;
using orvex::engine::resize_frame;
using orvex::engine::Rgb;
using orvex::engine::scale_crop_rect;
using orvex::model::CropConfig;
using orvex::test::coordinate_frame;
using orvex::test::solid;
constexpr auto pixel = &orvex::test::pixel_at;

TEST(CropFrame, FitsTheRectangleIntoTheFrameWithEvenSizes) {
    struct Case {
        CropConfig crop;
        std::uint32_t x, y, w, h;
    };
    // Sizes are made even and at least 2, then the origin gives way. For {99, 99, 0, 0} the size
    // becomes 2 and the origin moves to 100 - 2 = 98; for {0, 90, 100, 40} only 100 - 90 = 10 rows
    // remain.
    const Case cases[] = {
        {{10, 10, 51, 33}, 10, 10, 50, 32},   // odd sizes rounded down
        {{99, 99, 0, 0}, 98, 98, 2, 2},       // a 0-sized rectangle at the corner widens to 2 and moves in
        {{500, 0, 30, 100}, 98, 0, 2, 100},   // past the right edge: the last two columns
        {{0, 90, 100, 40}, 0, 90, 100, 10},   // clipped at the bottom
        {{3, 4, 1, 1}, 3, 4, 2, 2},           // 1 pixel asked, 2 given
    };
    // At 100 x 100 the coordinates fit in a byte without wrapping, so every pixel is unique.
    const auto frame = coordinate_frame(100, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crop.x << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height);
        const auto out = crop_frame(frame, 100, 100, c.crop);
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        ASSERT_EQ(out.rgba.size(), std::size_t{c.w} * c.h * 4);
        // Matching the first and last pixels fixes both the offset and the row stride of the copy.
        EXPECT_EQ(pixel(out.rgba, out.width, 0, 0), pixel(frame, 100, c.x, c.y));
        EXPECT_EQ(pixel(out.rgba, out.width, c.w - 1, c.h - 1), pixel(frame, 100, c.x + c.w - 1, c.y + c.h - 1));
    }
}

TEST(CropFrame, WholeFrameTinyFramesAndShortBuffers) {
    const auto frame = coordinate_frame(6, 4);
    const auto whole = crop_frame(frame, 6, 4, {0, 0, 6, 4});
    EXPECT_EQ(whole.rgba, frame);
    EXPECT_EQ(whole.width, 6u);

    // A 1 x 1 frame cannot supply the usual minimum of 2, so the frame's own size wins.
    const auto one = crop_frame(solid(1, 1, {1, 2, 3, 4}), 1, 1, {5, 5, 9, 9});
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
    EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));

    const std::vector<std::uint8_t> odd{7, 7, 7};  // a 0 x 0 frame comes back as it came
    const auto empty = crop_frame(odd, 0, 0, {0, 0, 2, 2});
    EXPECT_EQ(empty.rgba, odd);
    EXPECT_EQ(empty.width, 0u);

    // Rows whose source lies beyond the buffer stay transparent black.
    std::vector<std::uint8_t> shorter(frame.begin(), frame.begin() + 6 * 4 * 2 + 4);
    // The buffer holds 52 bytes: rows 0 and 1 whole and one pixel of row 2. The crop takes source
    // rows 1 and 2, so output pixel (3, 1) is source (3, 2), which is missing.
    const auto cut = crop_frame(shorter, 6, 4, {0, 1, 4, 2});
    ASSERT_EQ(cut.height, 2u);
    EXPECT_EQ(pixel(cut.rgba, 4, 0, 0), pixel(frame, 6, 0, 1));
    EXPECT_EQ(pixel(cut.rgba, 4, 3, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(ResizeFrame, DegenerateSizesAndEqualSizes) {
    const auto frame = coordinate_frame(4, 4);
    EXPECT_TRUE(resize_frame(frame, 4, 4, 0, 10).empty());
    // An empty source still gives a buffer of the target size, 2 x 2 x 4 = 16 zero bytes.
    EXPECT_EQ(resize_frame({}, 0, 10, 2, 2), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(resize_frame(frame, 4, 4, 4, 4), frame);
    // Equal sizes with a short buffer: a copy of what there is.
    EXPECT_EQ(resize_frame(std::span(frame).first(10), 4, 4, 4, 4).size(), 10u);
}

TEST(ResizeFrame, UniformAreasStayExactAtAnyScale) {
    struct Case {
        std::uint32_t sw, sh, tw, th;
    };
    // The pairs mix directions: 7 x 5 to 13 x 3 widens while it shortens, and 2 x 9 does the
    // opposite. Weights that did not add up to one would shift a value such as 200.
    const Case cases[] = {{7, 5, 13, 3}, {7, 5, 2, 9}, {7, 5, 1, 1}, {7, 5, 640, 2}, {1, 1, 3, 3}, {2, 2, 5, 7}, {300, 2, 7, 1}};
    for (const auto& c : cases) {
        const auto out = resize_frame(solid(c.sw, c.sh, {200, 100, 30, 255}), c.sw, c.sh, c.tw, c.th);
        ASSERT_EQ(out, solid(c.tw, c.th, {200, 100, 30, 255})) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

TEST(ResizeFrame, ShrinkingAveragesInsteadOfDroppingPixels) {
    // A one-pixel checkerboard: sampling single pixels would give pure black or white.
    std::vector<std::uint8_t> checker(8 * 8 * 4);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            std::uint8_t* p = &checker[(y * 8 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    // Each result pixel draws on an equal mix of 0 and 255, about 127.5; the tolerance of 2 leaves
    // room for the filter's weights and rounding.
    const auto out = resize_frame(checker, 8, 8, 2, 2);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_NEAR(out[i], 128, 2);
        EXPECT_EQ(out[i + 3], 255);
    }
}

TEST(ResizeFrame, EnlargingInterpolatesSmoothly) {
    // A horizontal ramp 0, 85, 170, 255 stays a monotone ramp when enlarged, with values
    // between the source steps (no blocky repeats of whole pixels in the middle).
    std::vector<std::uint8_t> ramp;
    for (std::uint8_t v : {0, 85, 170, 255}) ramp.insert(ramp.end(), {v, v, v, 255});
    const auto out = resize_frame(ramp, 4, 1, 16, 1);
    int distinct = 0;
    for (std::uint32_t x = 1; x < 16; ++x) {
        EXPECT_GE(out[x * 4], out[(x - 1) * 4]);
        // Counts the steps where the value changes. Repeating whole pixels would give only 3
        // changes over the 15 steps, so requiring 10 rules that out.
        distinct += out[x * 4] != out[(x - 1) * 4];
    }
    EXPECT_GE(distinct, 10);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[15 * 4], 255);
}

TEST(ResizeFrame, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half transparent green: every result pixel that has any
    // alpha is pure red (a plain average would tint the edge green).
    std::vector<std::uint8_t> f;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            f.insert(f.end(), x < 4 ? std::initializer_list<std::uint8_t>{255, 0, 0, 255}
                                    : std::initializer_list<std::uint8_t>{0, 255, 0, 0});
    // Going from 8 columns to 3, the middle one spans about 2.7 to 5.3 and so straddles the edge
    // at 4, which yields partial alpha.
    const auto out = resize_frame(f, 8, 4, 3, 2);
    bool saw_partial = false;
    for (std::size_t i = 0; i < out.size(); i += 4) {
        // Where alpha is 0 the colour is invisible, so it is left unchecked.
        if (out[i + 3] == 0) continue;
        EXPECT_EQ(out[i], 255);
        EXPECT_EQ(out[i + 1], 0);
        saw_partial |= out[i + 3] > 0 && out[i + 3] < 255;
    }
    // Without a partly transparent pixel the colour checks above would never have met the blended
    // edge.
    EXPECT_TRUE(saw_partial);
}

TEST(ResizeFrame, MissingSourcePixelsBecomeTransparentBlack) {
    const auto frame = solid(4, 4, {50, 60, 70, 255});
    // 32 bytes are two rows of four pixels. Output row 0 comes from source row 0, and output row 7
    // from the missing row 3; the rows near the boundary are not checked.
    const auto out = resize_frame(std::span(frame).first(4 * 4 * 2), 4, 4, 8, 8);  // top half only
    ASSERT_EQ(out.size(), 8u * 8 * 4);
    EXPECT_EQ(pixel(out, 8, 3, 0), (std::array<std::uint8_t, 4>{50, 60, 70, 255}));
    EXPECT_EQ(pixel(out, 8, 3, 7), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(ParseHexColor, AcceptsSixDigitsAfterBlanksAndHashes) {
    // Blanks are trimmed only at the outer ends and any hashes are then skipped, which is why "#
    // FF8000" is refused below.
    for (const char* text : {" #FF8000 ", "##ff8000", "FF8000", "\t#Ff8000\n"})
        EXPECT_EQ(parse_hex_color(text), (Rgb{255, 128, 0})) << text;
    // The accented entry has six bytes after the hash, so a length check alone would accept it.
    for (const char* text : {"#FFF", "#FF80000", "#GG0000", "", "#", "#FF80\xC3\xA9", "red", "# FF8000", "FF 8000"})
        EXPECT_FALSE(parse_hex_color(text).has_value()) << text;
}

TEST(FlattenAlpha, BlendsOntoTheBackgroundAndMakesOpaque) {
    struct Case {
        std::array<std::uint8_t, 4> in;
        Rgb bg;
        std::array<std::uint8_t, 4> out;
    };
    // Results round to nearest: 100 x 254 / 255 = 99.6 gives 100, and 200 x 254 / 255 = 199.2
    // gives 199. With alpha 1 over blue, 30 / 255 + 254 = 254.1 gives 254.
    const Case cases[] = {
        {{200, 100, 0, 0}, {255, 255, 255}, {255, 255, 255, 255}},
        {{200, 100, 0, 255}, {255, 255, 255}, {200, 100, 0, 255}},
        {{200, 100, 0, 128}, {0, 0, 0}, {100, 50, 0, 255}},
        {{200, 100, 0, 254}, {0, 0, 0}, {199, 100, 0, 255}},  // 254/255 is not opaque enough to keep
        {{10, 20, 30, 1}, {0, 0, 255}, {0, 0, 254, 255}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> f(c.in.begin(), c.in.end());
        flatten_alpha(f, 1, 1, c.bg);
        EXPECT_EQ(pixel(f, 1, 0, 0), c.out) << int(c.in[3]);
    }

    // One byte short of the 16 needed: the buffer is left wholly untouched, not blended as far as
    // it goes.
    std::vector<std::uint8_t> short_frame(2 * 2 * 4 - 1, 0);
    const auto before = short_frame;
    flatten_alpha(short_frame, 2, 2, {255, 255, 255});
    EXPECT_EQ(short_frame, before);
}

TEST(ScaleCropRect, MapsSourceCropsOntoTheOutput) {
    using Opt = std::optional<CropConfig>;
    struct Case {
        Opt crop;
        std::uint32_t sw, sh, ow, oh;
        Opt expected;
    };
    // An empty result means that no crop is needed, as when the rectangle covers an even-sized
    // output. An odd width needs one even without a request: 641 is cut to 640. In the first case
    // both axes scale by 400 / 200 = 2.
    const Case cases[] = {
        {CropConfig{10, 10, 100, 50}, 200, 100, 400, 200, CropConfig{20, 20, 200, 100}},
        {std::nullopt, 640, 480, 640, 480, std::nullopt},
        {std::nullopt, 641, 480, 641, 480, CropConfig{0, 0, 640, 480}},
        {CropConfig{0, 0, 640, 480}, 640, 480, 640, 480, std::nullopt},
        {CropConfig{10, 10, 100, 50}, 0, 100, 400, 200, CropConfig{10, 10, 100, 50}},  // no source size: unchanged
        {CropConfig{1, 1, 3, 3}, 10, 10, 5, 5, CropConfig{1, 1, 2, 2}},  // 0.5, 0.5, 1.5, 1.5 rounded away from zero
        {CropConfig{0, 0, 1, 1}, 1000, 1000, 10, 10, CropConfig{0, 0, 2, 2}},  // scaled to 0, raised to 1, then 2
        {CropConfig{5, 5, 5, 5}, 10, 10, 0, 7, CropConfig{0, 0, 1, 7}},      // zero output width
        {CropConfig{5, 5, 5, 5}, 10, 10, 0, 0, CropConfig{0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh);
        EXPECT_EQ(scale_crop_rect(c.crop, c.sw, c.sh, c.ow, c.oh), c.expected);
    }
}
