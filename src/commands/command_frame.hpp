#pragma once
// What every command shares: the answer form (a JSON value, or a JSON error value that is
// always a string) and the conversions into it.
#include "commands/command_args.hpp"
#include "model/convert_error.hpp"
#include "model/json.hpp"

#include <expected>
#include <string>

namespace orvex::commands {

struct AppState;

// The value of a command, or the JSON error value that rejects the call.
using CommandResult = std::expected<model::Json, model::Json>;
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

}  // namespace orvex::commands
