#pragma once
// The program's start-up and close path without the window system: logging and the banner,
// the application state, the context built on its own thread, and the close request.
#include "commands/app_state.hpp"
#include "shell/app_context.hpp"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace orvex::shell {

inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kBanner = "Orvex Video Converter starting...";
inline constexpr std::string_view kClosingLine = "Window closing, cancelling all running jobs...";

// The logger of start-up and the window hooks.
spdlog::logger& app_log();

// Writes "<message>" or "<message>: <error>" to standard error and ends the process with
// status 101 at once (no exit handlers: worker threads may be running).
[[noreturn]] void stop_startup(std::string_view message, std::string_view error = {});

// Logging (status 101 when the log file cannot be opened), the banner, then the settings,
// job manager, preview service, batch state and output folder.
std::unique_ptr<commands::AppState> start_backend();

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits for it;
// stops start-up when the thread cannot be made or the context cannot be built.
AppContext build_context_on_thread();

// The close request of the window: logs the closing line, cancels the jobs, ends every
// FFmpeg process and deletes the program's temporary files. Waits for nothing else.
void handle_window_close(commands::AppState& state);

// Flushes the log and standard streams and ends the process with `status`, skipping
// static destructors that would race the still-running worker threads.
[[noreturn]] void end_process(int status);

}  // namespace orvex::shell
