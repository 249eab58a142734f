#pragma once
// The render engine: turns the frames of one SWF movie into RGBA images. One engine per
// caller thread; load a movie once, then prepare and render frames in order (each
// prepare_frame advances every sprite instance by one tick from its placement). Engines
// on several threads may render one loaded movie (load_movie): it is only read.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "render/player/loaded_movie.hpp"
#include "render/renderer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvex::render {

struct EngineState;

class RenderEngine {
public:
    // Creates the renderer (create_renderer) for the output size; never fails on a GPU problem.
    // A size without pixels, or beyond the largest frame the converter takes, is refused
    // before anything is allocated.
    static model::Result<std::unique_ptr<RenderEngine>> create(std::uint32_t width, std::uint32_t height);
    // An engine drawing through the given renderer (tests, tools).
    explicit RenderEngine(std::unique_ptr<SwfRenderer> renderer);
    ~RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    // Parses the whole file (any container form); a failed load leaves nothing loaded. A
    // movie whose stage is beyond the largest frame the converter takes is refused (Render
    // error), whatever the output size.
    model::Status load_swf(std::vector<std::uint8_t> file_bytes);
    // Renders a movie loaded before, possibly shared with other engines; its stage is
    // judged as load_swf does.
    model::Status load_movie(SharedMovie movie);
    model::Status prepare_frame(std::uint32_t n);
    model::Result<RenderedFrame> render_frame(std::uint32_t n);    // sets timestamp and frame
    void reset();                                                   // before a backward seek
    // The user's settings, so embedded video is decoded by the FFmpeg they configured.
    void set_tool_settings(model::AppSettings settings);
    // Output frames take their pixel buffers from the pool (see FrameBufferPool).
    void use_frame_buffers(std::shared_ptr<FrameBufferPool> pool);
    std::uint32_t total_frames() const;
    double frame_rate() const;                                      // 24.0 before a load
    std::array<std::uint8_t, 4> background() const;                 // R, G, B, A
    std::pair<std::uint32_t, std::uint32_t> size() const;

    // Internal state, for the engine's own modules and tests.
    EngineState& state() { return *state_; }
    const EngineState& state() const { return *state_; }

private:
    void unload();

    std::unique_ptr<EngineState> state_;
};

}  // namespace orvex::render
