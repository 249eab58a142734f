/*
 * Runs submitted tasks on worker threads that share one queue under mutex_. submit queues a task
 * and then wakes an idle worker or starts a thread; worker_loop takes tasks in order and leaves
 * after idle_keep_ without work. A leaving worker cannot join itself, so it puts its id in
 * finished_ and the next submit joins it.
 */
#include "commands/task_pool.hpp"

#include "platform/logging.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace orvex::commands {

namespace {

// A task's fault ends that task only: the worker, the pool and the program go on.
void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        platform::logger("orvexconverter_lib::commands").error("[TaskPool] A command task failed: {}", e.what());
    } catch (...) {
        platform::logger("orvexconverter_lib::commands").error("[TaskPool] A command task failed");
    }
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_keep) : idle_keep_(idle_keep) {}

TaskPool::~TaskPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The threads are taken out so that they can be joined without mutex_, which the workers
        // need in order to finish.
        threads.swap(threads_);
    }
    work_cv_.notify_all();
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

bool TaskPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    reap_finished_locked();
    queue_.push_back(std::move(task));
    // idle_ still counts workers that were notified but have not woken yet, so it is compared with
    // the whole queue: with one idle worker and two queued tasks, 1 < 2 starts a new thread.
    if (idle_ >= queue_.size()) {
        work_cv_.notify_one();
        return true;
    }
    try {
        threads_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
        // The lock has been held since the push, so the last entry is still this task.
        queue_.pop_back();
        return false;
    }
    return true;
}

void TaskPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size() - finished_.size();
}

// Joins workers that left after their idle time (they only announce themselves).
void TaskPool::reap_finished_locked() {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        // The worker stored its id under mutex_, which is held here, so it has already released
        // the lock and the join cannot deadlock.
        it->join();
        threads_.erase(it);
    }
    finished_.clear();
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = work_cv_.wait_for(lock, idle_keep_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // A worker leaves only when the queue is empty, so tasks queued before shutdown still run.
        if (queue_.empty()) {
            if (stopping_ || !woke) {
                // During shutdown the destructor joins the threads itself, so no id is needed.
                if (!stopping_) finished_.push_back(std::this_thread::get_id());
                return;
            }
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        run_guarded(task);
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
}

}  // namespace orvex::commands
