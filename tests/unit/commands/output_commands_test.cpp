/*
 * Tests which folder open_output_folder opens, how it hands that folder to the opener, and what it
 * refuses; the last test looks at the list of output formats. The desktop's opener is replaced
 * through ORVEX_OPEN_COMMAND by a script that writes its arguments to a file. As the command
 * returns without waiting for the opener, a test calls opened() to wait for that record and must
 * delete an old record before the next call.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"

#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

using namespace orvex;
using model::Json;
using orvex::test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// A private HOME whose folder opener is a script that records its arguments, one a line.
struct OpenerEnv : test::PrivateHome {
    fs::path record = dir / "opened.txt";
    fs::path opener = dir / "opener.sh";
    // Placed before `state`, so the variable is already set when the state is built, and it is
    // restored only after the state is gone.
    ScopedEnv open_cmd{"ORVEX_OPEN_COMMAND", (dir / "opener.sh").string()};
    std::unique_ptr<commands::AppState> state = commands::AppState::build();
    commands::Dispatcher dispatcher{*state};

    OpenerEnv() {
        // Writes to a .tmp file and renames it at the end: the record appears complete or not at
        // all, so opened() cannot read half of it. The paths stand in single quotes and must not
        // contain one.
        test::write_file(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                     ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
        // Started directly as a program, so the script needs its execute bit.
        fs::permissions(opener, fs::perms::owner_all);
    }

    std::expected<Json, Json> call(std::string_view name, Json args = Json::object()) {
        auto r = dispatcher.call(name, args);
        if (!r) return std::unexpected(r.error());
        return commands::value_json(*r);
    }
    // What the opener was given: waits for its record (the opener is not waited for).
    std::string opened() {
        // If the record does not appear in time, the failure is noted and an empty string
        // returned, so the caller's comparison fails too and reading a missing file is avoided.
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(record); })) << "the opener never ran";
        return fs::exists(record) ? test::read_file(record) : std::string();
    }
    // A job of a small SWF movie whose output goes to `folder`.
    std::string add_job_writing_to(const fs::path& folder) {
        test::SwfWriter writer;
        writer.show_frame();
        const fs::path movie = dir / "movie.swf";
        writer.write(movie);
        auto added = call("add_files", Json{{"paths", Json::array({movie.string()})}});
        EXPECT_TRUE(added && added->size() == 1u);
        // The newest job stands last in the list, so this also works when other jobs were added
        // before.
        const std::string id = call("get_jobs")->back().at("job_id");
        // The job gets its own output_dir, which must win over the saved one when its folder is
        // opened.
        Json settings{{"output_format", "mp4"}, {"quality", 80}, {"alpha_channel", false}, {"output_dir", folder.string()}};
        EXPECT_TRUE(call("update_job_settings", Json{{"jobId", id}, {"settings", settings}}));
        return id;
    }
};

// All fields of the settings record are given, null or empty where unused, because save_settings
// takes no partial record.
Json saved_settings(const fs::path& out_dir) {
    return Json{{"output_dir", out_dir.string()}, {"default_format", "mp4"}, {"default_quality", 80}, {"max_concurrent_jobs", 1},
                {"ffmpeg_path", nullptr}, {"recent_files", Json::array()}, {"last_import_dir", nullptr}};
}

}  // namespace

TEST(OutputCommands, WithoutArgumentsTheSavedFolderIsCreatedAndOpened) {
    OpenerEnv env;
    const fs::path out = env.dir / "deep" / "out";
    ASSERT_TRUE(env.call("save_settings", Json{{"settings", saved_settings(out)}}));
    ASSERT_TRUE(env.call("open_output_folder"));
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_EQ(env.opened(), "file://" + out.string() + "\n");
}

// The page's choices: the folder a job wrote to, or the panel's folder; a null key counts as absent.
TEST(OutputCommands, OpensTheFolderOfAJobOrTheOneThePageNames) {
    OpenerEnv env;
    const fs::path chosen = env.dir / "chosen by Browse";
    // Chosen to break a careless call: the leading dash could pass for an option, and the space,
    // $( ) and & mean something to a shell.
    const fs::path panel = env.dir / "-panel $(touch pwned) &x";
    fs::create_directories(chosen);
    fs::create_directories(panel);
    const std::string id = env.add_job_writing_to(chosen);
    const std::string saved = env.call("get_settings")->at("output_dir");
    struct Case {
        Json args;
        std::string opened;
    };
    // Characters with a special meaning are percent-encoded, a space as %20, $ as %24, the
    // brackets as %28 and %29 and & as %26, while the slash and the dash stay. With both keys null
    // the saved folder is opened.
    const Case cases[] = {
        {Json{{"jobId", id}}, "file://" + env.dir.path().string() + "/chosen%20by%20Browse\n"},
        {Json{{"folder", panel.string()}}, "file://" + env.dir.path().string() + "/-panel%20%24%28touch%20pwned%29%20%26x\n"},
        {Json{{"folder", nullptr}, {"jobId", nullptr}}, "file://" + saved + "\n"},
    };
    for (const auto& c : cases) {
        // Without this, opened() would find the record of the previous case at once and compare
        // the wrong text.
        fs::remove(env.record);
        ASSERT_TRUE(env.call("open_output_folder", c.args)) << c.args;
        EXPECT_EQ(env.opened(), c.opened) << c.args;
    }
    EXPECT_FALSE(fs::exists(env.dir / "pwned"));
}

// Refused before anything is started or created: only an existing folder named by an
// absolute path, or the folder of a job the backend knows, is ever opened.
TEST(OutputCommands, RefusesWhatIsNotAnExistingFolder) {
    OpenerEnv env;
    const fs::path gone = env.dir / "removed later";
    fs::create_directories(gone);
    // The folder exists while the job is set up and is removed afterwards, as when a user deletes
    // the output before opening it.
    const std::string id = env.add_job_writing_to(gone);
    fs::remove(gone);
    const fs::path file = env.dir / "a file";
    test::write_file(file, "x");
    const fs::path missing = env.dir / "missing";
    struct Case {
        Json args;
        std::string error;
    };
    // An empty string is a given value, not an absent one, so it is refused as a path that is not
    // absolute. A job together with a folder is refused even though the folder exists, since the
    // request would be ambiguous.
    const Case cases[] = {
        {Json{{"jobId", "nope"}}, "Job error: Job nope not found"},
        {Json{{"jobId", id}}, "IO error: Cannot open the folder " + gone.string() + ": No such file or directory (os error 2)"},
        {Json{{"folder", missing.string()}}, "IO error: Cannot open the folder " + missing.string() + ": No such file or directory (os error 2)"},
        {Json{{"folder", file.string()}}, "IO error: Cannot open the folder " + file.string() + ": Not a directory (os error 20)"},
        {Json{{"folder", "relative/out"}}, "IO error: Not an absolute folder path: relative/out"},
        {Json{{"folder", ""}}, "IO error: Not an absolute folder path: "},
        {Json{{"folder", env.dir.path().string()}, {"jobId", id}}, "Config error: Name either a job or a folder to open, not both"},
    };
    for (const auto& c : cases) {
        auto r = env.call("open_output_folder", c.args);
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), c.error) << c.args;
    }
    // A number fails the argument check, and the message names the key instead of a path.
    auto typed = env.call("open_output_folder", Json{{"folder", 42}});
    ASSERT_FALSE(typed);
    EXPECT_NE(typed.error().get<std::string>().find("`folder`"), std::string::npos) << typed.error();
    // Only the saved folder is created on demand; a folder named by the caller or taken from a job
    // must not come into being through a refused request.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(env.record)) << "an opener was started for a refused folder";
}

TEST(OutputCommands, OpenerThatCannotStartIsASystemError) {
    OpenerEnv env;
    const fs::path opener = env.dir / "no-such-opener";
    // Replaces the variable after the state was built. The error has to name this opener, so the
    // command is read at the time of the call; the earlier value returns when the test ends.
    ScopedEnv open_cmd{"ORVEX_OPEN_COMMAND", opener.string()};
    const std::string out = env.call("get_settings")->at("output_dir");
    auto r = env.call("open_output_folder");
    ASSERT_FALSE(r);
    // The folder is fine and the program is missing: the text names both, so the reader can see
    // which one the "No such file" belongs to.
    EXPECT_EQ(r.error(), "System error: Failed to open folder " + out + " with " + opener.string() +
                             ": No such file or directory (os error 2)");
}

// The front end shows the formats in the order of the reply, so the first and last rows are fixed
// and a second call must give the same list.
TEST(OutputCommands, CatalogueHasSeventeenRowsInReplyOrder) {
    OpenerEnv env;
    auto rows = *env.call("get_output_formats");
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows.front()["id"], "mp4");
    EXPECT_EQ(rows.back()["id"], "wav");
    EXPECT_EQ(rows, *env.call("get_output_formats"));
}
