#pragma once
// The page's frame route: under the page's own origin, "/preview-frame/<serial>" answers the
// raw RGBA bytes of a picture the preview keeps (see the preview commands' `rgba_url`), and
// "/preview-frame/<serial>.jpg" the same picture as a JPEG (`jpeg_url`), a tenth of the
// bytes, for playback. A picture with transparency is answered raw either way. Free of GTK:
// the window and the test bridge serve the same answers.
#include "commands/preview_commands.hpp"
#include "model/records.hpp"
#include "service/preview_frames.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvex::service {
class PreviewService;
}

namespace orvex::shell {

inline constexpr std::string_view kRawFrameType = "application/octet-stream";
inline constexpr std::string_view kJpegFrameType = "image/jpeg";
// Playback pictures: no visible loss at 30 pictures a second.
inline constexpr int kPlaybackJpegQuality = 90;

struct FrameRouteAnswer {
    int status = 404;
    std::string_view content_type = "text/plain";
    model::FramePixels body;  // status 200: the raw pixels or the JPEG data
    std::string reason;       // other statuses: why there is no picture
};

// Whether `path` is the frame route's; the page files answer every other path.
bool is_frame_route(std::string_view path);

// The answer for a request path; nullopt when the path is not the frame route's. A JPEG
// takes a few milliseconds to encode: the window answers off its main thread.
std::optional<FrameRouteAnswer> answer_frame_route(const service::PreviewService& preview, std::string_view path);
// The answer to `request` from the picture the preview keeps under its number, if any.
FrameRouteAnswer answer_kept_frame(const commands::FrameRequest& request, std::optional<service::StoredFrame> kept);

}  // namespace orvex::shell
