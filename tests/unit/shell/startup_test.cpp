/*
 * Runs the start-up and closing steps inside the test process, without opening a window. Each test
 * that starts the backend first creates a private home, prepares files in it, and then calls
 * start_backend, which reads the settings and opens the log there. Results are judged by the
 * returned state, the folders on disk and the text of the log. One further test compares the
 * context built on a separate thread with one built directly.
 */
#include "shell/startup.hpp"

#include "fixtures/test_support.hpp"
#include "model/settings.hpp"
#include "model/settings_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using orvex::test::PrivateHome;
using orvex::test::read_file;
using orvex::test::ScopedEnv;
using orvex::test::TempDir;

// Where the log lands when XDG_DATA_HOME does not redirect it; the same path is used by the
// program tests.
fs::path log_file(const PrivateHome& home) {
    return home.dir.path() / ".local/share/orvexconverter/logs/orvexconverter.log";
}

fs::path settings_file(const PrivateHome& home) {
    return home.dir.path() / ".config/orvexconverter/orvexconverter.json";
}

// Start-up with a missing, corrupt or unreadable settings file: defaults are used, the
// default output folder exists, and the banner is the first line of the fresh log.
TEST(Startup, SettingsFileMissingCorruptOrAFolderStillStarts) {
    // Folder stands for a directory sitting at the path of the settings file, which exists but
    // cannot be read as a file.
    enum class Settings { Missing, Corrupt, Folder };
    for (auto kind : {Settings::Missing, Settings::Corrupt, Settings::Folder}) {
        // A new home for every case gives each start a fresh log, which the first-line check below
        // depends on.
        PrivateHome home;
        if (kind != Settings::Missing) fs::create_directories(settings_file(home).parent_path());
        if (kind == Settings::Corrupt) orvex::test::write_file(settings_file(home), "{\"output_dir\": 12,,");
        if (kind == Settings::Folder) fs::create_directories(settings_file(home));
        auto state = orvex::shell::start_backend();
        ASSERT_TRUE(state && state->job_manager && state->batch && state->preview);
        auto output = state->settings->copy().output_dir;
        EXPECT_TRUE(fs::is_directory(output)) << output;
        // The default output folder must lie inside the private home, which also keeps the test
        // out of the real user's folders.
        EXPECT_TRUE(output.string().starts_with(home.dir.path().string())) << output;
        auto log = read_file(log_file(home));
        EXPECT_TRUE(log.starts_with("[")) << log;
        auto first_line = log.substr(0, log.find('\n'));
        EXPECT_TRUE(first_line.ends_with(" INFO orvexconverter_lib] Orvex Video Converter starting...")) << first_line;
    }
}

TEST(Startup, OutputFolderThatCannotBeMadeDoesNotStopStartUp) {
    PrivateHome home;
    fs::create_directories(settings_file(home).parent_path());
    orvex::test::write_file(home.dir.path() / "blocker", "a file");
    auto settings = orvex::model::AppSettings::defaults();
    // A path below a regular file can never become a folder, so creating the output directory is
    // bound to fail.
    settings.output_dir = home.dir.path() / "blocker" / "out";
    ASSERT_TRUE(orvex::model::save_settings_to(settings, settings_file(home)));
    auto state = orvex::shell::start_backend();
    ASSERT_TRUE(state);
    // The stored setting survives the failure: the path is neither replaced by the default nor
    // cleared.
    EXPECT_EQ(state->settings->copy().output_dir, settings.output_dir);
    EXPECT_FALSE(fs::exists(settings.output_dir));
    auto log = read_file(log_file(home));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // the banner alone
}

// What the start-up thread builds comes back whole: the same context as one built here.
TEST(Startup, ContextThreadHandsBackTheWholeContext) {
    // Returns the context itself, not a result to test, unlike the direct build on the next line.
    const auto context = orvex::shell::build_context_on_thread();
    const auto here = orvex::shell::build_app_context();
    ASSERT_TRUE(here) << here.error().message();
    EXPECT_EQ(context.window.title, "Orvex Video Converter");
    EXPECT_EQ(context.version, here->version);
    EXPECT_EQ(context.identifier, here->identifier);
    EXPECT_EQ(context.start_url(), here->start_url());
    EXPECT_EQ(context.granted_operations, here->granted_operations);
    EXPECT_EQ(context.page_api_script, here->page_api_script);
    EXPECT_FALSE(context.page_api_script.empty());
}

// Closing with no jobs: the two lines in order; the program's left-over temporary files go,
// other files stay.
TEST(Startup, CloseRequestLogsCancelsAndCleansTemporaryFiles) {
    PrivateHome home;
    TempDir tmp;
    // TMPDIR has to be redirected before the close handler runs, so that the cleaning works on
    // this folder and not on the system's own.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    auto state = orvex::shell::start_backend();
    auto left_over = tmp.path() / "orvexconverter_left_over.png";
    auto other = tmp.path() / "someone_else.png";
    // Both files are written after the backend has started, so the removal seen below can only
    // come from the close request. They differ in the name prefix, which is what decides between
    // them.
    orvex::test::write_file(left_over, "x");
    orvex::test::write_file(other, "y");
    orvex::shell::handle_window_close(*state);
    auto log = read_file(log_file(home));
    auto closing = log.find("INFO orvexconverter_lib] Window closing, cancelling all running jobs...\n");
    auto cancelled = log.find("[JobManager] All jobs cancelled and FFmpeg processes killed\n");
    // Both lines must be found before their positions are compared, since npos would make the
    // order check meaningless.
    EXPECT_NE(closing, std::string::npos) << log;
    EXPECT_NE(cancelled, std::string::npos) << log;
    EXPECT_LT(closing, cancelled);
    EXPECT_FALSE(fs::exists(left_over));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
