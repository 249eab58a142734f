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

// One reply line; the answer's JSON text is spliced in as the dispatcher wrote it.
std::string run_line(orvex::commands::Dispatcher& dispatcher, const std::string& line) {
    if (auto deep = orvex::commands::nesting_refusal(line)) return orvex::model::dump_json(reply(false, *deep)).value_or("");
    auto request = orvex::model::parse_json(line);
    if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        return orvex::model::dump_json(reply(false, "request must be an object with a string \"cmd\"")).value_or("");
    }
    Json args = request->value("args", Json::object());
    auto [ok, json] = orvex::commands::serialise_answer(dispatcher.call((*request)["cmd"].get<std::string>(), args));
    return std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"value":)" + json + "}";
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
        std::cout << run_line(dispatcher, line) << std::endl;
    }
    return 0;
}
