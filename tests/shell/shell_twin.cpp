// Test twin of the desktop program: the same program body with observers that print
// "setup <ms>" and "shown <ms>" (monotonic clock) on standard output and, once the window
// is shown, run the JSON-lines commands of the file named by ORVEX_TWIN_COMMANDS through
// the page's dispatcher, one after another, printing "answer <ok> <json>" for each. With
// ORVEX_TWIN_PAGE_CHECKS=1 it runs the checks below in the loaded page and prints
// "page <name> <json result>" for each, then "page done". ORVEX_TWIN_PAGE_SCRIPT names a
// file of page steps to run the same way instead: each step is a line "## <name>" followed
// by the body of an async function.
#include "commands/dispatcher.hpp"
#include "model/json.hpp"
#include "shell/program.hpp"

#include <time.h>

#include <cstdio>
#include <iterator>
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

// Checks of the page API and the page's confinement, run in the page in this order.
struct PageCheck {
    std::string name;
    std::string body;
};
const PageCheck kPageChecks[] = {
    {"origin", "return location.href;"},
    {"api", "const o = window.__ORVEX__; return [typeof o.invoke, typeof o.dialog.open, typeof o.event.listen];"},
    {"invoke", "return Array.isArray(await window.__ORVEX__.invoke('get_jobs', {}));"},
    {"invoke-error",
     "try { await window.__ORVEX__.invoke('no_such_command', {}); return 'resolved'; }"
     " catch (e) { return typeof e; }"},
    {"refused",
     "const post = (m) => window.webkit.messageHandlers.orvex.postMessage(JSON.stringify(m)).then(JSON.parse);"
     " const answers = [await post({kind: 'window.setTitle', title: 'x'}), await post({kind: 'shell.execute'}),"
     " await post({kind: 'window.show'})]; return answers.map((a) => a.ok);"},
    {"events",
     "const got = []; const off = await window.__ORVEX__.event.listen('drag-drop', (e) => got.push(e.payload.paths));"
     " window.__ORVEX_EMIT__('drag-drop', {paths: ['/a']}); off(); window.__ORVEX_EMIT__('drag-drop', {paths: ['/b']});"
     " return got;"},
    {"assets",
     "const text = async (p) => (await fetch(p)).text();"
     " return [(await text('app.js')) === (await text('/app.js')), (await text('/nope')).includes('<html')];"},
    {"new-window", "return window.open('orvex://app/index.html') === null;"},
    {"storage", "const before = localStorage.getItem('twin-check'); localStorage.setItem('twin-check', 'kept');"
                " return before;"},
    {"navigation",
     "location.href = 'https://example.invalid/'; await new Promise((r) => setTimeout(r, 1000)); return location.href;"},
};

std::vector<PageCheck> read_page_script(const char* file) {
    std::vector<PageCheck> steps;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("## ")) steps.push_back({line.substr(3), {}});
        else if (!steps.empty()) steps.back().body += line + "\n";
    }
    return steps;
}

void run_page_checks(const orvex::shell::PageRunner& run, std::shared_ptr<const std::vector<PageCheck>> checks,
                     std::size_t index = 0) {
    if (index >= checks->size()) {
        say("page done");
        return;
    }
    run((*checks)[index].body, [run, checks, index](std::string result) {
        say("page " + (*checks)[index].name + " " + result);
        run_page_checks(run, checks, index + 1);
    });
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
    std::shared_ptr<const std::vector<PageCheck>> checks;
    if (const char* script = std::getenv("ORVEX_TWIN_PAGE_SCRIPT"); script && *script)
        checks = std::make_shared<const std::vector<PageCheck>>(read_page_script(script));
    else if (const char* flag = std::getenv("ORVEX_TWIN_PAGE_CHECKS"); flag && std::string(flag) == "1")
        checks = std::make_shared<const std::vector<PageCheck>>(std::begin(kPageChecks), std::end(kPageChecks));
    if (checks) hooks.on_page_loaded = [checks](const orvex::shell::PageRunner& run) { run_page_checks(run, checks); };
    orvex::shell::run_program(hooks);
}
