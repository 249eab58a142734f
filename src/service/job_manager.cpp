// Construction, the concurrency limit, the start of one run and its bookkeeping task, and
// the starts of several jobs.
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

// What a start hands to the bookkeeping of its run.
struct StartedRun {
    std::string id;
    std::uint64_t generation = 0;
    std::shared_ptr<pipeline::RunWorker> worker;
};

// Waits for the worker and records its result in the job, unless the run is stale or the
// job is no longer active (cancelled, removed, or reset meanwhile).
void run_job_task(JobManagerState& s, const StartedRun& run) {
    struct ActiveRunGuard {
        JobManagerState& s;
        const std::string& id;
        ~ActiveRunGuard() { s.leave_active(id); }
    } guard{s, run.id};

    pipeline::WorkerResult result = run.worker->join();
    const std::uint64_t current = s.current_generation(run.id);
    if (current != run.generation) {
        job_log().info("[JobManager] Ignoring stale run result for job {} (gen {} vs {})", run.id, run.generation,
                       current);
        return;
    }
    std::lock_guard lock(s.jobs->mutex);
    model::ConversionJob* job = s.jobs->find(run.id);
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

void JobManagerState::wake() {
    {
        std::lock_guard lock(wake_mutex);
        ++wake_seq;
    }
    wake_cv.notify_all();
}

bool JobManagerState::in_active(const std::string& id) {
    std::lock_guard lock(active_mutex);
    return active.contains(id);
}

void JobManagerState::enter_active(const std::string& id) {
    std::lock_guard lock(active_mutex);
    active.insert(id);
}

void JobManagerState::leave_active(const std::string& id) {
    {
        std::lock_guard lock(active_mutex);
        active.erase(id);
    }
    active_cv.notify_all();
    wake();
}

bool JobManagerState::wait_inactive(const std::string& id) {
    std::unique_lock lock(active_mutex);
    const auto limit = options.inactive_wait_step * std::max(options.inactive_wait_checks, 1);
    return active_cv.wait_for(lock, limit, [&] { return !active.contains(id); });
}

std::uint64_t JobManagerState::current_generation(const std::string& id) {
    std::lock_guard lock(generations_mutex);
    const auto it = generations.find(id);
    return it == generations.end() ? 0 : it->second;
}

std::uint64_t JobManagerState::next_generation(const std::string& id) {
    std::lock_guard lock(generations_mutex);
    return ++generations[id];
}

void JobManagerState::bump_existing_generation(const std::string& id) {
    std::lock_guard lock(generations_mutex);
    if (auto it = generations.find(id); it != generations.end()) ++it->second;
}

model::Status JobManagerState::spawn_task(std::function<void()> body, std::shared_ptr<JobManagerState> keep_alive) {
    std::lock_guard lock(tasks.mutex);
    const std::uint64_t key = tasks.next_key++;
    try {
        // The thread cannot reach finish_task before it is listed: the lock is held here.
        tasks.running.emplace(key, std::thread([body = std::move(body), keep_alive = std::move(keep_alive), key] {
                                  body();
                                  keep_alive->finish_task(key);
                              }));
    } catch (const std::system_error& e) {
        return model::fail(ConvertError::system(std::string("failed to spawn thread: ") + e.what()));
    }
    return {};
}

void JobManagerState::finish_task(std::uint64_t key) {
    {
        std::lock_guard lock(tasks.mutex);
        auto node = tasks.running.extract(key);
        if (!node.empty()) tasks.finished.push_back(std::move(node.mapped()));
    }
    tasks.cv.notify_all();
}

void JobManagerState::reap_tasks() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(tasks.mutex);
        done.swap(tasks.finished);
    }
    for (auto& t : done) t.join();
}

std::optional<std::size_t> find_position(const std::vector<model::ConversionJob>& jobs, const std::string& id) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].id == id) return i;
    }
    return std::nullopt;
}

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

std::optional<pipeline::RunControl>* slot_at(ControlTable& table, std::optional<std::size_t> pos) {
    if (!pos || *pos >= table.slots.size() || !table.slots[*pos]) return nullptr;
    return &table.slots[*pos];
}

// ---- the manager ----

JobManager::JobManager(SharedSettings settings, std::shared_ptr<pipeline::RunRouter> router, JobManagerOptions options)
    : state_(std::make_shared<JobManagerState>()) {
    state_->settings = std::move(settings);
    state_->router = std::move(router);
    state_->options = options;
}

JobManager::~JobManager() {
    {
        std::lock_guard lock(state_->controls.mutex);
        for (const auto& slot : state_->controls.slots) signal_cancel(slot);
    }
    if (wait_until_idle(std::chrono::seconds(60))) return;
    // A run that does not stop keeps the shared state alive on its own.
    std::lock_guard lock(state_->tasks.mutex);
    for (auto& [key, t] : state_->tasks.running) t.detach();
    for (auto& t : state_->tasks.finished) t.detach();
}

std::size_t JobManager::concurrency_limit() const { return state_->limit(); }

model::Status JobManager::start_job(const std::string& id) { return start_queued(id, nullptr); }

