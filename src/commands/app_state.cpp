#include "commands/app_state.hpp"

#include "commands/batch_commands.hpp"
#include "model/settings_file.hpp"
#include "pipeline/conversion_router.hpp"
#include "service/job_manager.hpp"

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
    state->batch = std::make_shared<BatchState>(copy, 1);
    std::error_code ec;
    std::filesystem::create_directories(copy.output_dir, ec);
    return state;
}

AppState::~AppState() = default;

}  // namespace orvex::commands
