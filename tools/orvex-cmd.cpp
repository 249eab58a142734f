// Reads JSON lines {"cmd": NAME, "args": {...}} on stdin, runs each through the command
// dispatcher over a headless application state, and writes one line per call:
// {"ok": true|false, "value": ...}. Calls run in input order, each to its answer.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "model/json.hpp"
#include "platform/logging.hpp"

#include <iostream>
#include <string>

using orvex::model::Json;

namespace {

Json reply(bool ok, Json value) {
    Json out = Json::object();
    out["ok"] = ok;
    out["value"] = std::move(value);
    return out;
}

Json run_line(orvex::commands::Dispatcher& dispatcher, const std::string& line) {
    auto request = orvex::model::parse_json(line);
    if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        return reply(false, "request must be an object with a string \"cmd\"");
    }
    Json args = request->value("args", Json::object());
    auto result = dispatcher.call((*request)["cmd"].get<std::string>(), args);
    return result ? reply(true, *result) : reply(false, result.error());
}

}  // namespace

int main() {
    if (auto logging = orvex::platform::init_logging_in(orvex::platform::log_folder()); !logging) {
        std::cerr << "Failed to create log file: " << logging.error() << '\n';
        return 101;
    }
    auto state = orvex::commands::AppState::build();
    orvex::commands::Dispatcher dispatcher(*state);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto text = orvex::model::dump_json(run_line(dispatcher, line), false);
        std::cout << (text ? *text : std::string(R"({"ok":false,"value":"reply not writable"})")) << std::endl;
    }
    return 0;
}