model::Status JobManager::start_queued(const std::string& id, const std::uint64_t* epoch) {
    auto& s = *state_;
    s.reap_tasks();
    const std::size_t limit = s.limit();
    {
        // The job itself counts when it is active: a restart needs room too.
        std::lock_guard lock(s.jobs->mutex);
        if (s.jobs->find(id) == nullptr) return model::fail(job_not_found(id));
        if (count_active(s.jobs->jobs) >= limit) return model::fail(limit_reached(limit));
    }
    // A restart stops the previous run and waits until its result is in the job.
    request_cancel(id);
    if (!s.wait_inactive(id)) {
        job_log().warn("[JobManager] Timed out waiting for job {} to become inactive", id);
        return model::fail(already_running(id));
    }

    pipeline::RouteRequest request;
    std::uint64_t generation = 0;
    {
        // One critical section: the checks, the new generation, the active set and the
        // change to Running, with the snapshot the run converts.
        std::lock_guard lock(s.jobs->mutex);
        model::ConversionJob* job = s.jobs->find(id);
        if (job == nullptr) return model::fail(job_not_found(id));
        if (epoch != nullptr && *epoch != s.queue_epoch.load()) return model::fail(queue_stopped(id));
        if (model::is_active(job->status) || s.in_active(id)) return model::fail(already_running(id));
        if (count_active(s.jobs->jobs) >= limit) return model::fail(limit_reached(limit));
        generation = s.next_generation(id);
        s.enter_active(id);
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
    const pipeline::RunControl control = routed->control;
    install_control(id, generation, control);

    StartedRun run{id, generation, std::make_shared<pipeline::RunWorker>(std::move(routed->worker))};
    auto spawned = s.spawn_task([state = state_.get(), run] { run_job_task(*state, run); }, state_);
    if (!spawned) {
        // Nobody could follow the run: stop it and fail the job.
        signal_cancel(control);
        run.worker->detach();
        fail_start(id, generation, spawned.error());
        return spawned;
    }
    return {};
}

// A start that could not get its run going: the job fails with the error (unless it was
// cancelled or changed meanwhile) and leaves the active set.
void JobManager::fail_start(const std::string& id, std::uint64_t generation, const ConvertError& error) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.jobs->mutex);
        model::ConversionJob* job = s.jobs->find(id);
        if (job != nullptr && model::is_active(job->status) && s.current_generation(id) == generation) {
            job->status = JobStatus::Failed;
            job->error = error.message();
            job->completed_at = platform::now_rfc3339();
        }
    }
    s.leave_active(id);
}

// Puts the new run's control into the job's slot. A cancel or pause that landed while
// the run was being routed reached only the old slot, so it is passed on here.
void JobManager::install_control(const std::string& id, std::uint64_t generation, const pipeline::RunControl& control) {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    const auto pos = find_position(s.jobs->jobs, id);
    const model::ConversionJob* job = pos ? &s.jobs->jobs[*pos] : nullptr;
    if (job == nullptr || !model::is_active(job->status) || s.current_generation(id) != generation) {
        signal_cancel(control);
    } else if (job->status == JobStatus::Paused && control.control) {
        control.control->pause->store(true);
        control.control->set_state(pipeline::PipelineState::Paused);
    }
    if (pos && *pos < s.controls.slots.size()) s.controls.slots[*pos] = control;
}

// Waits until fewer jobs are active than the limit allows; false when the queue was
// stopped (cancel-all or clear-all) meanwhile.
bool JobManager::wait_for_free_slot(std::uint64_t epoch) {
    auto& s = *state_;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(s.wake_mutex);
            seen = s.wake_seq;
        }
        if (s.queue_epoch.load() != epoch) return false;
        std::size_t active = 0;
        {
            std::lock_guard lock(s.jobs->mutex);
            active = count_active(s.jobs->jobs);
        }
        if (active < s.limit()) return true;
        std::unique_lock lock(s.wake_mutex);
        s.wake_cv.wait_for(lock, s.options.slot_poll, [&] { return s.wake_seq != seen; });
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
        }
    }
    {
        std::lock_guard lock(s.jobs->mutex);
        for (const auto& job : s.jobs->jobs) {
            if (job.status == JobStatus::Pending) pending.push_back(job.id);
        }
    }
    start_in_order(pending, epoch);
}

// ---- inspection ----

pipeline::JobListHandle JobManager::job_list() const { return state_->jobs; }

std::size_t JobManager::active_run_count() const {
    std::lock_guard lock(state_->active_mutex);
    return state_->active.size();
}

bool JobManager::run_active(const std::string& id) const { return state_->in_active(id); }

std::optional<std::uint64_t> JobManager::run_generation(const std::string& id) const {
    std::lock_guard lock(state_->generations_mutex);
    const auto it = state_->generations.find(id);
    if (it == state_->generations.end()) return std::nullopt;
    return it->second;
}

std::optional<pipeline::RunControl> JobManager::run_control(const std::string& id) const {
    auto& s = *state_;
    std::lock_guard controls_lock(s.controls.mutex);
    std::lock_guard jobs_lock(s.jobs->mutex);
    if (auto* slot = slot_at(s.controls, find_position(s.jobs->jobs, id))) return *slot;
    return std::nullopt;
}

bool JobManager::wait_until_idle(std::chrono::milliseconds limit) {
    auto& s = *state_;
    bool idle = false;
    {
        std::unique_lock lock(s.tasks.mutex);
        idle = s.tasks.cv.wait_for(lock, limit, [&] { return s.tasks.running.empty(); });
    }
    s.reap_tasks();
    return idle;
}

}  // namespace orvex::service
