/*
 * Walks a movie forward frame by frame and puts the render engine behind the source interface. A
 * run gets a source from the factory, loads a movie into it, then drives it through a cursor:
 * position first, then next for each frame. The cursor separates preparing, which advances the
 * movie's state, from rendering, which draws that state.
 */
#include "pipeline/swf_frame_source.hpp"

#include "render/render_engine.hpp"

#include <algorithm>

namespace orvex::pipeline {

model::Status SwfFrameSource::load_movie(const render::SharedMovie& movie) {
    return load_swf(movie ? movie->swf_data.to_bytes() : std::vector<std::uint8_t>{});
}

model::Status FrameCursor::position(std::uint32_t start) {
    cursor_ = 0;
    // No reset happens for a start of 0, so the source must be freshly loaded or already reset.
    if (start == 0) return {};
    source_.reset();
    const std::uint32_t total = source_.total_frames();
    // A start past the end is held at the last frame: with 10 frames, a start of 15 prepares frame
    // 9.
    const std::uint32_t target = total == 0 ? 0 : std::min(start, total - 1);
    if (auto st = source_.prepare_frame(target); !st) return st;
    // The first pass of next() prepares the target once more before it is rendered.
    cursor_ = target;
    return {};
}

model::Status FrameCursor::skip_to(std::uint32_t start) {
    const std::uint32_t total = source_.total_frames();
    // The second test also covers a movie with no frames, so total - 1 below cannot wrap around.
    if (start <= cursor_ || cursor_ >= total) return {};
    const std::uint32_t target = std::min(start, total - 1);
    if (auto st = source_.prepare_frame(target); !st) return st;
    // As after position(): next() prepares the target once more (a no-op) and renders it.
    cursor_ = target;
    return {};
}

model::Result<render::RenderedFrame> FrameCursor::next(std::uint32_t i) {
    // With 10 frames and the cursor at 9, the first call prepares frame 9 and later calls only
    // render.
    if (cursor_ < source_.total_frames()) {
        if (auto st = source_.prepare_frame(cursor_); !st) return model::fail(st.error());
        ++cursor_;
    }
    return source_.render_frame(i);
}

namespace {

class EngineSource final : public SwfFrameSource {
public:
    explicit EngineSource(std::unique_ptr<render::RenderEngine> e) : engine_(std::move(e)) {}
    model::Status load_swf(std::vector<std::uint8_t> bytes) override { return engine_->load_swf(std::move(bytes)); }
    model::Status load_movie(const render::SharedMovie& movie) override {
        if (!movie) return model::fail(model::ConvertError::swf_runtime("No SWF loaded"));
        return engine_->load_movie(movie);
    }
    void use_frame_buffers(std::shared_ptr<render::FrameBufferPool> pool) override {
        engine_->use_frame_buffers(std::move(pool));
    }
    model::Status prepare_frame(std::uint32_t n) override { return engine_->prepare_frame(n); }
    model::Result<render::RenderedFrame> render_frame(std::uint32_t n) override { return engine_->render_frame(n); }
    void reset() override { engine_->reset(); }
    std::uint32_t total_frames() const override { return engine_->total_frames(); }

private:
    std::unique_ptr<render::RenderEngine> engine_;
};

}  // namespace

FrameSourceFactory render_engine_sources(const model::AppSettings& app) {
    // The settings are captured by value, so the factory may outlive the caller's copy.
    return [app](std::uint32_t w, std::uint32_t h) -> model::Result<std::unique_ptr<SwfFrameSource>> {
        auto engine = render::RenderEngine::create(w, h);
        if (!engine) return model::fail(engine.error());
        (*engine)->set_tool_settings(app);
        return std::make_unique<EngineSource>(std::move(*engine));
    };
}

}  // namespace orvex::pipeline
