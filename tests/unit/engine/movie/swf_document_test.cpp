// Opening a movie once: validation, analysis and the document model from one read and one
// parse agree with the three done apart; a model built from a tag list it may take apart
// equals one built from a list it only reads.
#include "engine/movie/movie_parser.hpp"
#include "model/json.hpp"
#include "engine/movie/swf_document.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvex::engine {
namespace {

using namespace orvex::test;

// The parts of two models that a moved record could leave behind.
void expect_same_model(const ParsedMovie& a, const ParsedMovie& b) {
    // Plain counts come first. These checks only record a failure, so the later ones still run and
    // show which part differs.
    EXPECT_EQ(a.total_frames, b.total_frames);
    EXPECT_EQ(a.frames.size(), b.frames.size());
    EXPECT_EQ(a.frame_bitmaps.size(), b.frame_bitmaps.size());
    EXPECT_EQ(a.video_frames.size(), b.video_frames.size());
    // With equal counts, and each id of a found in b below, both models hold the same ids. A
    // failed ASSERT_ leaves only this helper, not the calling test.
    ASSERT_EQ(a.characters.size(), b.characters.size());
    for (const auto& [id, ca] : a.characters) {
        SCOPED_TRACE(id);
        const Character* cb = b.find(id);
        ASSERT_NE(cb, nullptr);
        // The variant alternatives must match before std::get below, which throws when asked for
        // another type than the one held.
        ASSERT_EQ(ca.index(), cb->index());
        if (const auto* s = std::get_if<ShapeCharacter>(&ca)) {
            const auto& t = std::get<ShapeCharacter>(*cb);
            // Two shapes that had both lost their records would compare equal, so an empty list is
            // a failure in its own right.
            EXPECT_FALSE(s->records.empty());
            EXPECT_EQ(s->records, t.records);
            EXPECT_EQ(s->fill_styles, t.fill_styles);
            EXPECT_EQ(s->line_styles, t.line_styles);
            // Presence is compared first and the contents only when both sides have them, so a
            // one-sided morph is reported instead of dereferencing null.
            EXPECT_EQ(s->morph != nullptr, t.morph != nullptr);
            if (s->morph && t.morph) {
                EXPECT_EQ(s->morph->end_records, t.morph->end_records);
            }
        } else if (const auto* f = std::get_if<FontCharacter>(&ca)) {
            EXPECT_EQ(f->glyphs, std::get<FontCharacter>(*cb).glyphs);
        } else if (const auto* x = std::get_if<TextCharacter>(&ca)) {
            const auto& y = std::get<TextCharacter>(*cb);
            EXPECT_EQ(x->records, y.records);
            // Same pattern as for morphs: a missing edit part on one side fails here and is never
            // dereferenced.
            EXPECT_EQ(x->edit != nullptr, y.edit != nullptr);
            if (x->edit && y.edit) {
                EXPECT_EQ(*x->edit, *y.edit);
            }
        }
    }
    for (const auto& [id, frames] : a.video_frames) {
        // at() throws for an id that b lacks. The frame counts are asserted before the loop, which
        // indexes both lists with the same i.
        const auto& other = b.video_frames.at(id);
        ASSERT_EQ(frames.size(), other.size());
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].data, other[i].data);
    }
}

// The sample movie plus video stream 40 with two frames. The payloads differ in length and content
// (4 bytes, then 3), so a swapped, dropped or emptied payload shows up in the comparison.
SwfWriter movie_with_video() {
    SwfWriter w = sample_movie();
    w.add(swf::DefineVideoStreamTag{40, 2, 16, 16, 0, false, 2});
    w.add(swf::VideoFrameTag{40, 0, Bytes{1, 2, 3, 4}}).show_frame();
    w.add(swf::VideoFrameTag{40, 1, Bytes{5, 6, 7}}).show_frame();
    return w;
}

