/*
 * Checks the small records and text forms that jobs and previews are shown or sent with: input
 * format detection, JSON output, batch status text, timestamps and ids. Most tests compare whole
 * strings, so key order, number format and escaping are part of what they fix. The timestamp test
 * changes the process-wide TZ variable and leaves it at UTC.
 */
#include "model/records.hpp"
#include "model/json.hpp"
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>

using namespace orvex::model;

TEST(DetectInputFormat, ByLowerCasedExtension) {
    struct Case {
        const char* path;
        std::optional<InputFormat> kind;
    };
    // Only the last extension of the last path component counts: "show.tar.mkv" is MKV, while
    // "dir.swf/file" has none. A trailing slash is ignored, and ".swf" is a name without an
    // extension. An executable counts as SWF.
    const Case cases[] = {
        {"/x/Movie.SWF", InputFormat::Swf}, {"clip.M4V", InputFormat::Mp4},   {"setup.EXE", InputFormat::Swf},
        {"show.tar.mkv", InputFormat::Mkv}, {"a/b.webm/", InputFormat::WebM}, {"v.Wmv", InputFormat::Wmv},
        {"video.mpeg", std::nullopt},       {".swf", std::nullopt},           {"name.", std::nullopt},
        {"noext", std::nullopt},            {"..", std::nullopt},             {"", std::nullopt},
        {"dir.swf/file", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_input_format(c.path), c.kind) << c.path;
    EXPECT_EQ(kind_label(InputFormat::Mkv), "Matroska (MKV)");
    EXPECT_EQ(kind_label(std::nullopt), "Unknown");
}

TEST(SwfInfoJson, KeyOrderAndNanAsNull) {
    // JSON has no NaN, so an undefined duration has to come out as null for the text to stay
    // parseable.
    SwfInfo info{"id-1", "/m/a.swf", "a.swf", 10, 550, 400, 24.0, 12, 9, true, std::nan("")};
    EXPECT_EQ(to_json(info).dump(),
              R"({"id":"id-1","file_path":"/m/a.swf","file_name":"a.swf","file_size":10,"width":550,"height":400,)"
              R"("fps":24.0,"total_frames":12,"version":9,"has_audio":true,"duration_secs":null})");
}

TEST(JobSummary, ProgressAndOutputDependOnStatus) {
    ConversionJob job;
    job.id = "j";
    job.output_path = "/out/a.mp4";
    job.progress = 42;
    // The stored 42 stays in the job; a completed job's summary shows 100 regardless.
    job.status = JobStatus::Completed;
    auto done = JobSummary::from_job(job);
    EXPECT_EQ(done.progress, 100u);
    EXPECT_EQ(done.output_path, std::filesystem::path("/out/a.mp4"));

    job.status = JobStatus::Failed;
    job.error = "Encoder error: x";
    auto failed = JobSummary::from_job(job);
    // After a failure the summary keeps the last progress, but gives no output path.
    EXPECT_EQ(failed.progress, 42u);
    EXPECT_FALSE(failed.output_path);
    const auto row = to_json(failed);
    EXPECT_TRUE(row["output_path"].is_null());
    EXPECT_EQ(row["status"], "Failed");
    EXPECT_EQ(to_json(job)["output_path"], "/out/a.mp4");  // the detail keeps the planned path
    // The first key, the last key and the count together catch a member that was added, lost or
    // moved to either end.
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "job_id");
    EXPECT_EQ(keys.back(), "compat_summary");
    EXPECT_EQ(keys.size(), 16u);
}

TEST(PreviewFrameJson, RgbaIsAnArrayOfEveryByte) {
    // 2 x 1 pixels with 4 bytes each make the 8 numbers expected below.
    PreviewFrame f{2, 1, 5, share_pixels({0, 1, 2, 255, 10, 20, 30, 40})};
    EXPECT_EQ(preview_frame_json(f), R"({"width":2,"height":1,"frame":5,"rgba":[0,1,2,255,10,20,30,40]})");
    EXPECT_EQ(Json::parse(preview_frame_json(f))["rgba"].size(), 8u);
    // An empty frame still has an rgba array, not null.
    EXPECT_EQ(preview_frame_json(PreviewFrame{0, 0, 0, {}}), R"({"width":0,"height":0,"frame":0,"rgba":[]})");
}

TEST(BatchJobStatusText, FailedQuotesAndEscapesTheError) {
    EXPECT_EQ(to_text({BatchJobStatusKind::Running, ""}), "Running");
    // The backslash, quotes and line break come out escaped, so the status stays on one line.
    EXPECT_EQ(to_text({BatchJobStatusKind::Failed, "C:\\a \"b\"\n"}), R"x(Failed("C:\\a \"b\"\n"))x");
}

TEST(Rfc3339, LocalOffsetNeverZAndFractionOnlyWhenPresent) {
    // The test process runs at UTC unless TZ says otherwise; pin it.
    setenv("TZ", "UTC", 1);
    // The C library may keep the old zone until tzset() reads TZ again, so it follows each setenv.
    tzset();
    using namespace std::chrono;
    const system_clock::time_point whole{seconds(1700000000)};
    EXPECT_EQ(orvex::platform::rfc3339_local(whole), "2023-11-14T22:13:20+00:00");
    // The fraction takes as many groups of three digits as it needs: 5 ms gives .005, 5 us gives
    // .000005 and 5 ns gives nine digits.
    EXPECT_EQ(orvex::platform::rfc3339_local(whole + milliseconds(5)), "2023-11-14T22:13:20.005+00:00");
    EXPECT_EQ(orvex::platform::rfc3339_local(whole + microseconds(5)), "2023-11-14T22:13:20.000005+00:00");
    EXPECT_EQ(orvex::platform::rfc3339_local(whole + nanoseconds(5)), "2023-11-14T22:13:20.000000005+00:00");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    // 22:13:20 UTC plus 5:30 is 03:43:20 on the next day, so the date must move as well.
    EXPECT_EQ(orvex::platform::rfc3339_local(whole), "2023-11-15T03:43:20+05:30");
    // Puts UTC back, since the variable would otherwise reach later tests in this process.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = orvex::platform::uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, orvex::platform::uuid_v4());
}
