#pragma once
// The shared insides of the job manager, held by the manager and by every run's
// bookkeeping thread, and the small helpers its operations share.
#include "service/job_manager.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace spdlog {
class logger;
}

namespace orvex::service {

// One slot per job; slot i belongs to the job at position i of the job list. Jobs and
// slots enter and leave together while both locks are held.
struct ControlTable {
    std::mutex mutex;
    std::vector<std::optional<pipeline::RunControl>> slots;
};

// The bookkeeping threads of the runs: each moves itself to `finished` as its last step;
// finished threads are joined by the next start or by a wait for idleness.
struct RunTasks {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint64_t, std::thread> running;
    std::vector<std::thread> finished;
    std::uint64_t next_key = 0;
};

struct JobManagerState {
    pipeline::JobListHandle jobs = std::make_shared<pipeline::JobList>();
    ControlTable controls;
    SharedSettings settings;
    std::shared_ptr<pipeline::RunRouter> router;
    JobManagerOptions options;

    std::mutex generations_mutex;
    std::unordered_map<std::string, std::uint64_t> generations;

    // Ids of the jobs whose run is under way, from the start that marks the job Running
    // until the run's result is recorded or dropped.
    std::mutex active_mutex;
    std::condition_variable active_cv;
    std::set<std::string> active;

    // Woken whenever a slot may have come free or the start queue was stopped.
    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    std::uint64_t wake_seq = 0;

    // Advanced by cancel-all and clear-all (under the job-list lock): starts queued before
    // that are not made.
    std::atomic<std::uint64_t> queue_epoch{0};

    RunTasks tasks;

    std::size_t limit();
    void wake();
    bool in_active(const std::string& id);
    void enter_active(const std::string& id);
    void leave_active(const std::string& id);
    // Waits until the id has left the active set; false when the wait ran out.
    bool wait_inactive(const std::string& id);
    std::uint64_t current_generation(const std::string& id);
    std::uint64_t next_generation(const std::string& id);
    void bump_existing_generation(const std::string& id);

    // Runs `body` on a bookkeeping thread; a thread that cannot start is a System error.
    model::Status spawn_task(std::function<void()> body, std::shared_ptr<JobManagerState> keep_alive);
    void finish_task(std::uint64_t key);
    void reap_tasks();
};

spdlog::logger& job_log();

std::optional<std::size_t> find_position(const std::vector<model::ConversionJob>& jobs, const std::string& id);
std::size_t count_active(const std::vector<model::ConversionJob>& jobs);
model::ConvertError job_not_found(const std::string& id);
// cancel, then pause cleared, so a paused run wakes and sees the cancel.
void signal_cancel(const std::optional<pipeline::RunControl>& slot);
// Cancelled, "Cancelled by user", completion time now.
void mark_cancelled(model::ConversionJob& job);
// The slot at a position, when the table reaches that far and it is occupied.
std::optional<pipeline::RunControl>* slot_at(ControlTable& table, std::optional<std::size_t> pos);

}  // namespace orvex::service
