#pragma once
// The one application state every command receives. Built the same way by the desktop
// program and the headless driver.
#include "commands/import_stops.hpp"
#include "service/app_settings_handle.hpp"
#include "service/preview.hpp"

#include <chrono>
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
    std::shared_ptr<ImportStops> imports = std::make_shared<ImportStops>();

    // Reads the settings file (defaults on any failure), builds the job manager over the
    // shared settings handle, starts the preview thread, builds the batch list over a copy, and creates the configured
    // output folder (an error is ignored). Parts of downloads that a killed program left
    // behind are removed.
    static std::unique_ptr<AppState> build();
    // The program's end, by any road (window close, SIGTERM, SIGINT): imports under way are
    // stopped, every run is cancelled and its FFmpeg ended, up to `limit` is given for the
    // runs and imports to remove their unfinished files, and the temporary files go. False
    // when something was still under way at the limit.
    bool stop_for_exit(std::chrono::milliseconds limit);
    ~AppState();
};

}  // namespace orvex::commands
