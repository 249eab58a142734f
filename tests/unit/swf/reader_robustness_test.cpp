// Hostile and broken tag data: lists that run past their end, malformed bodies, absurd
// counts, deep sprite nesting, and every prefix and many mutations of a real movie.
#include <gtest/gtest.h>

#include <random>

#include "allocation_probe.hpp"
#include "fixtures/swf_writer.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

using test::BitWriter;
using test::encode_tag;

// Nothing is added between or after the parts, so a test can put a broken tail behind good tags or
// leave out the End tag.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kShowFrame = encode_tag(code::ShowFrame, {});
const Bytes kEnd = encode_tag(code::End, {});

// Each tail follows two intact ShowFrames. The strict parse gives up the whole list for an error,
// while the lenient one returns the two tags already read and sets error beside them.
TEST(TagList, StructuralErrorsFailStrictAndKeepEarlierTagsLenient) {
    struct Case {
        const char* name;
        Bytes tail;
        const char* message;
    };
    // A header is a little-endian 16-bit word with the code above six bits of length; length 63
    // means a 32-bit length follows. 45 00 is code 1, length 5, with only 2 bytes there. FF 00
    // announces a long length but has one byte of it. With 0xFFFFFFFF, position plus length would
    // wrap in 32 bits and seem to fit.
    const Case cases[] = {
        {"length past the end", {0x3F, 0x03, 0x10, 0x00, 0x00, 0x00, 1, 2, 3}, "runs past the end"},
        {"short length past the end", {0x45, 0x00, 1, 2}, "runs past the end"},
        {"long header cut off", {0xFF, 0x00, 0x01}, "cut off"},
        {"one stray byte", {0x40}, "cut off"},
        {"huge long length", {0xBF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "runs past the end"},
    };
    for (const auto& c : cases) {
        const Bytes data = concat({kShowFrame, kShowFrame, c.tail});
        auto strict = parse_tags(data, 10);
        ASSERT_FALSE(strict.has_value()) << c.name;
        EXPECT_NE(strict.error().find(c.message), std::string::npos) << c.name << ": " << strict.error();
        TagList lenient = parse_tags_lenient(data, 10);
        EXPECT_TRUE(lenient.error.has_value()) << c.name;
        EXPECT_EQ(lenient.tags.size(), 2u) << c.name;
    }
}

// The End tag is part of the result, and what follows it is not read: the three FF bytes would
// otherwise be a long header cut off. Input that stops on a tag boundary, even empty input, is a
// complete list.
TEST(TagList, EndTagEndsTheListAndAMissingEndIsFine) {
    auto with_garbage = parse_tags(concat({kShowFrame, kEnd, {0xFF, 0xFF, 0xFF}}), 10);
    ASSERT_TRUE(with_garbage.has_value()) << with_garbage.error();
    ASSERT_EQ(with_garbage->size(), 2u);
    EXPECT_TRUE(with_garbage->back().is<EndTag>());

    auto no_end = parse_tags(concat({kShowFrame, kShowFrame}), 10);
    ASSERT_TRUE(no_end.has_value());
    EXPECT_EQ(no_end->size(), 2u);
    auto empty = parse_tags({}, 10);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// The framing is sound here and only the body is bad, so even the strict parse succeeds. Reading
// resumes at the end the header gives, not where decoding stopped, which the ShowFrame behind each
// bad tag checks.
TEST(TagList, MalformedBodiesAreKeptRawAndParsingGoesOn) {
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes body;
    };
    BitWriter bad_fill;
    bad_fill.u16(1), bad_fill.rect({0, 20, 0, 20}), bad_fill.u8(1), bad_fill.u8(0x99);
    BitWriter bad_filter;
    bad_filter.u8(0x06), bad_filter.u8(0x01), bad_filter.u16(1), bad_filter.u16(2), bad_filter.u8(0x00);
    bad_filter.u8(1), bad_filter.u8(9);
    const Case cases[] = {
        {"unknown fill style type", code::DefineShape, bad_fill.take()},
        {"unknown filter", code::PlaceObject3, bad_filter.take()},
        {"name without terminator", code::PlaceObject2, {0x22, 0x01, 0x00, 0x05, 0x00, 'a', 'b'}},
        {"jpeg3 image length past the end", code::DefineBitsJpeg3, {1, 0, 0xFF, 0, 0, 0, 1, 2}},
        {"lossless format 7", code::DefineBitsLossless, {1, 0, 7, 1, 0, 1, 0, 0}},
        {"text glyph bits above 32", code::DefineText, {1, 0, 0, 0, 40, 8, 0x80}},
        {"cut-off remove", code::RemoveObject, {1}},
        {"cut-off video stream", code::DefineVideoStream, {1, 0, 2}},
    };
    for (const auto& c : cases) {
        const Bytes data = concat({encode_tag(c.code, c.body), kShowFrame, kEnd});
        auto tags = parse_tags(data, 10);
        ASSERT_TRUE(tags.has_value()) << c.name << ": " << tags.error();
        ASSERT_EQ(tags->size(), 3u) << c.name;
        const auto* raw = (*tags)[0].get<UnknownTag>();
        ASSERT_NE(raw, nullptr) << c.name << " should be kept raw";
        EXPECT_EQ(raw->code, c.code);
        EXPECT_EQ(raw->data, c.body);
        EXPECT_EQ((*tags)[0].code, c.code);
        EXPECT_TRUE((*tags)[1].is<ShowFrameTag>()) << c.name;
    }
}

// A count the body cannot hold fails the tag, and nothing is reserved for it: every
// allocation stays far below what the promised count would need.
TEST(TagList, AbsurdCountsFailWithoutLargeAllocations) {
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes body;
    };
    BitWriter fills;  // 65535 fill styles promised, 3 given
    fills.u16(1), fills.rect({0, 20, 0, 20}), fills.u8(0xFF), fills.u16(0xFFFF), fills.u8(0), fills.rgb({});
    BitWriter font;  // 65535 glyphs promised in a tiny body
    font.u16(1), font.u8(0x00), font.u8(0), font.u8(0), font.u16(0xFFFF), font.u16(4);
    BitWriter scenes;  // 2^28 scenes promised
    scenes.encoded_u32(0x0FFFFFFF), scenes.encoded_u32(0), scenes.cstring("a");
    BitWriter symbols;
    symbols.u16(0xFFFF), symbols.u16(1), symbols.cstring("x");
    BitWriter kerning;  // a font with layout promising 65535 kerning records
    // With no glyphs, the offset table is just the 2-byte code table entry (hence offset 2) and
    // there is no per-glyph layout data, so decoding gets straight to the kerning count.
    kerning.u16(2), kerning.u8(0x80), kerning.u8(0), kerning.u8(0), kerning.u16(0), kerning.u16(2);
    kerning.u16(1), kerning.u16(1), kerning.i16(0), kerning.u16(0xFFFF), kerning.u8(1);
    BitWriter convolution;  // 255 x 255 matrix promised
    convolution.u8(0x06), convolution.u8(0x01), convolution.u16(1), convolution.u16(2), convolution.u8(0);
    // The matrix sides are single bytes: 255 * 255 = 65025 values, or 260100 bytes as 32-bit
    // floats, are promised and none follow.
    convolution.u8(1), convolution.u8(5), convolution.u8(255), convolution.u8(255), convolution.f32(1), convolution.f32(0);
    const Case cases[] = {
        {"fill styles", code::DefineShape2, fills.take()},
        {"glyphs", code::DefineFont2, font.take()},
        {"scenes", code::DefineSceneAndFrameLabelData, scenes.take()},
        {"symbols", code::SymbolClass, symbols.take()},
        {"kerning", code::DefineFont2, kerning.take()},
        {"convolution", code::PlaceObject3, convolution.take()},
    };
    constexpr std::size_t kMostBytes = 16 * 1024;  // each promised count needs over 64 KiB
    for (const auto& c : cases) {
        // parse_tag_body is called directly because parse_tags would keep the bad body raw and
        // succeed. Starting from true, the check below passes only if the call ran and failed.
        bool parsed = true;
        const auto largest =
            test::largest_allocation_during([&] { parsed = parse_tag_body(c.code, c.body, 10).has_value(); });
        EXPECT_FALSE(parsed) << c.name;
        EXPECT_LT(largest, kMostBytes) << c.name;
    }
}

