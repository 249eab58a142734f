// The public corpus through the SWF reader: every parse sample agrees with its manifest,
// broken files fail cleanly or parse partly, and every shape of every movie is consistent
// (anchors inside the stated bounds, style selections inside the style arrays).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "engine/movie/swf_runtime.hpp"
#include "fixtures/test_support.hpp"
#include "swf/reader.hpp"

namespace orvex::swf {
namespace {

namespace fs = std::filesystem;

// Checks the reader at three depths: samples against a manifest that also lists broken files,
// whole movies that must parse without error, and performance movies whose header and frame counts
// are known. The helpers walk a tag list and call themselves for the list inside each sprite, so
// nested content is covered too. For shapes they replay the pen through the records, keeping its
// position and the current style counts. Without the corpus each test is skipped.
Bytes load(const fs::path& p) {
    const auto v = test::read_bytes(p);
    return Bytes(v.begin(), v.end());
}

nlohmann::json manifest(const fs::path& dir) { return nlohmann::json::parse(test::read_file(dir / "manifest.json")); }

// Raw tags must be ones the reader does not model, never modelled tags that failed.
void expect_no_malformed(const std::vector<Tag>& tags, std::uint8_t version, const std::string& file) {
    for (const auto& t : tags) {
        if (const auto* raw = t.get<UnknownTag>()) {
            // A raw tag does not say why it stayed raw, so its body is parsed again with the same
            // code and version; an error here shows that the body itself was at fault.
            auto again = parse_tag_body(t.code, raw->data, version);
            EXPECT_TRUE(again.has_value()) << file << ": tag " << t.code << " malformed: " << again.error();
        }
        if (const auto* s = t.get<DefineSpriteTag>()) expect_no_malformed(s->tags, version, file);
    }
}

// Codes of a tag list and of the lists of its sprites.
void collect_codes(const std::vector<Tag>& tags, std::set<int>& codes) {
    for (const auto& t : tags) {
        codes.insert(t.code);
        if (const auto* s = t.get<DefineSpriteTag>()) collect_codes(s->tags, codes);
    }
}

// Holds the file name by reference, so it must not outlive the string; the callers use it as a
// temporary within one statement.
struct ShapeCheck {
    const std::string& file;
    std::uint16_t id;

