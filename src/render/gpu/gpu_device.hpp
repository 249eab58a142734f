#pragma once
// One EGL display and OpenGL ES 3 context without a window (surfaceless or device
// platform), owned by one renderer. The context is made current on the calling thread
// for the span of each renderer call.
#include "model/convert_error.hpp"
#include "render/gpu/gpu_gl.hpp"

#include <memory>
#include <string>

namespace orvex::render {

struct GpuDeviceInfo {
    std::string renderer;  // GL_RENDERER
    std::string version;   // GL_VERSION
    std::string platform;  // "device", "surfaceless" or "default"
    bool software = false;
    GLint max_samples = 0;
    GLint max_renderbuffer_size = 0;
    GLint max_texture_size = 0;
    GLint max_viewport[2] = {0, 0};
};

// True when the GL_RENDERER string names a software rasteriser.
bool is_software_renderer(std::string_view gl_renderer);

class GpuDevice {
public:
    // Finds a GPU: a hardware device first; a software GL only when `allow_software_gl`.
    // EGL_PLATFORM, when set, limits the search to that platform. Fails with a Render
    // error ("No suitable GPU adapter found", "GPU device creation failed: ...").
    static model::Result<std::unique_ptr<GpuDevice>> open(bool allow_software_gl);

    GpuDevice(const gl::Api& api, EGLDisplay display, EGLContext context, GpuDeviceInfo info);
    ~GpuDevice();
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    bool make_current() const;
    void release_current() const;
    const gl::Api& api() const { return api_; }
    const GpuDeviceInfo& info() const { return info_; }

private:
    const gl::Api& api_;
    EGLDisplay display_;
    EGLContext context_;
    GpuDeviceInfo info_;
};

// Makes the device's context current for one scope and releases it afterwards, so the
// renderer may be used from whichever thread owns it at the time.
class GpuScope {
public:
    explicit GpuScope(const GpuDevice& device) : device_(device), ok_(device.make_current()) {}
    ~GpuScope() { device_.release_current(); }
    GpuScope(const GpuScope&) = delete;
    GpuScope& operator=(const GpuScope&) = delete;
    bool ok() const { return ok_; }

private:
    const GpuDevice& device_;
    bool ok_;
};

}  // namespace orvex::render
