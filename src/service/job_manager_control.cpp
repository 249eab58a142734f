// Pause, resume, cancel, remove and the clearing and cancelling of many jobs. Each
// operation finds its job and its run record by id while it holds the locks.
#include "engine/media/process_registry.hpp"
#include "platform/logging.hpp"
#include "service/job_manager.hpp"
#include "service/job_manager_state.hpp"

namespace orvex::service {

using model::JobStatus;

namespace {

// Cancels every active job and signals its run; call with both locks held.
void cancel_active_jobs(JobManagerState& s) {
    for (auto& job : s.jobs->jobs) {
        if (!model::is_active(job.status)) continue;
        if (const JobRun* run = s.run_of(job.id)) signal_cancel(run->control);
        mark_cancelled(job);
    }
}

// A job that leaves the list leaves its slot empty; its generation stays.
void drop_slot(JobManagerState& s, const std::string& id) {
    if (JobRun* run = s.run_of(id)) run->control.reset();
}

}  // namespace

model::Status JobManager::set_paused(const std::string& id, bool paused) {
    auto& s = *state_;
    RunsLock lock(s);
    model::ConversionJob* job = s.jobs->find(id);
    if (job == nullptr) return model::fail(job_not_found(id));
    if (const JobRun* run = s.run_of(id); run != nullptr && run->control && run->control->control) {
        const auto& control = *run->control->control;
        control.pause->store(paused);
        control.set_state(paused ? pipeline::PipelineState::Paused : pipeline::PipelineState::Running);
    }
    const JobStatus from = paused ? JobStatus::Running : JobStatus::Paused;
    if (job->status == from) job->status = paused ? JobStatus::Paused : JobStatus::Running;
    return {};
}

model::Status JobManager::pause_job(const std::string& id) { return set_paused(id, true); }
model::Status JobManager::resume_job(const std::string& id) { return set_paused(id, false); }

model::Status JobManager::cancel_job(const std::string& id) {
    auto& s = *state_;
    {
        // Signal, new generation and Cancelled together, so a start that is routing the
        // job's run sees all of it when it installs the run.
        RunsLock lock(s);
        model::ConversionJob* job = s.jobs->find(id);
        if (job == nullptr) return model::fail(job_not_found(id));
        if (JobRun* run = s.run_of(id)) {
            signal_cancel(run->control);
            ++run->generation;
        }
        if (model::is_active(job->status)) mark_cancelled(*job);
    }
    s.changed.notify_all();
    return {};
}

void JobManager::request_cancel(const std::string& id) {
    auto& s = *state_;
    std::lock_guard lock(s.runs_mutex);
    if (const JobRun* run = s.run_of(id)) signal_cancel(run->control);
}

model::Status JobManager::remove_job(const std::string& id) {
    auto& s = *state_;
    RunsLock lock(s);
    const model::ConversionJob* job = s.jobs->find(id);
    if (job == nullptr) return {};
    if (model::is_active(job->status)) {
        return model::fail(model::ConvertError::job("Cannot remove a running job. Cancel it first."));
    }
    std::erase_if(s.jobs->jobs, [&](const model::ConversionJob& j) { return j.id == id; });
    drop_slot(s, id);
    return {};
}

void JobManager::clear_finished_jobs() {
    auto& s = *state_;
    RunsLock lock(s);
    std::erase_if(s.jobs->jobs, [&](const model::ConversionJob& j) {
        if (!model::is_finished(j.status)) return false;
        drop_slot(s, j.id);
        return true;
    });
}

void JobManager::cancel_all_jobs() {
    auto& s = *state_;
    {
        RunsLock lock(s);
        ++s.queue_epoch;
        cancel_active_jobs(s);
        job_log().info("[JobManager] All running jobs cancelled");
    }
    s.changed.notify_all();
}

void JobManager::clear_all_jobs() {
    cancel_all_jobs();
    engine::kill_all_ffmpeg();
    auto& s = *state_;
    {
        RunsLock lock(s);
        ++s.queue_epoch;
        // A job started since the cancel above is stopped too before it leaves.
        cancel_active_jobs(s);
        s.jobs->jobs.clear();
        for (auto& [id, run] : s.runs) run.control.reset();
    }
    s.changed.notify_all();
    job_log().info("[JobManager] All jobs cleared, FFmpeg processes killed");
}

void JobManager::cancel_all_for_exit() {
    auto& s = *state_;
    ++s.queue_epoch;
    {
        // Only when both locks are free at once: the window close never waits.
        std::unique_lock jobs_lock(s.jobs->mutex, std::try_to_lock);
        if (jobs_lock.owns_lock()) {
            std::unique_lock runs_lock(s.runs_mutex, std::try_to_lock);
            if (runs_lock.owns_lock()) cancel_active_jobs(s);
        }
    }
    engine::kill_all_ffmpeg();
    s.changed.notify_all();
    job_log().info("[JobManager] All jobs cancelled and FFmpeg processes killed");
}

bool JobManager::stop_all_for_exit(std::chrono::milliseconds limit) {
    cancel_all_for_exit();
    if (wait_until_idle(limit)) return true;
    job_log().warn("[JobManager] Runs still under way after {} ms at exit", limit.count());
    return false;
}

}  // namespace orvex::service
