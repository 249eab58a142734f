#pragma once
// Adding media as jobs: chosen or dropped files, a whole folder, or an http(s) address.
#include "commands/command_frame.hpp"

namespace orvex::commands {

CommandResult add_files(AppState& state, const CommandArgs& args);
CommandResult add_folder(AppState& state, const CommandArgs& args);
CommandResult add_media_from_url(AppState& state, const CommandArgs& args);

}  // namespace orvex::commands
