#pragma once
// The preview commands: calls of the preview service, answered with its frames and facts.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult load_preview(AppState& state, const CommandArgs& args);
CommandResult unload_preview(AppState& state, const CommandArgs& args);
CommandResult get_preview_info(AppState& state, const CommandArgs& args);
CommandResult get_preview_frame(AppState& state, const CommandArgs& args);
CommandResult seek_preview(AppState& state, const CommandArgs& args);
CommandResult advance_preview_frame(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
