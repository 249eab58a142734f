// Reads JSON lines {"cmd": NAME, "args": {...}} on stdin, runs each through the command
// dispatcher over a headless application state, and writes one line per call:
// {"ok": true|false, "value": ...}. Calls run in input order, each to its answer.
// SIGTERM and SIGINT end the program as closing the window does: imports stop, every run is
// cancelled and its FFmpeg ended, unfinished outputs are removed; the exit status is then
// 128 + the signal's number.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "model/json.hpp"
#include "platform/logging.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using orvex::model::Json;

namespace {

// As long as the window gives its runs at the end.
constexpr std::chrono::milliseconds kExitRunWait{10000};

// Held by whichever end comes first: a signal's stop, or the end of input (which then owns
// the state's destruction, so a late signal never reaches a state being destroyed).
std::mutex g_ending;

std::string refusal_line(const std::string& message) {
    Json out = Json::object();
    out["ok"] = false;
    out["value"] = message;
    return orvex::model::dump_json(out).value_or("");
}

// One reply line; the answer's JSON text is spliced in as the dispatcher wrote it.
std::string run_line(orvex::commands::Dispatcher& dispatcher, const std::string& line) {
    auto request = orvex::commands::parse_command_request(line);
    if (!request) return refusal_line(request.error());
    auto [ok, json] = orvex::commands::serialise_answer(dispatcher.call(request->name, request->args));
    return std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"value":)" + json + "}";
}

// Waits for SIGTERM or SIGINT (blocked in every thread, so only this one takes them), then
// ends the program the way the window's close does.
void stop_on_signal(const sigset_t& stops, orvex::commands::AppState& state) {
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    g_ending.lock();  // never released: the process ends here
    orvex::platform::logger("orvexconverter_lib::commands").info("[orvex-cmd] Signal {} received, stopping", sig);
    state.stop_for_exit(kExitRunWait);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    _exit(128 + sig);
}

}  // namespace

int main() {
    // Blocked before any thread starts: every thread inherits the mask.
    static sigset_t stops;  // read by the stopping thread for the life of the process
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    if (auto logging = orvex::platform::init_logging_in(orvex::platform::log_folder()); !logging) {
        std::cerr << "Failed to create log file: " << logging.error() << '\n';
        return 101;
    }
    std::unique_ptr<orvex::commands::AppState> state = orvex::commands::AppState::build();
    std::thread(stop_on_signal, std::cref(stops), std::ref(*state)).detach();
    {
        orvex::commands::Dispatcher dispatcher(*state);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            std::cout << run_line(dispatcher, line) << std::endl;
        }
    }
    // End of input: the runs are cancelled as the state goes (signals wait, then exit
    // with the process).
    g_ending.lock();
    state.reset();
    return 0;
}
