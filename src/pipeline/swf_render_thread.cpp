/*
 * Prepares a movie and a frame source side by side, then turns a frame range into a stream of
 * rendered frames on the run's channel. With one worker the frames are rendered right here; with
 * more, the source and the loaded movie go to render_ahead. Both paths set a source up through
 * ensure_source and load_into, in that order. The channel is closed last, once rendering has
 * ended.
 */
#include "pipeline/swf_render_thread.hpp"

#include "pipeline/swf_render_workers.hpp"
#include "platform/logging.hpp"

#include <future>
#include <system_error>
#include <thread>

namespace orvex::pipeline {

namespace {

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::pipeline");
    return l;
}

// With a loader, loads the movie while the first frame source is built, so that the load
// overlaps the renderer's setup (its GPU check among it). The built source, or none (also
// when building failed: whoever builds again reports the error).
std::unique_ptr<SwfFrameSource> load_while_building(RenderThreadInput& in) {
    if (in.movie || !in.load_movie) return nullptr;
    auto load = [&in] { return in.load_movie(); };
    // Should building the source throw, this future's destructor waits for the async load, which
    // still reads `in` by reference.
    std::future<render::SharedMovie> loading;
    try {
        loading = std::async(std::launch::async, load);
    } catch (const std::system_error&) {
        // No thread could be started, so the load runs inside loading.get() on this thread, after
        // the source is built.
        loading = std::async(std::launch::deferred, load);
    }
    auto built = in.sources(in.width, in.height);
    in.movie = loading.get();
    return built ? std::move(*built) : nullptr;
}

// Renders the range into the channel; `sent` counts frames handed over. `source` may come
// built already.
model::Status render_range(RenderThreadInput& in, std::unique_ptr<SwfFrameSource>& source, std::uint32_t& sent) {
    if (auto st = ensure_source(source, in.sources, in.width, in.height); !st) return st;
    log().info("Render engine initialized successfully");
    if (auto st = load_into(*source, in.movie, in.frame_buffers); !st) {
        log().error("Failed to load SWF in render thread: {}", st.error().message());
        return st;
    }
    log().info("SWF loaded in render thread, total_frames={}", source->total_frames());

    FrameCursor cursor(*source);
    const std::uint32_t count = in.count();
    // An empty `shown` has no element 0 for frame_at to read.
    if (count > 0) {
        if (auto st = cursor.position(in.frame_at(0)); !st) return st;
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        if (!wait_while_paused(in.control)) return {};
        const std::uint32_t i = in.frame_at(j);
        // Passes the frames the output leaves out: with `shown` {0, 2, 5}, frames 3 and 4 before
        // rendering 5.
        if (auto st = cursor.skip_to(i); !st) return st;
        auto frame = cursor.next(i);
        if (!frame) return model::fail(frame.error());
        if (!in.sender.send(*frame)) {
            log().warn("Frame channel closed, stopping render at frame {}", i);
            return {};
        }
        ++sent;
    }
    return {};
}

}  // namespace

std::uint32_t RenderThreadInput::count() const {
    if (shown) return static_cast<std::uint32_t>(shown->size());
    // The subtraction is unsigned: start 10 and end 4 would otherwise wrap to 4294967290 frames.
    return end > start ? end - start : 0;
}

// j must be below count(), as nothing checks it here. With start 10, j = 3 gives frame 13.
std::uint32_t RenderThreadInput::frame_at(std::uint32_t j) const { return shown ? (*shown)[j] : start + j; }

model::Status ensure_source(std::unique_ptr<SwfFrameSource>& source, const FrameSourceFactory& sources,
                            std::uint32_t width, std::uint32_t height) {
    if (source) return {};
    auto built = sources(width, height);
    if (!built) {
        log().error("Failed to create render engine: {}", built.error().message());
        return model::fail(built.error());
    }
    source = std::move(*built);
    return {};
}

model::Status load_into(SwfFrameSource& source, const render::SharedMovie& movie,
                        const std::shared_ptr<render::FrameBufferPool>& frame_buffers) {
    if (frame_buffers) source.use_frame_buffers(frame_buffers);
    return source.load_movie(movie);
}

model::Status swf_render_thread(RenderThreadInput in) {
    log().info("Render thread started: {}x{}, frames {}-{}", in.width, in.height, in.start, in.end);
    std::unique_ptr<SwfFrameSource> source = load_while_building(in);
    std::uint32_t sent = 0;
    auto result = in.workers > 1 ? render_ahead(in, sent, std::move(source)) : render_range(in, source, sent);
    // Destroys the source before the receiver can see the channel close; after render_ahead it is
    // already empty, having been moved.
    source.reset();
    in.sender.reset();
    log().info("Render thread finished: {} frames sent, channel closed", sent);
    return result;
}

}  // namespace orvex::pipeline
