/*
 * Writes small SWF files in memory, runs them through the analyzer and checks the
 * CompatibilityReport: score, content type, recommended mode, feature lists and raw counts. Most
 * tests go through the analyze helper, which expects success, while the error test calls the
 * analyzer directly to look at its messages. The expected scores and texts are exact, so a change
 * to a penalty, a threshold or a wording has to be repeated here. The last test checks the
 * report's JSON form.
 */
#include "engine/movie/swf_analyzer.hpp"
#include "model/json.hpp"

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

namespace orvex::engine {
namespace {

using namespace orvex::test;

// The rectangle is drawn with the first fill only. The others are still part of the definition,
// which lets a test add bitmap fills to be counted without drawing with them.
swf::DefineShapeTag rect_shape(std::uint16_t id, std::vector<swf::FillStyle> fills = {solid_fill({255, 0, 0, 255})}) {
    ShapeBuilder s;
    // Fill indices start at 1 in SWF shapes, so 0 can stand for no fill chosen yet.
    std::uint32_t first = 0;
    for (auto& f : fills) {
        auto i = s.add_fill(f);
        if (!first) first = i;
    }
    s.rect(0, 0, 200, 200, first);
    return s.build(id);
}

// Actions: Play (0x06), then optionally a GetURL (0x83) with its two strings.
swf::DoActionTag actions(bool get_url) {
    // The length 04 00 is little-endian and covers the four bytes of the two terminated strings;
    // the last 0x00 ends the action list.
    if (get_url) return swf::DoActionTag{{0x06, 0x83, 0x04, 0x00, 'a', 0, 'b', 0, 0x00}};
    return swf::DoActionTag{{0x06, 0x00}};
}

// On an error this records a failure and hands back a default report, so the test goes on and may
// fail again on the values it expects.
CompatibilityReport analyze(const SwfWriter& w) {
    auto r = analyze_swf_data(w.bytes(swf::Compression::Zlib));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(CompatibilityReport{});
}

// Keeps the order of the list, so comparing names also fixes the order in which features are
// reported.
std::vector<std::string> names(const std::vector<FeatureSupport>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.name);
    return out;
}

TEST(SwfAnalyzer, SingleShapeBanner) {
    SwfWriter w;
    w.add(rect_shape(1)).place(1, 1).show_frame();
    auto r = analyze(w);
    EXPECT_EQ(r.score, 100);
    EXPECT_EQ(r.content_type, SwfContentType::StaticBanner);
    EXPECT_EQ(r.recommended_mode, ConversionMode::Compile);
    EXPECT_TRUE(r.is_convertible);
    ASSERT_EQ(r.supported.size(), 1u);
    EXPECT_EQ(r.supported[0], (FeatureSupport{"Shape", SupportLevel::Supported, 1, "1 vector shape definitions"}));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.unsupported.empty());
    EXPECT_EQ(r.summary,
              "SWF Type: Static Banner/Ad | Compatibility: 100% | 1 frames | 1 shapes, 0 bitmaps, 0 sprites, 0 texts | 0 AS actions");
}

