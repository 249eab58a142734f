// Construction, the concurrency limit, the start of one run and the recording of its
// result, the starts of several jobs, and inspection.
#include "service/job_manager.hpp"

#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "service/job_manager_state.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvex::service {
namespace {

using model::ConvertError;
using model::JobStatus;

// Records a run's result in its job, unless the run is stale or the job is no longer
// active (cancelled, removed, or reset meanwhile); either way the run is no longer under
// way. Call with both locks held.
void record_result(JobManagerState& s, const std::string& id, std::uint64_t generation, pipeline::WorkerResult result) {
    JobRun* run = s.run_of(id);
    if (run == nullptr) return;
    run->active = false;
    if (run->generation != generation) {
        job_log().info("[JobManager] Ignoring stale run result for job {} (gen {} vs {})", id, generation,
                       run->generation);
        return;
    }
    model::ConversionJob* job = s.jobs->find(id);
    if (job == nullptr || !model::is_active(job->status)) return;
    job->completed_at = platform::now_rfc3339();
    if (result) {
        job->status = JobStatus::Completed;
        job->progress = 100;
        job->output_path = std::move(*result);
        return;
    }
    // A cancellation is told by its flag, never by the words of the text.
    job->status = result.error().is_cancelled() ? JobStatus::Cancelled : JobStatus::Failed;
    job->error = result.error().message();
}

// The last step of a run's thread. The manager may be gone by then: nothing to record.
void record_from_worker(const std::weak_ptr<JobManagerState>& weak, const std::string& id, std::uint64_t generation,
                        pipeline::WorkerResult result) {
    const auto s = weak.lock();
    if (!s) return;
    {
        RunsLock lock(*s);
        record_result(*s, id, generation, std::move(result));
    }
    s->changed.notify_all();
}

ConvertError limit_reached(std::size_t limit) { return ConvertError::job(fmt::format("Max concurrent jobs ({}) reached", limit)); }
ConvertError already_running(const std::string& id) { return ConvertError::job(fmt::format("Job {} is already running", id)); }
ConvertError queue_stopped(const std::string& id) {
    return ConvertError::job(fmt::format("Job {} not started: the jobs were cancelled or cleared", id));
}

}  // namespace

// ---- shared state ----

spdlog::logger& job_log() {
    static auto& l = platform::logger("orvexconverter_lib::service::job_manager");
    return l;
}

std::size_t JobManagerState::limit() {
    const auto n = settings->copy().max_concurrent_jobs;
    return n == 0 ? 1 : static_cast<std::size_t>(n);
}

JobRun* JobManagerState::run_of(const std::string& id) {
    const auto it = runs.find(id);
    return it == runs.end() ? nullptr : &it->second;
}

std::vector<pipeline::RunWorker> JobManagerState::take_ended_workers() {
    std::vector<pipeline::RunWorker> ended;
    std::lock_guard lock(runs_mutex);
    for (auto& [id, run] : runs) {
        if (run.active || !run.worker) continue;
        ended.push_back(std::move(*run.worker));
        run.worker.reset();
    }
    return ended;
}

// Each thread has recorded its result already, so the joins are short.
void JobManagerState::join_ended() { take_ended_workers().clear(); }

std::size_t count_active(const std::vector<model::ConversionJob>& jobs) {
    return static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return model::is_active(j.status); }));
}

ConvertError job_not_found(const std::string& id) { return ConvertError::job(fmt::format("Job {} not found", id)); }

void signal_cancel(const std::optional<pipeline::RunControl>& slot) {
    if (!slot || !slot->control) return;
    slot->control->cancel->store(true);
    slot->control->pause->store(false);
}

void mark_cancelled(model::ConversionJob& job) {
    job.status = JobStatus::Cancelled;
    job.error = "Cancelled by user";
    job.completed_at = platform::now_rfc3339();
}

// ---- the manager ----

JobManager::JobManager(SharedSettings settings, std::shared_ptr<pipeline::RunRouter> router, JobManagerOptions options)
    : state_(std::make_shared<JobManagerState>()) {
    state_->settings = std::move(settings);
    state_->router = std::move(router);
    state_->options = options;
}

