#pragma once
// The desktop program's body: start-up, the window's event loop, shut-down.
#include <functional>
#include <string>

namespace orvex::commands {
class Dispatcher;
}

namespace orvex::shell {

// Runs the body of an async JavaScript function in the page; `done` receives the JSON text
// of its result (a promise is awaited) or "error: <text>".
using PageRunner = std::function<void(std::string body, std::function<void(std::string result)> done)>;

// Optional observers of the program's course, for a test twin of the program; the
// installed program passes none.
struct ProgramHooks {
    // The setup hook has run (the window exists, still hidden).
    std::function<void()> on_setup;
    // The window has been shown; runs on the main thread.
    std::function<void(commands::Dispatcher&)> on_shown;
    // The page has finished loading for the first time; runs on the main thread.
    std::function<void(const PageRunner&)> on_page_loaded;
};

// Runs the program and ends the process: status 0 after the window has closed, 101 when
// start-up stops. Never returns.
[[noreturn]] void run_program(const ProgramHooks& hooks = {});

}  // namespace orvex::shell
