// Parsed shape records and tag payloads are kept in the movie's one decompressed buffer
// instead of being copied out: they must read back exactly, stay valid after the caller's
// bytes are gone, and behave as values (a changed copy leaves the original alone).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fixtures/swf_writer.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

// Edges of every stored form (general, vertical, horizontal lines; curves; wide and narrow
// deltas, negative ones) and a new style set part-way whose index widths differ from the
// first set's, so a walk that kept the old widths would misread everything after it.
test::ShapeBuilder varied_shape() {
    test::ShapeBuilder s;
    const auto red = s.add_fill(test::solid_fill({255, 0, 0, 255}));
    const auto line = s.add_line(test::line_style(20, {0, 0, 0, 255}));
    s.move_to(-100, 50).fill1(red).line(line);
    s.line_to(30000, 50).line_to(30000, -30000).line_to(-1, -30000).curve_to(3, 4, -5, 6);
    s.new_styles();
    std::uint32_t last = 0;
    for (int i = 0; i < 20; ++i) last = s.add_fill(test::solid_fill({0, static_cast<std::uint8_t>(i), 0, 255}));
    s.add_line(test::line_style(40, {1, 2, 3, 255}));
    // Selections in the record bringing the set are stored at the old widths: select after it.
    s.move_to(7, 7).line_to(8, 8).fill0(last).fill1(3).line(1);
    s.curve_to(100, -100, 200, 0).line_to(7, 7);
    return s;
}

TEST(SharedRecords, StoredRecordsReadBackForEveryShapeVersion) {
    for (std::uint8_t version : {1, 2, 3, 4}) {
        test::ShapeBuilder s = version == 1 ? test::ShapeBuilder() : varied_shape();
        if (version == 1) s.rect(0, 0, 100, 100, s.add_fill(test::solid_fill({1, 2, 3, 255})));
        const DefineShapeTag written = s.build(1, version);
        const auto code = test::code_of(TagBody(written));
        const auto body = test::encode_body(TagBody(written), code);
        const auto parsed = parse_tag_body(code, body, 10);
        ASSERT_TRUE(parsed) << int(version) << ": " << parsed.error();
        const auto& shape = std::get<DefineShapeTag>(*parsed);
        EXPECT_TRUE(shape.records.is_encoded());
        EXPECT_EQ(shape.records.size(), written.records.size()) << int(version);
        EXPECT_EQ(shape.records.to_vector(), written.records.to_vector()) << int(version);
    }
}

TEST(SharedRecords, RecordsAndPayloadsOutliveTheCallersBytes) {
    test::TagListWriter w;
    w.define_shape(1, varied_shape(), 3);
    w.add(SoundStreamBlockTag{Bytes{1, 2, 3, 4, 5}});
    auto bytes = std::make_unique<Bytes>(w.tag_bytes());
    auto tags = parse_tags(*bytes, 10);
    ASSERT_TRUE(tags);
    std::fill(bytes->begin(), bytes->end(), 0xEE);  // what the records read must be their own
    bytes.reset();

    const auto expected = varied_shape().build(1, 3);
    EXPECT_EQ((*tags)[0].get<DefineShapeTag>()->records, expected.records);
    EXPECT_EQ((*tags)[1].get<SoundStreamBlockTag>()->data, (Bytes{1, 2, 3, 4, 5}));
}

TEST(SharedRecords, AWholeMovieKeepsItsRecordsAndPayloadsInItsOneBuffer) {
    test::SwfWriter w;
    w.define_shape(1, varied_shape(), 4);
    w.add(VideoFrameTag{1, 0, Bytes(300, 7)});
    for (auto c : {Compression::None, Compression::Zlib, Compression::Lzma}) {
        const auto movie = read_movie(w.bytes(c));
        ASSERT_TRUE(movie) << int(c);
        ASSERT_TRUE(movie->data);
        const auto* lo = movie->data->data();
        const auto* hi = lo + movie->data->size();
        const auto& frame = *movie->tags[1].get<VideoFrameTag>();
        EXPECT_TRUE(frame.data.data() >= lo && frame.data.data() + frame.data.size() <= hi) << int(c);
        EXPECT_EQ(frame.data, Bytes(300, 7));
        EXPECT_TRUE(movie->tags[0].get<DefineShapeTag>()->records.is_encoded());
    }
}

TEST(SharedRecords, ACopyChangedLeavesTheParsedListAlone) {
    const auto body = test::encode_body(TagBody(varied_shape().build(1, 3)), code::DefineShape3);
    const auto parsed = parse_tag_body(code::DefineShape3, body, 10);
    ASSERT_TRUE(parsed);
    const ShapeRecords& stored = std::get<DefineShapeTag>(*parsed).records;
    const auto before = stored.to_vector();

    ShapeRecords copy = stored;
    copy.emplace_back(StraightEdge{1, 1});
    ShapeRecords second = copy;
    second.emplace_back(StraightEdge{2, 2});

    EXPECT_EQ(stored.to_vector(), before);
    EXPECT_TRUE(stored.is_encoded());
    ASSERT_EQ(copy.size(), before.size() + 1);
    ASSERT_EQ(second.size(), before.size() + 2);
    EXPECT_EQ(std::get<StraightEdge>(copy.to_vector().back()), (StraightEdge{1, 1}));
    EXPECT_EQ(std::get<StraightEdge>(second.to_vector().back()), (StraightEdge{2, 2}));
}

TEST(SharedRecords, AnEmptyListWalksNothing) {
    const ShapeRecords none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none, ShapeRecords(std::vector<ShapeRecord>{}));
}

}  // namespace
}  // namespace orvex::swf
