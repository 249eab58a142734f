#pragma once
// Reading and replacing the application settings, and the folder the import dialogs open in.
#include "commands/command_frame.hpp"

#include <filesystem>

namespace orvex::commands {

CommandResult get_settings(AppState& state, const CommandArgs& args);
CommandResult save_settings(AppState& state, const CommandArgs& args);
CommandResult get_swf_import_dir(AppState& state, const CommandArgs& args);

// Records the folder of an import (the path itself when it is a folder, else its parent) in
// the shared settings and the settings file; a failed write is only logged.
void remember_import_dir(AppState& state, const std::filesystem::path& path);

}  // namespace orvex::commands
