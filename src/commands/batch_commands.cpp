/*
 * Keeps a list of batch entries and answers the commands that add, count, list and clear them.
 * BatchState does no locking of its own, so each command takes the mutex before it touches the
 * list. The queue holds positions in `jobs`, not ids, so whatever removes or reorders entries must
 * rebuild it.
 */
#include "commands/batch_commands.hpp"

#include "commands/app_state.hpp"
#include "swf/strings.hpp"

namespace orvex::commands {

using model::Json;

// A concurrency of 0 is raised to 1, so max_concurrent starts at 1 or more.
BatchState::BatchState(model::AppSettings s, std::size_t concurrency)
    : settings(std::move(s)), max_concurrent(concurrency == 0 ? 1 : concurrency) {}

// The caller must hold the mutex. Ids come from a counter and not from the list size, so they are
// not reused after a clear: with batch_0 removed and batch_1 left, the next entry is batch_2.
std::string BatchState::add_job(std::filesystem::path path, model::ConvertSettings job_settings) {
    std::string id = "batch_" + std::to_string(next_id++);
    // Queued before the append, while jobs.size() is still the new entry's position: with two
    // entries present, 2 is queued and the entry lands at jobs[2].
    queue.push_back(jobs.size());
    jobs.push_back(BatchJob{id, std::move(path), std::move(job_settings), {}, 0, std::nullopt, std::nullopt});
    return id;
}

void BatchState::clear_completed() {
    std::erase_if(jobs, [](const BatchJob& j) { return j.status.kind == model::BatchJobStatusKind::Completed; });
    // Erasing shifts the later entries, so old positions are void. With entries Completed,
    // Pending, Pending the queue was 1, 2; after the erase it must be 0, 1, as 2 would point past
    // the end.
    queue.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].status.kind == model::BatchJobStatusKind::Pending) queue.push_back(i);
    }
}

Json batch_jobs_to_json(const std::vector<BatchJob>& jobs) {
    Json out = Json::array();
    for (const auto& j : jobs) {
        Json row = Json::object();
        row["id"] = j.id;
        // Paths may hold bytes that are not UTF-8, so they are converted before they go into JSON.
        // An entry without an output path gets an explicit null.
        row["output_path"] = j.output_path ? Json(swf::utf8_lossy(j.output_path->string())) : Json(nullptr);
        row["progress"] = j.progress;
        row["status"] = model::to_text(j.status);
        row["swf_path"] = swf::utf8_lossy(j.swf_path.string());
        out.push_back(std::move(row));
    }
    return out;
}

CommandResult add_batch_job(AppState& state, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return reject_text(path.error());
    auto settings = args.convert_settings("settings");
    if (!settings) return reject_text(settings.error());
    std::error_code ec;
    // The arguments and the disk are checked before the lock is taken, so a slow file system does
    // not hold up other batch commands. Only existence is tested, so a folder passes as well.
    if (!std::filesystem::exists(*path, ec)) return reject(model::ConvertError::system("File not found: " + path->string()));
    std::lock_guard lock(state.batch->mutex);
    return Json(state.batch->add_job(std::move(*path), std::move(*settings)));
}

CommandResult start_batch(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.batch->mutex);
    // The batch list has no converter behind it: the answer says that nothing was started.
    Json out = Json::object();
    out["message"] = "Batch entries are not converted; nothing was started";
    out["pending_jobs"] = state.batch->queue.size();
    out["total_jobs"] = state.batch->jobs.size();
    return out;
}

CommandResult cancel_batch(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.batch->mutex);
    // Only the flag changes: entries keep their status and stay queued, so the counts reported
    // afterwards are the same.
    state.batch->cancel_requested->store(true);
    return answer_null();
}

CommandResult get_batch_status(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.batch->mutex);
    // Nothing converts batch entries, so none is ever running, completed or failed.
    Json out = Json::object();
    out["completed_jobs"] = 0;
    out["failed_jobs"] = 0;
    out["is_running"] = false;
    out["pending_jobs"] = state.batch->queue.size();
    out["total_jobs"] = state.batch->jobs.size();
    return out;
}

CommandResult get_batch_jobs(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.batch->mutex);
    return batch_jobs_to_json(state.batch->jobs);
}

CommandResult clear_batch_completed(AppState& state, const CommandArgs&) {
    std::lock_guard lock(state.batch->mutex);
    state.batch->clear_completed();
    return answer_null();
}

}  // namespace orvex::commands