// A stage no conversion would take is not convertible, and the report says why; the
// largest stages the limit admits stay convertible.
TEST(SwfAnalyzer, AStageBeyondTheFrameLimitIsNotConvertible) {
    struct Case {
        std::uint32_t width, height;
        bool convertible;
    };
    // 16383 is the longest side allowed, and 8192 * 4320 is exactly the 35389440 pixels allowed.
    // The last case has both sides within the limit and fails on area alone, by one row of 8192
    // pixels.
    for (const auto& c : {Case{16383, 64, true}, Case{8192, 4320, true}, Case{16384, 16384, false},
                          Case{65535, 65535, false}, Case{100000, 100000, false}, Case{8192, 4321, false}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        SwfWriter w(10, c.width, c.height);
        w.add(rect_shape(1)).place(1, 1).show_frame();
        auto r = analyze(w);
        EXPECT_EQ(r.is_convertible, c.convertible);
        // The stage size does not touch the score: a movie can score 100 and still not be
        // convertible.
        EXPECT_EQ(r.score, 100);
        if (c.convertible) {
            EXPECT_TRUE(r.unsupported.empty());
            continue;
        }
        ASSERT_EQ(names(r.unsupported), std::vector<std::string>{"Stage size"});
        const std::string reason = "Stage " + size +
                                   " is too large: the converter takes at most 16383 pixels a side and 35389440 "
                                   "pixels in all (8192x4320)";
        EXPECT_EQ(r.unsupported[0].description, reason);
        EXPECT_TRUE(r.summary.ends_with(" | " + reason)) << r.summary;
    }
}

TEST(SwfAnalyzer, ScoresTypesAndModes) {
    struct Case {
        const char* what;
        std::function<void(SwfWriter&)> build;
        int score;
        SwfContentType type;
        ConversionMode mode;
        std::vector<std::string> warnings;
        std::vector<std::string> unsupported;
    };
    using T = SwfContentType;
    using M = ConversionMode;
    // n is captured by value because the returned lambda runs after this call has ended.
    auto frames = [](int n) { return [n](SwfWriter& w) { for (int i = 0; i < n; ++i) w.show_frame(); }; };
    // Builds n DoActions, of which the first flagged ones hold a GetURL.
    auto doactions = [](int n, int flagged) {
        return [n, flagged](SwfWriter& w) {
            for (int i = 0; i < n; ++i) w.add(actions(i < flagged));
            w.show_frame();
        };
    };
    // The scores are 100 less fixed penalties: 30 for DoABC, 15 for SymbolClass, 25 for complex
    // ActionScript and 5 for basic DoActions. DoABC with SymbolClass gives 100 - 30 - 15 = 55.
    // Neighbouring rows mark thresholds: five frames are a banner and six an animation, while a
    // single GetURL changes the mode even when the score stays at 95.
    const std::vector<Case> cases = {
        {"six frames", frames(6), 100, T::TimelineAnimation, M::Compile, {}, {}},
        {"five frames", frames(5), 100, T::StaticBanner, M::Compile, {}, {}},
        {"DoABC", [](SwfWriter& w) { w.add(swf::DoAbcTag{{1, 2, 3}}).show_frame(); }, 70, T::Game, M::Compatibility, {},
         {"AVM2 (AS3)"}},
        {"DoABC and SymbolClass",
         [](SwfWriter& w) { w.add(swf::DoAbcTag{{1, 2, 3}}).add(swf::SymbolClassTag{{{0, "Main"}}}).show_frame(); }, 55,
         T::Game, M::Compatibility, {}, {"AVM2 (AS3)", "SymbolClass"}},
        {"eleven plain DoActions", doactions(11, 0), 100, T::Courseware, M::Compatibility, {}, {}},
        {"eleven DoActions, one GetURL", doactions(11, 1), 75, T::Game, M::Compatibility, {}, {"Complex ActionScript"}},
        {"three plain DoActions", doactions(3, 0), 95, T::Courseware, M::Compile, {"DoAction (basic)"}, {}},
        {"six plain DoActions", doactions(6, 0), 95, T::Courseware, M::Compatibility, {"DoAction (basic)"}, {}},
        {"one GetURL", doactions(1, 1), 95, T::Courseware, M::Compatibility, {"DoAction (basic)"}, {}},
        {"video without shapes, with DoABC",
         [](SwfWriter& w) { w.add(swf::DefineVideoStreamTag{1, 10, 32, 32, 0, false, 2}).add(swf::DoAbcTag{{1}}).show_frame(); },
         70, T::VideoBased, M::Compatibility, {}, {"AVM2 (AS3)"}},
        {"buttons, sound, exports",
         [](SwfWriter& w) {
             // The button, sound and export warnings together cost 10 points, which leaves 90.
             swf::DefineButtonTag b;
             b.id = 2;
             b.version = 2;
             w.add(b).add(swf::SoundStreamBlockTag{{1}}).add(swf::ExportAssetsTag{{{2, "btn"}}}).show_frame();
         },
         90, T::Courseware, M::Compile, {"Button", "Sound", "ExportAssets"}, {}},
        {"worst case",
         [](SwfWriter& w) {
             swf::DefineButtonTag b;
             b.id = 2;
             w.add(swf::DoAbcTag{{1}}).add(swf::SymbolClassTag{}).add(b).add(swf::SoundStreamBlockTag{{1}});
             w.add(swf::ExportAssetsTag{});
             // Eleven GetURL actions cost 25 once, not per action. With 30 for DoABC, 15 for
             // SymbolClass and 10 for the three warnings, that leaves 20.
             for (int i = 0; i < 11; ++i) w.add(actions(true));
             w.show_frame();
         },
         20, T::Game, M::Compatibility, {"Button", "Sound", "ExportAssets"},
         {"AVM2 (AS3)", "Complex ActionScript", "SymbolClass"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SwfWriter w;
        c.build(w);
        auto r = analyze(w);
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.recommended_mode, c.mode);
        // Only the worst case, with 20 points, falls below the limit of 30.
        EXPECT_EQ(r.is_convertible, c.score >= 30);
        EXPECT_EQ(names(r.warnings), c.warnings);
        EXPECT_EQ(names(r.unsupported), c.unsupported);
    }
}

TEST(SwfAnalyzer, CountsAndFlags) {
    SwfWriter w;
    // Both bitmap fills refer to id 9 and no bitmap is defined, yet bitmap_count is 2: fills are
    // counted here, not distinct ids.
    w.add(rect_shape(1, {bitmap_fill(9), bitmap_fill(9, {}, true), solid_fill({1, 2, 3, 255})}));
    swf::PlaceObjectTag p;
    p.version = 3;
    p.depth = 1;
    p.character_id = 1;
    // The flag records that a blend mode is present, so even Normal sets it.
    p.blend_mode = swf::BlendMode::Normal;
    w.place(p);
    swf::PlaceObjectTag masked;
    masked.depth = 2;
    masked.character_id = 1;
    masked.clip_depth = 5;
    // A default transform is enough to set has_color_transform; its values do not matter.
    masked.color_transform = swf::ColorTransform{};
    w.place(masked);
    swf::SoundStreamHeadTag head;
    w.add(head);
    for (int i = 0; i < 200; ++i) w.add(swf::SoundStreamBlockTag{{0}});
    // The list has 200 blocks and two stream heads, but sound_count is 201, so only one of the
    // heads is counted.
    head.version = 2;
    w.add(head);
    // A DoAction whose last byte announces a length that does not fit.
    w.add(swf::DoActionTag{{0x06, 0x96}});
    w.add(swf::DoAbc2Tag{0, "a", Bytes(1000, 0)});
    w.show_frame();
    auto r = analyze(w);
    EXPECT_EQ(r.stats.shape_count, 1u);
    EXPECT_EQ(r.stats.bitmap_count, 2u);
    EXPECT_TRUE(r.stats.has_blend_mode);
    EXPECT_TRUE(r.stats.has_mask);
    EXPECT_TRUE(r.stats.has_color_transform);
    EXPECT_EQ(r.stats.sound_count, 201u);
    EXPECT_EQ(r.stats.do_action_count, 1u);
    EXPECT_FALSE(r.stats.has_clip_actions);  // 1000 bytes of ABC is not long

    SwfWriter longer;
    // One byte more than in the first movie crosses the limit: over 1000 bytes of ABC sets
    // has_clip_actions.
    longer.add(swf::DoAbc2Tag{0, "a", Bytes(1001, 0)}).show_frame();
    EXPECT_TRUE(analyze(longer).stats.has_clip_actions);
}

TEST(SwfAnalyzer, SpriteNesting) {
    TagListWriter inner;
    inner.add(rect_shape(5)).add(actions(false)).show_frame();
    TagListWriter middle;
    middle.define_sprite(3, inner, 1).show_frame();
    TagListWriter outer;
    outer.define_sprite(2, middle, 1).show_frame();
    SwfWriter w;
    // Sprite 1 holds 2, which holds 3, so the deepest sprite lies two levels below the top. The
    // shape and action inside 3 are too deep to be counted; those of sprite 4 are counted,
    // although both sprites use the same inner list.
    w.define_sprite(1, outer, 1).define_sprite(4, inner, 1).show_frame();
    auto r = analyze(w);
    EXPECT_EQ(r.stats.sprite_count, 2u);  // top-level sprites only
    EXPECT_EQ(r.stats.max_sprite_depth, 2u);
    EXPECT_TRUE(r.stats.has_nested_sprites);
    EXPECT_EQ(r.stats.shape_count, 1u);      // inside a top-level sprite
    EXPECT_EQ(r.stats.do_action_count, 1u);  // only sprite 4 holds it directly
    // The DoAction in sprite 4 is enough to make this Courseware.
    EXPECT_EQ(r.content_type, SwfContentType::Courseware);
}

TEST(SwfAnalyzer, ErrorsAndFiles) {
    // Ten bytes without an SWF signature fail in the first stage, before any tag is read; the
    // prefix of the message tells that stage from the parsing one.
    auto bad = analyze_swf_data(Bytes{'n', 'o', 't', ' ', 's', 'w', 'f', 0, 0, 0});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("SWF decompression failed: ")) << bad.error();

    SwfWriter w;
    w.add(rect_shape(1)).show_frame();
    auto bytes = w.bytes();
    Bytes cut(bytes.begin(), bytes.end() - 4);  // the End tag's header runs past the data
    // 3F 03 is 0x033F in little-endian order. Its low six bits are all set, which announces a
    // four-byte length that does not follow.
    cut.push_back(0x3F);
    cut.push_back(0x03);
    // header length field still says the full size; the tag list is what breaks
    auto broken = analyze_swf_data(cut);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("SWF parsing failed: ")) << broken.error();

    TempDir dir;
    auto missing = analyze_swf_file(dir / "missing.swf");
    ASSERT_FALSE(missing);
    // The path and the system's message for a missing file are part of the expected text, so both
    // must match exactly.
    EXPECT_EQ(missing.error(), "Failed to read file: " + (dir / "missing.swf").string() + ": No such file or directory (os error 2)");
    w.write(dir / "movie.swf", swf::Compression::Lzma);
    auto ok = analyze_swf_file(dir / "movie.swf");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->stats.shape_count, 1u);
    // The movie has to be found inside the wrapping that make_projector adds, and give the same
    // shape count as the plain file.
    auto projector = analyze_swf_data(make_projector(w.bytes()));
    ASSERT_TRUE(projector) << projector.error();
    EXPECT_EQ(projector->stats.shape_count, 1u);
}

TEST(SwfAnalyzer, JsonForm) {
    SwfWriter w;
    w.add(rect_shape(1)).add(actions(false)).show_frame();
    auto r = analyze(w);
    auto text = model::dump_json(compatibility_report_to_json(r));
    ASSERT_TRUE(text);
    // The keys come out in alphabetical order, so content_type leads and the start of the text can
    // be compared as a whole.
    EXPECT_TRUE(text->starts_with(
        R"({"content_type":"Courseware","is_convertible":true,"recommended_mode":"Compile","score":95,"stats":{"bitmap_count":0,"button_count":0,)"))
        << *text;
    // The raw string needs the delimiter j because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    EXPECT_NE(text->find(R"j("warnings":[{"count":1,"description":"1 simple ActionScript actions (Play/Stop/GotoFrame)","level":"Warning","name":"DoAction (basic)"}]})j"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find(R"("total_frames":1,"video_stream_count":0},"summary":"SWF Type: Courseware/MG Animation)"),
              std::string::npos);
    // Fixes the number of stats keys, so adding or removing a statistic in the JSON form means
    // changing this 21.
    EXPECT_EQ(compatibility_report_to_json(r)["stats"].size(), 21u);
}

}  // namespace
}  // namespace orvex::engine
