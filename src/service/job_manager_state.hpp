#pragma once
// The shared insides of the job manager: the job list, one run record per job, and the
// small helpers its operations share. Held by the manager; each run's completion step
// reaches it through a weak reference.
#include "service/job_manager.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace spdlog {
class logger;
}

namespace orvex::service {

// A job's runs: the latest one's cells and thread, and the generation that tells a
// current result from a stale one. Kept after the job leaves the list, so generations
// keep counting up when the same job comes back.
struct JobRun {
    // Advanced by every start and every cancel; a run's result counts only while the
    // generation it started under is still the current one.
    std::uint64_t generation = 0;
    // From the start that marks the job Running until the run's result is recorded or dropped.
    bool active = false;
    // The slot: the latest run's cells, while the job is in the list.
    std::optional<pipeline::RunControl> control;
    // The latest run's thread; joined once the run is no longer active.
    std::optional<pipeline::RunWorker> worker;
};

struct JobManagerState {
    pipeline::JobListHandle jobs = std::make_shared<pipeline::JobList>();
    SharedSettings settings;
    std::shared_ptr<pipeline::RunRouter> router;
    JobManagerOptions options;

    // Guards `runs`. Taken after the job list's lock when both are held (RunsLock takes
    // both in that order); never held while the settings' lock is taken.
    std::mutex runs_mutex;
    std::map<std::string, JobRun> runs;
    // Notified when a run ends, a job is cancelled or the start queue is stopped; waited on
    // with both locks (RunsLock).
    std::condition_variable_any changed;

    // Advanced by cancel-all and clear-all: starts queued before that are not made. Atomic
    // because the exit path advances it without waiting for a lock.
    std::atomic<std::uint64_t> queue_epoch{0};

    std::size_t limit();
    // The job's run record, or null; call with runs_mutex held.
    JobRun* run_of(const std::string& id);
    // Takes the threads of the runs that have ended out of their records, to be joined by
    // the caller once no lock is held.
    std::vector<pipeline::RunWorker> take_ended_workers();
    // Joins the threads of the runs that have ended.
    void join_ended();
};

// The job list's lock and then the runs' lock, as one lockable (for waits that need both).
class RunsLock {
public:
    explicit RunsLock(JobManagerState& s) : s_(s) { lock(); }
    ~RunsLock() {
        if (held_) unlock();
    }
    RunsLock(const RunsLock&) = delete;
    RunsLock& operator=(const RunsLock&) = delete;
    void lock() {
        s_.jobs->mutex.lock();
        s_.runs_mutex.lock();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        s_.runs_mutex.unlock();
        s_.jobs->mutex.unlock();
    }

private:
    JobManagerState& s_;
    bool held_ = false;
};

spdlog::logger& job_log();

std::size_t count_active(const std::vector<model::ConversionJob>& jobs);
model::ConvertError job_not_found(const std::string& id);
// cancel, then pause cleared, so a paused run wakes and sees the cancel.
void signal_cancel(const std::optional<pipeline::RunControl>& slot);
// Cancelled, "Cancelled by user", completion time now.
void mark_cancelled(model::ConversionJob& job);

}  // namespace orvex::service
