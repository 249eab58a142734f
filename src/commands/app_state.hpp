#pragma once
// The one application state every command receives. Built the same way by the desktop
// program and the headless driver.
#include "service/app_settings_handle.hpp"

#include <memory>

namespace orvex::commands {

struct AppState {
    service::SharedSettings settings;

    // Reads the settings file (defaults on any failure), builds the services over the shared
    // settings handle and creates the configured output folder (an error is ignored).
    static std::unique_ptr<AppState> build();
};

}  // namespace orvex::commands
