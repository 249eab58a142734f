#include "commands/preview_commands.hpp"

#include "commands/app_state.hpp"
#include "platform/files.hpp"
#include "service/preview.hpp"

namespace orvex::commands {

using model::Json;

namespace {

CommandResult frame_answer(const model::Result<model::PreviewFrame>& frame) {
    if (!frame) return reject(frame.error());
    return RawJson{model::preview_frame_json(*frame)};
}

}  // namespace

CommandResult load_preview(AppState& state, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return reject_text(path.error());
    if (auto refused = platform::non_regular_file_refusal(*path)) {
        return reject(model::ConvertError::swf_parse("Failed to read preview file: " + *refused));
    }
    return answer_result(state.preview->load(*path), [](const model::SwfInfo& i) { return model::to_json(i); });
}

CommandResult unload_preview(AppState& state, const CommandArgs&) {
    state.preview->unload();
    return answer_null();
}

CommandResult get_preview_info(AppState& state, const CommandArgs&) {
    auto frame = state.preview->current_frame();
    if (!frame) return reject(frame.error());
    Json info = Json::object();
    info["current_frame"] = frame->frame;
    info["dimensions"] = Json::array({frame->width, frame->height});
    info["fps"] = nullptr;
    info["loaded"] = true;
    info["total_frames"] = nullptr;
    return info;
}

CommandResult get_preview_frame(AppState& state, const CommandArgs&) { return frame_answer(state.preview->current_frame()); }

CommandResult seek_preview(AppState& state, const CommandArgs& args) {
    auto frame = args.u32("frame");
    if (!frame) return reject_text(frame.error());
    return answer_status(state.preview->seek(*frame));
}

CommandResult advance_preview_frame(AppState& state, const CommandArgs&) { return frame_answer(state.preview->advance()); }

}  // namespace orvex::commands
