#pragma once
// The output-format catalogue and showing the output folder.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult get_output_formats(AppState& state, const CommandArgs& args);
CommandResult open_output_folder(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
