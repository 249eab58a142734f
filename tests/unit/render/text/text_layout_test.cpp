// Text layout: font tables, static text records laid out as stored, edit texts with their
// font or a device font, and the small HTML subset of edit texts.
#include "fixtures/swf_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/text/text_layout.hpp"
#include "render/text/text_markup.hpp"
#include "unit/render/scene_support.hpp"

namespace orvex::render::test {
namespace {


engine::FontCharacter font_char(std::uint16_t id, std::size_t outlines, std::vector<std::uint16_t> codes,
                                std::vector<std::int32_t> advances) {
    engine::FontCharacter f;
    f.id = id;
    for (std::size_t i = 0; i < outlines; ++i) f.glyphs.push_back(orvex::test::square_glyph(700));
    f.glyph_codes = std::move(codes);
    f.advances = std::move(advances);
    f.has_layout = true;
    return f;
}

TEST(TextLayout, FontTablesFillMissingCodesAndAdvances) {
    auto e = make_font_entry(font_char(3, 3, {65, 66}, {500}));
    ASSERT_EQ(e.glyphs.size(), 3u);
    EXPECT_EQ(e.glyphs[2].code, 2);
    EXPECT_FLOAT_EQ(e.glyphs[0].advance, 500.0f);
    EXPECT_FLOAT_EQ(e.glyphs[1].advance, 512.0f);
    // Equal codes: the later glyph wins.
    auto dup = make_font_entry(font_char(4, 2, {65, 65}, {}));
    EXPECT_EQ(dup.by_code.size(), 1u);
    EXPECT_EQ(dup.by_code.at(65), 1u);
}

TEST(TextLayout, StaticRecordsKeepFontHeightColourOffsetsAndAdvances) {
    TextLayout layout;
    std::unordered_map<std::uint16_t, engine::Character> dict;
    auto font3 = font_char(1, 2, {65, 32}, {});
    font3.units_per_em = 20480;
    font3.glyphs[1].clear();  // a space
    dict.emplace(1, font3);
    layout.add_fonts(dict);

    engine::TextCharacter text;
    text.id = 9;
    swf::TextRecord first;
    first.font_id = 1;
    first.height = 400;
    first.color = swf::Rgba{255, 0, 0, 255};
    first.x_offset = 100;
    first.y_offset = 300;
    first.glyphs = {{0, 250}, {1, 150}, {0, 250}};
    swf::TextRecord second;  // keeps font and height, new colour and line
    second.color = swf::Rgba{0, 0, 255, 128};
    second.y_offset = 800;
    second.glyphs = {{0, 250}, {5, 100}};  // index 5 is not in the font: skipped, pen still moves
    text.records = {first, second};
    auto runs = layout.layout_text(text);
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 3u);  // the space draws nothing
    EXPECT_FLOAT_EQ((*runs)[0].x, 100.0f);
    EXPECT_FLOAT_EQ((*runs)[1].x, 500.0f);
    EXPECT_FLOAT_EQ((*runs)[1].y, 300.0f);
    EXPECT_FLOAT_EQ((*runs)[2].x, 750.0f);  // x carried over from the first record
    EXPECT_FLOAT_EQ((*runs)[2].y, 800.0f);
    EXPECT_FLOAT_EQ((*runs)[2].em_size, 20480.0f);
    EXPECT_FLOAT_EQ((*runs)[2].size, 400.0f);
    EXPECT_FLOAT_EQ((*runs)[2].color[2], 1.0f);
    EXPECT_FLOAT_EQ((*runs)[2].color[3], 128.0f / 255.0f);

