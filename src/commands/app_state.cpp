#include "commands/app_state.hpp"

#include "model/settings_file.hpp"

#include <filesystem>
#include <system_error>

namespace orvex::commands {

std::unique_ptr<AppState> AppState::build() {
    auto state = std::make_unique<AppState>();
    state->settings = std::make_shared<service::SettingsHandle>();
    state->settings->settings = model::load_settings();
    std::error_code ec;
    std::filesystem::create_directories(state->settings->settings.output_dir, ec);
    return state;
}

}  // namespace orvex::commands