    // The counts are taken by value because a style change can replace them midway. The pen starts
    // at (0, 0), and its 64-bit position leaves room for long sums of deltas.
    void run(const ShapeRecords& records, std::size_t fills, std::size_t lines,
             const std::optional<Rect>& bounds) const {
        std::int64_t x = 0, y = 0;
        auto inside = [&](const char* what) {
            // A shape without bounds still has its style selections checked.
            if (!bounds) return;
            const std::int64_t slack = 40;  // rounding of encoders
            EXPECT_TRUE(x >= bounds->x_min - slack && x <= bounds->x_max + slack && y >= bounds->y_min - slack &&
                        y <= bounds->y_max + slack)
                << file << " shape " << id << ": " << what << " (" << x << ", " << y << ") outside bounds";
        };
        for (const auto& rec : records) {
            if (const auto* sc = std::get_if<StyleChange>(&rec)) {
                // New arrays must be counted before the selections of the same record are checked,
                // since those selections refer to the new arrays.
                if (sc->new_styles) {
                    fills = sc->new_styles->fill_styles.size();
                    lines = sc->new_styles->line_styles.size();
                }
                // Selections count from 1 and 0 means no style, so with two fills 0, 1 and 2 are
                // valid. An absent selection is checked as 0 and passes.
                EXPECT_LE(sc->fill_style0.value_or(0), fills) << file << " shape " << id;
                EXPECT_LE(sc->fill_style1.value_or(0), fills) << file << " shape " << id;
                EXPECT_LE(sc->line_style.value_or(0), lines) << file << " shape " << id;
                // A move sets the position outright, while edges add to it.
                if (sc->move_to) x = sc->move_to->x, y = sc->move_to->y;
                continue;
            }
            // The start is checked here and not at the move, so a move that no edge follows is not
            // held to the bounds.
            inside("edge start");
            if (const auto* e = std::get_if<StraightEdge>(&rec)) {
                x += e->dx, y += e->dy;
                inside("line");
            } else if (const auto* c = std::get_if<CurvedEdge>(&rec)) {
                // The anchor is relative to the control point, so both deltas add up: control (50,
                // 0) and anchor (50, 100) move the pen by (100, 100). The control point itself is
                // not checked, as it may lie outside the curve's bounds.
                x += c->control_dx + c->anchor_dx, y += c->control_dy + c->anchor_dy;
                inside("curve");
            }
        }
    }
};

void check_shapes(const std::vector<Tag>& tags, const std::string& file, int& shapes) {
    for (const auto& t : tags) {
        if (const auto* s = t.get<DefineShapeTag>()) {
            ++shapes;
            ShapeCheck{file, s->id}.run(s->records, s->fill_styles.size(), s->line_styles.size(), s->bounds);
        } else if (const auto* m = t.get<DefineMorphShapeTag>()) {
            ++shapes;
            // Start and end fills form pairs, and the check of the end outline below relies on the
            // equal count.
            EXPECT_EQ(m->start_fill_styles.size(), m->end_fill_styles.size());
            ShapeCheck{file, m->id}.run(m->start_records, m->start_fill_styles.size(), m->start_line_styles.size(),
                                        m->start_bounds);
            // The end outline is checked with the style counts of the start but with its own
            // bounds.
            ShapeCheck{file, m->id}.run(m->end_records, m->start_fill_styles.size(), m->start_line_styles.size(),
                                        m->end_bounds);
        } else if (const auto* f = t.get<DefineFontTag>()) {
            for (const auto& g : f->glyphs) {
                ++shapes;
                // Glyphs are held to a box of two ems either way in place of stated bounds: 1024
                // units per em allow -2048 to 2048, plus the slack. They may select one fill and
                // no line style.
                const std::int32_t em = f->units_per_em() * 2;
                ShapeCheck{file, f->id}.run(g.outline, 1, 0, Rect{-em, em, -em, em});
            }
        } else if (const auto* sp = t.get<DefineSpriteTag>()) {
            check_shapes(sp->tags, file, shapes);
        }
    }
}

TEST(SwfCorpus, ParseSamplesAgreeWithTheirManifest) {
    const auto root = test::corpus_dir();
    if (!root) GTEST_SKIP() << "public corpus not found";
    const fs::path dir = *root / "parse";
    int checked = 0, shapes = 0;
    const auto m = manifest(dir);
    for (const auto& entry : m["files"]) {
        const std::string name = entry["file"];
        SCOPED_TRACE(name);
        const Bytes bytes = load(dir / name);
        auto d = decompress(bytes);
        auto rt = engine::SwfRuntime::load(bytes);
        if (!entry["decodes"].get<bool>()) {
            EXPECT_FALSE(d.has_value());
            // An assertion, since error() below may be read only when there is no value; failing
            // it ends the whole test, not just this entry.
            ASSERT_FALSE(rt.has_value());
            EXPECT_EQ(rt.error().kind(), model::ErrorKind::SwfParse);
            ++checked;
            continue;
        }
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_FALSE(d->stream_error.has_value());
        EXPECT_EQ(d->header.version, entry["version"].get<int>());
        EXPECT_EQ(d->header.frame_count, entry["frame_count_header"].get<int>());

        TagList list = parse_tags_lenient(d->tag_data, d->header.version);
        std::set<int> codes;
        collect_codes(list.tags, codes);
        int show_frames = 0;
        // Counts the top level only, unlike the codes above, so frames inside sprites are left
        // out.
        for (const auto& t : list.tags) show_frames += t.is<ShowFrameTag>();
        const auto expected_codes = entry["tag_codes"].get<std::set<int>>();
        bool overruns = false;
        for (const auto& e : entry["errors"]) overruns |= e.get<std::string>().find("overruns") != std::string::npos;
        if (overruns) {
            // The overrunning tag ends the list; what came before is kept.
            EXPECT_TRUE(list.error.has_value());
            // Only a subset is required, because the manifest may list codes that the shortened
            // list lacks. std::includes needs sorted ranges, which std::set provides.
            EXPECT_TRUE(std::includes(expected_codes.begin(), expected_codes.end(), codes.begin(), codes.end()));
            ASSERT_FALSE(rt.has_value());
            EXPECT_TRUE(rt.error().detail().starts_with("Failed to parse SWF: ")) << rt.error().detail();
        } else {
            EXPECT_FALSE(list.error.has_value()) << *list.error;
            EXPECT_EQ(codes, expected_codes);
            EXPECT_TRUE(rt.has_value()) << rt.error().message();
        }
        EXPECT_EQ(show_frames, entry["show_frames"].get<int>());
        // The emptiness test comes first because back() on an empty list is undefined.
        EXPECT_EQ(!list.tags.empty() && list.tags.back().is<EndTag>(), entry["end_tag"].get<bool>());
        if (entry["errors"].empty()) expect_no_malformed(list.tags, d->header.version, name);
        check_shapes(list.tags, name, shapes);
        ++checked;
    }
    // Keeps a manifest that has lost its entries from passing with nothing checked.
    EXPECT_GE(checked, 90);
    EXPECT_GT(shapes, 100);  // the samples' shapes, morph shapes and glyphs were all checked
}

TEST(SwfCorpus, RenderAndPerfMoviesParseCompletelyWithConsistentShapes) {
    const auto root = test::corpus_dir();
    if (!root) GTEST_SKIP() << "public corpus not found";
    int files = 0, shapes = 0;
    for (const auto& sub : {"render", "perf"}) {
        for (const auto& e : fs::recursive_directory_iterator(*root / sub)) {
            if (e.path().extension() != ".swf") continue;
            const std::string name = fs::relative(e.path(), *root).string();
            SCOPED_TRACE(name);
            const Bytes bytes = load(e.path());
            auto movie = read_movie(bytes);
            ASSERT_TRUE(movie.has_value()) << movie.error();
            expect_no_malformed(movie->tags, movie->header.version, name);
            check_shapes(movie->tags, name, shapes);
            EXPECT_TRUE(engine::SwfRuntime::load(bytes).has_value());
            ++files;
        }
    }
    EXPECT_GE(files, 40);
    EXPECT_GT(shapes, 100);
}

TEST(SwfCorpus, PerfMoviesMatchTheirManifest) {
    const auto root = test::corpus_dir();
    if (!root) GTEST_SKIP() << "public corpus not found";
    const fs::path dir = *root / "perf";
    const auto m = manifest(dir);
    for (const auto& entry : m["files"]) {
        const std::string name = entry["file"];
        SCOPED_TRACE(name);
        auto info = engine::read_swf_info(dir / name);
        ASSERT_TRUE(info.has_value()) << info.error().message();
        // The header's frame count and the ShowFrame tags counted below are compared with separate
        // manifest fields, so the two need not be equal.
        EXPECT_EQ(info->total_frames, entry["frame_count_header"].get<std::uint32_t>());
        EXPECT_EQ(info->width, entry["stage"]["width"].get<std::uint32_t>());
        EXPECT_EQ(info->height, entry["stage"]["height"].get<std::uint32_t>());
        EXPECT_DOUBLE_EQ(info->fps, entry["fps"].get<double>());
        auto movie = read_movie(load(dir / name));
        ASSERT_TRUE(movie.has_value());
        int show_frames = 0;
        for (const auto& t : movie->tags) show_frames += t.is<ShowFrameTag>();
        EXPECT_EQ(show_frames, entry["frames"].get<int>());
    }
}

}  // namespace
}  // namespace orvex::swf
