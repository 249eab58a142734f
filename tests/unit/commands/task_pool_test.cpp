// The command pool: a task that throws ends only itself; the workers keep taking tasks and
// the pool still comes to rest.
#include "commands/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using orvex::commands::TaskPool;

TEST(TaskPool, ATaskThatThrowsLeavesThePoolWorking) {
    TaskPool pool;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("a failing task"); }));
    ASSERT_TRUE(pool.submit([] { throw 7; }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    pool.wait_idle();
    EXPECT_EQ(ran.load(), 4);
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    pool.wait_idle();
    EXPECT_EQ(ran.load(), 5);
}