JobManager::~JobManager() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.runs_mutex);
        for (const auto& [id, run] : s.runs) signal_cancel(run.control);
    }
    if (wait_until_idle(std::chrono::seconds(60))) return;
    // A run that does not stop ends on its own; its last step finds the manager gone.
    std::lock_guard lock(s.runs_mutex);
    for (auto& [id, run] : s.runs) {
        if (run.worker) run.worker->detach();
    }
}

std::size_t JobManager::concurrency_limit() const { return state_->limit(); }

model::Status JobManager::start_job(const std::string& id) { return start_queued(id, nullptr); }

model::Status JobManager::start_queued(const std::string& id, const std::uint64_t* epoch) {
    auto& s = *state_;
    s.join_ended();
    const std::size_t limit = s.limit();
    {
        // The job itself counts when it is active: a restart needs room too.
        std::lock_guard lock(s.jobs->mutex);
        if (s.jobs->find(id) == nullptr) return model::fail(job_not_found(id));
        if (count_active(s.jobs->jobs) >= limit) return model::fail(limit_reached(limit));
    }
    // A restart stops the previous run and waits until its result is in the job.
    request_cancel(id);
    if (!wait_inactive(id)) {
        job_log().warn("[JobManager] Timed out waiting for job {} to become inactive", id);
        return model::fail(already_running(id));
    }

    pipeline::RouteRequest request;
    std::uint64_t generation = 0;
    {
        // One critical section: the checks, the new generation, the run marked under way
        // and the change to Running, with the snapshot the run converts.
        RunsLock lock(s);
        model::ConversionJob* job = s.jobs->find(id);
        if (job == nullptr) return model::fail(job_not_found(id));
        if (epoch != nullptr && *epoch != s.queue_epoch.load()) return model::fail(queue_stopped(id));
        const JobRun* previous = s.run_of(id);
        if (model::is_active(job->status) || (previous != nullptr && previous->active)) {
            return model::fail(already_running(id));
        }
        if (count_active(s.jobs->jobs) >= limit) return model::fail(limit_reached(limit));
        JobRun& run = s.runs[id];
        generation = ++run.generation;
        run.active = true;
        job->status = JobStatus::Running;
        job->progress = 0;
        job->current_frame = 0;
        job->error.reset();
        job->started_at = platform::now_rfc3339();
        job->completed_at.reset();
        request.input_path = job->swf_info.file_path;
        request.settings = job->settings;
        request.output_path = job->output_path;
    }
    request.app_settings = s.settings->copy();
    request.ctx = pipeline::JobContext{id, s.jobs};

    auto routed = s.router->route(std::move(request));
    if (!routed) {
        fail_start(id, generation, routed.error());
        return model::fail(routed.error());
    }
    install_run(id, generation, std::move(*routed));
    return {};
}

// A start that could not get its run going: the job fails with the error (unless it was
// cancelled or changed meanwhile) and its run is no longer under way.
void JobManager::fail_start(const std::string& id, std::uint64_t generation, const ConvertError& error) {
    auto& s = *state_;
    {
        RunsLock lock(s);
        JobRun* run = s.run_of(id);
        model::ConversionJob* job = s.jobs->find(id);
        if (job != nullptr && model::is_active(job->status) && run != nullptr && run->generation == generation) {
            job->status = JobStatus::Failed;
            job->error = error.message();
            job->completed_at = platform::now_rfc3339();
        }
        if (run != nullptr) run->active = false;
    }
    s.changed.notify_all();
}

// Puts the new run's control into the job's slot and its thread into the record, and has
// the thread record its own result when it ends. A cancel or pause that landed while the
// run was being routed found no control of this run, so it is passed on here.
void JobManager::install_run(const std::string& id, std::uint64_t generation, pipeline::RoutedRun routed) {
    auto& s = *state_;
    std::optional<pipeline::RunWorker> previous;  // an ended run's thread, joined once the locks are released
    bool ended = false;
    {
        RunsLock lock(s);
        JobRun& run = s.runs[id];
        const model::ConversionJob* job = s.jobs->find(id);
        const pipeline::RunControl& control = routed.control;
        if (job == nullptr || !model::is_active(job->status) || run.generation != generation) {
            signal_cancel(control);
        } else if (job->status == JobStatus::Paused && control.control) {
            control.control->pause->store(true);
            control.control->set_state(pipeline::PipelineState::Paused);
        }
        if (job != nullptr) run.control = control;
        previous.swap(run.worker);
        run.worker.emplace(std::move(routed.worker));
        auto result = run.worker->when_done([weak = std::weak_ptr(state_), id, generation](pipeline::WorkerResult r) {
            record_from_worker(weak, id, generation, std::move(r));
        });
        if (result) {
            record_result(s, id, generation, std::move(*result));
            ended = true;
        }
    }
    if (ended) s.changed.notify_all();
}

