// Glyph outlines are found through the offset table whatever order the shapes are stored in.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/swf_writer.hpp"
#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

// The stored SHAPE of one outline, cut out of a one-glyph DefineFont3 the writer encodes.
Bytes glyph_blob(const std::vector<ShapeRecord>& outline) {
    DefineFontTag f;
    f.version = 3;
    f.glyphs.push_back(Glyph{outline, 'x', {}, {}});
    const Bytes body = test::encode_body(f, code::DefineFont3);
    const std::size_t wide = (body[2] & 0x08) ? 4 : 2;
    const std::size_t table = 5 + body[4] + 2;
    auto at = [&](std::size_t i) {
        std::size_t v = 0;
        for (std::size_t k = wide; k-- > 0;) v = (v << 8) | body[table + i * wide + k];
        return v;
    };
    return Bytes(body.begin() + static_cast<long>(table + at(0)), body.begin() + static_cast<long>(table + at(1)));
}

void u16(Bytes& b, std::size_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// An offset table (u16 entries, `extra` entries after the glyphs' own) followed by the
// glyphs' shapes in the physical order `order`; returns the table with the offsets filled in.
Bytes glyph_table(const std::vector<Bytes>& blobs, const std::vector<std::size_t>& order, std::size_t extra,
                  std::vector<std::size_t>& offsets) {
    const std::size_t head = (blobs.size() + extra) * 2;
    offsets.assign(blobs.size(), 0);
    Bytes shapes;
    for (std::size_t g : order) {
        offsets[g] = head + shapes.size();
        shapes.insert(shapes.end(), blobs[g].begin(), blobs[g].end());
    }
    Bytes table;
    for (std::size_t o : offsets) u16(table, o);
    if (extra) u16(table, head + shapes.size());  // the code table follows the shapes
    table.insert(table.end(), shapes.begin(), shapes.end());
    return table;
}

TEST(FontGlyphs, OutlinesFoundByOffsetInAnyOrder) {
    std::vector<std::vector<ShapeRecord>> outlines;
    std::vector<Bytes> blobs;
    for (std::int32_t size : {100, 2000, 300, 40}) {
        outlines.push_back(test::square_glyph(size));
        blobs.push_back(glyph_blob(outlines.back()));
    }
    blobs.push_back({});  // glyph 4: a space, stored last with no bytes
    outlines.emplace_back();

    // DefineFont2 and 3, shapes stored as glyphs 1, 0, 3, 2, 4: offsets not ascending.
    for (std::uint16_t c : {code::DefineFont2, code::DefineFont3}) {
        std::vector<std::size_t> offsets;
        Bytes body{7, 0, 0x00, 0, 0};  // id 7, narrow offsets and codes, no name
        u16(body, blobs.size());
        const Bytes table = glyph_table(blobs, {1, 0, 3, 2, 4}, 1, offsets);
        ASSERT_FALSE(std::is_sorted(offsets.begin(), offsets.end()));
        body.insert(body.end(), table.begin(), table.end());
        for (std::size_t g = 0; g < blobs.size(); ++g) body.push_back(static_cast<std::uint8_t>('a' + g));
        auto parsed = parse_tag_body(c, body, 10);
        ASSERT_TRUE(parsed) << parsed.error();
        const auto& font = std::get<DefineFontTag>(*parsed);
        ASSERT_EQ(font.glyphs.size(), outlines.size());
        for (std::size_t g = 0; g < outlines.size(); ++g) {
            EXPECT_EQ(font.glyphs[g].outline, outlines[g]) << "code " << c << " glyph " << g;
            EXPECT_EQ(font.glyphs[g].code, 'a' + g);
        }
    }

    // DefineFont: the first offset gives the glyph count, so glyph 0 comes first; the rest
    // are stored out of order.
    std::vector<std::size_t> offsets;
    Bytes body{7, 0};
    const Bytes table = glyph_table(blobs, {0, 3, 1, 2, 4}, 0, offsets);
    body.insert(body.end(), table.begin(), table.end());
    auto parsed = parse_tag_body(code::DefineFont, body, 10);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& font = std::get<DefineFontTag>(*parsed);
    ASSERT_EQ(font.glyphs.size(), outlines.size());
    for (std::size_t g = 0; g < outlines.size(); ++g) EXPECT_EQ(font.glyphs[g].outline, outlines[g]) << g;
}

TEST(FontGlyphs, OffsetPastTheDataIsMalformed) {
    const Bytes blob = glyph_blob(test::square_glyph(100));
    Bytes body{7, 0, 0x00, 0, 0};
    u16(body, 1);
    u16(body, 4);
    u16(body, 4 + blob.size());
    body.insert(body.end(), blob.begin(), blob.end());
    body.push_back('a');
    EXPECT_TRUE(parse_tag_body(code::DefineFont3, body, 10));
    body[7] = 200;  // glyph 0 now starts far past the end
    EXPECT_FALSE(parse_tag_body(code::DefineFont3, body, 10));
}

}  // namespace
}  // namespace orvex::swf
