/*
 * Tests the job list, the batch list and the import commands through the dispatcher, each test in
 * its own private HOME. Files enter by add_files, add_folder or add_batch_job; the tests then
 * follow the id that was given out through the rows, the details and later commands. Two tests
 * make real clips and therefore need an ffmpeg program that can be started by name. Besides
 * values, they fix the order of keys in answers and the cases in which a command must leave the
 * state or the settings file untouched.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "model/settings_file.hpp"
#include "service/job_manager.hpp"

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

using namespace orvex;
using model::Json;
using orvex::test::ScopedEnv;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct Env : test::PrivateHome {
    // The dispatcher below works on this state, so the state has to be built first and destroyed
    // last.
    std::unique_ptr<commands::AppState> state = commands::AppState::build();
    commands::Dispatcher dispatcher{*state};

    std::expected<Json, Json> call(std::string_view name, Json args = Json::object()) {
        auto r = dispatcher.call(name, args);
        if (!r) return std::unexpected(r.error());
        return commands::value_json(*r);
    }
    // A call that wrongly succeeds gives "(answered)", which matches none of the expected texts
    // and so shows up in the failed comparison.
    std::string error_text(std::string_view name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        return r ? std::string("(answered)") : r.error().get<std::string>();
    }
    // Lists keys in the order Json walks them. The orders expected below are not alphabetical, so
    // they rely on Json keeping the order of insertion.
    std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        return out;
    }
};

}  // namespace

// Commands that need one particular job report an unknown id as an error. Removing an unknown job,
// and the commands over the whole list, answer null, because the wanted state already holds.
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
    // Unknown ids in a list are passed over and do not fail the call.
    EXPECT_EQ(*env.call("start_jobs", Json{{"jobIds", Json::array({"a", "b"})}}), Json(nullptr));
    // A missing key and a value of the wrong type are both refused by the argument check, which
    // names the key.
    EXPECT_NE(env.error_text("pause_job").find("`jobId`"), std::string::npos);
    EXPECT_NE(env.error_text("start_jobs", Json{{"jobIds", "a"}}).find("`jobIds`"), std::string::npos);
}

TEST(JobCommands, AddedFileShowsInEveryRecordForm) {
    Env env;
    fs::path clip = env.dir / "clip.mp4";
    // Makes a real clip of five frames, 64 by 48, because a file that cannot be analysed would not
    // be added.
    auto made = platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v",
                                       "5", "-pix_fmt", "yuv420p", clip.string()});
    ASSERT_TRUE(made && made->status.success());
    // notes.txt was never created and has no importable extension; it is left out without failing
    // the call, so one record comes back for two paths.
    auto added = env.call("add_files", Json{{"paths", Json::array({clip.string(), (env.dir / "notes.txt").string()})}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ(env.keys((*added)[0]), (std::vector<std::string>{"id", "file_path", "file_name", "file_size", "width", "height",
                                                               "fps", "total_frames", "version", "has_audio", "duration_secs"}));
    EXPECT_EQ((*added)[0]["version"], 0) << "a medium that is not SWF has no SWF version";
    const std::string id = (*added)[0]["id"];
    auto rows = *env.call("get_jobs");
    ASSERT_EQ(rows.size(), 1u);
    // The import answer calls it "id" and the job row "job_id", but it is the same value, and the
    // front end can use either for the detail.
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
    // Adding the clip also remembered its folder for the next import.
    EXPECT_EQ(env.state->settings->copy().last_import_dir, env.dir.path());
}

// A batch entry is only a note of a path: the path must exist, but it is not opened as a movie, so
// a file holding "x" and even a folder are accepted.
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
    // The path does not exist either, but the empty settings are refused first, since arguments
    // are read before the command looks at the disk.
    EXPECT_NE(env.error_text("add_batch_job", Json{{"path", "/x"}, {"settings", Json::object()}}).find("`settings`"),
              std::string::npos);
    auto status = *env.call("get_batch_status");
    // Four entries were accepted and two refused, so four are pending; a refusal leaves no trace
    // in the counts.
    EXPECT_EQ(status.dump(), R"({"completed_jobs":0,"failed_jobs":0,"is_running":false,"pending_jobs":4,"total_jobs":4})");
    auto started = *env.call("start_batch");
    EXPECT_EQ(env.keys(started), (std::vector<std::string>{"message", "pending_jobs", "total_jobs"}));
    EXPECT_NE(started["message"], "Batch processing started") << "nothing converts batch entries";
    // Starting must not change the counts or set is_running, as no work begins.
    EXPECT_EQ(*env.call("get_batch_status"), status);
    auto jobs = *env.call("get_batch_jobs");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].dump(), R"({"id":"batch_0","output_path":null,"progress":0,"status":"Pending","swf_path":")" +
                                  (env.dir / "a.swf").string() + R"("})");
    EXPECT_EQ(*env.call("cancel_batch"), Json(nullptr));
    EXPECT_EQ(*env.call("clear_batch_completed"), Json(nullptr));
    // Cancelling removes no entry, and there is no completed one to clear, so all four remain.
    EXPECT_EQ(env.call("get_batch_jobs")->size(), 4u);
    // The number follows the last accepted entry, batch_3: the two refused calls used up none.
    EXPECT_EQ(*env.call("add_batch_job", Json{{"path", (env.dir / "a.swf").string()}, {"settings", settings}}), "batch_4");
}

// File names that are not UTF-8, found by a folder scan: each is added and answered as the job
// list shows it (invalid runs as U+FFFD), through the answer's whole road to JSON text.
TEST(ImportCommands, NamesThatAreNotUtf8AreAddedAndAnsweredAsTheJobListShowsThem) {
    Env env;
    const fs::path folder = env.dir / "in";
    fs::create_directories(folder);
    // One clip is encoded and then copied under the other names, so the cases differ in their
    // names only.
    auto made = platform::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                       "-frames:v", "3", "-pix_fmt", "yuv420p", (folder / "ok.mp4").string()});
    ASSERT_TRUE(made && made->status.success());
    // A movie of a single empty frame is enough for the .swf case.
    test::SwfWriter movie;
    movie.show_frame();
    struct Case {
        std::string raw;    // the name on disk
        std::string shown;  // the name answered
    };
    // Each byte that fits no UTF-8 sequence becomes one U+FFFD, written EF BF BD: \xE9 gives one,
    // \xFF\xFE gives two. In "cut\xC3.swf" only the lead byte is replaced and the dot after it
    // stays, so the extension survives.
    const Case cases[] = {
        {"caf\xE9.mp4", "caf\xEF\xBF\xBD.mp4"},                // Latin-1
        {"\xFF\xFE.mp4", "\xEF\xBF\xBD\xEF\xBF\xBD.mp4"},      // no UTF-8 at all
        {"cut\xC3.swf", "cut\xEF\xBF\xBD.swf"},                 // a cut two-byte sequence
        {"ok.mp4", "ok.mp4"},
    };
    for (const auto& c : cases) {
        // ok.mp4 is already in place, and copying a file onto itself would throw.
        if (c.raw.ends_with(".swf")) movie.write(folder / c.raw);
        else if (c.raw != "ok.mp4") fs::copy_file(folder / "ok.mp4", folder / c.raw);
    }
    // Goes through serialise_answer instead of Env::call, because the step from values to JSON
    // text is where a raw byte would fail.
    auto [ok, text] = commands::serialise_answer(env.dispatcher.call("add_folder", Json{{"path", folder.string()}}));
    ASSERT_TRUE(ok) << text;
    const Json added = Json::parse(text);
    ASSERT_EQ(added.size(), std::size(cases));
    const Json rows = *env.call("get_jobs");
    for (const auto& c : cases) {
        // Looks the record up by its shown name, so the test does not depend on the order of the
        // scan.
        const auto info = std::find_if(added.begin(), added.end(), [&](const Json& i) { return i["file_name"] == c.shown; });
        ASSERT_NE(info, added.end()) << c.shown;
        // Put together as text: no file with the shown name exists on disk, only the one with the
        // raw bytes.
        EXPECT_EQ((*info)["file_path"], folder.string() + "/" + c.shown);
        // Matches row to record by id; the name must then be shown the same way in both, and the
        // detail below must give the same path.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& r) { return r["job_id"] == (*info)["id"]; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ((*row)["file_name"], c.shown);
        auto [detail_ok, detail] = commands::serialise_answer(env.dispatcher.call("get_job_detail", Json{{"jobId", (*info)["id"]}}));
        ASSERT_TRUE(detail_ok) << detail;
        EXPECT_EQ(Json::parse(detail)["swf_info"]["file_path"], (*info)["file_path"]);
    }
}

// An import from the folder already remembered leaves the settings file alone; another
// folder is written.
TEST(ImportCommands, SameImportFolderDoesNotRewriteTheSettingsFile) {
    Env env;
    for (const char* name : {"a", "b"}) fs::create_directories(env.dir / name);
    const fs::path file = *model::settings_file_path();
    // Gives 0 when the file is not there, which the check on `first` uses to make sure that the
    // first import did write the settings.
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    ASSERT_TRUE(env.call("add_files", Json{{"paths", Json::array({(env.dir / "a" / "x.mp4").string()})}}));
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0});
    ASSERT_TRUE(env.call("add_folder", Json{{"path", (env.dir / "a").string()}}));
    ASSERT_TRUE(env.call("add_files", Json{{"paths", Json::array({(env.dir / "a" / "y.mp4").string()})}}));
    EXPECT_EQ(inode(), first);  // written by rename: a new file would have a new inode
    ASSERT_TRUE(env.call("add_files", Json{{"paths", Json::array({(env.dir / "b" / "x.mp4").string()})}}));
    // The new file is complete beside the old one before the rename replaces it, so the two cannot
    // share an inode number.
    EXPECT_NE(inode(), first);
    EXPECT_EQ(model::load_settings().last_import_dir, env.dir / "b");
}
