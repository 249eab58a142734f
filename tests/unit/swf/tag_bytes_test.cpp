// Tag bodies written out by hand, bit by bit, so the byte layout is pinned independently of
// the test writer.
#include <gtest/gtest.h>

#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

// "0101 1" style bit strings (spaces ignored) to bytes, zero-padded at the end.
Bytes bits(std::string_view s) {
    Bytes out;
    int n = 0;
    std::uint8_t acc = 0;
    for (char c : s) {
        if (c == ' ') continue;
        acc = static_cast<std::uint8_t>((acc << 1) | (c == '1'));
        if (++n == 8) out.push_back(acc), n = 0, acc = 0;
    }
    if (n) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <class T>
T parse_as(std::uint16_t code, const Bytes& body) {
    auto r = parse_tag_body(code, body, 10);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    const T* t = r ? std::get_if<T>(&*r) : nullptr;
    EXPECT_NE(t, nullptr);
    return t ? *t : T{};
}

TEST(TagBytes, ShapeRecordsBitByBit) {
    const Bytes body = cat({
        {0x01, 0x00},                // id 1
        bits("00001 0 0 0 0"),       // bounds, 1-bit fields
        {0x01, 0x00, 0xFF, 0x00, 0x00},  // one solid red fill
        {0x00},                      // no line styles
        bits("0001 0000"             // 1 fill bit, 0 line bits
             "0 00101 00110 010100 010100 1"  // move to (20, 20), fill1 = 1
             "1 1 0110 1 01100100 11001110"   // straight, 8 bits, general: (100, -50)
             "1 1 0000 0 1 10"                // straight, 2 bits, vertical: -2
             "1 0 0001 001 111 010 110"       // curve, 3 bits: control (1, -1), anchor (2, -2)
             "0 00000"),                      // end
    });
    const auto s = parse_as<DefineShapeTag>(code::DefineShape, body);
    ASSERT_EQ(s.fill_styles.size(), 1u);
    EXPECT_EQ(s.fill_styles[0].color, (Rgba{255, 0, 0, 255}));
    ASSERT_EQ(s.records.size(), 4u);
    const auto records = s.records.to_vector();
    const auto& sc = std::get<StyleChange>(records[0]);
    EXPECT_EQ(sc.move_to, (Point{20, 20}));
    EXPECT_EQ(sc.fill_style1, 1u);
    EXPECT_FALSE(sc.fill_style0.has_value());
    EXPECT_FALSE(sc.line_style.has_value());
    EXPECT_EQ(std::get<StraightEdge>(records[1]), (StraightEdge{100, -50}));
    EXPECT_EQ(std::get<StraightEdge>(records[2]), (StraightEdge{0, -2}));
    EXPECT_EQ(std::get<CurvedEdge>(records[3]), (CurvedEdge{1, -1, 2, -2}));
}

TEST(TagBytes, LineStyle2FlagsAndMiterLimit) {
    const Bytes body = cat({
        {0x01, 0x00},
        bits("00001 0 0 0 0"),
        bits("00001 0 0 0 0"),
        {0x04},                      // fill winding rule
        {0x00},                      // no fills
        {0x01, 0x14, 0x00},          // one line, width 20
        {0xA5, 0x05},                // square start cap, miter join, no h-scale, hinting; no close, no end cap
        {0x80, 0x01},                // miter limit 1.5
        {1, 2, 3, 4},                // colour
        bits("0000 0001 0 00000"),   // bit counts, end
    });
    const auto s = parse_as<DefineShapeTag>(code::DefineShape4, body);
    EXPECT_TRUE(s.non_zero_winding());
    ASSERT_EQ(s.line_styles.size(), 1u);
    const LineStyle& l = s.line_styles[0];
    EXPECT_EQ(l.width, 20);
    EXPECT_EQ(l.start_cap, CapStyle::Square);
    EXPECT_EQ(l.end_cap, CapStyle::None);
    EXPECT_EQ(l.join, JoinStyle::Miter);
    EXPECT_DOUBLE_EQ(l.miter_limit_factor(), 1.5);
    EXPECT_TRUE(l.no_h_scale);
    EXPECT_FALSE(l.no_v_scale);
    EXPECT_TRUE(l.pixel_hinting);
    EXPECT_TRUE(l.no_close);
    EXPECT_EQ(l.color, (Rgba{1, 2, 3, 4}));
    EXPECT_FALSE(l.fill.has_value());
}

TEST(TagBytes, PlaceObjectForms) {
    // PlaceObject2: place character 1 at depth 1 with an empty matrix.
    auto p2 = parse_as<PlaceObjectTag>(code::PlaceObject2, {0x06, 0x01, 0x00, 0x01, 0x00, 0x00});
    EXPECT_EQ(p2.kind, PlaceKind::Place);
    EXPECT_EQ(p2.character_id, 1);
    EXPECT_EQ(p2.depth, 1);
    EXPECT_EQ(p2.matrix, Matrix::identity());
    // Move flag alone: modify; move with character: replace.
    EXPECT_EQ(parse_as<PlaceObjectTag>(code::PlaceObject2, {0x01, 0x02, 0x00}).kind, PlaceKind::Modify);
    EXPECT_EQ(parse_as<PlaceObjectTag>(code::PlaceObject2, {0x03, 0x02, 0x00, 0x05, 0x00}).kind, PlaceKind::Replace);
    // PlaceObject3 with the image flag and no class-name flag has no class name.
    auto img = parse_as<PlaceObjectTag>(code::PlaceObject3, {0x06, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00});
    EXPECT_TRUE(img.has_image);
    EXPECT_FALSE(img.class_name.has_value());
    EXPECT_EQ(img.character_id, 1);
    // PlaceObject3 with class name, ratio, name, clip depth and blend mode.
    auto p3 = parse_as<PlaceObjectTag>(
        code::PlaceObject3, cat({{0x71, 0x0A, 0x03, 0x00}, {'C', 0}, {0x10, 0x00}, {'n', 0}, {0x09, 0x00}, {0x0C}}));
    EXPECT_EQ(p3.class_name, "C");
    EXPECT_EQ(p3.ratio, 16);
    EXPECT_EQ(p3.name, "n");
    EXPECT_EQ(p3.clip_depth, 9);
    EXPECT_EQ(p3.blend_mode, BlendMode::Erase);
    EXPECT_EQ(p3.kind, PlaceKind::Modify);
    // PlaceObject (1) with a colour transform without alpha: multiply red by 0.5.
    auto p1 = parse_as<PlaceObjectTag>(code::PlaceObject,
                                       cat({{0x04, 0x00, 0x02, 0x00, 0x00}, bits("0 1 1010 0010000000 0100000000 0100000000")}));
    ASSERT_TRUE(p1.color_transform.has_value());
    EXPECT_EQ(p1.color_transform->r_mult, 128);
    EXPECT_EQ(p1.color_transform->g_mult, 256);
    EXPECT_EQ(p1.color_transform->a_mult, 256);
}

TEST(TagBytes, EditTextFlagBytes) {
    // First flag byte 0x84: has text, has text colour; second byte 0x00.
    const Bytes body = cat({{0x02, 0x00}, bits("00001 0 0 0 0"), {0x84, 0x00}, {9, 8, 7, 6}, {'v', 0}, {'h', 'i', 0}});
    const auto e = parse_as<DefineEditTextTag>(code::DefineEditText, body);
    EXPECT_EQ(e.flags, edit_text_flag::HasText | edit_text_flag::HasTextColor);
    EXPECT_EQ(e.color, (Rgba{9, 8, 7, 6}));
    EXPECT_EQ(e.variable_name, "v");
    EXPECT_EQ(e.initial_text, "hi");
    EXPECT_FALSE(e.font_id.has_value());
}

TEST(TagBytes, TextRecordsWithOddBitWidths) {
    // DefineText: 3 glyph bits, 5 advance bits; one record with font, colour, x; two glyphs.
    const Bytes body = cat({{0x03, 0x00},
                            bits("00001 0 0 0 0"),
                            {0x00},  // identity matrix
                            {0x03, 0x05},
                            {0x8D, 0x07, 0x00, 10, 20, 30, 0xF6, 0xFF, 0xF0, 0x00, 0x02},
                            bits("101 01010 011 11110"),
                            {0x00}});
    const auto t = parse_as<DefineTextTag>(code::DefineText, body);
    ASSERT_EQ(t.records.size(), 1u);
    const auto& r = t.records[0];
    EXPECT_EQ(r.font_id, 7);
    EXPECT_EQ(r.color, (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(r.x_offset, -10);
    EXPECT_FALSE(r.y_offset.has_value());
    EXPECT_EQ(r.height, 240);
    ASSERT_EQ(r.glyphs.size(), 2u);
    EXPECT_EQ(r.glyphs[0].index, 5u);
    EXPECT_EQ(r.glyphs[0].advance, 10);
    EXPECT_EQ(r.glyphs[1].index, 3u);
    EXPECT_EQ(r.glyphs[1].advance, -2);
}

TEST(TagBytes, SoundAndVideoHeaders) {
    // SoundStreamHead2: playback 44 kHz 16-bit stereo; stream MP3 22 kHz 16-bit mono; 576 per
    // block; seek latency present.
    const auto h = parse_as<SoundStreamHeadTag>(code::SoundStreamHead2, {0x0F, 0x2A, 0x40, 0x02, 0x10, 0x00});
    EXPECT_EQ(h.playback.rate, 3);
    EXPECT_TRUE(h.playback.is_16_bit);
    EXPECT_TRUE(h.playback.is_stereo);
    EXPECT_EQ(h.stream.format, static_cast<std::uint8_t>(SoundFormat::Mp3));
    EXPECT_EQ(h.stream.sample_rate(), 22050u);
    EXPECT_TRUE(h.stream.is_16_bit);
    EXPECT_FALSE(h.stream.is_stereo);
    EXPECT_EQ(h.samples_per_block, 576);
    EXPECT_EQ(h.latency_seek, 16);
    const auto v = parse_as<DefineVideoStreamTag>(code::DefineVideoStream,
                                                  {0x01, 0x00, 0x0A, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x05, 0x07});
    EXPECT_EQ(v.num_frames, 10);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.deblocking, 2);
    EXPECT_TRUE(v.smoothing);
    EXPECT_EQ(v.codec, 7);
}

}  // namespace
}  // namespace orvex::swf
