// Test twin of the desktop program: the same program body with observers that print
// "setup <ms>" and "shown <ms>" (monotonic clock) on standard output and, once the window
// is shown, run the JSON-lines commands of the file named by ORVEX_TWIN_COMMANDS through
// the page's dispatcher, one after another, printing "answer <ok> <json>" for each.
#include "commands/dispatcher.hpp"
#include "model/json.hpp"
#include "shell/program.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Script {
    std::vector<std::string> lines;
    std::size_t next = 0;
};

void run_next(orvex::commands::Dispatcher& dispatcher, std::shared_ptr<Script> script) {
    if (script->next >= script->lines.size()) {
        say("commands done");
        return;
    }
    auto request = orvex::model::parse_json(script->lines[script->next++]);
    if (!request || !request->is_object()) {
        say("answer false \"bad command line\"");
        return run_next(dispatcher, script);
    }
    orvex::commands::CommandCall call{request->value("cmd", std::string()),
                                      request->value("args", orvex::model::Json::object()),
                                      [&dispatcher, script](bool ok, std::string json) {
                                          say(std::string("answer ") + (ok ? "true " : "false ") + json);
                                          run_next(dispatcher, script);
                                      }};
    if (!dispatcher.invoke_handler(std::move(call))) say("answer false \"unknown command\"");
}

}  // namespace

int main() {
    orvex::shell::ProgramHooks hooks;
    hooks.on_setup = [] { say("setup " + std::to_string(monotonic_ms())); };
    hooks.on_shown = [](orvex::commands::Dispatcher& dispatcher) {
        say("shown " + std::to_string(monotonic_ms()));
        const char* file = std::getenv("ORVEX_TWIN_COMMANDS");
        if (!file || !*file) return;
        auto script = std::make_shared<Script>();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) script->lines.push_back(line);
        run_next(dispatcher, script);
    };
    orvex::shell::run_program(hooks);
}
