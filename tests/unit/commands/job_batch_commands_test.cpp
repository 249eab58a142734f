#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "service/job_manager.hpp"

#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

using namespace orvex;
using model::Json;
using orvex::test::ScopedEnv;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct Env : test::PrivateHome {
    std::unique_ptr<commands::AppState> state = commands::AppState::build();
    commands::Dispatcher dispatcher{*state};

    std::expected<Json, Json> call(std::string_view name, Json args = Json::object()) {
        auto r = dispatcher.call(name, args);
        if (!r) return std::unexpected(r.error());
        return commands::value_json(*r);
    }
    std::string error_text(std::string_view name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        return r ? std::string("(answered)") : r.error().get<std::string>();
    }
    std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        return out;
    }
};

}  // namespace

TEST(JobCommands, UnknownIdsAndEmptyLists) {
    Env env;
    EXPECT_EQ(env.call("get_jobs")->dump(), "[]");
    for (const char* cmd : {"get_job_detail", "pause_job", "resume_job", "cancel_job"}) {
        EXPECT_EQ(env.error_text(cmd, Json{{"jobId", "nope"}}), "Job error: Job nope not found") << cmd;
    }
    EXPECT_EQ(*env.call("remove_job", Json{{"jobId", "nope"}}), Json(nullptr));
    for (const char* cmd : {"cancel_all_jobs", "clear_all_jobs", "clear_finished_jobs", "start_all_jobs"}) {
        EXPECT_EQ(*env.call(cmd), Json(nullptr)) << cmd;
    }
    EXPECT_EQ(*env.call("start_jobs", Json{{"jobIds", Json::array({"a", "b"})}}), Json(nullptr));
    EXPECT_NE(env.error_text("pause_job").find("`jobId`"), std::string::npos);
    EXPECT_NE(env.error_text("start_jobs", Json{{"jobIds", "a"}}).find("`jobIds`"), std::string::npos);
}

TEST(JobCommands, AddedFileShowsInEveryRecordForm) {
    Env env;
    fs::path clip = env.dir / "clip.mp4";
    auto made = platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v",
                                       "5", "-pix_fmt", "yuv420p", clip.string()});
    ASSERT_TRUE(made && made->status.success());
    auto added = env.call("add_files", Json{{"paths", Json::array({clip.string(), (env.dir / "notes.txt").string()})}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ(env.keys((*added)[0]), (std::vector<std::string>{"id", "file_path", "file_name", "file_size", "width", "height",
                                                               "fps", "total_frames", "version", "has_audio", "duration_secs"}));
    const std::string id = (*added)[0]["id"];
    auto rows = *env.call("get_jobs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["job_id"], id);
    EXPECT_EQ(env.keys(rows[0]),
              (std::vector<std::string>{"job_id", "file_name", "file_size", "width", "height", "fps", "status", "progress",
                                        "current_frame", "total_frames", "error", "output_path", "compat_score",
                                        "is_convertible", "content_type", "compat_summary"}));
    auto detail = *env.call("get_job_detail", Json{{"jobId", id}});
    EXPECT_EQ(detail["status"], "Pending");
    EXPECT_EQ(detail["settings"]["output_format"], "mp4");
    // A refused settings change leaves the job as it was.
    EXPECT_NE(env.error_text("update_job_settings", Json{{"jobId", id}}).find("`settings`"), std::string::npos);
    EXPECT_EQ(*env.call("get_job_detail", Json{{"jobId", id}}), detail);
    EXPECT_EQ(env.state->settings->copy().last_import_dir, env.dir.path());
}

TEST(BatchCommands, NumberingStatusAndTruthfulStart) {
    Env env;
    orvex::test::write_file(env.dir / "a.swf", "x");
    Json settings = Json::parse(R"({"output_format":"mp4","quality":80,"alpha_channel":false})");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*env.call("add_batch_job", Json{{"path", (env.dir / "a.swf").string()}, {"settings", settings}}),
                  "batch_" + std::to_string(i));
    }
    EXPECT_EQ(*env.call("add_batch_job", Json{{"path", env.dir.path().string()}, {"settings", settings}}), "batch_3");
    EXPECT_EQ(env.error_text("add_batch_job", Json{{"path", "/no/such"}, {"settings", settings}}),
              "System error: File not found: /no/such");
    EXPECT_NE(env.error_text("add_batch_job", Json{{"path", "/x"}, {"settings", Json::object()}}).find("`settings`"),
              std::string::npos);
    auto status = *env.call("get_batch_status");
    EXPECT_EQ(status.dump(), R"({"completed_jobs":0,"failed_jobs":0,"is_running":false,"pending_jobs":4,"total_jobs":4})");
    auto started = *env.call("start_batch");
    EXPECT_EQ(env.keys(started), (std::vector<std::string>{"message", "pending_jobs", "total_jobs"}));
    EXPECT_NE(started["message"], "Batch processing started") << "nothing converts batch entries";
    EXPECT_EQ(*env.call("get_batch_status"), status);
    auto jobs = *env.call("get_batch_jobs");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].dump(), R"({"id":"batch_0","output_path":null,"progress":0,"status":"Pending","swf_path":")" +
                                  (env.dir / "a.swf").string() + R"("})");
    EXPECT_EQ(*env.call("cancel_batch"), Json(nullptr));
    EXPECT_EQ(*env.call("clear_batch_completed"), Json(nullptr));
    EXPECT_EQ(env.call("get_batch_jobs")->size(), 4u);
    EXPECT_EQ(*env.call("add_batch_job", Json{{"path", (env.dir / "a.swf").string()}, {"settings", settings}}), "batch_4");
}
