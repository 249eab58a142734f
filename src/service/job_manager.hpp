#pragma once
// The in-memory list of conversion jobs and their runs: adding, listing, starting under the
// concurrency limit, pausing, resuming, cancelling, removing and clearing, and recording
// each run's result in its job.
//
// Each job has one run record (generation, slot, thread, whether a run is under way).
// Locks: the job list's, then the run records' when both are held; the settings' lock is
// taken with neither held. A job and its record are found again by id under the locks
// that change them, never by a position remembered from an earlier lock. A run's thread
// records its own result as its last step; the thread is joined by the next start, a wait
// for idleness or the manager's end.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/run_control.hpp"
#include "service/app_settings_handle.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::service {

// Waiting steps; tests shorten them.
struct JobManagerOptions {
    // A restart waits this many steps at most for the job's previous run to end.
    int inactive_wait_checks = 300;
    std::chrono::milliseconds inactive_wait_step{100};
    // How often a multi-job start looks again for a free slot (it also wakes when a run ends).
    std::chrono::milliseconds slot_poll{500};
};

struct JobManagerState;

class JobManager {
public:
    JobManager(SharedSettings settings, std::shared_ptr<pipeline::RunRouter> router, JobManagerOptions options = {});
    // Cancels the runs still under way and waits for them to end.
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // max_concurrent_jobs of the settings, 1 when it is 0.
    std::size_t concurrency_limit() const;

    // Job records.
    std::string add_job(const std::filesystem::path& input, model::SwfInfo info, model::ConvertSettings settings);
    std::vector<model::JobSummary> list_jobs() const;
    // The input file of every job in the list, in its order.
    std::vector<std::filesystem::path> input_files() const;
    model::Result<model::ConversionJob> get_job_detail(const std::string& id) const;
    model::Status update_job_settings(const std::string& id, model::ConvertSettings settings);

    // Runs. start_job does not wait for the run; start_jobs / start_all_jobs wait for a
    // free slot before each start and stop when the jobs are cancelled or cleared meanwhile.
    model::Status start_job(const std::string& id);
    void start_jobs(const std::vector<std::string>& ids);
    void start_all_jobs();

    // State changes.
    model::Status pause_job(const std::string& id);
    model::Status resume_job(const std::string& id);
    model::Status cancel_job(const std::string& id);
    model::Status remove_job(const std::string& id);
    void clear_finished_jobs();
    void clear_all_jobs();

    // Cancelling. request_cancel signals the run in the job's slot, nothing else.
    void request_cancel(const std::string& id);
    void cancel_all_jobs();
    // For the window close: never waits for a lock; ends every registered FFmpeg child.
    void cancel_all_for_exit();
    // The window close as a whole: cancel_all_for_exit, then up to `limit` for the stopped
    // runs to end, so each removes its unfinished output before the program ends. False
    // when a run was still under way at the limit.
    bool stop_all_for_exit(std::chrono::milliseconds limit);

    // Inspection (tests, diagnostics, shutdown).
    pipeline::JobListHandle job_list() const;
    std::size_t active_run_count() const;
    bool run_active(const std::string& id) const;
    std::optional<std::uint64_t> run_generation(const std::string& id) const;
    std::optional<pipeline::RunControl> run_control(const std::string& id) const;
    // Waits until no run is under way and the threads of the ended runs are joined.
    bool wait_until_idle(std::chrono::milliseconds limit);

private:
    model::Status start_queued(const std::string& id, const std::uint64_t* epoch);
    void fail_start(const std::string& id, std::uint64_t generation, const model::ConvertError& error);
    void install_run(const std::string& id, std::uint64_t generation, pipeline::RoutedRun routed);
    bool wait_inactive(const std::string& id);
    bool wait_for_free_slot(std::uint64_t epoch);
    void start_in_order(const std::vector<std::string>& ids, std::uint64_t epoch);
    model::Status set_paused(const std::string& id, bool paused);

    std::shared_ptr<JobManagerState> state_;
};

}  // namespace orvex::service
