#pragma once
// The one application state every command receives. Built the same way by the desktop
// program and the headless driver.
#include "service/app_settings_handle.hpp"
#include "service/preview.hpp"

#include <memory>
#include <optional>

namespace orvex::service {
class JobManager;
}

namespace orvex::commands {

struct BatchState;

struct AppState {
    std::optional<service::PreviewService> preview;
    service::SharedSettings settings;
    std::shared_ptr<service::JobManager> job_manager;
    std::shared_ptr<BatchState> batch;

    // Reads the settings file (defaults on any failure), builds the job manager over the
    // shared settings handle, starts the preview thread, builds the batch list over a copy, and creates the configured
    // output folder (an error is ignored).
    static std::unique_ptr<AppState> build();
    ~AppState();
};

}  // namespace orvex::commands
