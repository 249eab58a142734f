/*
 * Feeds small JSON documents to the readers for ConvertSettings, the two watermark configs and
 * AppSettings, then checks the struct that comes out or the text of the refusal. Structs also go
 * the other way, through to_json_compact, which fixes the written form. Separate tests cover
 * parse_json's messages for malformed text and the rows of the output format catalogue. Many
 * expected strings are compared whole, so key order and message wording are part of what is
 * tested.
 */
#include "model/format_catalogue.hpp"
#include "model/json.hpp"
#include "model/settings.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace orvex::model;

namespace {
Json parse(const char* text) { return Json::parse(text); }
}  // namespace

TEST(ConvertSettingsJson, MinimalObjectReadsWithEveryOptionUnsetAndWritesAllKeysInOrder) {
    auto s = convert_settings_from_json(parse(R"({"quality":80,"alpha_channel":false,"output_format":"mp4"})"));
    // GoogleTest evaluates the streamed part only when the check fails, so error() is not asked of
    // a result that holds a value.
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, ConvertSettings::new_job());
    // The input gives three keys in another order; the output has all fifteen, with unset options
    // written as null instead of being left out.
    EXPECT_EQ(to_json_compact(*s).value(),
              R"({"output_format":"mp4","video_codec":null,"width":null,"height":null,"fps":null,"quality":80,)"
              R"("start_frame":null,"end_frame":null,"watermark":null,"crop":null,"alpha_channel":false,)"
              R"("output_dir":null,"background_color":null,"export_audio_sidecar":false,"text_watermark":null})");
}