bool JobManager::wait_inactive(const std::string& id) {
    auto& s = *state_;
    const auto limit = s.options.inactive_wait_step * std::max(s.options.inactive_wait_checks, 1);
    RunsLock lock(s);
    return s.changed.wait_for(lock, limit, [&] {
        const JobRun* run = s.run_of(id);
        return run == nullptr || !run->active;
    });
}

// Waits until fewer jobs are active than the limit allows; false when the queue was
// stopped (cancel-all or clear-all) meanwhile.
bool JobManager::wait_for_free_slot(std::uint64_t epoch) {
    auto& s = *state_;
    for (;;) {
        const std::size_t limit = s.limit();
        RunsLock lock(s);
        if (s.queue_epoch.load() != epoch) return false;
        if (count_active(s.jobs->jobs) < limit) return true;
        s.changed.wait_for(lock, s.options.slot_poll);
    }
}

void JobManager::start_jobs(const std::vector<std::string>& ids) { start_in_order(ids, state_->queue_epoch.load()); }

void JobManager::start_in_order(const std::vector<std::string>& ids, std::uint64_t epoch) {
    for (const auto& id : ids) {
        if (!wait_for_free_slot(epoch)) {
            job_log().info("[JobManager] Remaining starts dropped: the jobs were cancelled or cleared");
            return;
        }
        if (auto started = start_queued(id, &epoch); !started) {
            if (state_->queue_epoch.load() != epoch) {
                job_log().info("[JobManager] Remaining starts dropped: the jobs were cancelled or cleared");
                return;
            }
            job_log().error("[JobManager] Failed to start job {} (continuing batch): {}", id, started.error().message());
        }
    }
}

void JobManager::start_all_jobs() {
    auto& s = *state_;
    const std::uint64_t epoch = s.queue_epoch.load();
    std::vector<std::string> pending;
    {
        std::lock_guard lock(s.jobs->mutex);
        for (auto& job : s.jobs->jobs) {
            if (model::is_finished(job.status)) {
                job.status = JobStatus::Pending;
                job.progress = 0;
                job.error.reset();
                job.completed_at.reset();
            }
            if (job.status == JobStatus::Pending) pending.push_back(job.id);
        }
    }
    start_in_order(pending, epoch);
}

// ---- inspection ----

pipeline::JobListHandle JobManager::job_list() const { return state_->jobs; }

std::size_t JobManager::active_run_count() const {
    std::lock_guard lock(state_->runs_mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->runs, [](const auto& entry) { return entry.second.active; }));
}

bool JobManager::run_active(const std::string& id) const {
    std::lock_guard lock(state_->runs_mutex);
    const JobRun* run = state_->run_of(id);
    return run != nullptr && run->active;
}

std::optional<std::uint64_t> JobManager::run_generation(const std::string& id) const {
    std::lock_guard lock(state_->runs_mutex);
    const JobRun* run = state_->run_of(id);
    if (run == nullptr) return std::nullopt;
    return run->generation;
}

std::optional<pipeline::RunControl> JobManager::run_control(const std::string& id) const {
    std::lock_guard lock(state_->runs_mutex);
    const JobRun* run = state_->run_of(id);
    return run == nullptr ? std::nullopt : run->control;
}

bool JobManager::wait_until_idle(std::chrono::milliseconds limit) {
    auto& s = *state_;
    bool idle = false;
    {
        RunsLock lock(s);
        idle = s.changed.wait_for(lock, limit, [&] {
            return std::ranges::none_of(s.runs, [](const auto& entry) { return entry.second.active; });
        });
    }
    s.join_ended();
    return idle;
}

}  // namespace orvex::service
