#pragma once
// The preview commands: calls of the preview service, answered with its frames and facts.
// A frame is answered in one of two forms: the record with its pixels as a JSON array of
// numbers, or (with the argument `rgbaUrl` true) the record with `rgba_url` and `jpeg_url`
// in place of `rgba`: paths relative to the page under which the window (and the test
// bridge) serve the raw RGBA bytes of that picture, and the picture as a JPEG.
#include "commands/command_frame.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::commands {

CommandResult load_preview(AppState& state, const CommandArgs& args);
CommandResult unload_preview(AppState& state, const CommandArgs& args);
CommandResult get_preview_info(AppState& state, const CommandArgs& args);
CommandResult get_preview_frame(AppState& state, const CommandArgs& args);
CommandResult seek_preview(AppState& state, const CommandArgs& args);
CommandResult advance_preview_frame(AppState& state, const CommandArgs& args);

// "preview-frame/<serial>": where the page fetches the pixels of a picture; with `jpeg`,
// "preview-frame/<serial>.jpg", the picture as a JPEG.
std::string preview_frame_url(std::uint64_t serial, bool jpeg = false);
struct FrameRequest {
    std::uint64_t serial = 0;
    bool jpeg = false;
};
// What a request path "/preview-frame/<serial>[.jpg]" asks for; nullopt for any other path.
std::optional<FrameRequest> preview_frame_request(std::string_view path);

// Ends the preview of files that have left the job list: `removed` are the input files of
// the jobs just removed; those no job in the list still has are unloaded when the preview
// shows one of them (its decoder ends).
void unload_preview_of_removed(AppState& state, std::vector<std::filesystem::path> removed);

}  // namespace orvex::commands
