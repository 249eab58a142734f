#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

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
