// A fault inside the thread that drains a child's output: caught, kept, and the writer is
// never left blocked on a full pipe.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvex::platform {
namespace {

// Writes `bytes` of text lines into `fd` without ever blocking for good: gives up when
// the reader stops taking them for longer than `limit`. True when everything was written.
bool write_lines(int fd, std::size_t bytes, std::chrono::seconds limit) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string line = std::string(99, 'x') + "\n";
    std::size_t written = 0, offset = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (written < bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::write(fd, line.data() + offset, line.size() - offset);
        if (n <= 0) continue;
        written += static_cast<std::size_t>(n);
        offset = (offset + static_cast<std::size_t>(n)) % line.size();
        deadline = std::chrono::steady_clock::now() + limit;
    }
    return true;
}

TEST(OutputDrain, AFaultInItsThreadIsKeptAndTheOutputStillDrains) {
    struct Case {
        const char* name;
        std::function<void(std::string_view)> on_line;
        const char* fault;  // the kept fault's text, none when the drain ran clean
    };
    int lines = 0;
    const Case cases[] = {
        {"a line handler that throws",
         [&](std::string_view) {
             if (++lines == 3) throw std::runtime_error("handler broke");
         },
         "handler broke"},
        {"memory running out", [](std::string_view) { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"no fault", [](std::string_view) {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        OutputDrain drain(fds[0], c.on_line, 4096);
        // Far more than a pipe holds: a drain that stopped reading would leave this blocked.
        const bool all_written = write_lines(fds[1], 4u << 20, std::chrono::seconds(60));
        ::close(fds[1]);
        drain.join();
        EXPECT_TRUE(all_written) << "the drain stopped reading";
        const auto fault = drain.fault();
        if (c.fault == nullptr) {
            EXPECT_FALSE(fault);
            continue;
        }
        ASSERT_TRUE(fault);
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.fault);
        }
    }
}

}  // namespace
}  // namespace orvex::platform
