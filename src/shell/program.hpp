#pragma once
// The desktop program's body: start-up, the window's event loop, shut-down.
#include <functional>

namespace orvex::commands {
class Dispatcher;
}

namespace orvex::shell {

// Optional observers of the program's course, for a test twin of the program; the
// installed program passes none.
struct ProgramHooks {
    // The setup hook has run (the window exists, still hidden).
    std::function<void()> on_setup;
    // The window has been shown; runs on the main thread.
    std::function<void(commands::Dispatcher&)> on_shown;
};

// Runs the program and ends the process: status 0 after the window has closed, 101 when
// start-up stops. Never returns.
[[noreturn]] void run_program(const ProgramHooks& hooks = {});

}  // namespace orvex::shell
