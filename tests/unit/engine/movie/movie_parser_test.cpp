/*
 * Feeds hand-built tag lists straight to parse_movie, without a file or container, and checks the
 * ParsedMovie that comes out. Small helpers wrap tag bodies, and parse supplies a fixed stage and
 * frame rate, so a test varies only its tags and, where it matters, the header's frame count.
 * Definitions are looked up through find, while control tags are checked in the frames they were
 * sorted into. The last tests cover the tag descriptions and the reading of the H.263 deblocking
 * flag, which need no parsed movie.
 */
#include "engine/movie/movie_parser.hpp"

#include "image_fixtures.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

using namespace orvex::test;
namespace code = swf::code;

// The code and the body are set independently, so the caller has to keep them in agreement. Some
// tests use this to pair a known code with an UnknownTag body.
swf::Tag tag(std::uint16_t c, swf::TagBody body) { return swf::Tag{c, std::move(body)}; }
swf::Tag show() { return tag(code::ShowFrame, swf::ShowFrameTag{}); }
swf::Tag place(std::uint16_t depth, std::uint16_t id) {
    swf::PlaceObjectTag p;
    p.depth = depth;
    p.character_id = id;
    return tag(code::PlaceObject2, p);
}
// The version, the single edge and the absence of fills show up in the describe_tag text expected
// below, and the winding flag in the shape test, so changing them here breaks those tests.
swf::Tag shape(std::uint16_t id) {
    swf::DefineShapeTag s;
    s.id = id;
    s.version = 4;
    s.flags = swf::kShapeUsesFillWindingRule;
    s.records.push_back(swf::StraightEdge{20, 0});
    return tag(code::DefineShape4, s);
}
// One opaque pixel with the same shade in its three colour bytes, so reading byte 0 is enough to
// tell which definition a bitmap came from.
swf::Tag png_bitmap(std::uint16_t id, std::uint8_t shade) {
    return tag(code::DefineBitsJpeg2, swf::DefineBitsJpeg2Tag{id, make_png(1, 1, Bytes{shade, shade, shade, 255})});
}
// The payload bytes are the same for each frame; tests tell frames apart by number, or by the
// address of the payload.
swf::Tag video_frame(std::uint16_t stream, std::uint16_t n) {
    return tag(code::VideoFrame, swf::VideoFrameTag{stream, n, {1, 2, 3}});
}

// header_frames matters only when the tags make no frame of their own; otherwise the count comes
// from the tags.
ParsedMovie parse(const std::vector<swf::Tag>& tags, std::uint32_t header_frames = 1) {
    return parse_movie(tags, 550, 400, 24.0, header_frames);
}

TEST(ParseMovie, FrameCounting) {
    // No frame of its own: the header's count of empty frames.
    auto m = parse({shape(1)}, 5);
    EXPECT_EQ(m.frames.size(), 5u);
    // Frames that exist only because of the header get no snapshot, so frame_bitmaps can be
    // shorter than frames.
    EXPECT_TRUE(m.frame_bitmaps.empty());
    EXPECT_EQ(m.total_frames, 5u);
    EXPECT_EQ(m.width, 550u);
    EXPECT_EQ(m.frame_rate, 24.0);

    // Placements without ShowFrame: one frame whatever the header says.
    m = parse({shape(1), place(1, 1), place(2, 1)}, 10);
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_EQ(m.frames[0].size(), 2u);
    EXPECT_EQ(m.frame_bitmaps.size(), 1u);
    EXPECT_EQ(m.total_frames, 1u);

    // As many frames as ShowFrames; trailing control tags make one more.
    m = parse({place(1, 1), show(), show(), show()}, 10);
    EXPECT_EQ(m.frames.size(), 3u);
    EXPECT_EQ(m.frames[0].size(), 2u);  // the placement and its ShowFrame
    EXPECT_TRUE(std::holds_alternative<ShowFrameControl>(m.frames[1][0]));
    // The RemoveObject after the last ShowFrame opens a second frame, and the End tag adds no
    // third. Unlike header-only frames, this unfinished frame also gets a snapshot.
    m = parse({show(), tag(code::RemoveObject2, swf::RemoveObjectTag{2, 1, std::nullopt}),
               tag(code::End, swf::EndTag{})});
    EXPECT_EQ(m.frames.size(), 2u);
    EXPECT_EQ(m.frame_bitmaps.size(), 2u);
}