// Gives every key of the written object a set value, so a field that the writer drops or the
// reader ignores shows up as a difference at the end.
TEST(ConvertSettingsJson, FullRecordRoundTrips) {
    ConvertSettings s;
    s.output_format = OutputFormat::WebM;
    s.video_codec = VideoCodec::Vp9;
    s.width = 1280;
    s.height = 720;
    s.fps = 29.97;
    s.quality = 55;
    s.start_frame = 3;
    s.end_frame = 90;
    s.watermark = WatermarkConfig{"/tmp/logo.png", WatermarkPosition::Center, 0.1f, 0.75f};
    s.crop = CropConfig{1, 2, 300, 200};
    s.alpha_channel = true;
    s.output_dir = "/tmp/out dir/é";
    s.background_color = "#00FF00";
    s.export_audio_sidecar = true;
    s.text_watermark = TextWatermarkConfig{"水印 text", WatermarkPosition::TopLeft, 0.3f, 18, "#123456", "#000000"};
    auto text = to_json_compact(s);
    ASSERT_TRUE(text);
    // Widened to double, 0.1f would print as 0.10000000149011612. The comma in the searched text
    // ends the number, so such a longer form would not match, and neither can the text watermark's
    // 0.3.
    EXPECT_NE(text->find("\"opacity\":0.1,"), std::string::npos) << *text;  // shortest f32 form
    auto back = convert_settings_from_json(Json::parse(*text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(ConvertSettingsJson, StrictReaderRefusals) {
    struct Case {
        const char* json;
        const char* message_part;
    };
    // A number with a fraction or exponent is a float to the parser, so 80.0 and 1e3 have the
    // wrong type for integer fields although they are whole. 256 and 4294967296 (2^32) are one
    // past the largest u8 and u32, which is a wrong value, not a wrong type. Format names match
    // without folding case or trimming. export_audio_sidecar may be missing but may not be null.
    const Case cases[] = {
        {R"({"output_format":"mp4","quality":80})", "alpha_channel"},
        {R"({"output_format":"mp4","quality":80.0,"alpha_channel":false})", "invalid type"},
        {R"({"output_format":"mp4","quality":256,"alpha_channel":false})", "invalid value"},
        {R"({"output_format":"mp4","quality":-1,"alpha_channel":false})", "invalid value"},
        {R"({"output_format":"MP4","quality":80,"alpha_channel":false})", "`mp4`"},
        {R"({"output_format":" mp4","quality":80,"alpha_channel":false})", "unknown variant"},
        {R"({"output_format":"mp4","quality":null,"alpha_channel":false})", "invalid type: null"},
        {R"({"output_format":"mp4","quality":80,"alpha_channel":false,"export_audio_sidecar":null})", "null"},
        {R"({"output_format":"mp4","quality":80,"alpha_channel":false,"width":1e3})", "invalid type"},
        {R"({"output_format":"mp4","quality":80,"alpha_channel":false,"width":4294967296})", "invalid value"},
        {R"({"output_format":"mp4","quality":80,"alpha_channel":false,"crop":{"x":0,"y":0,"width":1}})",
         "missing field `height`"},
        {R"({"output_format":"mp4","quality":80,"alpha_channel":false,
             "text_watermark":{"text":"a","position":"center","opacity":1,"font_size":"12"}})",
         "expected u32"},
        {R"([1,2])", "invalid type"},
    };
    for (const auto& c : cases) {
        auto r = convert_settings_from_json(parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.json << " -> " << r.error();
    }
}

TEST(ConvertSettingsJson, FirstMissingFieldInFieldOrderIsNamed) {
    auto r = convert_settings_from_json(parse(R"({"alpha_channel":false})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "missing field `output_format`");
}

TEST(ConvertSettingsJson, ExtraMembersAreSkippedAndValuesAccepted) {
    // Unknown members are passed over whatever they hold, here a nested object and a null. The
    // integer 25 is taken for the floating-point fps, while 80.0 for the integer quality is
    // refused in StrictReaderRefusals.
    auto s = convert_settings_from_json(parse(
        R"({"zzz":{"deep":[1,2]},"output_format":"webm","quality":0,"alpha_channel":true,"fps":25,"extra":null})"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->output_format, OutputFormat::WebM);
    EXPECT_EQ(s->fps, 25.0);
    EXPECT_EQ(s->quality, 0);
}

TEST(TextWatermarkJson, ColoursHaveDefaultsButRefuseNull) {
    // Empty text, an opacity of 7.5 and a font size of 0 are all accepted. A missing colour takes
    // its default, but an explicit null below does not.
    auto t = text_watermark_config_from_json(parse(R"({"text":"","position":"top_right","opacity":7.5,"font_size":0})"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->color, "#FF3333");
    EXPECT_EQ(t->outline_color, "#FFFFFF");
    EXPECT_FALSE(text_watermark_config_from_json(
        parse(R"({"text":"a","position":"center","opacity":1,"font_size":9,"color":null})")));
}

TEST(WatermarkJson, IntegerOpacityReadsAsFloat) {
    auto w = watermark_config_from_json(parse(R"({"image_path":"a.png","position":"center","opacity":1,"scale":2})"));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->opacity, 1.0f);
    EXPECT_EQ(w->scale, 2.0f);
}

TEST(AppSettingsJson, OptionalPathsMayBeMissingOthersMayNot) {
    auto a = app_settings_from_json(parse(
        R"({"output_dir":"/o","default_format":"gif","default_quality":80,"max_concurrent_jobs":2,"recent_files":["/a"]})"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(a->ffmpeg_path);
    EXPECT_FALSE(a->last_import_dir);
    EXPECT_EQ(a->recent_files.size(), 1u);

    auto no_recent = app_settings_from_json(
        parse(R"({"output_dir":"/o","default_format":"gif","default_quality":80,"max_concurrent_jobs":2})"));
    ASSERT_FALSE(no_recent);
    EXPECT_NE(no_recent.error().find("recent_files"), std::string::npos);

    auto negative = app_settings_from_json(parse(
        R"({"output_dir":"/o","default_format":"gif","default_quality":80,"max_concurrent_jobs":-1,"recent_files":[]})"));
    ASSERT_FALSE(negative);
    EXPECT_NE(negative.error().find("invalid value"), std::string::npos);
}

TEST(AppSettingsJson, PathsThatAreNotUtf8AreWrittenByThePathRule) {
    AppSettings a = AppSettings::defaults();
    // The byte 0xFF cannot occur in UTF-8. The space after it also ends the hex escape; a letter
    // from a to f there would be read as part of it.
    a.recent_files.push_back(std::string("/tmp/bad\xff name"));
    auto text = to_json_compact(a);
    ASSERT_TRUE(text);
    // Writing succeeds, with the bad byte replaced by the UTF-8 form of U+FFFD, so reading this
    // text back gives a different path.
    EXPECT_NE(text->find("\"/tmp/bad\xEF\xBF\xBD name\""), std::string::npos) << *text;
}

// One row per bounded field: a value outside is refused, naming the field (nested ones by
// their path), and the values at the bounds are accepted.
TEST(SettingsBounds, ValuesOutsideAreRefusedWithTheFieldsName) {
    const std::string text_1000(1000, 'w');
    struct Case {
        std::string members;  // added to a minimal ConvertSettings object
        std::string refusal;  // empty: accepted
    };
    // fps 0 passes although it lies below 0.1, because 0 means keep the source rate. A crop offset
    // ends at 16383 but a crop size runs from 1 to 16384, and each is judged alone: x 16383 with
    // width 16384 passes. end_frame is exclusive, so 4 to 5 holds one frame, and a missing
    // start_frame counts as 0. A quality of -1 fails as not a u8 before the percent range applies.
    const Case cases[] = {
        {R"("fps":1e9)", "fps: 1000000000.0 is outside 0.1 to 480.0 frames per second (0 or null keeps the source rate)"},
        {R"("fps":-1)", "fps: -1 is outside 0.1 to 480.0 frames per second (0 or null keeps the source rate)"},
        {R"("fps":0.05)", "fps: 0.05 is outside 0.1 to 480.0 frames per second (0 or null keeps the source rate)"},
        {R"("fps":0)", ""},
        {R"("fps":0.1)", ""},
        {R"("fps":480)", ""},
        {R"("width":16384)", "width: 16384 is outside 0 to 16383 pixels (0 or null keeps the source width)"},
        {R"("height":100000)", "height: 100000 is outside 0 to 16383 pixels (0 or null keeps the source height)"},
        {R"("width":0,"height":16383)", ""},
        {R"("quality":101)", "quality: 101 is outside 0 to 100 percent"},
        {R"("quality":-1)", "quality: invalid value: integer `-1`, expected u8"},
        {R"("quality":100)", ""},
        {R"("crop":{"x":16384,"y":0,"width":8,"height":8})", "crop.x: 16384 is outside 0 to 16383 pixels"},
        {R"("crop":{"x":0,"y":0,"width":0,"height":8})", "crop.width: 0 is outside 1 to 16384 pixels"},
        {R"("crop":{"x":0,"y":0,"width":8,"height":20000})", "crop.height: 20000 is outside 1 to 16384 pixels"},
        {R"("crop":{"x":16383,"y":16383,"width":16384,"height":1})", ""},
        {R"("start_frame":10,"end_frame":5)", "end_frame: 5 is not after start_frame 10 (the range would hold no frames)"},
        {R"("end_frame":0)", "end_frame: 0 is not after start_frame 0 (the range would hold no frames)"},
        {R"("start_frame":4,"end_frame":5)", ""},
        {R"("text_watermark":{"text":")" + text_1000 + R"(x","position":"center","opacity":1,"font_size":9})",
         "text_watermark.text: 1001 characters, at most 1000"},
        {R"("text_watermark":{"text":")" + text_1000 + R"(","position":"center","opacity":1,"font_size":9})", ""},
        {R"("text_watermark":{"text":"a","position":"center","opacity":1,"font_size":"12"})",
         "text_watermark.font_size: invalid type: string \"12\", expected u32"},
    };
    for (const auto& c : cases) {
        // quality is required, so 80 is added unless the row brings its own; adding it regardless
        // would give the object that key twice. The row "fps":0 makes the text end in
        // "fps":0,"quality":80}.
        const std::string json = R"({"output_format":"mp4","alpha_channel":false,)" + c.members +
                                 (c.members.find("\"quality\"") == std::string::npos ? R"(,"quality":80})" : "}");
        auto r = convert_settings_from_json(Json::parse(json));
        if (c.refusal.empty()) {
            EXPECT_TRUE(r) << c.members << " -> " << r.error();
        } else {
            ASSERT_FALSE(r) << c.members;
            EXPECT_EQ(r.error(), c.refusal);
        }
    }

    // Takes the two numbers as raw JSON text, so -1 can be passed as well; the other members are
    // valid, so a refusal can only concern these two.
    auto app = [](const char* quality, const char* jobs) {
        return app_settings_from_json(Json::parse(std::string(R"({"output_dir":"/o","default_format":"gif","default_quality":)") +
                                                  quality + R"(,"max_concurrent_jobs":)" + jobs + R"(,"recent_files":[]})"));
    };
    EXPECT_EQ(app("101", "2").error(), "default_quality: 101 is outside 0 to 100 percent");
    EXPECT_EQ(app("80", "65").error(), "max_concurrent_jobs: 65 is outside 0 to 64 jobs");
    EXPECT_EQ(app("80", "-1").error(), "max_concurrent_jobs: invalid value: integer `-1`, expected u64");
    EXPECT_TRUE(app("100", "64"));
    EXPECT_TRUE(app("0", "0"));
}

TEST(AppSettingsJson, RecentFilesAreKeptShortNewestFirstEachPathOnce) {
    // The empty entry, the second /b and the 5000-character entry are dropped, so of these five
    // only /b and /a remain, in the order given.
    Json recent = Json::array({"/b", "", "/a", "/b", std::string(5000, 'x')});
    for (int i = 0; i < 100; ++i) recent.push_back("/many/" + std::to_string(i));
    Json settings = {{"output_dir", "/o"}, {"default_format", "gif"}, {"default_quality", 80},
                     {"max_concurrent_jobs", 2}, {"recent_files", recent}};
    auto a = app_settings_from_json(settings);
    ASSERT_TRUE(a) << a.error() << settings.dump().substr(0, 200);
    ASSERT_EQ(a->recent_files.size(), kMaxRecentFiles);
    EXPECT_EQ(a->recent_files[0], "/b");
    EXPECT_EQ(a->recent_files[1], "/a");
    EXPECT_EQ(a->recent_files[2], "/many/0");
    // Two entries precede the /many ones, so index i holds /many/(i - 2), and the last index,
    // kMaxRecentFiles - 1, holds number kMaxRecentFiles - 3. This needs a cap of at most 102, the
    // number of entries that survive.
    EXPECT_EQ(a->recent_files.back(), "/many/" + std::to_string(kMaxRecentFiles - 3));
}

// Text that is not JSON is called malformed, with the place the parser stopped at.
TEST(JsonText, MalformedTextNamesThePlace) {
    struct Case {
        std::string text;
        std::string refusal;
    };
    // Columns count from 1 and point at the character that stopped the parser: in {"fps":NaN} the
    // N is the eighth. An overflow is noticed only at the end of the number, so 1e400, which
    // starts at column 8, is reported at column 12. The byte 0xFF is quoted as U+FFFD, which keeps
    // the message valid UTF-8.
    const Case cases[] = {
        {R"({"fps":NaN})", "malformed JSON at line 1, column 8: syntax error while parsing value - invalid literal; last read: '\"fps\":N'"},
        {R"({"fps":Infinity})", "malformed JSON at line 1, column 8: syntax error while parsing value - invalid literal; last read: '\"fps\":I'"},
        {R"({"fps":1e400})", "malformed JSON at line 1, column 12: number overflow parsing '1e400'"},
        {"{\"a\":\"\xff\"}", "malformed JSON at line 1, column 7: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
        {"{}\n x", "malformed JSON at line 2, column 2: syntax error while parsing value - invalid literal; last read: '{}<U+000A> x'; expected end of input"},
        {"\xEF\xBB\xBF{}", "malformed JSON at line 1, column 1: a byte-order mark is not allowed"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.refusal);
    }
    // Repeats count within one object, nested ones included: b twice inside a is refused, while b
    // once in a and once in c is fine.
    EXPECT_EQ(parse_json(R"({"a":{"b":1,"b":2}})", /*allow_duplicate_keys=*/false).error(), "duplicate field `b`");
    EXPECT_TRUE(parse_json(R"({"a":{"b":1},"c":{"b":2}})", false));
}

TEST(OutputFormatCatalogue, SeventeenRowsInReplyOrderEachFormatOnce) {
    const auto rows = output_formats_json();
    ASSERT_EQ(rows.size(), 17u);
    // The j delimiter is needed because the name ends in a parenthesis and a quote, which would
    // close a plain raw string early.
    EXPECT_EQ(rows[0].dump(), R"j({"ext":"mp4","id":"mp4","name":"MP4 (H.264)"})j");
    EXPECT_EQ(rows[7]["id"], "webm");
    EXPECT_EQ(rows[8]["id"], "gif");
    EXPECT_EQ(rows[13].dump(), R"j({"ext":"mpg","id":"mpeg","name":"MPEG (DVD)"})j");
    EXPECT_EQ(rows[16]["id"], "wav");
    // A repeated id would collapse in the set and leave it smaller than the number of rows.
    std::set<std::string> ids;
    for (const auto& r : rows) {
        auto f = output_format_from_name(r["id"].get<std::string>());
        ASSERT_TRUE(f);
        ids.insert(r["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), all_output_formats().size());
    EXPECT_EQ(extension_of(OutputFormat::AviAlpha), "avi");
    EXPECT_EQ(extension_of(OutputFormat::TiffSeq), "tiff");
}
