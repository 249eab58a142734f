#pragma once
// The shared cells that steer one started run, the job list the runs report into, and
// the progress update a worker writes into its job record.
#include "model/records.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::pipeline {

enum class PipelineState : std::uint8_t { Idle = 0, Running = 1, Paused = 2, Cancelled = 3, Completed = 4 };

// Five atomic cells, each shared on its own so a thread can hold only what it needs.
struct PipelineControl {
    std::shared_ptr<std::atomic<std::uint8_t>> state = std::make_shared<std::atomic<std::uint8_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> progress = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> current_frame = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);

    void set_state(PipelineState s) const { state->store(static_cast<std::uint8_t>(s)); }
    PipelineState get_state() const { return static_cast<PipelineState>(state->load()); }
    bool cancelled() const { return cancel->load(); }
    bool paused() const { return pause->load(); }
};

// Which pipeline serves a run; every job-manager operation treats both alike.
enum class RunKind : std::uint8_t { Swf, Generic };

struct RunControl {
    RunKind kind = RunKind::Swf;
    std::shared_ptr<PipelineControl> control;
};

// The job list shared by the job manager and every run's worker. A job is always found
// again by id under the lock, never by a position remembered from an earlier lock.
struct JobList {
    std::mutex mutex;
    std::vector<model::ConversionJob> jobs;

    // The job with this id, or null; call with `mutex` held.
    model::ConversionJob* find(const std::string& id);
};
using JobListHandle = std::shared_ptr<JobList>;

// What a run carries to report into its job record.
struct JobContext {
    std::string job_id;
    JobListHandle jobs;
};

// Percent for n of total frames: 0 when total is 0, 99 once n reaches total, else
// floor(n / total * 99).
std::uint32_t progress_percent(std::uint32_t n, std::uint32_t total);

// Writes frames done and progress into the job, only while it is Running or Paused.
void update_progress(const JobContext& ctx, std::uint32_t n, std::uint32_t total);

}  // namespace orvex::pipeline