TEST(ParseMovie, RedefinedJpegBecomesPerFrameSnapshots) {
    auto m = parse({png_bitmap(5, 10), show(), png_bitmap(5, 20), show(),
                    tag(code::DefineBitsLossless, swf::DefineBitsLosslessTag{1, 7, swf::LosslessFormat::Rgb32, 1, 1, 0,
                                                                              zlib({0, 1, 2, 3})}),
                    show()});
    // Three ShowFrames give three snapshots, each taken with the JPEG-family picture current at
    // that point: shade 10, then 20, then 20 again.
    ASSERT_EQ(m.frame_bitmaps.size(), 3u);
    const auto& dict = std::get<BitmapCharacter>(*m.find(5));
    EXPECT_EQ(dict.rgba->at(0), 20);
    EXPECT_EQ(m.frame_bitmaps[0].rgba->at(0), 10);
    EXPECT_EQ(m.frame_bitmaps[1].rgba->at(0), 20);
    EXPECT_EQ(m.frame_bitmaps[1].bitmap_id, 5);
    EXPECT_EQ(m.frame_bitmaps[1].width, 1u);
    // Pixels are shared with the dictionary, and a lossless bitmap leaves the snapshot alone.
    EXPECT_EQ(m.frame_bitmaps[1].rgba, dict.rgba);
    EXPECT_EQ(m.frame_bitmaps[2].rgba, dict.rgba);
    EXPECT_TRUE(std::holds_alternative<BitmapCharacter>(*m.find(7)));
    // Counts definitions per id: 5 was defined twice. The lossless bitmap 7 has no entry, as it is
    // not of the JPEG family.
    EXPECT_EQ(m.jpeg_definitions, (std::map<std::uint16_t, std::uint32_t>{{5, 2}}));
}

TEST(ParseMovie, BitmapsThatDoNotDecodeAreSkipped) {
    // Id 4 never decodes and so stays out of the dictionary. The second definition of id 3 is a
    // JPEG cut off after its first three bytes; it must not displace the good one, so shade 50
    // remains both in the dictionary and in the last snapshot.
    auto m = parse({png_bitmap(3, 50), tag(code::DefineBitsJpeg2, swf::DefineBitsJpeg2Tag{4, {'G', 'I', 'F'}}), show(),
                    tag(code::DefineBitsJpeg2, swf::DefineBitsJpeg2Tag{3, {0xFF, 0xD8, 0xFF}}), show()});
    EXPECT_EQ(m.find(4), nullptr);
    ASSERT_NE(m.find(3), nullptr);
    EXPECT_EQ(std::get<BitmapCharacter>(*m.find(3)).rgba->at(0), 50);
    EXPECT_EQ(m.frame_bitmaps.back().rgba->at(0), 50);
    EXPECT_EQ(m.frames.size(), 2u);
}

TEST(ParseMovie, DefineBitsUsesJpegTables) {
    // Splitting the JPEG leaves the image without its tables, so it decodes only if the JpegTables
    // tag before it was remembered. Flat red puts byte 0 near 255.
    auto [tables, image] = split_jpeg_tables(make_flat_jpeg(8, 8, 255, 0, 0));
    auto m = parse({tag(code::JpegTables, swf::JpegTablesTag{tables}), tag(code::DefineBits, swf::DefineBitsTag{9, image})});
    ASSERT_NE(m.find(9), nullptr);
    const auto& bmp = std::get<BitmapCharacter>(*m.find(9));
    EXPECT_EQ(bmp.width, 8u);
    EXPECT_NEAR(bmp.rgba->at(0), 255, 3);
}

