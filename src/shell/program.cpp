/*
 * Takes the program from backend start-up through the window loop to the end of the process. The
 * order matters: the dispatcher is built on the state, and the window needs both as well as the
 * context. Each way out goes through end_process, so the locals here are never destroyed.
 */
#include "shell/program.hpp"

#include "commands/dispatcher.hpp"
#include "shell/main_window.hpp"
#include "shell/startup.hpp"
#include "update/app_update.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvex::shell {
namespace {

// Backend commands of the desktop program beyond the built-in list: the update check and
// the installer start.
void register_program_commands(commands::Dispatcher& dispatcher) {
    update::register_update_commands(dispatcher, update::default_update_config());
}

}  // namespace

void run_program(const ProgramHooks& hooks) {
    auto state = start_backend();
    commands::Dispatcher dispatcher(*state);
    register_program_commands(dispatcher);
    AppContext context = build_context_on_thread();

    // The names come from the context, which is why it is built before GTK is initialised.
    g_set_prgname(context.executable_name.c_str());
    g_set_application_name(context.product_name.c_str());
    // Unlike gtk_init, this returns false when no display opens, so the failure can be reported
    // with status 101.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        stop_startup("error while running Orvex Video Converter",
                     std::string("cannot open display ") + (display ? display : "(none)"));
    }
    if (auto failure = run_main_window(context, *state, dispatcher, hooks); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        end_process(kStartupFailureStatus);
    }
    end_process(0);
}

}  // namespace orvex::shell
