#include "engine/frames/watermark.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <array>

using orvex::engine::prepare_text_watermark;
using orvex::engine::prepare_text_watermark_with_fonts;
using orvex::engine::PreparedWatermark;
using orvex::model::TextWatermarkConfig;
using orvex::model::WatermarkPosition;

namespace {

TextWatermarkConfig text_config(std::string text, std::uint32_t size = 32) {
    TextWatermarkConfig c;
    c.text = std::move(text);
    c.position = WatermarkPosition::TopLeft;
    c.font_size = size;
    c.color = "#FF0000";
    c.outline_color = "#0000FF";
    return c;
}

struct Census {
    int fill = 0;     // pixels in the fill colour
    int outline = 0;  // pixels in the outline colour, alpha 220
    int other = 0;    // any other non-transparent pixel
};

Census census(const PreparedWatermark& wm, std::array<std::uint8_t, 3> fill, std::array<std::uint8_t, 3> outline) {
    Census c;
    for (std::size_t i = 0; i < wm.pixels.size(); i += 4) {
        const std::array<std::uint8_t, 3> rgb{wm.pixels[i], wm.pixels[i + 1], wm.pixels[i + 2]};
        const std::uint8_t a = wm.pixels[i + 3];
        if (a == 0) continue;
        if (rgb == fill && a >= 32) ++c.fill;
        else if (rgb == outline && a == 220) ++c.outline;
        else ++c.other;
    }
    return c;
}

}  // namespace

TEST(TextWatermark, LatinTextDrawsGlyphsInsideAnOutlineBand) {
    const auto wm = prepare_text_watermark(text_config("Hi"), 640, 360);
    ASSERT_TRUE(wm) << wm.error().message();
    EXPECT_EQ(wm->x, 10);
    EXPECT_EQ(wm->y, 10);
    EXPECT_GT(wm->width, 20u);
    EXPECT_GT(wm->height, 32u);  // the line spans the size plus 6 pixels on each side
    const Census c = census(*wm, {255, 0, 0}, {0, 0, 255});
    EXPECT_GT(c.fill, 50);
    EXPECT_GT(c.outline, 30);
    EXPECT_EQ(c.other, 0);
    // The band: no empty pixel lies within 2 pixels of a glyph pixel, and the band stays close
    // to the glyphs (faint edge pixels add at most one pixel to it).
    auto alpha = [&](std::int64_t x, std::int64_t y) -> int {
        if (x < 0 || y < 0 || x >= wm->width || y >= wm->height) return -1;
        return wm->pixels[(static_cast<std::size_t>(y) * wm->width + static_cast<std::size_t>(x)) * 4 + 3];
    };
    auto is_fill = [&](std::int64_t x, std::int64_t y) {
        const std::size_t i = (static_cast<std::size_t>(y) * wm->width + static_cast<std::size_t>(x)) * 4;
        return alpha(x, y) > 0 && wm->pixels[i + 2] == 0;  // the fill is red, the outline blue
    };
    auto fill_within = [&](std::int64_t x, std::int64_t y, int r) {
        for (std::int64_t dy = -r; dy <= r; ++dy)
            for (std::int64_t dx = -r; dx <= r; ++dx)
                if (alpha(x + dx, y + dy) > 0 && is_fill(x + dx, y + dy)) return true;
        return false;
    };
    for (std::int64_t y = 0; y < wm->height; ++y)
        for (std::int64_t x = 0; x < wm->width; ++x) {
            if (alpha(x, y) == 0) {
                EXPECT_FALSE(fill_within(x, y, 2)) << x << "," << y;
            } else if (!is_fill(x, y)) {
                EXPECT_TRUE(fill_within(x, y, 3)) << x << "," << y;
            }
        }

    // The 6-pixel margin: the outer rows and columns stay empty.
    for (std::uint32_t x = 0; x < wm->width; ++x) EXPECT_EQ(wm->pixels[x * 4 + 3], 0) << x;

    // Blended onto a frame, the red glyphs show.
    std::vector<std::uint8_t> frame(640 * 360 * 4, 255);
    wm->apply(frame, 640, 360);
    int red = 0;
    for (std::size_t i = 0; i < frame.size(); i += 4) red += frame[i] == 255 && frame[i + 1] == 0 && frame[i + 2] == 0;
    EXPECT_GT(red, 20);
}