TEST(ParseMovie, VideoOnlyMovies) {
    std::vector<swf::Tag> tags{tag(code::DefineVideoStream, swf::DefineVideoStreamTag{1, 10, 320, 240, 0, true, 2})};
    for (std::uint16_t i = 0; i < 10; ++i) {
        tags.push_back(video_frame(1, i));
        // ShowFrame follows video frames 3 and 7; frames 8 and 9 are left over and form the third
        // timeline frame.
        if (i % 4 == 3) tags.push_back(show());
    }
    auto m = parse(tags);
    EXPECT_TRUE(m.is_video_swf);
    EXPECT_EQ(m.frames.size(), 3u);
    // For a video-only movie the total is the number of video frames, 10, and not the 3 timeline
    // frames.
    EXPECT_EQ(m.total_frames, 10u);
    ASSERT_EQ(m.video_frames.at(1).size(), 10u);
    EXPECT_EQ(m.video_frames.at(1)[9].frame_num, 9);
    // The control tag shares the payload with the stream's list.
    const auto& vf = std::get<VideoFrameControl>(m.frames[0][0]);
    EXPECT_EQ(vf.data.data(), m.video_frames.at(1)[0].data.data());  // one payload, shared
    const auto& stream = std::get<VideoStreamCharacter>(*m.find(1));
    EXPECT_EQ(stream.codec, 2);
    EXPECT_TRUE(stream.smoothing);

    // A single shape is enough to end the video-only treatment, and total_frames falls back to the
    // timeline's 3.
    tags.push_back(shape(2));
    m = parse(tags);
    EXPECT_FALSE(m.is_video_swf);
    EXPECT_EQ(m.total_frames, 3u);
}

TEST(ParseMovie, Texts) {
    swf::DefineTextTag empty;
    empty.id = 1;
    empty.bounds = {20, 220, 40, 440};
    swf::DefineTextTag text;
    text.id = 2;
    text.version = 2;
    swf::TextRecord first;
    first.font_id = 7;
    first.color = swf::Rgba{10, 20, 30, 128};
    first.height = 240;
    first.x_offset = 40;
    // Glyph indices are cut to 16 bits in the flat list, so 0x10003 becomes 3.
    first.glyphs = {{0x10003, 200}, {4, 180}};
    swf::TextRecord second;
    // This record names no font and has another colour. The character takes its font and colour
    // from the first record, while the glyphs of both records are joined into 3, 4, 5.
    second.color = swf::Rgba{99, 99, 99, 255};
    second.glyphs = {{5, 100}};
    text.records = {first, second};
    swf::DefineEditTextTag edit;
    edit.id = 3;
    edit.flags = swf::edit_text_flag::HasText | swf::edit_text_flag::HasTextColor;
    edit.color = swf::Rgba{1, 2, 3, 255};
    edit.initial_text = std::string("A\xF0\x9F\x98\x80");  // 'A' and U+1F600
    swf::DefineEditTextTag no_text = edit;
    no_text.id = 4;
    // The copy still carries a text and a colour, but with the flags cleared neither counts: the
    // glyph list is empty and the colour is opaque black.
    no_text.flags = 0;

    auto m = parse({tag(code::DefineText, empty), tag(code::DefineText2, text), tag(code::DefineEditText, edit),
                    tag(code::DefineEditText, no_text)});
    const auto& t1 = std::get<TextCharacter>(*m.find(1));
    EXPECT_TRUE(t1.glyphs.empty());
    EXPECT_FALSE(t1.font_id);
    EXPECT_EQ(t1.color, (Rgba{0, 0, 0, 255}));
    // The result is x, y, width and height in pixels at 20 twips each: 20/20 is 1, 40/20 is 2,
    // (220-20)/20 is 10 and (440-40)/20 is 20.
    EXPECT_EQ(t1.bounds, (std::array<float, 4>{1, 2, 10, 20}));  // x_min, x_max, y_min, y_max in twips
    EXPECT_FALSE(t1.editable);

    const auto& t2 = std::get<TextCharacter>(*m.find(2));
    EXPECT_EQ(t2.glyphs, (std::vector<std::uint16_t>{3, 4, 5}));
    EXPECT_EQ(t2.font_id, 7);
    EXPECT_EQ(t2.color, (Rgba{10, 20, 30, 128}));
    ASSERT_EQ(t2.records.size(), 2u);  // kept whole for layout
    EXPECT_EQ(t2.records[0].height, 240);
    EXPECT_EQ(t2.records[0].glyphs[1].advance, 180);

    const auto& t3 = std::get<TextCharacter>(*m.find(3));
    EXPECT_TRUE(t3.editable);
    // Code points are cut to 16 bits rather than split into surrogates, so U+1F600 becomes the
    // single value 0xF600.
    EXPECT_EQ(t3.glyphs, (std::vector<std::uint16_t>{'A', 0xF600}));
    EXPECT_EQ(t3.color, (Rgba{1, 2, 3, 255}));
    ASSERT_TRUE(t3.edit);
    const auto& t4 = std::get<TextCharacter>(*m.find(4));
    EXPECT_TRUE(t4.glyphs.empty());
    EXPECT_EQ(t4.color, (Rgba{0, 0, 0, 255}));
}