TEST(TagList, TagAndRecordLimitsBoundWhatOneParseDecodes) {
    test::TagListWriter frames;
    for (int i = 0; i < 10; ++i) frames.show_frame();
    test::TagListWriter with_sprite;
    with_sprite.define_sprite(1, frames);

    // tag_bytes() closes a list with an End, so frames gives 11 tags. with_sprite has just two at
    // its top level and still breaks a limit of five, because tags inside sprites count too.
    const ParseLimits five_tags{5, ParseLimits{}.max_records};
    for (const Bytes& data : {frames.tag_bytes(), with_sprite.tag_bytes()}) {
        auto strict = parse_tags(data, 10, five_tags);
        ASSERT_FALSE(strict.has_value());
        EXPECT_NE(strict.error().find("tag limit"), std::string::npos) << strict.error();
        EXPECT_TRUE(parse_tags(data, 10).has_value());
    }
    EXPECT_EQ(parse_tags_lenient(frames.tag_bytes(), 10, five_tags).tags.size(), 5u);

    // Records beyond the limit: the shape that crosses it, and every later one, stay raw.
    test::ShapeBuilder s;
    s.add_fill(test::solid_fill({1, 2, 3, 255}));
    s.move_to(0, 0).fill1(1);
    for (int i = 0; i < 60; ++i) s.line_to(i * 10, (i % 2) * 10);
    test::TagListWriter shapes;
    shapes.define_shape(1, s).define_shape(2, s).define_shape(3, s);
    // At most 100 tags and 150 records. A shape has about 60 records, so two come to about 120 and
    // the third would pass 150. Running out of records, unlike running out of tags, doesn't fail
    // the strict parse.
    auto tags = parse_tags(shapes.tag_bytes(), 10, ParseLimits{100, 150});
    ASSERT_TRUE(tags.has_value()) << tags.error();
    ASSERT_EQ(tags->size(), 4u);
    EXPECT_TRUE((*tags)[0].is<DefineShapeTag>());
    EXPECT_TRUE((*tags)[1].is<DefineShapeTag>());
    EXPECT_TRUE((*tags)[2].is<UnknownTag>());
    EXPECT_TRUE((*tags)[3].is<EndTag>());
}

