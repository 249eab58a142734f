/*
 * Looks up a command by name, runs it and turns its outcome into JSON text. A request text is
 * scanned for its nesting and then parsed into a name and arguments; these can be run by
 * invoke_handler as a pool task or by call on the calling thread. Both go through find, where
 * built-in commands come before added ones and a throwing body becomes a rejection. Tasks use
 * extra_ without a lock, so commands must be added before the first invoke.
 */
#include "commands/dispatcher.hpp"

#include "commands/analysis_commands.hpp"
#include "commands/app_state.hpp"
#include "commands/batch_commands.hpp"
#include "commands/import_commands.hpp"
#include "commands/job_commands.hpp"
#include "commands/output_commands.hpp"
#include "commands/preview_commands.hpp"
#include "commands/settings_commands.hpp"

#include <algorithm>
#include <array>

namespace orvex::commands {

namespace {

struct CommandEntry {
    std::string_view name;
    CommandHandler handler;
};

// Every command the page and the driver can call, matched exactly (case-sensitive, no
// trimming, no aliases).
constexpr std::array kCommands = {
    CommandEntry{"get_jobs", &get_jobs},
    CommandEntry{"get_job_detail", &get_job_detail},
    CommandEntry{"update_job_settings", &update_job_settings},
    CommandEntry{"remove_job", &remove_job},
    CommandEntry{"clear_all_jobs", &clear_all_jobs},
    CommandEntry{"clear_finished_jobs", &clear_finished_jobs},
    CommandEntry{"start_job", &start_job},
    CommandEntry{"start_jobs", &start_jobs},
    CommandEntry{"start_all_jobs", &start_all_jobs},
    CommandEntry{"pause_job", &pause_job},
    CommandEntry{"resume_job", &resume_job},
    CommandEntry{"cancel_job", &cancel_job},
    CommandEntry{"cancel_all_jobs", &cancel_all_jobs},
    CommandEntry{"add_files", &add_files},
    CommandEntry{"add_folder", &add_folder},
    CommandEntry{"add_media_from_url", &add_media_from_url},
    CommandEntry{"get_settings", &get_settings},
    CommandEntry{"save_settings", &save_settings},
    CommandEntry{"get_swf_import_dir", &get_swf_import_dir},
    CommandEntry{"get_swf_info", &get_swf_info},
    CommandEntry{"analyze_swf", &analyze_swf},
    CommandEntry{"analyze_swf_bytes", &analyze_swf_bytes},
    CommandEntry{"load_preview", &load_preview},
    CommandEntry{"unload_preview", &unload_preview},
    CommandEntry{"get_preview_info", &get_preview_info},
    CommandEntry{"get_preview_frame", &get_preview_frame},
    CommandEntry{"seek_preview", &seek_preview},
    CommandEntry{"advance_preview_frame", &advance_preview_frame},
    CommandEntry{"get_output_formats", &get_output_formats},
    CommandEntry{"open_output_folder", &open_output_folder},
    CommandEntry{"add_batch_job", &add_batch_job},
    CommandEntry{"start_batch", &start_batch},
    CommandEntry{"cancel_batch", &cancel_batch},
    CommandEntry{"get_batch_status", &get_batch_status},
    CommandEntry{"get_batch_jobs", &get_batch_jobs},
    CommandEntry{"clear_batch_completed", &clear_batch_completed},
};

const CommandEntry* find_command(std::string_view name) {
    auto it = std::find_if(kCommands.begin(), kCommands.end(), [name](const CommandEntry& e) { return e.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

const std::array<std::string_view, kCommands.size()>& names_array() {
    static const auto names = [] {
        std::array<std::string_view, kCommands.size()> out{};
        std::transform(kCommands.begin(), kCommands.end(), out.begin(), [](const CommandEntry& e) { return e.name; });
        return out;
    }();
    return names;
}

// A body that throws answers with its message instead of taking the program down.
CommandResult guarded(std::string_view name, const std::function<CommandResult()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return reject_text(std::string("Command ") + std::string(name) + " failed: " + e.what());
    } catch (...) {
        return reject_text(std::string("Command ") + std::string(name) + " failed");
    }
}

// True when the JSON text opens more than `limit` arrays or objects inside one another
// (brackets inside strings do not count). Malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        // Inside a string only its end matters. In "a\"[" the backslash sets escaped, the quote
        // after it merely clears escaped, and the bracket is passed over as text until the last
        // quote closes the string.
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Depth is unsigned: the check above keeps a stray closing bracket at depth 0 from
            // wrapping it to a huge value.
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> nesting_refusal(std::string_view request_text) {
    // The request object itself takes one level, hence the + 1: with a limit of 64, "args" and
    // what it holds may open 64 levels (65 in all), and a 66th open bracket is refused.
    if (!nests_deeper_than(request_text, kMaxArgumentDepth + 1)) return std::nullopt;
    return "Command arguments nest deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
}

std::expected<CommandRequest, std::string> parse_command_request(std::string_view text) {
    if (auto deep = nesting_refusal(text)) return std::unexpected(*deep);
    auto parsed = model::parse_json(text, /*allow_duplicate_keys=*/false);
    if (!parsed) return std::unexpected(parsed.error());
    auto cmd = parsed->is_object() ? parsed->find("cmd") : parsed->end();
    if (!parsed->is_object() || cmd == parsed->end() || !cmd->is_string()) {
        return std::unexpected("request must be an object with a string \"cmd\"");
    }
    CommandRequest request{cmd->get<std::string>(), model::Json::object()};
    if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
        if (!args->is_object()) return std::unexpected("\"args\" must be an object");
        request.args = std::move(*args);
    }
    return request;
}

std::span<const std::string_view> Dispatcher::command_names() { return names_array(); }

model::Json value_json(const CommandValue& value) {
    if (const auto* raw = std::get_if<RawJson>(&value)) return model::parse_json(raw->text).value_or(model::Json());
    return std::get<model::Json>(value);
}

std::pair<bool, std::string> serialise_answer(const CommandResult& result) {
    if (result) {
        // Ready text goes out as it stands, without being parsed and written again, so its writer
        // must produce valid compact JSON.
        if (const auto* raw = std::get_if<RawJson>(&*result)) return {true, raw->text};
    }
    const model::Json& value = result ? std::get<model::Json>(*result) : result.error();
    auto text = model::dump_json(value, false);
    // A value that cannot be written turns a success into a failure. Its message is written the
    // same way, and if that fails too a fixed literal is used, so the text returned is still JSON.
    if (!text) return {false, model::dump_json(model::Json(text.error()), false).value_or("\"\"")};
    return {result.has_value(), std::move(*text)};
}

void Dispatcher::add_command(std::string name, ExtraCommand handler) { extra_[std::move(name)] = std::move(handler); }

ExtraCommand Dispatcher::find(std::string_view name) const {
    if (const CommandEntry* entry = find_command(name)) {
        // The built-in handler gets a CommandArgs that refers to args without copying, so args
        // must live until the handler returns; invoke_handler keeps them in the task's own
        // CommandCall.
        return [entry](AppState& state, const model::Json& args) {
            CommandArgs reader(entry->name, args);
            return guarded(entry->name, [&] { return entry->handler(state, reader); });
        };
    }
    auto it = extra_.find(name);
    if (it == extra_.end()) return {};
    // The handler is held by reference: map elements stay in place when others are inserted, so
    // the reference lasts as long as its entry in extra_. The name is copied for the rejection
    // text.
    return [name = it->first, &handler = it->second](AppState& state, const model::Json& args) {
        return guarded(name, [&] { return handler(state, args); });
    };
}

bool Dispatcher::invoke_handler(CommandCall call) {
    ExtraCommand run = find(call.name);
    if (!run) return false;
    // Copied before call is moved into the task, because a task that was not started can no longer
    // give them back, and the rejection below needs both.
    auto answer = call.answer;
    std::string name = call.name;
    // The task uses this, so the dispatcher and its state must outlive it; wait_idle is the way to
    // wait for tasks under way. Without an answer callback the command still runs and its result
    // is dropped.
    bool started = pool_.submit([this, run = std::move(run), call = std::move(call)] {
        auto [ok, json] = serialise_answer(run(state_, call.args));
        if (call.answer) call.answer(ok, std::move(json));
    });
    if (!started && answer) {
        answer(false, serialise_answer(reject_text("Command " + name + " could not be started")).second);
    }
    // True means the name was known, not that the command succeeded or even started: a refused
    // start is reported through answer, on the calling thread.
    return true;
}

CommandResult Dispatcher::call(std::string_view name, const model::Json& args) {
    ExtraCommand run = find(name);
    if (!run) return reject_text("Unknown command: " + std::string(name));
    return run(state_, args);
}

}  // namespace orvex::commands