TEST(ParseMovie, ButtonsTakeUpRecordsOrAll) {
    ColorTransform half;
    // Any transform that is not the identity would do; it shows whether a button's colour survives
    // parsing.
    half.a_mult = 128;
    auto record = [&](std::uint8_t states, std::uint16_t id) {
        swf::ButtonRecord r;
        r.states = states;
        r.character_id = id;
        r.depth = id;
        r.color_transform = half;
        return r;
    };
    swf::DefineButtonTag b1;
    b1.id = 1;
    b1.version = 2;
    // Only the first record has the Up state, so it alone is kept and the Down record is dropped.
    b1.records = {record(swf::button_state::Up | swf::button_state::Over, 10), record(swf::button_state::Down, 11)};
    swf::DefineButtonTag b2 = b1;
    b2.id = 2;
    // With no Up record at all, the button would have nothing to show, so both records are kept.
    b2.records = {record(swf::button_state::Over, 12), record(swf::button_state::Down, 13)};
    swf::DefineButtonTag b3 = b1;
    b3.id = 3;
    // A version 1 button has no colour transform of its own, so the one set on its records is
    // ignored and the identity comes out.
    b3.version = 1;
    auto m = parse({tag(code::DefineButton2, b1), tag(code::DefineButton2, b2), tag(code::DefineButton, b3)});
    const auto& r1 = std::get<ButtonCharacter>(*m.find(1)).records;
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].character_id, 10);
    EXPECT_EQ(r1[0].depth, 10);
    EXPECT_EQ(r1[0].color_transform, half);
    const auto& r2 = std::get<ButtonCharacter>(*m.find(2)).records;
    ASSERT_EQ(r2.size(), 2u);
    EXPECT_EQ(r2[1].color_transform, half);
    EXPECT_TRUE(std::get<ButtonCharacter>(*m.find(3)).records[0].color_transform.is_identity());

    // DefineButtonCxform colours a DefineButton.
    m = parse({tag(code::DefineButton, b3), tag(code::DefineButtonCxform, swf::DefineButtonCxformTag{3, half})});
    EXPECT_EQ(std::get<ButtonCharacter>(*m.find(3)).records[0].color_transform, half);
}

TEST(ParseMovie, SpritesAndBackground) {
    swf::DefineSpriteTag sprite;
    sprite.id = 4;
    sprite.num_frames = 9;
    // The tags after the ShowFrame have no ShowFrame of their own and still form a second frame.
    // The shape among them adds no control tag, which leaves two entries there.
    sprite.tags = {place(1, 1), show(), tag(code::SetBackgroundColor, swf::SetBackgroundColorTag{{0, 0, 255, 255}}),
                   shape(30), place(2, 1)};
    auto m = parse({tag(code::SetBackgroundColor, swf::SetBackgroundColorTag{{1, 2, 3, 255}}),
                    tag(code::DefineSprite, sprite),
                    tag(code::SetBackgroundColor, swf::SetBackgroundColorTag{{4, 5, 6, 255}})});
    // Of the two top-level colours the later one wins.
    EXPECT_EQ(m.background, (Rgba{4, 5, 6, 255}));
    const auto& s = std::get<SpriteCharacter>(*m.find(4));
    // The declared count of 9 is kept as it stands, although the tags make only 2 frames.
    EXPECT_EQ(s.num_frames, 9);
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.frames[1].size(), 2u);  // background control tag and the placement
    EXPECT_TRUE(std::holds_alternative<BackgroundControl>(s.frames[1][0]));
    EXPECT_EQ(m.find(30), nullptr);  // definitions inside a sprite are not registered

    // A movie without a background tag gets opaque white.
    EXPECT_EQ(parse({}).background, (Rgba{255, 255, 255, 255}));
}