// At four bytes a pixel these sides would need about 17 GB. The parsed tag carries only the sides
// and the four data bytes as stored.
TEST(TagList, HugeBitmapSidesAreOnlyRecorded) {
    DefineBitsLosslessTag t{2, 1, LosslessFormat::Rgb32, 65535, 65535, 0, {0x78, 0x9c, 0x03, 0x00}};
    auto body = parse_tag_body(code::DefineBitsLossless2, test::encode_body(t, code::DefineBitsLossless2), 10);
    ASSERT_TRUE(body.has_value());
    const auto& parsed = std::get<DefineBitsLosslessTag>(*body);
    EXPECT_EQ(parsed.width, 65535);
    EXPECT_EQ(parsed.height, 65535);
    EXPECT_EQ(parsed.data.size(), 4u);
}

// Sprites nested `levels` deep, the innermost holding one ShowFrame.
Bytes nested_sprites(int levels) {
    test::TagListWriter inner;
    inner.show_frame();
    for (int i = 0; i < levels; ++i) {
        test::TagListWriter outer;
        outer.define_sprite(static_cast<std::uint16_t>(100 + i), inner, 1);
        inner = outer;
    }
    return inner.tag_bytes();
}

// Follows the first decoded sprite of each list, which is enough because nested_sprites puts one
// in each. A sprite left raw is no DefineSpriteTag and ends the count.
int parsed_depth(const std::vector<Tag>& tags) {
    for (const auto& t : tags)
        if (const auto* s = t.get<DefineSpriteTag>()) return 1 + parsed_depth(s->tags);
    return 0;
}

// Tried at the limit, one past it and far past it. Nesting too deep doesn't fail the parse;
// decoding into DefineSpriteTag just stops at kMaxSpriteDepth.
TEST(TagList, SpriteNestingIsBounded) {
    for (int levels : {kMaxSpriteDepth, kMaxSpriteDepth + 1, 200}) {
        auto tags = parse_tags(nested_sprites(levels), 10);
        ASSERT_TRUE(tags.has_value()) << tags.error();
        EXPECT_EQ(parsed_depth(*tags), std::min(levels, kMaxSpriteDepth)) << levels;
    }
}

