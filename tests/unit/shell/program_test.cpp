// The desktop program started as a child: the start-up failures that end it with 101.
#include "fixtures/test_support.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#ifdef ORVEX_PROGRAM_PATH
namespace {

namespace fs = std::filesystem;
using orvex::test::PrivateHome;
using orvex::test::ScopedEnv;

// Runs the program without arguments and waits up to 60 seconds. Environment changes must be made
// before the call, since the child takes its environment at start. If it cannot be run, the
// failure is recorded and an empty result returned.
orvex::platform::RunResult run_program() {
    orvex::platform::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto result = orvex::platform::run_process({ORVEX_PROGRAM_PATH}, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : orvex::platform::RunResult{};
}

TEST(Program, LogFileThatCannotBeOpenedEndsWith101AndNoLogLine) {
    PrivateHome home;
    auto blocker = home.dir.path() / "data";
    orvex::test::write_file(blocker, "a file where the data folder should be");
    // Points the data folder at a regular file, so no log folder can be created beneath it.
    ScopedEnv data("XDG_DATA_HOME", blocker.string());
    ScopedEnv display("DISPLAY", std::nullopt);
    auto result = run_program();
    EXPECT_EQ(result.status.code, 101);
    EXPECT_TRUE(result.err.starts_with("Failed to create log file: ")) << result.err;
    // The first line break is also the last character, so the message is exactly one line. Empty
    // output would pass this comparison too, because both sides become npos, but the prefix check
    // above excludes it.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(orvex::test::read_file(blocker), "a file where the data folder should be");
}

TEST(Program, NoDisplayEndsWith101AfterTheBanner) {
    PrivateHome home;
    // Both variables are cleared so that neither X11 nor Wayland offers a display, even when the
    // tests run inside a desktop session.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    auto result = run_program();
    EXPECT_EQ(result.status.code, 101);
    EXPECT_TRUE(result.err.starts_with("error while running Orvex Video Converter: ")) << result.err;
    auto log = orvex::test::read_file(home.dir.path() / ".local/share/orvexconverter/logs/orvexconverter.log");
    // The banner in the log shows that logging was already working when the window system failed.
    EXPECT_NE(log.find("orvexconverter_lib] Orvex Video Converter starting...\n"), std::string::npos) << log;
    // Two runs append to one file, each with its banner.
    run_program();
    auto again = orvex::test::read_file(home.dir.path() / ".local/share/orvexconverter/logs/orvexconverter.log");
    EXPECT_TRUE(again.starts_with(log));
    // Searching from the old length onwards finds only a banner written by the second run.
    EXPECT_NE(again.find("Orvex Video Converter starting...", log.size()), std::string::npos);
}

}  // namespace
#endif  // ORVEX_PROGRAM_PATH