TEST(ParseMovie, ShapesMorphsAndFonts) {
    swf::DefineMorphShapeTag morph;
    morph.id = 2;
    morph.start_records = {swf::StraightEdge{100, 0}};
    morph.end_records = {swf::StraightEdge{0, 100}};
    morph.start_fill_styles.resize(1);
    morph.end_fill_styles.resize(1);
    morph.end_fill_styles[0].color = {255, 0, 0, 255};

    swf::DefineFontTag font;
    font.id = 3;
    font.version = 3;
    font.name = "Sans";
    font.glyphs = {swf::Glyph{{swf::StraightEdge{1, 1}}, 'a', 512, std::nullopt},
                   swf::Glyph{{}, ' ', -3, std::nullopt}};
    font.layout = swf::FontLayout{900, 100, 5, {{'a', 'b', -40}}};
    swf::DefineFontTag font1;
    font1.id = 5;
    font1.version = 1;
    // A version 1 glyph has neither a code nor an advance here. The DefineFontInfo tag with the
    // same font id supplies the code, which is why 'Z' is expected.
    font1.glyphs = {swf::Glyph{{swf::StraightEdge{2, 2}}, 0, std::nullopt, std::nullopt}};
    swf::DefineFontInfoTag info;
    info.font_id = 5;
    info.codes = {'Z'};

    auto m = parse({shape(1), tag(code::DefineMorphShape, morph), tag(code::DefineFont3, font),
                    tag(code::DefineFont, font1), tag(code::DefineFontInfo, info),
                    tag(code::DefineFont4, swf::DefineFont4Tag{6, false, true, "Serif", {}})});
    const auto& s1 = std::get<ShapeCharacter>(*m.find(1));
    EXPECT_TRUE(s1.non_zero_winding);
    EXPECT_EQ(s1.records.size(), 1u);
    EXPECT_FALSE(s1.morph);
    const auto& s2 = std::get<ShapeCharacter>(*m.find(2));
    EXPECT_FALSE(s2.non_zero_winding);
    // The start outline serves as the ordinary shape; the end outline and its fills are held apart
    // in morph.
    EXPECT_EQ(s2.records, morph.start_records);
    ASSERT_TRUE(s2.morph);
    EXPECT_EQ(s2.morph->end_records, morph.end_records);
    EXPECT_EQ(s2.morph->end_fill_styles[0].color, (Rgba{255, 0, 0, 255}));

    const auto& f = std::get<FontCharacter>(*m.find(3));
    EXPECT_EQ(f.glyph_codes, (std::vector<std::uint16_t>{'a', ' '}));
    // Advances are signed, so the -3 has to come through unchanged.
    EXPECT_EQ(f.advances, (std::vector<std::int32_t>{512, -3}));
    EXPECT_EQ(f.glyphs.size(), 2u);
    EXPECT_EQ(f.em_size, 1024);
    // DefineFont3 outlines are 20 times finer than the em size: 1024 * 20 is 20480.
    EXPECT_EQ(f.units_per_em, 20480u);
    EXPECT_TRUE(f.has_layout);
    EXPECT_EQ(f.ascent, 900);
    EXPECT_EQ(f.kerning, (std::vector<KerningRecord>{{'a', 'b', -40}}));
    // The name from the font tag goes to declared_name only, and name stays empty.
    EXPECT_TRUE(f.name.empty());
    EXPECT_EQ(f.declared_name, "Sans");

    const auto& f1 = std::get<FontCharacter>(*m.find(5));
    EXPECT_EQ(f1.glyphs.size(), 1u);  // DefineFont outlines are kept
    EXPECT_EQ(f1.glyph_codes, (std::vector<std::uint16_t>{'Z'}));
    // A font without layout data gets a default ascent of 800.
    EXPECT_EQ(f1.ascent, 800);
    EXPECT_FALSE(f1.has_layout);

    const auto& f4 = std::get<FontCharacter>(*m.find(6));
    // DefineFont4 gives a character with its style flags but no glyph outlines.
    EXPECT_TRUE(f4.glyphs.empty());
    EXPECT_TRUE(f4.bold);
}