    // Merged per colour: two pieces, the glyph squares mapped to text units.
    auto pieces = TextLayout::text_pieces(*runs, text.id);
    ASSERT_EQ(pieces.size(), 2u);
    const auto& b = pieces[0].shape.bounds;
    // Square of 700 units at 400/20480 twips per unit = 13.67 twips from x = 100.
    EXPECT_NEAR(b.x_min / double(kTextUnitsPerTwip), 100.0, 0.1);
    EXPECT_NEAR(b.x_max / double(kTextUnitsPerTwip), 500.0 + 700.0 * 400 / 20480, 0.1);
    EXPECT_NEAR(b.y_max / double(kTextUnitsPerTwip), 300.0, 0.1);
}

TEST(TextLayout, TextWithoutAnyFontCannotBeLaidOut) {
    TextLayout layout;
    engine::TextCharacter text;
    swf::TextRecord r;
    r.font_id = 7;
    r.height = 200;
    r.glyphs = {{0, 100}};
    text.records = {r};
    EXPECT_FALSE(layout.layout_text(text).has_value());
}

swf::DefineEditTextTag edit_text(std::string text, std::uint16_t flags, std::optional<std::uint16_t> font) {
    swf::DefineEditTextTag e;
    e.id = 30;
    e.bounds = {0, 4000, 0, 1000};
    e.font_id = font;
    e.height = 400;
    e.initial_text = std::move(text);
    e.flags = flags | swf::edit_text_flag::HasText | (font ? swf::edit_text_flag::HasFont : 0);
    return e;
}

engine::TextCharacter edit_char(const swf::DefineEditTextTag& tag) {
    engine::TextCharacter t;
    t.id = tag.id;
    t.editable = true;
    t.edit = std::make_shared<const swf::DefineEditTextTag>(tag);
    return t;
}

TEST(TextLayout, EditTextWithEmbeddedFontAlignsAndBreaksLines) {
    TextLayout layout;
    std::unordered_map<std::uint16_t, engine::Character> dict;
    dict.emplace(1, font_char(1, 2, {'A', ' '}, {1024, 512}));
    layout.add_fonts(dict);
    auto tag = edit_text("AA\rA", 0, 1);
    tag.layout = swf::EditTextLayout{swf::TextAlign::Right, 0, 0, 0, 0};
    auto runs = layout.layout_text(edit_char(tag));
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 3u);
    // Right aligned in 4000 twips minus the 40-twip gutter: line 1 ends at 3960.
    EXPECT_FLOAT_EQ((*runs)[1].x, 3960.0f - 400.0f);
    EXPECT_FLOAT_EQ((*runs)[0].x, 3960.0f - 800.0f);
    EXPECT_FLOAT_EQ((*runs)[2].x, 3960.0f - 400.0f);
    EXPECT_GT((*runs)[2].y, (*runs)[0].y);  // second line below the first
    EXPECT_FLOAT_EQ((*runs)[0].y, 40.0f + 400.0f * 800.0f / 1024.0f);  // gutter + the font's ascent
}

TEST(TextLayout, EditTextWithoutFontUsesADeviceFont) {
    TextLayout layout;
    auto runs = layout.layout_text(edit_char(edit_text("Hi you", swf::edit_text_flag::WordWrap, std::nullopt)));
    if (!runs) GTEST_SKIP() << "no system font available";
    ASSERT_EQ(runs->size(), 5u);  // the space has no outline
    EXPECT_TRUE((*runs)[0].non_zero);
    EXPECT_LT((*runs)[0].x, (*runs)[1].x);
    EXPECT_LT((*runs)[1].x, (*runs)[2].x);
    EXPECT_FALSE((*runs)[0].glyph->outline.empty());
}

