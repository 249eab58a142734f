/*
 * Declares the handlers that read, change, remove, start, pause, resume and cancel jobs; they
 * share one signature, with the application state and the call's arguments going in and a
 * CommandResult holding the answer or the refusal coming out, so that a caller can treat them
 * alike.
 */
#pragma once
// The job commands: thin calls into the job manager.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult get_jobs(AppState& state, const CommandArgs& args);
CommandResult get_job_detail(AppState& state, const CommandArgs& args);
CommandResult update_job_settings(AppState& state, const CommandArgs& args);
CommandResult remove_job(AppState& state, const CommandArgs& args);
CommandResult clear_all_jobs(AppState& state, const CommandArgs& args);
CommandResult clear_finished_jobs(AppState& state, const CommandArgs& args);
CommandResult start_job(AppState& state, const CommandArgs& args);
CommandResult start_jobs(AppState& state, const CommandArgs& args);
CommandResult start_all_jobs(AppState& state, const CommandArgs& args);
CommandResult pause_job(AppState& state, const CommandArgs& args);
CommandResult resume_job(AppState& state, const CommandArgs& args);
CommandResult cancel_job(AppState& state, const CommandArgs& args);
CommandResult cancel_all_jobs(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
