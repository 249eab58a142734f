#pragma once
// The GPU implementation of the renderer interface.
#include "model/convert_error.hpp"
#include "render/renderer.hpp"

#include <cstdint>
#include <memory>

namespace orvex::render {

// Sets up a GPU renderer of the given output size. `allow_software_gl`: accept a software
// GL implementation (llvmpipe, softpipe) as the device; otherwise such a device counts as
// no GPU. Fails with a Render error ("No suitable GPU adapter found", ...).
model::Result<std::unique_ptr<SwfRenderer>> create_gpu_renderer(std::uint32_t width, std::uint32_t height,
                                                                 bool allow_software_gl);

struct GpuState;
struct GpuDeviceInfo;
class GpuDevice;

// Draws off-screen with OpenGL ES 3 through EGL: a multisampled colour + stencil target,
// resolved and read back per frame. Blends premultiplied; frames come back straight.
class SwfGpuRenderer final : public SwfRenderer {
public:
    // The device and every object that lives as long as the renderer; fails (for the CPU
    // fallback) when no GPU is found or the size exceeds what the device can draw.
    static model::Result<std::unique_ptr<SwfGpuRenderer>> create(std::uint32_t width, std::uint32_t height,
                                                                 bool allow_software_gl);
    explicit SwfGpuRenderer(std::unique_ptr<GpuState> state);
    ~SwfGpuRenderer() override;
    SwfGpuRenderer(const SwfGpuRenderer&) = delete;
    SwfGpuRenderer& operator=(const SwfGpuRenderer&) = delete;

    void clear(std::uint32_t packed_color) override;
    void draw_meshes(const DrawList& list) override;
    model::Result<RenderedFrame> render(std::uint32_t background, const DrawList& list) override;
    RenderedFrame render_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                               std::uint32_t background) override;
    std::pair<std::uint32_t, std::uint32_t> size() const override;
    bool wants_triangles() const override { return true; }
    std::string_view name() const override { return "OpenGL ES"; }

    const GpuDeviceInfo& device_info() const;
    const GpuDevice& device() const;
    // Samples per pixel of the drawing target (1: no multisampling).
    int samples() const;
    // The current target's pixels, straight alpha; an error when the device fails.
    model::Result<std::vector<std::uint8_t>> read_back();

private:
    std::unique_ptr<GpuState> state_;
};

}  // namespace orvex::render
