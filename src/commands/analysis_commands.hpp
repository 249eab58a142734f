#pragma once
// Facts and compatibility analysis of an SWF file without creating a job.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult get_swf_info(AppState& state, const CommandArgs& args);
CommandResult analyze_swf(AppState& state, const CommandArgs& args);
CommandResult analyze_swf_bytes(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