TEST(ParseMovie, RedefinitionReplacesAnyKindAndUnknownTagsAreSkipped) {
    auto m = parse({shape(1), png_bitmap(1, 9), tag(code::FreeCharacter, swf::UnknownTag{3, {1}}),
                    tag(200, swf::UnknownTag{200, {1, 2, 3}}), show()});
    EXPECT_TRUE(std::holds_alternative<BitmapCharacter>(*m.find(1)));
    EXPECT_EQ(character_id(*m.find(1)), 1);
    // The bitmap takes over id 1 from the shape, so one character is left. The FreeCharacter tag
    // is skipped and does not remove it.
    EXPECT_EQ(m.characters.size(), 1u);
    EXPECT_EQ(m.frames.size(), 1u);
}

TEST(ParseMovieText, StatisticsNamesAndDescriptions) {
    // The shape is a DefineShape4, yet it is counted under the plain name: the version is left out
    // of statistics.
    EXPECT_EQ(statistics_name(shape(1)), "DefineShape");
    // An undecoded tag is still named by its code where that code is known; code 200 is not, and
    // gives Unknown.
    EXPECT_EQ(statistics_name(tag(3, swf::UnknownTag{3, {}})), "FreeCharacter");
    EXPECT_EQ(statistics_name(tag(200, swf::UnknownTag{200, {}})), "Unknown");
    EXPECT_EQ(statistics_name(tag(code::JpegTables, swf::JpegTablesTag{})), "Other");
    swf::SoundStreamHeadTag head2;
    head2.version = 2;
    EXPECT_EQ(statistics_name(tag(code::SoundStreamHead2, head2)), "Other");
    EXPECT_EQ(describe_tag(shape(1)), "DefineShape(id=1, v=4, 1 records, 0 fills)");
    EXPECT_EQ(describe_tag(place(3, 7)), "PlaceObject(Place(7), depth=3, char=Some(7))");
    EXPECT_EQ(describe_tag(tag(200, swf::UnknownTag{200, {1, 2}})), "Unknown(code=200, 2 bytes)");
    // A missing character id prints as None and a present one as Some(7), so these strings have to
    // match to the letter.
    EXPECT_EQ(describe_control(RemoveControl{std::nullopt, 4}), "Remove(depth=4, char=None)");
}

// Sorenson H.263 picture headers: the deblocking flag follows the picture type, after a
// custom size of 8 or 16 bits per side when the size code asks for one.
TEST(MovieParser, H263HeaderDeblockingFlag) {
    auto header = [](unsigned size_code, unsigned size_bits, bool flag) {
        std::vector<bool> bits;
        // Appends the low n bits of v, highest first; put(1, 17) gives sixteen zeros and a one.
        // With n of 0 it adds nothing, which is how the preset sizes leave out the custom
        // dimensions.
        auto put = [&](std::uint32_t v, unsigned n) {
            for (unsigned i = n; i-- > 0;) bits.push_back((v >> i) & 1u);
        };
        put(1, 17);  // start code
        put(0, 5);   // version
        put(7, 8);   // temporal reference
        put(size_code, 3);
        put(0x55, size_bits);
        put(0x55, size_bits);
        put(1, 2);  // inter picture
        put(flag ? 1 : 0, 1);
        put(0x1F, 5);  // quantiser
        // Rounds up to whole bytes: size code 0 makes 57 bits and needs 8 bytes. The unused bits
        // stay zero.
        std::vector<std::uint8_t> bytes((bits.size() + 7) / 8);
        // Bit 0 of the stream is the top bit of byte 0; bit 9 lands in byte 1 with a shift of 6.
        for (std::size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
        return bytes;
    };
    // The flag sits at bit 35 for the preset sizes, at 51 with two 8-bit sides and at 67 with two
    // 16-bit sides, so misreading the size shifts the answer.
    for (auto [code, bits] : {std::pair{0u, 8u}, {1u, 16u}, {2u, 0u}, {5u, 0u}}) {
        EXPECT_TRUE(h263_packet_deblocks(header(code, bits, true))) << code;
        EXPECT_FALSE(h263_packet_deblocks(header(code, bits, false))) << code;
        auto cut = header(code, bits, true);
        // Three bytes end inside the temporal reference, before the size code. The flag cannot be
        // read, and the answer must be false although it was set.
        cut.resize(3);
        EXPECT_FALSE(h263_packet_deblocks(cut)) << code;
    }
}

}  // namespace
}  // namespace orvex::engine
