#pragma once
// Window `main` of the desktop program: a GTK window with a web view on the embedded page,
// the page bridge, file drops, the delayed reveal and the close path.
#include "shell/app_context.hpp"
#include "shell/program.hpp"

#include <string>

namespace orvex::commands {
struct AppState;
}

namespace orvex::shell {

// Creates the window (hidden), registers the page scheme and the bridge, runs the GTK main
// loop until the window has closed. GTK must be initialised. An error text means the window
// or its web view could not be made.
std::string run_main_window(const AppContext& context, commands::AppState& state,
                            commands::Dispatcher& dispatcher, const ProgramHooks& hooks);

}  // namespace orvex::shell