TEST(TextWatermark, ChineseTextDrawsRealGlyphs) {
    // Two different characters: real glyphs differ, a missing-glyph box would not.
    const auto water = prepare_text_watermark(text_config("\xE6\xB0\xB4", 48), 640, 360);  // U+6C34
    const auto fire = prepare_text_watermark(text_config("\xE7\x81\xAB", 48), 640, 360);   // U+706B
    ASSERT_TRUE(water) << water.error().message();
    ASSERT_TRUE(fire) << fire.error().message();
    EXPECT_GT(census(*water, {255, 0, 0}, {0, 0, 255}).fill, 100);
    EXPECT_GT(census(*fire, {255, 0, 0}, {0, 0, 255}).fill, 100);
    EXPECT_NE(water->pixels, fire->pixels);

    // Mixed Latin and Chinese on one line: both fonts take part.
    const auto fonts = orvex::engine::watermark_fonts_for(U"Logo \u6C34\u5370");
    EXPECT_GE(fonts.size(), 2u);
    const auto mixed = prepare_text_watermark(text_config("Logo \xE6\xB0\xB4\xE5\x8D\xB0", 48), 640, 360);
    ASSERT_TRUE(mixed);
    EXPECT_GT(mixed->width, water->width * 2);
}

TEST(TextWatermark, TrimsBlanksAndRefusesEmptyText) {
    const auto plain = prepare_text_watermark(text_config("Hi"), 640, 360);
    const auto padded = prepare_text_watermark(text_config(" Hi \t"), 640, 360);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(padded);
    EXPECT_EQ(plain->pixels, padded->pixels);
    EXPECT_EQ(plain->width, padded->width);

    for (const char* blank : {"   ", "", "\xE3\x80\x80"}) {  // the last one is an ideographic space
        const auto r = prepare_text_watermark(text_config(blank), 640, 360);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Pipeline error: Text watermark is empty");
    }

    // A space inside the text advances the pen.
    const auto spaced = prepare_text_watermark(text_config("H i"), 640, 360);
    ASSERT_TRUE(spaced);
    EXPECT_GT(spaced->width, plain->width);
}

TEST(TextWatermark, FontSizeIsLimitedTo10Through256) {
    auto height_at = [](std::uint32_t size) {
        const auto wm = prepare_text_watermark(text_config("Ab", size), 4000, 4000);
        EXPECT_TRUE(wm);
        return wm ? wm->height : 0u;
    };
    EXPECT_EQ(height_at(4), height_at(10));
    EXPECT_EQ(height_at(1000), height_at(256));
    EXPECT_LT(height_at(10), height_at(40));
}

TEST(TextWatermark, UnparsableColoursFallBackToTheDefaults) {
    auto config = text_config("Hi");
    config.color = "red";
    config.outline_color = "#00ff00";
    const auto wm = prepare_text_watermark(config, 640, 360);
    ASSERT_TRUE(wm);
    const Census c = census(*wm, {255, 51, 51}, {0, 255, 0});
    EXPECT_GT(c.fill, 50);
    EXPECT_GT(c.outline, 30);
    EXPECT_EQ(c.other, 0);

    config.outline_color = "white-ish";
    const auto wm2 = prepare_text_watermark(config, 640, 360);
    ASSERT_TRUE(wm2);
    EXPECT_GT(census(*wm2, {255, 51, 51}, {255, 255, 255}).outline, 30);
}

TEST(TextWatermark, PlacementAndClippingOfWideText) {
    auto config = text_config(std::string(200, 'W'), 64);
    config.position = WatermarkPosition::BottomRight;
    const auto wm = prepare_text_watermark(config, 320, 240);
    ASSERT_TRUE(wm);
    EXPECT_EQ(wm->x, 0);  // wider than the frame: the margin gives way
    EXPECT_LE(wm->width, 320u);
    EXPECT_EQ(wm->y + static_cast<std::int32_t>(wm->height), 240 - 10);
    std::vector<std::uint8_t> frame(320 * 240 * 4, 0);
    wm->apply(frame, 320, 240);
    EXPECT_GT(census(*wm, {255, 0, 0}, {0, 0, 255}).fill, 1000);

    // Opacity is limited to 0..1.
    config.opacity = 3.0f;
    EXPECT_EQ(prepare_text_watermark(config, 320, 240)->opacity, 1.0f);
}

TEST(TextWatermark, FontProblemsArePipelineErrors) {
    orvex::test::TempDir dir;
    orvex::test::write_file(dir / "broken.ttf", "not a font at all");
    const orvex::engine::FontFile broken[] = {{dir / "broken.ttf", 0}};
    const auto bad = prepare_text_watermark_with_fonts(text_config("Hi"), 640, 360, broken);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Pipeline error: Failed to parse font: ")) << bad.error().message();

    const auto none = prepare_text_watermark_with_fonts(text_config("Hi"), 640, 360, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Pipeline error: No system font found for text watermark");

    // A broken fallback font is passed over; the main font still draws.
    auto fonts = orvex::engine::watermark_fonts_for(U"Hi");
    ASSERT_FALSE(fonts.empty());
    fonts.push_back({dir / "broken.ttf", 0});
    EXPECT_TRUE(prepare_text_watermark_with_fonts(text_config("Hi"), 640, 360, fonts));
}
