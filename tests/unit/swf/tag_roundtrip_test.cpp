// Every modelled tag record written by the test writer reads back equal, for each version
// of the tag. Field-level mistakes in either direction show up as a mismatch here; the
// hand-made byte tests (tag_bytes_test.cpp) pin the byte layout itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "swf/reader.hpp"
#include "fixtures/swf_writer.hpp"

namespace orvex::swf {
namespace {

using test::encode_body;
using test::code_of;

// The name serves twice: as the printed value in a failure and, with other characters turned into
// underscores, as the test's own name. Two cases must therefore still differ after that
// replacement, since gtest refuses duplicate test names.
struct Case {
    std::string name;
    TagBody body;
};
// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the raw bytes of the record.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// 46341 is 65536 / sqrt(2) rounded, so with factors in 16.16 fixed point this is a 45 degree turn
// without scaling. b and c differ in sign and tx and ty in value, so a swap of either pair fails
// the comparison.
Matrix rotated() {
    Matrix m;
    m.a = 46341;
    m.b = -46341;
    m.c = 46341;
    m.d = 46341;
    m.tx = -1234;
    m.ty = 567;
    return m;
}

// The multipliers lie below, under zero and above 256 (128, -256, 300), so both sign and width of
// the fields are exercised. Pass false for a record whose colour transform has no alpha: the alpha
// fields then keep their defaults, which is what the reader gives back.
ColorTransform tint(bool alpha) {
    ColorTransform c;
    c.r_mult = 128;
    c.g_mult = -256;
    c.b_mult = 300;
    c.r_add = -20;
    c.g_add = 255;
    c.b_add = 0;
    if (alpha) {
        c.a_mult = 64;
        c.a_add = -128;
    }
    return c;
}

// Shape colours have no alpha before version 3, so the older versions must use 255 here. An alpha
// of 40 would be lost on writing and the record would read back different.
std::vector<FillStyle> all_fills(int version) {
    const Rgba a = version >= 3 ? Rgba{10, 20, 30, 40} : Rgba{10, 20, 30, 255};
    const Rgba b = version >= 3 ? Rgba{200, 100, 50, 128} : Rgba{200, 100, 50, 255};
    std::vector<FillStyle> fills{
        test::solid_fill(a),
        test::linear_gradient({{0, a}, {128, b}, {255, a}}, rotated(), SpreadMode::Reflect,
                              InterpolationMode::LinearRgb),
        test::radial_gradient({{0, a}, {255, b}}, test::scale(2.5, 0.5, 100, -100)),
        test::bitmap_fill(7, test::scale(20, 20), true, true),
        test::bitmap_fill(8, rotated(), false, false),
        test::bitmap_fill(9, {}, true, false),
        test::bitmap_fill(10, {}, false, true),
    };
    // Version 1 gets seven fills and later versions eight. The extra one has a negative focal
    // point and adds the Repeat spread mode to the Reflect used above.
    if (version >= 2) {
        fills.push_back(test::focal_gradient({{0, a}, {255, b}}, -128, test::translate(5, 6)));
        fills.back().gradient.spread = SpreadMode::Repeat;
    }
    return fills;
}

// Builds one shape that grows with the version: more fill kinds from 2, alpha from 3, the extended
// line styles and shape flags at 4. Anything a version cannot store must stay out, or the
// comparison after reading fails.
DefineShapeTag rich_shape(std::uint8_t version) {
    test::ShapeBuilder b;
    for (auto& f : all_fills(version)) b.add_fill(f);
    LineStyle thin = test::line_style(20, version >= 3 ? Rgba{1, 2, 3, 4} : Rgba{1, 2, 3, 255});
    b.add_line(thin);
    // The miter limit belongs to the Miter join, the one join that stores it; 0x0280 is 640 / 256
    // = 2.5 in 8.8 fixed point. The second line keeps a default colour because a line with a fill
    // stores that fill in place of a colour.
    if (version >= 4) {
        LineStyle fancy = test::line_style(400, {9, 8, 7, 6});
        fancy.start_cap = CapStyle::None;
        fancy.end_cap = CapStyle::Square;
        fancy.join = JoinStyle::Miter;
        fancy.miter_limit = 0x0280;
        fancy.no_h_scale = true;
        fancy.pixel_hinting = true;
        fancy.no_close = true;
        b.add_line(fancy);
        LineStyle filled = test::line_style(60, {});
        filled.join = JoinStyle::Bevel;
        filled.fill = test::linear_gradient({{0, {1, 1, 1, 1}}, {255, {2, 2, 2, 2}}});
        b.add_line(filled);
    }
    b.rect(-100, -200, 3000, 4000, 2, 1);
    // Points are absolute, so y moves from 60 to -60000 and on to 4000: steps of -60060 and
    // +64000. Both are near the ends of the 17-bit signed range, -65536 to 65535, that an edge can
    // hold; a much larger step could not be written.
    b.move_to(50, 60).fill0(1).fill1(3).line(0).curve_to(100, -60000, 200, 4000).line_to(50, 60);
    b.line_to(50, 900).line_to(-900, 900);  // vertical then horizontal edges
    // New style tables replace the earlier ones in the middle of the shape, and indices start
    // again at 1. fill1(1) below is thus the red fill just added, not the first of all_fills().
    // Version 1 shapes have no such change, hence the condition.
    if (version >= 2) {
        b.new_styles();
        b.add_fill(test::solid_fill({255, 0, 0, 255}));
        b.add_line(test::line_style(1, {0, 0, 255, 255}));
        b.move_to(0, 0).fill1(1).line(1).line_to(10, 10);
    }
    // Only version 4 stores shape flags, so the other versions have to pass 0.
    return b.build(42, version, version >= 4 ? kShapeUsesFillWindingRule | kShapeUsesNonScalingStrokes : 0);
}

// Builds a morph whose start and end halves differ in values but agree in structure, because the
// file stores their styles as pairs. Version 2 adds edge bounds, flags, a focal gradient and the
// extended line fields.
DefineMorphShapeTag morph(std::uint8_t version) {
    DefineMorphShapeTag m;
    m.version = version;
    m.id = 3;
    m.start_bounds = {0, 2000, 0, 2000};
    m.end_bounds = {-100, 4000, -100, 4000};
    if (version >= 2) {
        m.start_edge_bounds = m.start_bounds;
        m.end_edge_bounds = m.end_bounds;
        m.flags = 0x01;
    }
    // Entries at the same position share one type, one stop count and one bitmap id in the file.
    // Keep both lists in step: solid with solid, two stops with two, bitmap 5 with bitmap 5.
    m.start_fill_styles = {test::solid_fill({1, 2, 3, 4}),
                           test::linear_gradient({{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}}, rotated()),
                           test::bitmap_fill(5, test::scale(20, 20), false, true)};
    m.end_fill_styles = {test::solid_fill({5, 6, 7, 8}),
                         test::linear_gradient({{10, {9, 9, 9, 9}}, {200, {8, 8, 8, 8}}}, test::scale(3, 3)),
                         test::bitmap_fill(5, test::scale(40, 40), false, true)};
    if (version >= 2) {
        // Pushed to both lists together so that they stay equally long; the focal point moves from
        // 100 to -100.
        m.start_fill_styles.push_back(test::focal_gradient({{0, {1, 1, 1, 1}}}, 100));
        m.end_fill_styles.push_back(test::focal_gradient({{255, {2, 2, 2, 2}}}, -100));
    }
    LineStyle s = test::line_style(20, {1, 1, 1, 255});
    LineStyle e = test::line_style(200, {2, 2, 2, 128});
    // Join, cap and miter limit are stored once for the pair, so start and end must be given the
    // same values. Width and colour are stored for each end and may differ, here 20 against 200.
    if (version >= 2) {
        s.join = e.join = JoinStyle::Miter;
        s.miter_limit = e.miter_limit = 0x0300;
        s.end_cap = e.end_cap = CapStyle::Square;
    }
    m.start_line_styles = {s};
    m.end_line_styles = {e};
    // The end path selects no fill or line, since a morph takes its style choices from the start
    // edges. Its third edge is a curve, so both edge types occur there.
    test::ShapeBuilder sb;
    sb.rect(0, 0, 2000, 2000, 1, 1);
    m.start_records = sb.records();
    test::ShapeBuilder eb;
    eb.move_to(-100, -100).line_to(4000, -100).line_to(4000, 4000).curve_to(0, 4000, -100, 4000).line_to(-100, -100);
    m.end_records = eb.records();
    return m;
}

// Returns one filter of each of the eight kinds. The order matters to cases(), which takes index 1
// as the Blur for a button record. f is reset between kinds, because a leftover field that the
// next kind does not store would be missing after reading.
std::vector<Filter> all_filters() {
    std::vector<Filter> out;
    Filter f;
    f.kind = FilterKind::DropShadow;
    f.colors = {{0, {0, 0, 0, 128}}};
    // Blur, angle and distance are 16.16 fixed point and strength is 8.8. So 4 << 16 is 4.0, 51471
    // is pi / 4 radians (51471.85 cut down) and 256 is 1.0.
    f.blur_x = 4 << 16, f.blur_y = 5 << 16, f.angle = 51471, f.distance = 4 << 16, f.strength = 256;
    f.inner = true, f.composite_source = true, f.passes = 3;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::Blur;
    f.blur_x = 1 << 16, f.blur_y = 2 << 16, f.passes = 2;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::Glow;
    f.colors = {{0, {255, 0, 0, 255}}};
    f.blur_x = 6 << 16, f.blur_y = 6 << 16, f.strength = 512, f.knockout = true, f.passes = 1;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::Bevel;
    f.colors = {{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}};
    // The small distinct numbers show any mix-up of neighbouring fields. 15 is the largest pass
    // count that fits the four bits a bevel has for it.
    f.blur_x = 1, f.blur_y = 2, f.angle = 3, f.distance = 4, f.strength = 5, f.on_top = true, f.passes = 15;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::GradientGlow;
    f.colors = {{0, {1, 2, 3, 4}}, {100, {5, 6, 7, 8}}, {255, {9, 10, 11, 12}}};
    f.blur_x = 7, f.blur_y = 8, f.angle = -9, f.distance = 10, f.strength = 11, f.inner = true, f.passes = 1;
    out.push_back(f);
    // No reset here: both gradient kinds have the same layout, so the same field values serve
    // again.
    f.kind = FilterKind::GradientBevel;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::Convolution;
    // The number of matrix entries follows from the dimensions, 3 * 2 = 6, so the list below has
    // to hold exactly six values.
    f.matrix_x = 3, f.matrix_y = 2, f.divisor = 6.0f, f.bias = -0.5f;
    f.matrix = {1, 2, 3, 4, 5, 6};
    f.default_color = {1, 2, 3, 4};
    f.clamp = true;
    out.push_back(f);
    f = {};
    f.kind = FilterKind::ColorMatrix;
    // A colour matrix always has 4 rows of 5, so its 20 values carry no count. They run from 0 to
    // 4.75 and all differ, which exposes a wrong order.
    for (int i = 0; i < 20; ++i) f.matrix.push_back(static_cast<float>(i) * 0.25f);
    out.push_back(f);
    return out;
}

// The text has five characters, and U+4E2D does not fit in one byte, so versions 2 and 3 need wide
// codes. Version 1 has to be stripped down to what its tag can carry.
DefineFontTag font(std::uint8_t version) {
    DefineFontTag f = test::simple_font(12, u"Ab \u00e9\u4e2d", version);
    if (version == 1) {
        // DefineFont keeps only outlines.
        f.name.clear();
        f.wide_codes = false;
        f.layout.reset();
        // Keeps the outline and clears the code and both optional values of every glyph, as a
        // version 1 tag would not bring them back.
        for (auto& g : f.glyphs) g = Glyph{g.outline, 0, std::nullopt, std::nullopt};
        return f;
    }
    f.is_bold = true;
    f.is_ansi = true;
    f.language = 2;
    // Relies on simple_font having filled in the layout for versions 2 and 3; an empty one must
    // not be dereferenced.
    f.layout->leading = -30;
    f.layout->kerning = {{u'A', u'b', -40}, {u'b', u'A', 25}};
    return f;
}

// Builds the full parameter list. Records are copied into it, so a local one can be changed and
// pushed again. A new record type is covered by adding a case here with a name of its own, holding
// only fields its tag version can store.
std::vector<Case> cases() {
    std::vector<Case> c;
    for (std::uint8_t v = 1; v <= 4; ++v) c.push_back({"DefineShape" + std::to_string(v), rich_shape(v)});
    for (std::uint8_t v = 1; v <= 2; ++v) c.push_back({"DefineMorphShape" + std::to_string(v), morph(v)});

    PlaceObjectTag p1;
    p1.version = 1, p1.character_id = 3, p1.depth = 4, p1.matrix = rotated(), p1.color_transform = tint(false);
    c.push_back({"PlaceObject", p1});
    PlaceObjectTag p2;
    // 65535 is the highest depth a 16-bit field holds.
    p2.version = 2, p2.kind = PlaceKind::Replace, p2.character_id = 9, p2.depth = 65535;
    p2.matrix = test::translate(-20, 40), p2.color_transform = tint(true), p2.ratio = 32768;
    p2.name = "inst\xc3\xa9", p2.clip_depth = 12;
    c.push_back({"PlaceObject2", p2});
    PlaceObjectTag p2m;
    p2m.version = 2, p2m.kind = PlaceKind::Modify, p2m.depth = 3, p2m.ratio = 0, p2m.has_clip_actions = true;
    c.push_back({"PlaceObject2 modify with clip actions", p2m});
    // Starting from p2 means version 3 is tested with every version 2 field still set, together
    // with its own additions.
    PlaceObjectTag p3 = p2;
    p3.version = 3, p3.kind = PlaceKind::Place, p3.class_name = "my.Class", p3.filters = all_filters();
    p3.blend_mode = BlendMode::HardLight, p3.bitmap_cache = 1, p3.visible = false;
    p3.background_color = Rgba{1, 2, 3, 4}, p3.has_image = true;
    c.push_back({"PlaceObject3", p3});

    // The first form names the character as well as the depth. The second stores the depth alone,
    // so its character must be empty.
    c.push_back({"RemoveObject", RemoveObjectTag{1, 7, std::uint16_t{3}}});
    c.push_back({"RemoveObject2", RemoveObjectTag{2, 7, std::nullopt}});
    c.push_back({"SetBackgroundColor", SetBackgroundColorTag{{1, 2, 3, 255}}});
    c.push_back({"FrameLabel", FrameLabelTag{"intro", false}});
    c.push_back({"FrameLabel anchor", FrameLabelTag{"anchor", true}});

    DefineButtonTag b1;
    b1.version = 1, b1.id = 20;
    b1.records = {{button_state::Up | button_state::HitTest, 1, 1, rotated(), {}, {}, BlendMode::Normal},
                  {button_state::Over, 2, 2, {}, {}, {}, BlendMode::Normal}};
    b1.actions = {0x07, 0x00};
    c.push_back({"DefineButton", b1});
    // The copy keeps the two records and adds what only the second button version stores: a colour
    // transform with alpha, filters and a blend mode.
    DefineButtonTag b2 = b1;
    b2.version = 2, b2.track_as_menu = true;
    b2.records[0].color_transform = tint(true);
    b2.records[1].filters = {all_filters()[1]};
    b2.records[1].blend_mode = BlendMode::Multiply;
    b2.actions = {0, 0, 0x08, 0x00};
    c.push_back({"DefineButton2", b2});
    c.push_back({"DefineButtonCxform", DefineButtonCxformTag{20, tint(false)}});
    c.push_back({"DefineScalingGrid", DefineScalingGridTag{4, {100, 900, -100, 300}}});

    c.push_back({"DefineBits", DefineBitsTag{1, {0xFF, 0xD8, 1, 2, 0xFF, 0xD9}}});
    c.push_back({"JpegTables", JpegTablesTag{{0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9}}});
    c.push_back({"DefineBitsJpeg2", DefineBitsJpeg2Tag{2, {0x89, 'P', 'N', 'G'}}});
    // One record type serves both tags. The optional deblocking value is empty for version 3 and
    // present for version 4, where 0x0100 is 1.0 in 8.8 fixed point.
    c.push_back({"DefineBitsJpeg3", DefineBitsJpeg3Tag{3, 3, std::nullopt, {1, 2, 3}, {0x78, 0x9c, 3, 0}}});
    c.push_back({"DefineBitsJpeg4", DefineBitsJpeg3Tag{4, 3, std::uint16_t{0x0100}, {1, 2, 3}, {}}});
    c.push_back({"DefineBitsLossless colormap",
                 DefineBitsLosslessTag{1, 4, LosslessFormat::ColorMap8, 3, 2, 255, {0x78, 0x9c}}});
    // The largest 16-bit width and height go with a single data byte, which shows that the reader
    // keeps the data as it is and does not check it against the size. Only the colormap format
    // stores a table size, so it is 0 here.
    c.push_back({"DefineBitsLossless2 rgb32",
                 DefineBitsLosslessTag{2, 5, LosslessFormat::Rgb32, 65535, 65535, 0, {1}}});
    c.push_back({"DefineBitsLossless rgb15", DefineBitsLosslessTag{1, 6, LosslessFormat::Rgb15, 1, 1, 0, {}}});

    for (std::uint8_t v = 1; v <= 3; ++v) c.push_back({"DefineFont" + std::to_string(v), font(v)});
    DefineFontInfoTag fi;
    fi.version = 1, fi.font_id = 12, fi.name = "Arial", fi.is_italic = true, fi.codes = {'A', 'b', ' '};
    c.push_back({"DefineFontInfo", fi});
    // Reuses the name and the italic flag. The codes must now be wide, as 0x4e2d needs two bytes.
    fi.version = 2, fi.wide_codes = true, fi.language = 1, fi.codes = {0x4e2d, 'x'};
    c.push_back({"DefineFontInfo2", fi});
    // These values are exact sums of few powers of two, so they survive the 16-bit floats of this
    // tag and can be compared for equality. A value such as 0.1 would come back changed.
    c.push_back({"DefineFontAlignZones",
                 DefineFontAlignZonesTag{12, 1, {{{{0.5f, 2.0f}, {-1.0f, 0.25f}}, 3}, {{}, 0}}}});
    c.push_back({"DefineFontName", DefineFontNameTag{12, "Font", "(c) nobody"}});
    c.push_back({"DefineFont4", DefineFont4Tag{13, true, false, "Cff", {1, 2, 3}}});

    // 70000 needs 17 bits, so this list fails if 16 bits are taken as the limit for an entry.
    DefineTextTag t1 = test::simple_text(30, 12, 240, {255, 0, 0, 255}, {0, 1, 2, 70000}, 300, 1);
    // Sets no font or colour, so it carries on with the style of the record before it. The
    // negative offset and advance check sign handling.
    TextRecord second;
    second.x_offset = -50;
    second.glyphs = {{1, -20}};
    t1.records.push_back(second);
    t1.matrix = rotated();
    c.push_back({"DefineText", t1});
    DefineTextTag t2 = test::simple_text(31, 12, 480, {1, 2, 3, 4}, {3, 2, 1}, 600, 2);
    c.push_back({"DefineText2", t2});

    DefineEditTextTag e;
    e.id = 40, e.bounds = {-40, 2000, -40, 400};
    e.flags = edit_text_flag::WordWrap | edit_text_flag::Multiline | edit_text_flag::Html |
              edit_text_flag::UseOutlines | edit_text_flag::Border;
    e.font_id = 12, e.height = 360, e.color = Rgba{0, 0, 255, 255}, e.max_length = 20;
    e.layout = EditTextLayout{TextAlign::Center, 40, 60, 20, -10};
    e.variable_name = "_root.v", e.initial_text = "Hello \xf0\x9f\x99\x82";
    namespace f = edit_text_flag;
    // These bits say which optional fields follow in the body, so they must match the fields
    // filled in above. A field set without its bit would not be read back.
    e.flags |= f::HasFont | f::HasTextColor | f::HasMaxLength | f::HasLayout | f::HasText;
    c.push_back({"DefineEditText", e});
    DefineEditTextTag e2;
    e2.id = 41, e2.font_class = "EmbeddedFont", e2.height = 200, e2.flags = f::HasFontClass | f::ReadOnly;
    c.push_back({"DefineEditText font class, no text", e2});

    // Two ShowFrame tags match num_frames, and the removal uses depth 65535, where p2 was placed.
    // The closing End tag is listed because the reader keeps it in the nested list.
    DefineSpriteTag sprite;
    sprite.id = 50, sprite.num_frames = 2;
    sprite.tags = {Tag{code::PlaceObject2, p2}, Tag{code::ShowFrame, ShowFrameTag{}},
                   Tag{code::RemoveObject2, RemoveObjectTag{2, 65535, std::nullopt}},
                   Tag{code::ShowFrame, ShowFrameTag{}}, Tag{code::End, EndTag{}}};
    c.push_back({"DefineSprite", sprite});

    c.push_back({"DefineVideoStream", DefineVideoStreamTag{60, 300, 320, 240, 2, true, 4}});
    c.push_back({"VideoFrame", VideoFrameTag{60, 299, {1, 2, 3, 4, 5}}});
    c.push_back({"DefineSound", DefineSoundTag{70, {2, 3, true, true}, 44100, {0xFF, 0xFB}}});
    // The seek value at the end is stored only for MP3 streams. It is empty for this codec and
    // -576 in the next case, whose codec is 2.
    c.push_back({"SoundStreamHead", SoundStreamHeadTag{1, {3, 2, true, false}, {3, 2, true, false}, 1470, {}}});
    c.push_back({"SoundStreamHead2 mp3",
                 SoundStreamHeadTag{2, {2, 3, true, true}, {2, 3, true, true}, 1152, std::int16_t{-576}}});
    c.push_back({"SoundStreamBlock", SoundStreamBlockTag{{9, 8, 7}}});
    SoundInfo si;
    si.sync_stop = true, si.in_point = 10, si.out_point = 20, si.loop_count = 3;
    si.envelope = {{0, 32768, 0}, {44100, 0, 32768}};
    c.push_back({"StartSound", StartSoundTag{70, si}});
    c.push_back({"StartSound2", StartSound2Tag{"snd.Class", {}}});

    c.push_back({"DoAction", DoActionTag{{0x07, 0x06, 0x00}}});
    c.push_back({"DoInitAction", DoInitActionTag{50, {0x00}}});
    c.push_back({"DoAbc", DoAbcTag{{0x10, 0x00, 0x2e, 0x00}}});
    c.push_back({"DoAbc2", DoAbc2Tag{1, "frame1", {0x10, 0x00}}});
    c.push_back({"ExportAssets", ExportAssetsTag{{{50, "Clip"}, {70, "Sound"}}}});
    c.push_back({"SymbolClass", SymbolClassTag{{{0, "Main"}, {50, "pkg.Clip"}}}});
    c.push_back({"FileAttributes", FileAttributesTag{0x19}});
    c.push_back({"Metadata", MetadataTag{"<rdf/>"}});
    c.push_back({"ScriptLimits", ScriptLimitsTag{1000, 60}});
    c.push_back({"DefineSceneAndFrameLabelData",
                 DefineSceneAndFrameLabelDataTag{{{0, "Scene 1"}, {300, "Scene 2"}}, {{5, "a"}, {200000, "b"}}}});
    // 1000 % 1024 is 1000, within the ten bits a tag header has for the code (at most 1023).
    c.push_back({"unknown code", UnknownTag{1000 % 1024, {1, 2, 3}}});
    c.push_back({"Protect kept raw", UnknownTag{code::Protect, {}}});
    return c;
}

class TagRoundTrip : public ::testing::TestWithParam<Case> {};

// Writes the record, parses the bare body and compares whole records. The ASSERT lines must come
// before the dereferences, because a failed parse holds an error and no record.
TEST_P(TagRoundTrip, ReadsBackWhatWasWritten) {
    const Case& c = GetParam();
    const std::uint16_t code = code_of(c.body);
    const Bytes body = encode_body(c.body, code);
    auto parsed = parse_tag_body(code, body, 10);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(*parsed == c.body) << "record differs after reading back";

    // The same tag inside a tag list, with a long header, reads back too.
    Bytes list = test::encode_tag(code, body, true);
    auto tags = parse_tags(list, 10);
    ASSERT_TRUE(tags.has_value()) << tags.error();
    ASSERT_EQ(tags->size(), 1u);
    EXPECT_EQ((*tags)[0].code, code);
    EXPECT_TRUE((*tags)[0].body == c.body);
}

// cases() runs while tests are being registered, before any of them starts.
INSTANTIATE_TEST_SUITE_P(AllRecords, TagRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n;
                             // Test names may hold only letters, digits and underscores, so
                             // "FrameLabel anchor" becomes "FrameLabel_anchor". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (char ch : i.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

}  // namespace
}  // namespace orvex::swf
