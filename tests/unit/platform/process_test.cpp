#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace orvex::platform;

TEST(RunProcess, ReadsStdoutAndStderrTogetherAndReportsExit) {
    // Far more stderr than a pipe holds, interleaved with stdout: reading one stream after
    // the other would dead-lock.
    auto r = run_process({"sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; exit 3"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.success());
    EXPECT_NE(r->out.find("out1999\n"), std::string::npos);
    EXPECT_NE(r->err.find("err1999\n"), std::string::npos);
    EXPECT_EQ(r->status.describe(), "exit status: 3");
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    auto r = run_process({"echo", "$(id) ; rm -rf x | `y`"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(id) ; rm -rf x | `y`\n");
}

TEST(RunProcess, MissingProgramIsENOENT) {
    auto r = run_process({"/nonexistent/ffmpeg", "-version"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST(RunProcess, TimeLimitKillsAHangingChild) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process({"sleep", "30"}, {.timeout = Millis(200)});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProcess, StdinIsFedOrEmpty) {
    RunOptions fed;
    fed.feed_stdin = true;
    fed.stdin_data = std::string(300000, 'a');  // more than a pipe buffer
    auto r = run_process({"wc", "-c"}, fed);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::stoul(r->out), 300000u);
    auto empty = run_process({"wc", "-c"});
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::stoul(empty->out), 0u);
}

TEST(ChildProcess, WritingToADeadChildIsAnErrorNotASignal) {
    auto c = ChildProcess::spawn({"true"}, {.pipe_stdin = true, .pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->wait());
    std::vector<std::uint8_t> frame(1 << 20, 7);
    auto w = c->write_stdin(frame);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), std::errc::broken_pipe);
}

TEST(ChildProcess, ReadWithTimeLimitAndDrainTail) {
    auto c = ChildProcess::spawn({"sh", "-c", "printf abcd; echo line1 >&2; echo line2 >&2; exec sleep 30"});
    ASSERT_TRUE(c);
    std::vector<std::string> lines;
    OutputDrain drain(c->release_stderr(), [&](std::string_view l) { lines.emplace_back(l); });
    std::uint8_t buf[8];
    auto r = c->read_stdout(buf, Millis(300));
    ASSERT_FALSE(r);  // four bytes came, then nothing within the limit
    EXPECT_EQ(r.error(), std::errc::timed_out);
    EXPECT_FALSE(c->try_wait());
    c->kill();
    ASSERT_TRUE(c->wait());
    drain.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"line1", "line2"}));
    EXPECT_EQ(drain.tail(), "line1\nline2\n");
    EXPECT_EQ(tail_lines("a\n\nb\r\nc\n", 2), "b\nc");
}

// A child that never reads its input holds a writer only until the writer is told to stop,
// and a child in its own group takes the helpers it started along when it is killed.
TEST(ChildProcess, AStopReachesAWriteAndAWaitTheChildNeverAnswers) {
    auto c = ChildProcess::spawn({"sh", "-c", "trap '' INT TERM; sleep 600 & echo $!; exec sleep 600"},
                                 {.pipe_stdin = true, .pipe_stdout = true, .pipe_stderr = false, .own_group = true});
    ASSERT_TRUE(c);
    // The helper's PID, then (below) the end of the output it shares with its parent.
    std::string helper;
    for (std::uint8_t ch = 0; ch != '\n';) {
        auto r = c->read_stdout({&ch, 1}, Millis(10000));
        ASSERT_TRUE(r && *r == 1);
        if (ch != '\n') helper.push_back(static_cast<char>(ch));
    }
    std::atomic<bool> stop{false};
    std::thread stopper;
    auto stop_soon = [&] {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(Millis(200));
            stop = true;
        });
    };

    stop_soon();
    const std::vector<std::uint8_t> frame(8u << 20, 1);  // far more than a pipe holds
    auto start = std::chrono::steady_clock::now();
    auto w = c->write_stdin(frame, &stop);
    stopper.join();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), std::errc::operation_canceled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    stop = false;
    c->close_stdin();
    stop_soon();
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c->wait_unless(stop));  // still running: the caller decides what to do
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    c->kill();
    ASSERT_TRUE(c->wait());
    EXPECT_EQ(c->wait()->signal, SIGKILL);
    std::uint8_t byte = 0;
    auto end = c->read_stdout({&byte, 1}, Millis(10000));
    const bool helper_gone = end && *end == 0;
    if (!helper_gone) ::kill(std::stoi(helper), SIGKILL);
    EXPECT_TRUE(helper_gone) << "the helper " << helper << " outlived its group's kill";
}
