#pragma once
// An elastic pool of worker threads for command calls: a call never waits behind another,
// because a new thread starts whenever every worker is busy. Idle workers are kept for a
// while and reused; the destructor waits for every task to finish.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex::commands {

class TaskPool {
public:
    explicit TaskPool(std::chrono::milliseconds idle_keep = std::chrono::seconds(30));
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on an idle worker or a new one. Returns false (and drops the task) when a
    // thread cannot be started or the pool is shutting down.
    bool submit(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();
    std::size_t thread_count() const;

private:
    void worker_loop();
    void reap_finished_locked();

    std::chrono::milliseconds idle_keep_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace orvex::commands
