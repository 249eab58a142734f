// Runs the document model and the analysis over every file of the public corpus.
#include "engine/movie/bitmap_decoder.hpp"
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"
#include "engine/movie/movie_parser.hpp"
#include "engine/movie/swf_analyzer.hpp"
#include "fixtures/test_support.hpp"
#include "swf/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace orvex::engine {
namespace {

namespace fs = std::filesystem;

// A missing folder gives an empty list, not an error, so callers must check for emptiness where
// files are required. The extension test is case-sensitive: "a.SWF" is left out.
std::vector<fs::path> swf_files(const fs::path& root, bool recursive) {
    std::vector<fs::path> out;
    if (!fs::is_directory(root)) return out;
    auto add = [&](const fs::directory_entry& e) {
        if (e.is_regular_file() && e.path().extension() == ".swf") out.push_back(e.path());
    };
    if (recursive) {
        for (const auto& e : fs::recursive_directory_iterator(root)) add(e);
    } else {
        for (const auto& e : fs::directory_iterator(root)) add(e);
    }
    // Directory iteration has no fixed order; sorting makes runs visit the files, and report
    // failures, in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

// What decode_all found. If id 5 is defined twice and only the first definition decodes, decoded
// grows by one, failed gains one line and last_decoded[5] ends as false.
struct BitmapTally {
    int decoded = 0;
    std::vector<std::string> failed;
    std::map<std::uint16_t, bool> last_decoded;  // per bitmap id: whether its last definition decoded
};

// Decodes every bitmap tag of the list the way the movie reader does.
void decode_all(const std::vector<swf::Tag>& tags, const std::string& file, BitmapTally& tally) {
    // JPEG tables apply to the tags after them, so the list must be walked in file order. The
    // tables stay empty until a JpegTablesTag is met, and a later one replaces them.
    swf::Payload tables;
    for (const auto& tag : tags) {
        bool ok = true;
        bool bitmap = true;
        std::uint16_t id = 0;
        if (const auto* t = tag.get<swf::JpegTablesTag>()) {
            tables = t->data;
            bitmap = false;
        } else if (const auto* t = tag.get<swf::DefineBitsTag>()) {
            ok = decode_bitmap(t->jpeg_data, {}, tables).has_value();
            id = t->id;
        } else if (const auto* t = tag.get<swf::DefineBitsJpeg2Tag>()) {
            ok = decode_bitmap(t->image_data, {}, tables).has_value();
            id = t->id;
        } else if (const auto* t = tag.get<swf::DefineBitsJpeg3Tag>()) {
            // Only this kind of JPEG tag has its alpha data passed along; the two above give an
            // empty alpha.
            ok = decode_bitmap(t->image_data, t->alpha_data, tables).has_value();
            id = t->id;
        } else if (const auto* t = tag.get<swf::DefineBitsLosslessTag>()) {
            auto b = decode_lossless_bitmap(t->version, t->format, t->color_count, t->width, t->height, t->data);
            ok = b.has_value();
            id = t->id;
        } else {
            bitmap = false;
        }
        if (!bitmap) continue;
        // A later definition of the same id overwrites the earlier result.
        tally.last_decoded[id] = ok;
        if (ok) ++tally.decoded;
        else tally.failed.push_back(file + " bitmap id " + std::to_string(id));
    }
}

// The model holds a bitmap for every id whose last bitmap definition decodes on its own.
void expect_bitmaps_in_model(const ParsedMovie& movie, const BitmapTally& tally) {
    for (const auto& [id, ok] : tally.last_decoded) {
        // Nothing is asserted for an id whose last definition failed, whatever the model keeps for
        // it.
        if (!ok) continue;
        const Character* c = movie.find(id);
        EXPECT_TRUE(c != nullptr && std::holds_alternative<BitmapCharacter>(*c)) << "bitmap id " << id;
    }
}

// The whole model over one tag list: movie, frame graph, optimiser, sprite timelines.
ParsedMovie build_model(const swf::Header& header, const std::vector<swf::Tag>& tags) {
    auto movie = parse_movie(tags, header.width_px(), header.height_px(), header.frame_rate(), header.frame_count);
    // A movie with frames must count at least one; for a movie without frames this holds for any
    // total.
    EXPECT_GE(movie.total_frames, movie.frames.empty() ? 0u : 1u);
    auto graph = compile_frame_graph(movie);
    auto optimized = optimize_frame_graph(graph);
    // The optimiser must still report the frame count of the graph it was given.
    EXPECT_EQ(optimized.source_frame_count, graph.frames.size());
    for (const auto& [id, character] : movie.characters) {
        if (const auto* sprite = std::get_if<SpriteCharacter>(&character)) {
            auto timeline = compile_sprite_timeline(*sprite);
            // Each sprite frame needs its own snapshot, even when nothing changes between two
            // frames.
            EXPECT_EQ(timeline.snapshots.size(), sprite->frames.size());
        }
    }
    return movie;
}

TEST(ModelCorpus, ValidFilesParseAnalyseAndDecodeEveryBitmap) {
    auto root = test::corpus_dir();
    if (!root) GTEST_SKIP() << "corpus folder not found";
    // Not recursive, because parse/broken lies below this folder and its files need not pass the
    // strict reading asserted here.
    std::vector<fs::path> files = swf_files(*root / "parse", false);
    for (const auto& f : swf_files(*root / "render", true)) files.push_back(f);
    for (const auto& f : swf_files(*root / "perf", false)) files.push_back(f);
    // Without this, an empty corpus would skip the loop and leave only the bitmap count to fail.
    ASSERT_FALSE(files.empty());

    BitmapTally tally;
    int movies = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = test::read_bytes(path);
        auto movie = swf::read_movie(bytes);
        ASSERT_TRUE(movie) << movie.error();
        const ParsedMovie model = build_model(movie->header, movie->tags);
        // Bitmap ids are local to one movie, so each file gets its own tally; in a shared one, id
        // 1 of one file would overwrite id 1 of another. Only the counts and failure texts are
        // merged.
        BitmapTally own;
        decode_all(movie->tags, path.filename().string(), own);
        expect_bitmaps_in_model(model, own);
        tally.decoded += own.decoded;
        tally.failed.insert(tally.failed.end(), own.failed.begin(), own.failed.end());
        auto report = analyze_swf_data(bytes);
        ASSERT_TRUE(report) << report.error();
        EXPECT_GE(report->score, 20);
        ++movies;
    }
    // Failures are reported after the loop, so one run names every bitmap that did not decode,
    // unless an assertion ended the test earlier.
    for (const auto& f : tally.failed) ADD_FAILURE() << "bitmap did not decode: " << f;
    EXPECT_GT(tally.decoded, 0) << "the corpus holds bitmaps of every family";
    std::cout << "[corpus] " << movies << " movies, " << tally.decoded << " bitmaps decoded, " << tally.failed.size()
              << " failed\n";
}

// Broken input may be analysed or refused, but a refusal must carry one of two known message
// openings. Independently of that result, the recoverable tags go through the same model building
// as valid files.
TEST(ModelCorpus, BrokenFilesFailCleanlyOrRecover) {
    auto root = test::corpus_dir();
    if (!root) GTEST_SKIP() << "corpus folder not found";
    auto files = swf_files(*root / "parse" / "broken", false);
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto bytes = test::read_bytes(path);
        auto report = analyze_swf_data(bytes);
        if (!report) {
            EXPECT_TRUE(report.error().starts_with("SWF decompression failed: ") ||
                        report.error().starts_with("SWF parsing failed: "))
                << report.error();
        }
        // What the container reader can recover still makes a model.
        auto d = swf::decompress(swf::swf_payload(bytes));
        // Without decompressed data there are no tags to build from, and the refusal was already
        // checked above.
        if (!d) continue;
        auto list = swf::parse_tags_lenient(d->tag_data, d->header.version);
        const ParsedMovie model = build_model(d->header, list.tags);
        BitmapTally tally;
        decode_all(list.tags, path.filename().string(), tally);
        // tally.failed is not looked at here: a damaged bitmap may fail to decode, but one whose
        // last definition decodes must be in the model.
        expect_bitmaps_in_model(model, tally);
    }
}

}  // namespace
}  // namespace orvex::engine
