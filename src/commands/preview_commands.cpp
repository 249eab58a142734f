/*
 * Passes preview calls on to the preview service held in the application state and turns its
 * frames into JSON or into page paths. A path made by preview_frame_url carries a frame's serial,
 * and preview_frame_request reads that serial back when the page asks for the picture, so the two
 * must keep to the same format. Commands that take arguments check them before they call the
 * service, so a refused argument leaves the preview as it was.
 */
#include "commands/preview_commands.hpp"

#include "commands/app_state.hpp"
#include "platform/files.hpp"
#include "service/job_manager.hpp"
#include "service/preview.hpp"

#include <algorithm>
#include <charconv>

namespace orvex::commands {

using model::Json;

namespace {

constexpr std::string_view kFrameRoute = "preview-frame/";
constexpr std::string_view kJpegSuffix = ".jpg";

// The frame of `next` (a call of the preview service), in the form `rgbaUrl` asks for.
template <class Next>
CommandResult frame_answer(const CommandArgs& args, Next next) {
    // The flag is read before next() runs, because next() may advance the preview: a malformed
    // flag must not cost a frame.
    auto by_url = args.optional_flag("rgbaUrl");
    if (!by_url) return reject_text(by_url.error());
    const model::Result<model::PreviewFrame> frame = next();
    if (!frame) return reject(frame.error());
    if (!*by_url) return RawJson{model::preview_frame_json(*frame)};
    Json answer = Json::object();
    answer["width"] = frame->width;
    answer["height"] = frame->height;
    answer["frame"] = frame->frame;
    answer["rgba_url"] = preview_frame_url(frame->serial);
    answer["jpeg_url"] = preview_frame_url(frame->serial, true);
    return answer;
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
    // fps and total_frames are answered as null instead of being left out, so the record keeps the
    // same keys.
    info["fps"] = nullptr;
    info["loaded"] = true;
    info["total_frames"] = nullptr;
    return info;
}

CommandResult get_preview_frame(AppState& state, const CommandArgs& args) {
    return frame_answer(args, [&] { return state.preview->current_frame(); });
}

CommandResult seek_preview(AppState& state, const CommandArgs& args) {
    auto frame = args.u32("frame");
    if (!frame) return reject_text(frame.error());
    return answer_status(state.preview->seek(*frame));
}

CommandResult advance_preview_frame(AppState& state, const CommandArgs& args) {
    return frame_answer(args, [&] { return state.preview->advance(); });
}

std::string preview_frame_url(std::uint64_t serial, bool jpeg) {
    return std::string(kFrameRoute) + std::to_string(serial) + (jpeg ? std::string(kJpegSuffix) : std::string());
}

std::optional<FrameRequest> preview_frame_request(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    if (!path.starts_with(kFrameRoute)) return std::nullopt;
    path.remove_prefix(kFrameRoute.size());
    FrameRequest request;
    // The suffix is removed before the digit check: "/preview-frame/12.jpg" leaves "12" with jpeg
    // set, while "/preview-frame/.jpg" leaves nothing and is refused.
    if (path.ends_with(kJpegSuffix)) {
        request.jpeg = true;
        path.remove_suffix(kJpegSuffix.size());
    }
    if (path.empty() || !std::ranges::all_of(path, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // A run of digits can still exceed 64 bits; from_chars then reports an error, and the path is
    // refused instead of naming another frame.
    auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), request.serial);
    if (ec != std::errc() || end != path.data() + path.size()) return std::nullopt;
    return request;
}

void unload_preview_of_removed(AppState& state, std::vector<std::filesystem::path> removed) {
    // Several jobs can share an input file, so paths that are still listed are taken out of
    // `removed`. Call this after the jobs have left the manager, or their own paths would still be
    // listed and nothing would be unloaded.
    for (const auto& listed : state.job_manager->input_files()) std::erase(removed, listed);
    state.preview->unload_files(std::move(removed));
}

}  // namespace orvex::commands