// Auto-size fits the box around the text (2-pixel gutters) and keeps the side the
// alignment names; a border follows the fitted box; glyphs out of a fixed box are clipped.
TEST(TextLayout, EditTextBoxFollowsAutoSizeAlignmentAndClipsOverflow) {
    std::unordered_map<std::uint16_t, engine::Character> dict;
    dict.emplace(1, font_char(1, 1, {'A'}, {1024}));
    namespace f = swf::edit_text_flag;
    struct Case {
        const char* name;
        std::uint16_t flags;
        swf::TextAlign align;
        swf::Rect box;  // expected box of the border (before its one-pixel frame)
        bool clip;
    };
    // "AA" at 400 twips is 800 twips wide, one line 400 x (800 + 200) / 1024 tall + gutters.
    const std::int32_t h = 40 + static_cast<std::int32_t>(std::lround(400.0 * 1000 / 1024)) + 40;
    const Case cases[] = {
        {"fixed", f::Border, swf::TextAlign::Left, {0, 4000, 0, 1000}, false},
        {"auto left", f::Border | f::AutoSize, swf::TextAlign::Left, {0, 880, 0, h}, false},
        {"auto right", f::Border | f::AutoSize, swf::TextAlign::Right, {3120, 4000, 0, h}, false},
        {"auto center", f::Border | f::AutoSize, swf::TextAlign::Center, {1560, 2440, 0, h}, false},
        {"auto wrapping", f::Border | f::AutoSize | f::WordWrap, swf::TextAlign::Left, {0, 4000, 0, h}, false},
    };
    for (const auto& c : cases) {
        TextLayout layout;
        layout.add_fonts(dict);
        auto tag = edit_text("AA", c.flags, 1);
        tag.layout = swf::EditTextLayout{c.align, 0, 0, 0, 0};
        auto drawing = layout.text_drawing(edit_char(tag));
        ASSERT_TRUE(drawing.border.has_value()) << c.name;
        const swf::Rect frame{c.box.x_min, c.box.x_max + 20, c.box.y_min, c.box.y_max + 20};
        EXPECT_EQ(drawing.border->bounds, frame) << c.name;
        EXPECT_EQ(drawing.clip.has_value(), c.clip) << c.name;
        ASSERT_EQ(drawing.pieces.size(), 1u) << c.name;
        const auto& glyphs = drawing.pieces[0].shape.bounds;  // text units
        EXPECT_GE(glyphs.x_min, (c.box.x_min + 40) * kTextUnitsPerTwip - 1) << c.name;
        EXPECT_LE(glyphs.x_max, (c.box.x_max - 40) * kTextUnitsPerTwip + 1) << c.name;
    }

    // A fixed box too small for its text: clipped to the bounds, no border without the flag.
    TextLayout layout;
    layout.add_fonts(dict);
    auto tag = edit_text("AAAAAAAAAAAA", 0, 1);
    auto drawing = layout.text_drawing(edit_char(tag));
    EXPECT_FALSE(drawing.border.has_value());
    ASSERT_TRUE(drawing.clip.has_value());
    EXPECT_EQ(drawing.clip->bounds, tag.bounds);
}

TEST(TextLayout, HtmlKerningAndLetterSpacingMoveTheGlyphs) {
    std::unordered_map<std::uint16_t, engine::Character> dict;
    auto font = font_char(1, 2, {'A', 'V'}, {1024, 1024});
    font.kerning = {engine::KerningRecord{'A', 'V', -256}};
    dict.emplace(1, font);
    auto x_of_v = [&](const char* html) {
        TextLayout layout;
        layout.add_fonts(dict);
        auto runs = layout.layout_text(edit_char(edit_text(html, swf::edit_text_flag::Html, 1)));
        EXPECT_TRUE(runs && runs->size() == 2) << html;
        return runs && runs->size() == 2 ? (*runs)[1].x - (*runs)[0].x : 0.0f;
    };
    EXPECT_FLOAT_EQ(x_of_v("<font size=\"20\">AV</font>"), 400.0f);
    EXPECT_FLOAT_EQ(x_of_v("<font size=\"20\" kerning=\"1\">AV</font>"), 300.0f);
    EXPECT_FLOAT_EQ(x_of_v("<font size=\"20\" letterSpacing=\"2.5\">AV</font>"), 450.0f);
}

