#pragma once
// The software renderer: fills each mesh's contours with exact-area anti-aliasing,
// composites premultiplied in 16 bits per channel and hands out straight-alpha RGBA.
#include "render/renderer.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace orvex::render {

class SwfCpuRenderer final : public SwfRenderer {
public:
    SwfCpuRenderer(std::uint32_t width, std::uint32_t height);
    ~SwfCpuRenderer() override;
    SwfCpuRenderer(const SwfCpuRenderer&) = delete;
    SwfCpuRenderer& operator=(const SwfCpuRenderer&) = delete;

    // Nothing to do for an off-screen software renderer.
    void clear(std::uint32_t packed_color) override;
    void draw_meshes(const DrawList& list) override;
    model::Result<RenderedFrame> render(std::uint32_t background, const DrawList& list) override;
    RenderedFrame render_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                               std::uint32_t background) override;
    std::pair<std::uint32_t, std::uint32_t> size() const override { return {width_, height_}; }
    bool wants_triangles() const override { return false; }
    std::string_view name() const override { return "CPU"; }

    struct Scratch;  // buffers reused from frame to frame (never their contents)

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace orvex::render
