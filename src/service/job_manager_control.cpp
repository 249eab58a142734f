// Pause, resume, cancel, remove and the clearing and cancelling of many jobs. Each
// operation finds its job by id while it holds the locks of what it changes.
#include "engine/media/process_registry.hpp"
#include "platform/logging.hpp"
#include "service/job_manager.hpp"
#include "service/job_manager_state.hpp"

namespace orvex::service {

using model::JobStatus;

model::Status JobManager::set_paused(const std::string& id, bool paused) {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    const auto pos = find_position(s.jobs->jobs, id);
    if (!pos) return model::fail(job_not_found(id));
    if (auto* slot = slot_at(s.controls, pos); slot != nullptr && (*slot)->control) {
        const auto& control = *(*slot)->control;
        control.pause->store(paused);
        control.set_state(paused ? pipeline::PipelineState::Paused : pipeline::PipelineState::Running);
    }
    auto& job = s.jobs->jobs[*pos];
    const JobStatus from = paused ? JobStatus::Running : JobStatus::Paused;
    if (job.status == from) job.status = paused ? JobStatus::Paused : JobStatus::Running;
    return {};
}

model::Status JobManager::pause_job(const std::string& id) { return set_paused(id, true); }
model::Status JobManager::resume_job(const std::string& id) { return set_paused(id, false); }

model::Status JobManager::cancel_job(const std::string& id) {
    auto& s = *state_;
    {
        // Signal, new generation and Cancelled together, so a start that is routing the
        // job's run sees all of it when it installs the run.
        std::lock_guard controls_lock(s.controls.mutex);
        std::lock_guard jobs_lock(s.jobs->mutex);
        const auto pos = find_position(s.jobs->jobs, id);
        if (!pos) return model::fail(job_not_found(id));
        if (auto* slot = slot_at(s.controls, pos)) signal_cancel(*slot);
        s.bump_existing_generation(id);
        auto& job = s.jobs->jobs[*pos];
        if (model::is_active(job.status)) mark_cancelled(job);
    }
    s.wake();
    return {};
}

void JobManager::request_cancel(const std::string& id) {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    if (auto* slot = slot_at(s.controls, find_position(s.jobs->jobs, id))) signal_cancel(*slot);
}

model::Status JobManager::remove_job(const std::string& id) {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    auto& jobs = s.jobs->jobs;
    const auto pos = find_position(jobs, id);
    if (!pos) return {};
    if (model::is_active(jobs[*pos].status)) {
        return model::fail(model::ConvertError::job("Cannot remove a running job. Cancel it first."));
    }
    // Every job of that id leaves, each with the slot at its position.
    for (std::size_t i = jobs.size(); i-- > 0;) {
        if (jobs[i].id != id) continue;
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < s.controls.slots.size()) s.controls.slots.erase(s.controls.slots.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return {};
}

void JobManager::clear_finished_jobs() {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    auto& jobs = s.jobs->jobs;
    auto& slots = s.controls.slots;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (model::is_finished(jobs[i].status)) continue;
        if (kept != i) {
            jobs[kept] = std::move(jobs[i]);
            if (i < slots.size()) slots[kept] = std::move(slots[i]);
        }
        ++kept;
    }
    jobs.resize(kept);
    if (slots.size() > kept) slots.resize(kept);
}

// Cancels every active job; call with both locks held.
static void cancel_active_jobs(JobManagerState& s) {
    auto& jobs = s.jobs->jobs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!model::is_active(jobs[i].status)) continue;
        if (auto* slot = slot_at(s.controls, i)) signal_cancel(*slot);
        mark_cancelled(jobs[i]);
    }
}

void JobManager::cancel_all_jobs() {
    auto& s = *state_;
    {
        std::lock_guard controls_lock(s.controls.mutex);
        std::lock_guard jobs_lock(s.jobs->mutex);
        ++s.queue_epoch;
        cancel_active_jobs(s);
        job_log().info("[JobManager] All running jobs cancelled");
    }
    s.wake();
}

void JobManager::clear_all_jobs() {
    cancel_all_jobs();
    engine::kill_all_ffmpeg();
    auto& s = *state_;
    {
        std::lock_guard controls_lock(s.controls.mutex);
        std::lock_guard jobs_lock(s.jobs->mutex);
        ++s.queue_epoch;
        // A job started since the cancel above is stopped too before it leaves.
        cancel_active_jobs(s);
        s.jobs->jobs.clear();
        s.controls.slots.clear();
    }
    s.wake();
    job_log().info("[JobManager] All jobs cleared, FFmpeg processes killed");
}

void JobManager::cancel_all_for_exit() {
    auto& s = *state_;
    ++s.queue_epoch;
    std::unique_lock controls_lock(s.controls.mutex, std::try_to_lock);
    if (controls_lock.owns_lock()) {
        std::unique_lock jobs_lock(s.jobs->mutex, std::try_to_lock);
        if (jobs_lock.owns_lock()) cancel_active_jobs(s);
    }
    controls_lock = {};
    engine::kill_all_ffmpeg();
    s.wake();
    job_log().info("[JobManager] All jobs cancelled and FFmpeg processes killed");
}

bool JobManager::stop_all_for_exit(std::chrono::milliseconds limit) {
    cancel_all_for_exit();
    if (wait_until_idle(limit)) return true;
    job_log().warn("[JobManager] Runs still under way after {} ms at exit", limit.count());
    return false;
}

}  // namespace orvex::service