TEST(SwfDocument, OneParseGivesWhatTheSeparateStepsGive) {
    for (auto c : {swf::Compression::None, swf::Compression::Zlib, swf::Compression::Lzma}) {
        SCOPED_TRACE(static_cast<int>(c));
        // The same bytes feed open_swf and each separate step below, so any difference comes from
        // the code and not from the input.
        const Bytes bytes = movie_with_video().bytes(c);
        auto doc = open_swf(bytes);
        ASSERT_TRUE(doc) << doc.error().message();

        auto rt = SwfRuntime::load(bytes);
        ASSERT_TRUE(rt);
        EXPECT_EQ(doc->runtime.data, rt->data);
        EXPECT_EQ(doc->runtime.has_audio, rt->has_audio);
        EXPECT_EQ(doc->runtime.frame_count, rt->frame_count);
        EXPECT_EQ(doc->runtime.compression, rt->compression);

        auto report = analyze_swf_data(bytes);
        ASSERT_TRUE(report);
        // Comparing the JSON texts covers each field that reaches the JSON without naming it here.
        EXPECT_EQ(compatibility_report_to_json(doc->report), compatibility_report_to_json(*report));

        auto movie = swf::read_movie(bytes);
        ASSERT_TRUE(movie);
        const auto& h = movie->header;
        // The tags are passed as an lvalue, so movie->tags stays intact for the copy taken below.
        const ParsedMovie apart = parse_movie(movie->tags, h.width_px(), h.height_px(), h.frame_rate(), h.frame_count);
        // The comparison loops over characters and would pass trivially on two empty models.
        EXPECT_FALSE(apart.characters.empty());
        expect_same_model(doc->movie, apart);

        // Taking the list apart leaves the same model as reading it.
        auto tags = movie->tags;
        // std::move lets the parser take this copy apart; movie->tags and the header that h refers
        // to are untouched.
        const ParsedMovie taken =
            parse_movie(std::move(tags), h.width_px(), h.height_px(), h.frame_rate(), h.frame_count);
        expect_same_model(taken, apart);
    }
}

TEST(SwfDocument, FailsAsValidationDoesAndReadsProjectors) {
    Bytes bad = sample_movie().bytes();
    // Only the first signature byte is damaged; the rest of the movie stays well formed.
    bad[0] = 'X';
    auto doc = open_swf(bad);
    ASSERT_FALSE(doc);
    // message() carries the category prefix, while detail() in the next check is the bare text.
    EXPECT_EQ(doc.error().message(), "SWF parse error: Invalid SWF signature");
    EXPECT_EQ(open_swf(Bytes{'F', 'W', 'S'}).error().detail(), "File too small to be a valid SWF");

    const Bytes swf = sample_movie().bytes(swf::Compression::Zlib);
    auto projector = open_swf(make_projector(swf));
    ASSERT_TRUE(projector) << projector.error().message();
    // For a projector the document keeps the embedded SWF, still compressed, and not the whole
    // executable.
    EXPECT_EQ(projector->runtime.data, swf);

    TempDir dir;
    write_file(dir / "m.swf", std::string(swf.begin(), swf.end()));
    auto from_file = open_swf_file(dir / "m.swf");
    ASSERT_TRUE(from_file) << from_file.error().message();
    EXPECT_EQ(from_file->runtime.data, swf);
    EXPECT_EQ(open_swf_file(dir / "absent.swf").error().message(),
              "SWF parse error: Failed to read file: " + (dir / "absent.swf").string() + ": No such file or directory (os error 2)");
}

// A sparse file just over the cap: every whole-file read of an SWF refuses it before
// reading a byte.
TEST(SwfDocument, FilesOverTheCapAreRefusedEverywhere) {
    TempDir dir;
    const auto big = dir / "big.swf";
    write_file(big, "FWS");
    // This extends the three-byte file to 1,073,741,825 bytes, one more than 2 to the power 30,
    // without the test writing that much data.
    std::filesystem::resize_file(big, (std::uintmax_t{1} << 30) + 1);
    const std::string refusal = "Failed to read file: " + big.string() + ": file larger than 1 GiB";
    EXPECT_EQ(open_swf_file(big).error().detail(), refusal);
    EXPECT_EQ(read_swf_info(big).error().detail(), refusal);
    // analyze_swf_file gives the text itself as its error, so it is compared directly where the
    // other two go through detail().
    EXPECT_EQ(analyze_swf_file(big).error(), refusal);
}

}  // namespace
}  // namespace orvex::engine
