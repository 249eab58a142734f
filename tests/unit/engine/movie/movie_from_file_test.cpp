// The document model built from written SWF files, through the container reader.
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"
#include "engine/movie/movie_parser.hpp"
#include "fixtures/swf_writer.hpp"
#include "image_fixtures.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

using namespace orvex::test;

// Writes the movie to bytes and reads it back, so the header fields reach parse_movie as a real
// file delivers them. A failed read is recorded but not fatal: the caller gets an empty
// ParsedMovie, so its size assertions have to come before any indexing.
ParsedMovie read(const SwfWriter& w, swf::Compression c = swf::Compression::Zlib) {
    auto movie = swf::read_movie(w.bytes(c));
    EXPECT_TRUE(movie) << movie.error();
    if (!movie) return {};
    const auto& h = movie->header;
    return parse_movie(movie->tags, h.width_px(), h.height_px(), h.frame_rate(), h.frame_count);
}

TEST(MovieFromFile, JpegStreamAndSharedTables) {
    auto [tables, image] = split_jpeg_tables(make_flat_jpeg(4, 4, 0, 0, 255));
    SwfWriter w(8, 320, 240, 12.5);
    // Id 5 is defined twice with a ShowFrame in between, so the first two snapshots hold 10 and 20
    // while the dictionary keeps only the later picture.
    w.add(swf::DefineBitsJpeg2Tag{5, make_png(1, 1, Bytes{10, 10, 10, 255})}).show_frame();
    w.add(swf::DefineBitsJpeg2Tag{5, make_png(1, 1, Bytes{20, 20, 20, 255})}).show_frame();
    w.add(swf::JpegTablesTag{tables}).add(swf::DefineBitsTag{6, image}).show_frame();
    auto m = read(w);
    EXPECT_EQ(m.width, 320u);
    EXPECT_EQ(m.frame_rate, 12.5);
    ASSERT_EQ(m.frame_bitmaps.size(), 3u);
    EXPECT_EQ(m.frame_bitmaps[0].rgba->at(0), 10);
    EXPECT_EQ(m.frame_bitmaps[1].rgba->at(0), 20);
    // The last JPEG-family picture is the DefineBits one, decoded with the shared tables.
    EXPECT_EQ(m.frame_bitmaps[2].bitmap_id, 6);
    // The source picture is flat blue, so byte 2 of the first RGBA pixel is near 255; JPEG is
    // lossy, hence the margin of 3.
    EXPECT_NEAR(m.frame_bitmaps[2].rgba->at(2), 255, 3);
    EXPECT_EQ(std::get<BitmapCharacter>(*m.find(5)).rgba->at(0), 20);
}

TEST(MovieFromFile, LosslessAlphaComesBackStraight) {
    const Bytes straight{200, 100, 50, 128, 10, 20, 30, 255, 0, 0, 0, 0, 255, 255, 255, 1};
    SwfWriter w;
    w.add(lossless_rgba(3, 2, 2, straight)).show_frame();
    auto m = read(w);
    const auto& bmp = std::get<BitmapCharacter>(*m.find(3));
    ASSERT_EQ(bmp.rgba->size(), straight.size());
    // i | 3 is the index of the alpha byte in the pixel that holds byte i: 13 | 3 is 15, where
    // alpha 1 selects the wide tolerance.
    for (std::size_t i = 0; i < straight.size(); ++i) {
        // Premultiplying to 8 bits loses precision at low alpha; a 1/255 alpha keeps only 0 or 255.
        const int tolerance = straight[i | 3] == 1 ? 255 : 2;
        EXPECT_NEAR((*bmp.rgba)[i], straight[i], tolerance) << "byte " << i;
    }
}

TEST(MovieFromFile, TimelineThroughFrameGraph) {
    ShapeBuilder s;
    s.rect(0, 0, 400, 400, s.add_fill(solid_fill({255, 0, 0, 255})));
    TagListWriter clip;
    // The clip shows its object in its first frame and nothing in its second, which gives
    // snapshots of size 1 and 0 below.
    clip.place(1, 1).show_frame().remove(1).show_frame();
    SwfWriter w;
    w.add(s.build(1)).define_sprite(2, clip, 2);
    swf::PlaceObjectTag named;
    named.depth = 3;
    named.character_id = 2;
    // 0xFF cannot occur in UTF-8, so the name comes back with U+FFFD in its place, the bytes EF BF
    // BD.
    named.name = std::string("clip\xFF", 5);
    w.place(named).place(1, 1, translate(100, 0)).show_frame();
    w.modify(1, translate(500, 0)).show_frame();
    w.show_frame();
    auto m = read(w, swf::Compression::Lzma);
    ASSERT_EQ(m.frames.size(), 3u);
    const auto& place = std::get<PlaceControl>(m.frames[0][0]);
    EXPECT_EQ(place.name, "clip\xEF\xBF\xBD");

    auto g = compile_frame_graph(m);
    ASSERT_EQ(g.frames.size(), 3u);
    ASSERT_EQ(g.frames[0].sprite_refs.size(), 1u);
    EXPECT_EQ(g.frames[0].sprite_refs[0].frame_count, 2);
    // nodes[0] is the depth 1 object although depth 3 was placed first. The modify moves it from
    // 100 to 500 and brings in no new character.
    EXPECT_EQ(g.frames[1].nodes[0].matrix.tx, 500);
    EXPECT_FALSE(g.frames[1].has_placements);

    auto t = compile_sprite_timeline(std::get<SpriteCharacter>(*m.find(2)));
    ASSERT_EQ(t.snapshots.size(), 2u);
    EXPECT_EQ(t.snapshots[0].size(), 1u);
    EXPECT_TRUE(t.snapshots[1].empty());

    auto o = optimize_frame_graph(g);
    ASSERT_EQ(o.frames.size(), 2u);  // the unchanged third frame is merged
    EXPECT_EQ(o.frames[1].motion_vectors.size(), 1u);
    EXPECT_EQ(o.frames[1].repeat_count, 2u);
}

}  // namespace
}  // namespace orvex::engine