// A sprite's own list is read leniently even within a strict parse: the overrunning inner tag is
// dropped, but the sprite keeps its ShowFrame and the outer list succeeds.
TEST(TagList, SpriteWithOverrunningInnerTagKeepsItsEarlierTags) {
    BitWriter sprite;
    sprite.u16(7), sprite.u16(2);
    sprite.bytes(kShowFrame);
    sprite.bytes(Bytes{0x3F, 0x00, 0x50, 0x00, 0x00, 0x00, 1});  // length 80, 1 byte present
    auto tags = parse_tags(concat({encode_tag(code::DefineSprite, sprite.take()), kEnd}), 10);
    ASSERT_TRUE(tags.has_value());
    const auto* s = (*tags)[0].get<DefineSpriteTag>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 7);
    ASSERT_EQ(s->tags.size(), 1u);
    EXPECT_TRUE(s->tags[0].is<ShowFrameTag>());
}

TEST(TagList, EveryPrefixOfAMovieParsesOrFailsCleanly) {
    const auto data = decompress(test::sample_movie().bytes()).value().tag_data;
    std::size_t complete = 0;
    // Both ends are included, from no bytes to the whole list. A cut between tags looks like a
    // list without End and counts as complete.
    for (std::size_t n = 0; n <= data.size(); ++n) {
        TagList list = parse_tags_lenient(std::span(data).first(n), 10);
        if (!list.error) ++complete;
        for (const auto& t : list.tags) ASSERT_LE(t.code, 1023);
    }
    EXPECT_GT(complete, 10u);  // the prefixes ending on a tag boundary
}

// A tag list as the reader may deliver it: codes fit the 10-bit field, and an End tag
// can only be the last tag of its list.
void expect_well_formed(const std::vector<Tag>& tags) {
    // On failure an ASSERT leaves only this function, though the test is still marked failed. The
    // End rule holds for each list separately, hence the recursion into sprites.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        ASSERT_LE(tags[i].code, 1023);
        if (tags[i].is<EndTag>()) {
            ASSERT_EQ(i + 1, tags.size());
        }
        if (const auto* s = tags[i].get<DefineSpriteTag>()) expect_well_formed(s->tags);
    }
}

TEST(TagList, MutatedMoviesNeverBreakTheReader) {
    const Bytes file = test::sample_movie().bytes();
    // The fixed seed repeats the same mutations on each run, so a round number in a failure
    // message can be reproduced.
    std::mt19937 rng(12345);
    std::size_t decompressed = 0, complete = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes m = file;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) {
            // The first eight bytes (signature, version, file length) are spared, as damage there
            // would tend to stop the round in decompress.
            const std::size_t at = 8 + rng() % (m.size() - 8);
            // About one change in four writes FF, which can turn a length into a huge one; the
            // others flip a single bit.
            m[at] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : m[at] ^ (1u << (rng() % 8)));
        }
        auto d = decompress(m);
        // A rejected container is a valid outcome. The totals checked at the end make sure that
        // enough rounds got past this point for the test to mean something.
        if (!d) continue;
        ++decompressed;
        TagList list = parse_tags_lenient(d->tag_data, d->header.version);
        expect_well_formed(list.tags);
        // The strict parse fails exactly when the lenient one reports why it stopped.
        auto strict = parse_tags(d->tag_data, d->header.version);
        ASSERT_EQ(strict.has_value(), !list.error) << "round " << round;
        if (strict) {
            ++complete;
            ASSERT_EQ(strict->size(), list.tags.size()) << "round " << round;
            for (std::size_t i = 0; i < strict->size(); ++i) ASSERT_EQ((*strict)[i].code, list.tags[i].code);
        }
    }
    // Most mutations leave a readable container, and many a complete tag list.
    EXPECT_GT(decompressed, 1000u);
    EXPECT_GT(complete, 100u);
}

}  // namespace
}  // namespace orvex::swf
