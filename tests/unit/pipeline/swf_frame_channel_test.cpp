// The bounded channel between the render thread and the worker: capacity, order, and how
// each end's closing releases the other.
#include "fixtures/test_support.hpp"
#include "pipeline/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orvex::pipeline {
namespace {

TEST(BoundedQueue, DeliversInOrderAndEndsWhenTheSenderIsGone) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(4);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
    });
    std::vector<int> got;
    while (auto item = rx.receive()) got.push_back(**item);
    producer.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(BoundedQueue, SenderBlocksAtCapacityUntilAnItemIsTaken) {
    auto [tx, rx] = make_channel<int>(3);
    std::atomic<int> sent{0};
    std::atomic<pid_t> producer_id{0};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        producer_id = test::current_thread_id();
        for (int i = 0; i < 4; ++i) {
            tx.send(i);
            ++sent;
        }
    });
    // Three fit; the fourth send goes to sleep waiting for the receiver. A send that did
    // not wait would reach four without the thread ever sleeping.
    const auto fourth_waits = [&] { return sent.load() == 3 && test::thread_is_waiting(producer_id); };
    ASSERT_TRUE(test::wait_until([&] { return sent.load() == 4 || fourth_waits(); }))
        << "the producer neither sent four items nor waited";
    EXPECT_EQ(sent.load(), 3);
    EXPECT_EQ(rx.receive(), 0);
    producer.join();
    EXPECT_EQ(sent.load(), 4);
}

TEST(BoundedQueue, DroppingTheReceiverFailsABlockedSendAndKeepsTheItem) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
    ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
    std::atomic<bool> result{true};
    std::atomic<bool> finished{false};
    std::atomic<pid_t> producer_id{0};
    auto item = std::make_unique<int>(2);
    std::thread producer([&] {
        producer_id = test::current_thread_id();
        result = tx.send(item);
        finished = true;
    });
    // The receiver goes only once the send is asleep on the full queue.
    const auto send_waits = [&] { return producer_id != 0 && test::thread_is_waiting(producer_id); };
    ASSERT_TRUE(test::wait_until([&] { return finished || send_waits(); }))
        << "the producer neither returned nor waited";
    EXPECT_FALSE(finished.load()) << "a send to a full queue returned at once";
    rx.reset();
    ASSERT_TRUE(test::wait_until([&] { return finished.load(); })) << "dropping the receiver left the send blocked";
    producer.join();
    EXPECT_FALSE(result.load());
    ASSERT_TRUE(item);  // a failed send leaves the item with the caller
    EXPECT_EQ(*item, 2);
    EXPECT_FALSE(tx.send(std::make_unique<int>(3)));
}

TEST(BoundedQueue, ReceiverDrainsWhatIsLeftAfterTheSenderCloses) {
    auto [tx, rx] = make_channel<int>(8);
    tx.send(1);
    tx.send(2);
    tx.reset();
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), 2);
    EXPECT_EQ(rx.receive(), std::nullopt);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

}  // namespace
}  // namespace orvex::pipeline
