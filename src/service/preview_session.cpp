/*
 * Holds the one previewed file as a variant of nothing, an SWF engine or a media session, and
 * loads, steps, seeks and renders it. A load builds the new session in local variables and stores
 * it only after every step that reports an error has passed, so a failed load keeps the former
 * file. When stepping or seeking, frame_index_ changes only once the engine or the media session
 * has reached the frame. current_frame relies on that: an SWF is rendered at that index on each
 * call, while media hands out the picture its last read stored.
 */
#include "service/preview_session.hpp"

#include "engine/media/media_probe.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/settings_file.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "service/preview_frames.hpp"
#include "service/preview_grab.hpp"
#include "swf/decompress.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::service {

using model::ConvertError;

namespace {

constexpr const char* kNothingLoaded = "No file loaded for preview";

model::Result<std::vector<std::uint8_t>> read_preview_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path, swf::kMaxFileSize);
    if (bytes) return std::move(*bytes);
    const std::string reason = bytes.error() == EFBIG ? swf::kFileTooLargeText
                                                      : model::os_error_text(std::error_code(bytes.error(), std::system_category()));
    return model::fail(ConvertError::swf_parse("Failed to read preview file: " + platform::path_text(path) + ": " + reason));
}

// Prepares frames 0..index in order, as a player reaches them (sprites tick once per frame).
model::Status replay_to(render::RenderEngine& engine, std::uint32_t index) {
    engine.reset();
    for (std::uint32_t f = 0; f <= index; ++f) {
        if (auto prepared = engine.prepare_frame(f); !prepared) return prepared;
    }
    return {};
}

}  // namespace

model::PreviewFrame fit_rendered_frame(render::RenderedFrame&& frame,
                                       const std::shared_ptr<render::FrameBufferPool>& buffers) {
    auto [tw, th] = fit_preview_size(frame.width, frame.height);
    model::PreviewFrame out{tw, th, frame.frame, {}};
    const std::size_t full = std::size_t{frame.width} * frame.height * 4;
    if (tw == frame.width && th == frame.height) {
        // The pixels can be handed on without a copy once bytes beyond width * height * 4 are cut
        // off.
        if (frame.rgba.size() > full) frame.rgba.resize(full);
        out.rgba = share_pooled(std::move(frame.rgba), buffers);
        return out;
    }
    std::vector<std::uint8_t> fitted = buffers ? buffers->take(std::size_t{tw} * th * 4) : std::vector<std::uint8_t>();
    // Zeroed in full so that a pixel skipped below for lack of source bytes comes out transparent
    // black, not left over from an earlier picture.
    fitted.assign(std::size_t{tw} * th * 4, 0);
    for (std::uint32_t y = 0; y < th; ++y) {
        // Picks one source row, rounding down: 1080 rows shrunk to 540 map row 539 to 1078. Since
        // y is below th, sy stays below any non-zero frame height.
        const std::size_t sy = std::size_t{y} * frame.height / th;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const std::size_t sx = std::size_t{x} * frame.width / tw;
            const std::size_t src = (sy * frame.width + sx) * 4;
            // Keeps the copy within the buffer when it is shorter than the stated size or a side
            // is zero.
            if (src + 4 > frame.rgba.size()) continue;
            std::copy_n(frame.rgba.begin() + src, 4, fitted.begin() + (std::size_t{y} * tw + x) * 4);
        }
    }
    if (buffers) buffers->give_back(std::move(frame.rgba));
    out.rgba = share_pooled(std::move(fitted), buffers);
    return out;
}

model::Result<model::SwfInfo> PreviewSession::load_swf(const std::filesystem::path& path,
                                                       const model::AppSettings& settings) {
    auto bytes = read_preview_file(path);
    if (!bytes) return model::fail(bytes.error());
    auto runtime = engine::SwfRuntime::load(*bytes);
    if (!runtime) return model::fail(runtime.error());
    // The size is taken here because the bytes are moved into the engine further down.
    model::SwfInfo info = runtime->to_swf_info(platform::uuid_v4(), path, bytes->size());
    // The engine draws at the preview size itself: a hostile stage size never allocates
    // more than a preview frame, and the picture is the conversion's at that size.
    auto [w, h] = fit_preview_size(runtime->width, runtime->height);
    auto engine = render::RenderEngine::create(w, h);
    if (!engine) return model::fail(ConvertError::render("Preview render engine failed: " + engine.error().message()));
    (*engine)->set_tool_settings(settings);
    auto buffers = std::make_shared<render::FrameBufferPool>(kPreviewIdleBuffers);
    (*engine)->use_frame_buffers(buffers);
    if (auto loaded = (*engine)->load_swf(std::move(*bytes)); !loaded) return model::fail(loaded.error());
    if ((*engine)->total_frames() > 0) {
        if (auto prepared = (*engine)->prepare_frame(0); !prepared) return model::fail(prepared.error());
    }
    session_ = SwfSession{std::move(*engine), std::move(buffers)};
    loaded_path_ = path;
    frame_index_ = 0;
    return info;
}

