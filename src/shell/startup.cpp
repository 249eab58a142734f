/*
 * Holds the steps that bracket the window's life: logging and state, the context, the close
 * request and the process end. Failures during start-up go through stop_startup, which itself ends
 * in end_process, so flushing is done in one place.
 */
#include "shell/startup.hpp"

#include "platform/logging.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace orvex::shell {
namespace {

constexpr std::chrono::milliseconds kExitRunWait{10000};

// Lives on the creating thread's stack. The new thread fills it and the creator reads it only
// after the join, so it needs no lock.
struct ContextTask {
    std::optional<AppContext> context;
    std::string error;
};

void* context_thread_body(void* arg) {
    auto& task = *static_cast<ContextTask*>(arg);
    // An exception that left a thread's body would terminate the program, so it is handed back as
    // text.
    try {
        auto built = build_app_context();
        if (built) task.context = std::move(*built);
        else task.error = built.error().message();
    } catch (const std::exception& e) {
        task.error = e.what();
    }
    return nullptr;
}

}  // namespace

spdlog::logger& app_log() {
    static auto& logger = platform::logger("orvexconverter_lib");
    return logger;
}

void stop_startup(std::string_view message, std::string_view error) {
    std::string line(message);
    if (!error.empty()) line.append(": ").append(error);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    end_process(kStartupFailureStatus);
}

std::unique_ptr<commands::AppState> start_backend() {
    // Comes before the banner, which is written through the logger.
    platform::init_logging();
    app_log().info("{}", kBanner);
    return commands::AppState::build();
}

AppContext build_context_on_thread() {
    ContextTask task;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread_body, &task);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop_startup("unable to create thread with 8MiB stack");
    // Done before the join, while the handle is still valid even if the thread has already
    // finished. Linux limits such names to 15 characters.
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    // Covers both a returned error and a caught exception; either one leaves the context unset.
    if (!task.context) stop_startup("the generated application context failed during its creation", task.error);
    return std::move(*task.context);
}

void handle_window_close(commands::AppState& state) {
    app_log().info("{}", kClosingLine);
    // The stopped runs and imports remove their unfinished files before the program ends; a
    // run stops within a frame once its FFmpeg is gone.
    state.stop_for_exit(kExitRunWait);
}

void end_process(int status) {
    // _exit does not flush stdio buffers or run exit handlers, so whatever is still buffered has
    // to be written out first.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace orvex::shell
