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
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, ConvertSettings::new_job());
    EXPECT_EQ(to_json_compact(*s).value(),
              R"({"output_format":"mp4","video_codec":null,"width":null,"height":null,"fps":null,"quality":80,)"
              R"("start_frame":null,"end_frame":null,"watermark":null,"crop":null,"alpha_channel":false,)"
              R"("output_dir":null,"background_color":null,"export_audio_sidecar":false,"text_watermark":null})");
}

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
    auto s = convert_settings_from_json(parse(
        R"({"zzz":{"deep":[1,2]},"output_format":"webm","quality":0,"alpha_channel":true,"fps":25,"extra":null})"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->output_format, OutputFormat::WebM);
    EXPECT_EQ(s->fps, 25.0);
    EXPECT_EQ(s->quality, 0);
}

TEST(TextWatermarkJson, ColoursHaveDefaultsButRefuseNull) {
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

TEST(AppSettingsJson, WriterFailsOnPathThatIsNotUtf8) {
    AppSettings a = AppSettings::defaults();
    a.recent_files.push_back(std::string("/tmp/bad\xff name"));
    EXPECT_FALSE(to_json_compact(a));
}

TEST(OutputFormatCatalogue, SeventeenRowsInReplyOrderEachFormatOnce) {
    const auto rows = output_formats_json();
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].dump(), R"j({"ext":"mp4","id":"mp4","name":"MP4 (H.264)"})j");
    EXPECT_EQ(rows[7]["id"], "webm");
    EXPECT_EQ(rows[8]["id"], "gif");
    EXPECT_EQ(rows[13].dump(), R"j({"ext":"mpg","id":"mpeg","name":"MPEG (DVD)"})j");
    EXPECT_EQ(rows[16]["id"], "wav");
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