// Drawn: the border's frame covers the pixels on the box's edges (right and bottom ones
// included) around a white inside; glyphs overlapping each other both paint the overlap.
TEST(TextLayout, BorderFrameAndOverlappingGlyphsDrawAsAPlayerDoes) {
    const std::uint32_t grey = pack_rgba(128, 128, 128, 255);
    const auto border = border_shape(swf::Rect{2 * kTw, 10 * kTw, 2 * kTw, 8 * kTw}, 30);
    const auto frame = draw(14, 12, list_of(meshes_of(border)), grey);
    struct Probe {
        std::uint32_t x, y;
        Px want;
    };
    const Px black{0, 0, 0, 255}, white{255, 255, 255, 255}, page{128, 128, 128, 255};
    for (const auto& p : {Probe{2, 2, black}, Probe{10, 8, black}, Probe{10, 5, black}, Probe{6, 8, black},
                          Probe{3, 3, white}, Probe{9, 7, white}, Probe{11, 5, page}, Probe{6, 9, page},
                          Probe{1, 5, page}}) {
        const Px got = pixel(frame, p.x, p.y);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], p.want[k], 1) << p.x << "," << p.y;
    }

    // Two 10-pixel squares 5 pixels apart: one piece would cancel their overlap.
    GlyphEntry square;
    square.outline = orvex::test::square_glyph(1024);
    const std::array<float, 4> red{1, 0, 0, 1};
    const std::vector<GlyphRun> runs{{&square, 1024, red, 40, 240, 200, false}, {&square, 1024, red, 140, 240, 200, false}};
    DrawList list;
    TessellateOptions opt;
    opt.triangles = false;
    opt.outline_only = true;
    opt.outline_paint.kind = PaintKind::Solid;
    opt.outline_paint.color = red;
    const Affine units{1.0f / (kTw * kTextUnitsPerTwip), 0, 0, 1.0f / (kTw * kTextUnitsPerTwip), 0, 0};
    for (const auto& piece : TextLayout::text_pieces(runs, 9)) {
        for (const auto& mesh : tessellate_shape(piece.shape, units, {}, opt)) list.push_mesh(mesh, {});
    }
    const auto glyphs = draw(20, 14, list);
    for (std::uint32_t x : {3u, 8u, 13u}) {
        const Px got = pixel(glyphs, x, 6);
        EXPECT_EQ(got, (Px{255, 0, 0, 255})) << x;
    }
}

TEST(TextMarkup, HtmlSubset) {
    const std::array<float, 4> black{0, 0, 0, 1};
    struct Case {
        const char* html;
        std::u32string text;
    };
    for (const auto& c : {Case{"<p>ab</p><p>c</p>", U"ab\nc"}, Case{"a<br/>b", U"a\nb"},
                          Case{"&lt;x&gt; &amp; &#65;&#x42;", U"<x> & AB"}, Case{"<b>bold</b> <u>u</u>", U"bold u"},
                          Case{"a &bogus; b", U"a &bogus; b"}, Case{"cut <font", U"cut "}}) {
        std::u32string got;
        for (const auto& sc : parse_html_text(c.html, black, 240)) got.push_back(sc.cp);
        EXPECT_EQ(got, c.text) << c.html;
    }
    auto styled = parse_html_text("a<font color=\"#FF0000\" size=\"20\">b</font>c", black, 240);
    ASSERT_EQ(styled.size(), 3u);
    EXPECT_FLOAT_EQ(styled[1].color[0], 1.0f);
    EXPECT_FLOAT_EQ(styled[1].size, 400.0f);
    EXPECT_FLOAT_EQ(styled[2].color[0], 0.0f);
    EXPECT_FLOAT_EQ(styled[2].size, 240.0f);
    // Styles nest and close with their element, also when closed out of order.
    auto nested = parse_html_text("<font face='Arial'><b>a<i>b</i></b>c</font>d", black, 240);
    ASSERT_EQ(nested.size(), 4u);
    EXPECT_TRUE(nested[0].bold && !nested[0].italic);
    EXPECT_TRUE(nested[1].bold && nested[1].italic);
    EXPECT_TRUE(!nested[2].bold && nested[2].face == "Arial");
    EXPECT_TRUE(nested[3].face.empty());
}

}  // namespace
}  // namespace orvex::render::test
