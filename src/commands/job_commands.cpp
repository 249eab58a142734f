/*
 * Answers the job list commands by reading the arguments and handing the work to the job manager.
 * A bad argument is refused before the manager is touched. Removing a job or clearing the whole
 * list also ends previews of the files that left, and clearing the whole list stops imports first.
 */
#include "commands/job_commands.hpp"

#include "commands/app_state.hpp"
#include "commands/preview_commands.hpp"
#include "platform/logging.hpp"
#include "service/job_manager.hpp"

namespace orvex::commands {

using model::Json;

namespace {

// A command whose only argument is `jobId`, answering null or the operation's error.
CommandResult with_job_id(AppState& state, const CommandArgs& args,
                          model::Status (service::JobManager::*op)(const std::string&)) {
    // The operation comes as a pointer to a member function, so pause, resume and cancel share one
    // reading of the id and one form of answer.
    auto id = args.text("jobId");
    if (!id) return reject_text(id.error());
    return answer_status((state.job_manager.get()->*op)(*id));
}

}  // namespace

CommandResult get_jobs(AppState& state, const CommandArgs&) {
    Json rows = Json::array();
    for (const auto& summary : state.job_manager->list_jobs()) rows.push_back(model::to_json(summary));
    return rows;
}

CommandResult get_job_detail(AppState& state, const CommandArgs& args) {
    auto id = args.text("jobId");
    if (!id) return reject_text(id.error());
    return answer_result(state.job_manager->get_job_detail(*id), [](const model::ConversionJob& j) { return model::to_json(j); });
}

CommandResult update_job_settings(AppState& state, const CommandArgs& args) {
    auto id = args.text("jobId");
    if (!id) return reject_text(id.error());
    auto settings = args.convert_settings("settings");
    // Both arguments are read before the manager is called, so bad settings leave the job as it
    // was.
    if (!settings) return reject_text(settings.error());
    return answer_status(state.job_manager->update_job_settings(*id, std::move(*settings)));
}

CommandResult remove_job(AppState& state, const CommandArgs& args) {
    auto id = args.text("jobId");
    if (!id) return reject_text(id.error());
    // Read before the removal, since afterwards the job can no longer be looked up by its id for
    // its file path. A failed look-up does not end the command: remove_job gives the answer, and
    // the preview is left alone.
    auto job = state.job_manager->get_job_detail(*id);
    auto removed = answer_status(state.job_manager->remove_job(*id));
    // A file that left the list is no longer previewed: its decoder ends.
    if (removed && job) unload_preview_of_removed(state, {job->swf_info.file_path});
    return removed;
}

CommandResult clear_all_jobs(AppState& state, const CommandArgs&) {
    // Imports under way would add jobs to the list just cleared: they end too.
    state.imports->stop_all();
    // The paths must be collected while the list still holds them; after the clearing there would
    // be nothing left to tell which previews to end.
    auto files = state.job_manager->input_files();
    state.job_manager->clear_all_jobs();
    unload_preview_of_removed(state, std::move(files));
    return answer_null();
}

CommandResult clear_finished_jobs(AppState& state, const CommandArgs&) {
    state.job_manager->clear_finished_jobs();
    return answer_null();
}

CommandResult start_job(AppState& state, const CommandArgs& args) {
    auto id = args.text("jobId");
    if (!id) return reject_text(id.error());
    static auto& log = platform::logger("orvexconverter_lib::commands");
    log.info("[start_job] Called with job_id: {}", *id);
    return answer_status(state.job_manager->start_job(*id));
}

CommandResult start_jobs(AppState& state, const CommandArgs& args) {
    auto ids = args.text_list("jobIds");
    if (!ids) return reject_text(ids.error());
    // The answer is null whatever becomes of the single ids; unlike start_job, no error of one job
    // is passed on.
    state.job_manager->start_jobs(*ids);
    return answer_null();
}

CommandResult start_all_jobs(AppState& state, const CommandArgs&) {
    state.job_manager->start_all_jobs();
    return answer_null();
}

CommandResult pause_job(AppState& state, const CommandArgs& args) {
    return with_job_id(state, args, &service::JobManager::pause_job);
}

CommandResult resume_job(AppState& state, const CommandArgs& args) {
    return with_job_id(state, args, &service::JobManager::resume_job);
}

CommandResult cancel_job(AppState& state, const CommandArgs& args) {
    return with_job_id(state, args, &service::JobManager::cancel_job);
}

CommandResult cancel_all_jobs(AppState& state, const CommandArgs&) {
    state.job_manager->cancel_all_jobs();
    return answer_null();
}

}  // namespace orvex::commands
