#pragma once
// The page side of the desktop bridge, free of GTK: the requests window.__ORVEX__ sends,
// their answers, the open-dialog options and the scripts that deliver events to the page.
#include "model/json.hpp"
#include "shell/app_context.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvex::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

struct DialogOptions {
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

enum class BridgeKind { Invoke, DialogOpen, Refused };

struct BridgeRequest {
    BridgeKind kind = BridgeKind::Refused;
    std::string command;               // Invoke
    model::Json args = model::Json::object();
    DialogOptions dialog;              // DialogOpen
    std::string error;                 // Refused: the text the page's promise is rejected with
};

// Reads one message of the page API script and checks it against the context's grant.
BridgeRequest parse_bridge_message(const AppContext& context, std::string_view text);

// The answer text for the page API script: {"ok":true|false,"value":<value_json>}.
std::string bridge_answer(bool ok, std::string_view value_json);
std::string bridge_error(std::string_view message);

// The dialog's result: null when cancelled, one path, or an array with `multiple`.
std::string dialog_answer(const std::vector<std::string>& paths, bool multiple);

// A glob that matches `extension` in any letter case: "mp4" -> "*.[mM][pP]4". Glob
// characters of the extension are matched literally.
std::string case_insensitive_glob(std::string_view extension);

// The script that hands one drag-and-drop event ("drag-enter", "drag-leave", "drag-drop")
// with its absolute paths to the page's listeners.
std::string event_script(std::string_view event, const std::vector<std::string>& paths);

}  // namespace orvex::shell
