/*
 * Translates between the page's JSON messages and the shell's own types, in both directions.
 * Incoming text becomes a BridgeRequest, where a refusal is an ordinary request carrying an error
 * text rather than an exception. Outgoing values, dialog results and drop events are turned into
 * JSON text and then placed in an answer or a script. The functions share no state, so the order
 * of calls does not matter.
 */
#include "shell/page_bridge.hpp"

#include "commands/dispatcher.hpp"
#include "platform/utf8.hpp"

#include <cctype>

namespace orvex::shell {
namespace {

using model::Json;

// A value that cannot be dumped becomes null, which keeps the answer or script around it well
// formed.
std::string json_text(const Json& value) {
    return model::dump_json(value).value_or("null");
}

BridgeRequest refused(std::string message) {
    BridgeRequest request;
    request.error = std::move(message);
    return request;
}

// A missing key and a value of another type both read as "", so callers test for empty only.
std::string text_or_empty(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Reads leniently: a member that is missing or of the wrong type leaves its default, and the
// dialog still opens.
DialogOptions read_dialog_options(const Json& options) {
    DialogOptions out;
    if (!options.is_object()) return out;
    out.multiple = flag(options, "multiple");
    out.directory = flag(options, "directory");
    out.default_path = text_or_empty(options, "defaultPath");
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return out;
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        DialogFilter filter{text_or_empty(entry, "name"), {}};
        if (auto exts = entry.find("extensions"); exts != entry.end() && exts->is_array())
            for (const auto& ext : *exts)
                if (ext.is_string() && !ext.get<std::string>().empty()) filter.extensions.push_back(ext.get<std::string>());
        // A filter left without a usable extension is dropped whole, name included.
        if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
    }
    return out;
}

}  // namespace

BridgeRequest parse_bridge_message(const AppContext& context, std::string_view text) {
    // Must stay ahead of parse_json, so that text refused for its nesting never reaches the
    // parser.
    if (auto deep = commands::nesting_refusal(text)) return refused(*deep);
    auto message = model::parse_json(text);
    if (!message || !message->is_object()) return refused("malformed request");
    std::string kind = text_or_empty(*message, "kind");
    if (kind == "invoke") {
        BridgeRequest request;
        request.kind = BridgeKind::Invoke;
        request.command = text_or_empty(*message, "command");
        // Missing or null args keep the default empty object. Any other value, even an array or a
        // number, is passed on as it is.
        if (auto args = message->find("args"); args != message->end() && !args->is_null()) request.args = *args;
        if (request.command.empty()) return refused("missing command name");
        return request;
    }
    // Applies to every kind but invoke, which has already returned above.
    if (!context.grants(kind)) return refused("operation not allowed: " + kind);
    if (kind == "dialog.open") {
        BridgeRequest request;
        request.kind = BridgeKind::DialogOpen;
        auto options = message->find("options");
        request.dialog = read_dialog_options(options != message->end() ? *options : Json());
        return request;
    }
    // Granted operations carried by the page script itself (event listening) never reach here.
    return refused("operation not allowed: " + kind);
}

// `value_json` is pasted in unescaped, so it must already be JSON text. An empty one becomes null:
// (true, "") gives {"ok":true,"value":null}.
std::string bridge_answer(bool ok, std::string_view value_json) {
    std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    out.append(value_json.empty() ? "null" : value_json);
    out.push_back('}');
    return out;
}

std::string bridge_error(std::string_view message) {
    return bridge_answer(false, json_text(Json(std::string(message))));
}

std::string dialog_answer(const std::vector<std::string>& paths, bool multiple) {
    if (paths.empty()) return json_text(Json(nullptr));
    // The shape follows `multiple`, not the number of paths: a single choice with `multiple` set
    // is still an array of one.
    if (!multiple) return json_text(Json(paths.front()));
    return json_text(Json(paths));
}

// Only a lone "*" is a wildcard; inside a longer extension it is bracketed, so "a*" gives
// "*.[aA][*]". Characters without case are copied, so "7z" gives "*.7[zZ]". The loop variable is
// unsigned because isalpha is undefined for negative values.
std::string case_insensitive_glob(std::string_view extension) {
    if (extension == "*") return "*";
    std::string glob = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(c));
            glob += static_cast<char>(std::toupper(c));
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            glob += '[';
            glob += static_cast<char>(c);
            glob += ']';
        } else {
            glob += static_cast<char>(c);
        }
    }
    return glob;
}

std::string event_script(std::string_view event, const std::vector<std::string>& paths) {
    // A path that is not UTF-8 cannot reach the page as text; it is left out, not the event.
    Json list = Json::array();
    for (const auto& path : paths)
        if (platform::is_utf8(path)) list.push_back(path);
    Json payload = Json::object();
    payload["paths"] = std::move(list);
    // The leading test makes the script do nothing in a page that has no emitter. Both arguments
    // pass through json_text, so a quote or backslash in a path is escaped and cannot end the
    // literal early.
    return "window.__ORVEX_EMIT__ && window.__ORVEX_EMIT__(" + json_text(Json(std::string(event))) + ", " +
           json_text(payload) + ");";
}

}  // namespace orvex::shell
