// Whole-file reads are bounded, also for a file that keeps growing past what it stated.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/test_support.hpp"

namespace orvex::platform {
namespace {

TEST(ReadFile, ReadsUpToTheCapAndRefusesMore) {
    test::TempDir dir;
    test::write_file(dir / "ten", "0123456789");
    auto whole = read_file(dir / "ten", 10);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(whole->begin(), whole->end()), "0123456789");
    EXPECT_EQ(read_file(dir / "ten", 9).error(), EFBIG);
    EXPECT_EQ(read_file(dir / "absent", 10).error(), ENOENT);
    EXPECT_EQ(read_file(dir.path(), 10).error(), EISDIR);
    test::write_file(dir / "empty", "");
    EXPECT_TRUE(read_file(dir / "empty", 0).value().empty());
}

// A pipe states no size: what comes through it is bounded as it arrives.
TEST(ReadFile, DataBeyondTheStatedSizeIsBoundedToo) {
    test::TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The refused read closes the pipe under the writer: it sees EPIPE, not a signal.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    for (std::uint64_t cap : {std::uint64_t{200000}, std::uint64_t{50000}}) {
        std::thread writer([&] {
            std::ofstream out(fifo, std::ios::binary);
            out << std::string(100000, 'x');
        });
        auto got = read_file(fifo, cap);
        writer.join();
        if (cap > 100000) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->size(), 100000u);
        } else {
            EXPECT_EQ(got.error(), EFBIG);
        }
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace orvex::platform
