/*
 * Checks two services of the engine: the process-wide list of FFmpeg PIDs, and temporary files
 * with their cleanup. The list tests share that list, so each of them leaves it empty for the
 * next. They follow a PID from registration until it is removed by hand, by kill_all_ffmpeg or
 * shortly before its child is reaped. The file tests check a TempFile's name, mode and lifetime,
 * then which files a cleanup may delete, with a held lock marking a file as in use.
 */
#include "engine/media/process_registry.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"

#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex::engine;
using orvex::platform::ChildProcess;
using orvex::test::TempDir;
namespace fs = std::filesystem;

TEST(ProcessRegistry, RegisterUnregisterAndLogLines) {
    TempDir logs;
    ASSERT_TRUE(orvex::platform::init_logging_in(logs.path()));
    register_ffmpeg_pid(100);
    register_ffmpeg_pid(100);
    register_ffmpeg_pid(200);
    EXPECT_EQ(registered_ffmpeg_pids(), (std::vector<std::uint32_t>{100, 100, 200}));
    unregister_ffmpeg_pid(100);  // removes both occurrences
    unregister_ffmpeg_pid(999);  // not listed: the line is still written
    EXPECT_EQ(registered_ffmpeg_pids(), (std::vector<std::uint32_t>{200}));
    // The PIDs here are made up, so the list must be empty before kill_all_ffmpeg: it sends
    // SIGKILL to what is listed and could hit a real process 200.
    unregister_ffmpeg_pid(200);
    kill_all_ffmpeg();  // empty: no line
    const auto text = orvex::test::read_file(logs / "orvexconverter.log");
    EXPECT_NE(text.find("orvexconverter_lib::engine::process_registry] [ProcessRegistry] Registered FFmpeg PID: 100"),
              std::string::npos);
    EXPECT_NE(text.find("[ProcessRegistry] Unregistered FFmpeg PID: 999"), std::string::npos);
    EXPECT_EQ(text.find("Killing"), std::string::npos);
}

TEST(ProcessRegistry, KillAllEndsRegisteredChildrenAndEmptiesTheList) {
    // Sleeping 30 s outlasts the 5 s waits below, so the children can end in time only by the
    // signal.
    auto a = ChildProcess::spawn({"sleep", "30"});
    auto b = ChildProcess::spawn({"sleep", "30"});
    ASSERT_TRUE(a && b);
    register_child(*a);
    register_child(*b);
    kill_all_ffmpeg();
    EXPECT_TRUE(registered_ffmpeg_pids().empty());
    auto sa = a->wait(orvex::platform::Millis(5000));
    auto sb = b->wait(orvex::platform::Millis(5000));
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(sa->signal, SIGKILL);
    EXPECT_EQ(sb->signal, SIGKILL);
}

TEST(ProcessRegistry, ChildLeavesTheListBeforeItIsReaped) {
    // Whether the child exits by itself or is killed, its PID is gone from the list while
    // the child is still an unreaped zombie (so the PID cannot have been reused yet).
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exited");
        auto c = ChildProcess::spawn({"sleep", killed ? "30" : "0"});
        ASSERT_TRUE(c);
        register_child(*c);
        const auto pid = static_cast<std::uint32_t>(c->pid());
        ASSERT_EQ(registered_ffmpeg_pids(), std::vector<std::uint32_t>{pid});
        // Start values that fail the checks below, so a callback that never runs cannot pass.
        bool seen = false, listed = true, zombie = false;
        // Added after register_child and expecting the PID to be gone already, so the registry has
        // to drop it before this callback runs.
        c->add_before_reap([&](pid_t p) {
            seen = true;
            const auto pids = registered_ffmpeg_pids();
            listed = std::find(pids.begin(), pids.end(), static_cast<std::uint32_t>(p)) != pids.end();
            siginfo_t info{};
            // WNOWAIT leaves the zombie for c->wait() to reap. With WNOHANG, waitid also returns 0
            // when no child has ended, leaving si_pid at 0, hence the comparison with p.
            zombie = ::waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == p;
        });
        if (killed) c->kill();
        ASSERT_TRUE(c->wait());
        EXPECT_TRUE(seen);
        EXPECT_FALSE(listed);
        EXPECT_TRUE(zombie);
        EXPECT_TRUE(registered_ffmpeg_pids().empty());
    }
}

TEST(TempFiles, NameFormAndLeadingDots) {
    const auto p = temp_file_path("..wav");
    const auto name = p.filename().string();
    EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(name.rfind("orvexconverter_", 0), 0u);
    // 15 for the prefix + 36 + 4 for ".wav" = 55 characters: both leading dots of the argument
    // went and one was put back.
    EXPECT_EQ(name.size(), std::string("orvexconverter_").size() + 36 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    EXPECT_EQ(temp_file_path("").filename().string().back(), '.');
    EXPECT_FALSE(fs::exists(p));
}

TEST(TempFiles, CreatedPrivateAndExclusiveAndRemovedWithTheObject) {
    fs::path path;
    {
        auto t = TempFile::create("swf");
        ASSERT_TRUE(t) << t.error().message();
        path = t->path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFiles, CleanupKeepsLiveFilesOfOtherCopiesAndFolders) {
    TempDir dir;
    // A left-over of a copy that has gone: nobody holds it.
    orvex::test::write_file(dir / "orvexconverter_", "x");
    orvex::test::write_file(dir / "orvexconverter_dead.wav", "x");
    // A live file of another running copy: it holds a shared lock (here a child holds it).
    const fs::path live = dir / "orvexconverter_live.wav";
    orvex::test::write_file(live, "x");
    auto holder = ChildProcess::spawn({"flock", "-s", live.string(), "sleep", "30"});
    ASSERT_TRUE(holder);
    // Wait until the lock is taken.
    for (int i = 0; i < 200; ++i) {
        // An exclusive lock is refused while the child holds its shared one. If it is granted,
        // close() gives it back at once so the child can take it; 200 tries 10 ms apart allow
        // about 2 s.
        int fd = ::open(live.c_str(), O_RDONLY);
        bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (taken) break;
        ::usleep(10000);
    }
    fs::create_directories(dir / "orvexconverter_folder");
    orvex::test::write_file(dir / "unrelated.wav", "x");

    cleanup_temp_files_in(dir.path());
    EXPECT_FALSE(fs::exists(dir / "orvexconverter_"));
    EXPECT_FALSE(fs::exists(dir / "orvexconverter_dead.wav"));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::is_directory(dir / "orvexconverter_folder"));
    EXPECT_TRUE(fs::exists(dir / "unrelated.wav"));
    holder->kill();
}

TEST(TempFiles, CleanupRemovesThisProcessesOwnFiles) {
    TempDir dir;  // a temporary folder of this test's own
    // Set before create(), since the temporary folder is looked up from TMPDIR; the cleanup then
    // works in this folder and not in the real one.
    orvex::test::ScopedEnv env("TMPDIR", dir.path().string());
    auto t = TempFile::create("wav");
    ASSERT_TRUE(t);
    const auto path = t->path();
    // t is still alive here: a live file of this process goes, while one locked by another copy
    // stays, as the test above shows.
    cleanup_temp_files();
    EXPECT_FALSE(fs::exists(path));
}
