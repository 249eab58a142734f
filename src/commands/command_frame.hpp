#pragma once
// What every command shares: the answer form (a JSON value, or a JSON error value that is
// always a string) and the conversions into it.
#include "commands/command_args.hpp"
#include "model/convert_error.hpp"
#include "model/json.hpp"

#include <expected>
#include <string>
#include <variant>

namespace orvex::commands {

struct AppState;

// JSON text written by a record's own fast writer (a preview frame's large pixel array).
struct RawJson {
    std::string text;
};

// The value of a command (a JSON value or ready JSON text), or the JSON error value that
// rejects the call.
using CommandValue = std::variant<model::Json, RawJson>;
using CommandResult = std::expected<CommandValue, model::Json>;
using CommandHandler = CommandResult (*)(AppState& state, const CommandArgs& args);

inline CommandResult reject(const model::ConvertError& e) { return std::unexpected(model::Json(e.message())); }
inline CommandResult reject_text(std::string text) { return std::unexpected(model::Json(std::move(text))); }
inline CommandResult answer_null() { return model::Json(nullptr); }

// A Result<T> answered as its JSON form (to_json of the value) or as the error's display text.
template <class T, class ToJson>
CommandResult answer_result(const model::Result<T>& r, ToJson&& to_json) {
    if (!r) return reject(r.error());
    return to_json(*r);
}
inline CommandResult answer_status(const model::Status& s) { return s ? answer_null() : reject(s.error()); }

// The value as a JSON value (ready text is parsed).
model::Json value_json(const CommandValue& value);

}  // namespace orvex::commands
