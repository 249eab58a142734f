#pragma once
// The output-format catalogue and showing an output folder.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult get_output_formats(AppState& state, const CommandArgs& args);

// Without arguments: the saved settings' output folder, created when missing. With `jobId`:
// the folder holding that job's output. With `folder`: that folder. Only an existing folder
// named by an absolute path is opened; nothing is created for the two choices of the page.
CommandResult open_output_folder(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
