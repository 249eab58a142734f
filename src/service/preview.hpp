#pragma once
// The preview: one thread, "swf-preview", owns the only preview session (an SWF file with
// its own render engine, or a media file whose frames FFmpeg grabs one at a time). Callers
// talk to it through a PreviewService handle: a bounded request queue and one reply per
// request. A session always shows the frame whose index it reports.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "service/app_settings_handle.hpp"
#include "service/preview_frames.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orvex::service {

inline constexpr std::size_t kPreviewQueueCapacity = 8;

struct PreviewCore;

class PreviewService {
public:
    // Starts the preview thread. FFmpeg is located and media probed with the user's
    // settings as they stand at each load.
    static PreviewService create(SharedSettings settings);

    // LoadSwf for swf/exe (any letter case), LoadMedia for anything else.
    model::Result<model::SwfInfo> load(const std::filesystem::path& path) const;
    model::Result<model::SwfInfo> load_swf(const std::filesystem::path& path) const;
    model::Result<model::SwfInfo> load_media(const std::filesystem::path& path) const;
    model::Result<model::PreviewFrame> current_frame() const;
    model::Result<model::PreviewFrame> advance() const;
    model::Status seek(std::uint32_t frame) const;
    // Queues an unload; waits only for room in the queue.
    void unload() const;
    // Queues an unload that happens when the file shown then is one of `files` (they left
    // the job list); waits only for room in the queue.
    void unload_files(std::vector<std::filesystem::path> files) const;

    // The frame route: the picture of that number (see PreviewFrame::serial) while the
    // preview keeps it. Answers at once, whatever the preview thread is doing.
    std::optional<StoredFrame> kept_frame(std::uint64_t serial) const;

private:
    explicit PreviewService(std::shared_ptr<PreviewCore> core) : core_(std::move(core)) {}
    std::shared_ptr<PreviewCore> core_;
};

}  // namespace orvex::service
