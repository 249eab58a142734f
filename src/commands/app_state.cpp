/*
 * Assembles the application state and winds it down at exit. The settings are loaded first because
 * the job manager and the preview are both built over the same shared handle. On exit, imports and
 * jobs are told to stop and share one deadline, and temporary files are removed last.
 */
#include "commands/app_state.hpp"

#include "commands/batch_commands.hpp"
#include "commands/url_import.hpp"
#include "engine/media/process_registry.hpp"
#include "model/settings_file.hpp"
#include "pipeline/conversion_router.hpp"
#include "service/job_manager.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvex::commands {

std::unique_ptr<AppState> AppState::build() {
    auto state = std::make_unique<AppState>();
    state->settings = service::make_shared_settings(model::load_settings());
    state->job_manager =
        std::make_shared<service::JobManager>(state->settings, std::make_shared<pipeline::ConversionRouter>());
    state->preview = service::PreviewService::create(state->settings);
    model::AppSettings copy = state->settings->copy();
    // Passed as a copy, so `copy` still holds its output_dir for the folder creation below.
    state->batch = std::make_shared<BatchState>(copy, 1);
    std::error_code ec;
    std::filesystem::create_directories(copy.output_dir, ec);
    engine::cleanup_temp_files_in(downloads_folder());
    return state;
}

bool AppState::stop_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    imports->stop_all();
    bool ended = job_manager ? job_manager->stop_all_for_exit(limit) : true;
    // With a limit of 3000 ms and jobs that took 1200 ms, imports get about 1800 ms; an overrun
    // gives a negative value, which is raised to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // wait_idle stands left of && so that it runs even when the jobs did not end in time.
    ended = imports->wait_idle(std::max(left, std::chrono::milliseconds(0))) && ended;
    engine::cleanup_temp_files();
    engine::cleanup_temp_files_in(downloads_folder());
    return ended;
}

AppState::~AppState() = default;

}  // namespace orvex::commands