model::Result<model::SwfInfo> PreviewSession::load_media(const std::filesystem::path& path,
                                                         const model::AppSettings& settings) {
    auto probed = engine::probe_media_input(path, settings);
    if (!probed) return model::fail(probed.error());
    // Sound-only media has no picture to show.
    if (!engine::has_picture(probed->info)) return model::fail(ConvertError::render(engine::no_picture_text(path)));
    MediaSession media(path, model::resolve_ffmpeg_path(settings), probed->info, probed->video_decoder);
    // Decoding the first frame before the session is stored makes a file that yields no picture
    // fail to load, and gives current_frame something to hand out.
    auto first = media.seek(0);
    if (!first) return model::fail(first.error());
    session_ = std::move(media);
    loaded_path_ = path;
    frame_index_ = *first;
    return engine::swf_info_from_probe(probed->info);
}

model::Result<model::PreviewFrame> PreviewSession::current_frame() {
    if (auto* swf = std::get_if<SwfSession>(&session_)) {
        auto rendered = swf->engine->render_frame(frame_index_);
        if (!rendered) return model::fail(rendered.error());
        return fit_rendered_frame(std::move(*rendered), swf->buffers);
    }
    if (auto* media = std::get_if<MediaSession>(&session_)) {
        return media->frame(frame_index_);
    }
    return model::fail(ConvertError::swf_runtime(kNothingLoaded));
}

// Moves the engine to `index`: one step forward when it is the next frame, else a replay
// from the start. On failure the engine is put back on the frame it showed.
model::Status PreviewSession::show_swf_frame(SwfSession& swf, std::uint32_t index) {
    // With frame 10 shown, 11 takes one prepare_frame call; 9, 12 or 10 itself resets the engine
    // and prepares every frame from 0, because sprites advance with each frame prepared.
    auto moved = (index == frame_index_ + 1) ? swf.engine->prepare_frame(index) : replay_to(*swf.engine, index);
    // A replay can fail halfway, with the engine already reset and short of both frames. The
    // result of the restoring replay is dropped so that the caller gets the first error.
    if (!moved) {
        (void)replay_to(*swf.engine, frame_index_);
        return moved;
    }
    frame_index_ = index;
    return {};
}

model::Result<model::PreviewFrame> PreviewSession::advance() {
    if (auto* swf = std::get_if<SwfSession>(&session_)) {
        const std::uint32_t total = swf->engine->total_frames();
        if (total > 0) {
            // With 100 frames, 99 is followed by 0. Frame 0 is not frame_index_ + 1, so the wrap
            // goes through a reset and the movie starts afresh.
            const std::uint32_t next = frame_index_ + 1 >= total ? 0 : frame_index_ + 1;
            if (auto shown = show_swf_frame(*swf, next); !shown) return model::fail(shown.error());
        }
        return current_frame();
    }
    if (auto* media = std::get_if<MediaSession>(&session_)) {
        // A failed step keeps the index and the picture it belongs to.
        auto shown = media->advance(frame_index_);
        if (!shown) return model::fail(shown.error());
        frame_index_ = *shown;
        return current_frame();
    }
    return model::fail(ConvertError::swf_runtime(kNothingLoaded));
}

model::Status PreviewSession::seek(std::uint32_t frame) {
    if (auto* swf = std::get_if<SwfSession>(&session_)) {
        const std::uint32_t total = swf->engine->total_frames();
        // A frame past the end means the last one: with 100 frames, 250 shows 99. The zero test
        // keeps total - 1 from wrapping.
        return show_swf_frame(*swf, total == 0 ? 0 : std::min(frame, total - 1));
    }
    if (auto* media = std::get_if<MediaSession>(&session_)) {
        auto shown = media->seek(frame);
        if (!shown) return model::fail(shown.error());
        frame_index_ = *shown;
        return {};
    }
    return model::fail(ConvertError::swf_runtime(kNothingLoaded));
}

void PreviewSession::unload() {
    session_ = std::monostate{};  // a media file's decoder ends here
    loaded_path_.clear();
    frame_index_ = 0;
}

bool PreviewSession::shows_one_of(const std::vector<std::filesystem::path>& files) const {
    // Without this test an empty path in files would match the empty loaded_path_ left by unload.
    if (std::holds_alternative<std::monostate>(session_)) return false;
    // Paths are compared as written, without looking at the disk, so two spellings of one file do
    // not match.
    return std::ranges::find(files, loaded_path_) != files.end();
}

}  // namespace orvex::service
