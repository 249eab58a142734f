/*
 * Answers a frame path with a kept picture, as raw RGBA or as JPEG. The path is parsed into a
 * request, the preview is asked for that serial, and the format is chosen from the request and the
 * pixels.
 */
#include "shell/preview_route.hpp"

#include "engine/frames/frame_ops_codec.hpp"
#include "service/preview.hpp"

#include <algorithm>

namespace orvex::shell {

namespace {

// Alpha is every fourth byte, starting at index 3. An empty buffer passes as opaque, so the caller
// tests for empty itself.
bool opaque(const std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

}  // namespace

bool is_frame_route(std::string_view path) { return commands::preview_frame_request(path).has_value(); }

std::optional<FrameRouteAnswer> answer_frame_route(const service::PreviewService& preview, std::string_view path) {
    auto request = commands::preview_frame_request(path);
    if (!request) return std::nullopt;
    return answer_kept_frame(*request, preview.kept_frame(request->serial));
}

FrameRouteAnswer answer_kept_frame(const commands::FrameRequest& request, std::optional<service::StoredFrame> kept) {
    FrameRouteAnswer answer;
    if (!kept || !kept->rgba) {
        // Replaced by newer pictures, or never made: the page shows the next one it gets.
        answer.reason = "preview frame " + std::to_string(request.serial) + " is not kept";
        return answer;
    }
    // The raw answer is completed first, so each early return below already has a matching type
    // and body.
    answer.status = 200;
    answer.content_type = kRawFrameType;
    answer.body = std::move(kept->rgba);
    // JPEG has no alpha channel, so one pixel that is not fully opaque keeps the picture raw.
    if (!request.jpeg || answer.body->empty() || !opaque(*answer.body)) return answer;
    auto jpeg = engine::encode_jpeg_image(answer.body->data(), kept->width, kept->height, kPlaybackJpegQuality);
    if (!jpeg) return answer;  // the raw picture still shows it
    answer.content_type = kJpegFrameType;
    answer.body = model::share_pixels(std::move(*jpeg));
    return answer;
}

}  // namespace orvex::shell
