/*
 * Opens an OpenGL ES 3 context through EGL without any window or surface, for rendering off
 * screen. Candidate displays are tried in order, hardware devices first, until one yields a
 * context that is acceptable under the caller's software setting. A failed search for hardware is
 * remembered for the process, so later calls return the same error at once. A device is handed out
 * with its context not current, so make_current must succeed on the rendering thread before any GL
 * call.
 */
#include "render/gpu/gpu_device.hpp"

#include "platform/gpu_devices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <mutex>
#include <optional>
#include <vector>

namespace orvex::render {

namespace {

// Displays are shared by EGL (one handle per platform and device) and stay initialised
// for the life of the process: terminating one would pull it from under another renderer,
// and unloads the driver, which the next renderer would load again.
std::mutex g_display_mutex;
// Guarded by g_display_mutex; entries are only ever added.
std::set<EGLDisplay> g_initialised;

// The lock is held across the check and eglInitialize, so two threads cannot both initialise a
// display. A failure is not recorded, and the next call tries again.
bool acquire_display(const gl::Api& gl, EGLDisplay display) {
    std::lock_guard lock(g_display_mutex);
    if (g_initialised.contains(display)) return true;
    EGLint major = 0, minor = 0;
    if (gl.eglInitialize(display, &major, &minor) != EGL_TRUE) return false;
    g_initialised.insert(display);
    return true;
}

// Compares whole space-separated words, since a plain substring search would also accept a longer
// name that merely contains this one. A null list, which EGL returns when a query fails, counts as
// having no extensions.
bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view all(list);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find(' ', pos);
        if (end == std::string_view::npos) end = all.size();
        if (all.substr(pos, end - pos) == name) return true;
        pos = end + 1;
    }
    return false;
}

struct Candidate {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string platform;
};

// Lists at most 16 devices, each as a display of its own. Without the extension or its entry
// points the list is empty and the caller moves on to other platforms.
std::vector<Candidate> device_candidates(const gl::Api& gl, const char* client_ext) {
    std::vector<Candidate> out;
    if (!has_extension(client_ext, "EGL_EXT_platform_device") || gl.eglQueryDevicesEXT == nullptr ||
        gl.eglGetPlatformDisplayEXT == nullptr)
        return out;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (gl.eglQueryDevicesEXT(16, devices, &count) != EGL_TRUE) return out;
    std::vector<std::pair<bool, EGLDeviceEXT>> ordered;  // (software, device), hardware first
    for (EGLint i = 0; i < count; ++i) {
        const char* ext = gl.eglQueryDeviceStringEXT != nullptr
                              ? gl.eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS)
                              : nullptr;
        // A device whose extension string is unavailable counts as hardware here; the renderer
        // name checked after context creation still decides.
        ordered.emplace_back(has_extension(ext, "EGL_MESA_device_software"), devices[i]);
    }
    // Stable, so devices of the same kind keep the order in which EGL reported them: software,
    // hardware A, hardware B becomes hardware A, hardware B, software.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [software, device] : ordered) {
        EGLDisplay d = gl.eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (d != EGL_NO_DISPLAY) out.push_back({d, "device"});
    }
    return out;
}

// With EGL_PLATFORM unset or empty, device displays come first and the surfaceless one last; a set
// value limits the search to that platform.
std::vector<Candidate> candidates(const gl::Api& gl) {
    const char* client_ext = gl.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char* env = std::getenv("EGL_PLATFORM");
    const std::string wanted = env != nullptr ? env : "";
    std::vector<Candidate> out;
    if (wanted.empty() || wanted == "device") out = device_candidates(gl, client_ext);
    if ((wanted.empty() || wanted == "surfaceless") && gl.eglGetPlatformDisplayEXT != nullptr &&
        has_extension(client_ext, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = gl.eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) out.push_back({d, "surfaceless"});
    }
    // Any other platform name goes to the library's default display, which reads
    // EGL_PLATFORM itself (x11, wayland, gbm); an unknown name finds nothing.
    if (!wanted.empty() && wanted != "device" && wanted != "surfaceless") {
        EGLDisplay d = gl.eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (d != EGL_NO_DISPLAY) out.push_back({d, "default"});
    }
    return out;
}

EGLContext create_context(const gl::Api& gl, EGLDisplay display) {
    const char* ext = gl.eglQueryString(display, EGL_EXTENSIONS);
    // The context is made current with no surface at all, which EGL permits only with this
    // extension.
    if (!has_extension(ext, "EGL_KHR_surfaceless_context")) return EGL_NO_CONTEXT;
    if (gl.eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return EGL_NO_CONTEXT;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!has_extension(ext, "EGL_KHR_no_config_context") && !has_extension(ext, "EGL_MESA_configless_context")) {
        // The surface type must be given as 0: EGL's default asks for window support and would
        // exclude configs that lack it.
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint n = 0;
        if (gl.eglChooseConfig(display, wanted, &config, 1, &n) != EGL_TRUE || n < 1) return EGL_NO_CONTEXT;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    return gl.eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
}

std::string gl_string(const gl::Api& gl, GLenum name) {
    const GLubyte* s = gl.glGetString(name);
    return s != nullptr ? reinterpret_cast<const char*>(s) : "";
}

// Needs the context to be current on this thread, as every value comes from a GL query.
GpuDeviceInfo query_info(const gl::Api& gl, std::string platform) {
    GpuDeviceInfo info;
    info.renderer = gl_string(gl, GL_RENDERER);
    info.version = gl_string(gl, GL_VERSION);
    info.platform = std::move(platform);
    info.software = is_software_renderer(info.renderer);
    gl.glGetIntegerv(GL_MAX_SAMPLES, &info.max_samples);
    gl.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &info.max_renderbuffer_size);
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.max_texture_size);
    gl.glGetIntegerv(GL_MAX_VIEWPORT_DIMS, info.max_viewport);
    return info;
}

}  // namespace

// Matches case-sensitive substrings, hence both spellings of "software"; a name such as "llvmpipe
// (LLVM, 256 bits)" matches on its first word.
bool is_software_renderer(std::string_view r) {
    for (std::string_view word : {"llvmpipe", "softpipe", "Software", "software", "swrast", "SwiftShader"})
        if (r.find(word) != std::string_view::npos) return true;
    return false;
}

namespace {

// A candidate that fails at any step is skipped, its context destroyed if one was made. When none
// is left, a rejected software renderer is reported in preference to an EGL error, and of several
// EGL errors the last one wins.
model::Result<std::unique_ptr<GpuDevice>> open_device(bool allow_software_gl) {
    std::string load_error;
    const gl::Api* gl = gl::api(&load_error);
    if (gl == nullptr)
        return model::fail(model::ConvertError::render(fmt::format("No suitable GPU adapter found ({})", load_error)));

    std::string device_error;
    std::string software_seen;
    for (const Candidate& c : candidates(*gl)) {
        if (!acquire_display(*gl, c.display)) continue;
        EGLContext ctx = create_context(*gl, c.display);
        if (ctx == EGL_NO_CONTEXT) {
            device_error = gl::egl_error_name(gl->eglGetError());
            continue;
        }
        if (gl->eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx) != EGL_TRUE) {
            device_error = gl::egl_error_name(gl->eglGetError());
            gl->eglDestroyContext(c.display, ctx);
            continue;
        }
        GpuDeviceInfo info = query_info(*gl, c.platform);
        // Released before the device is returned or the context destroyed: a context can be
        // current on only one thread, and the caller may render on another.
        gl->eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (info.software && !allow_software_gl) {
            software_seen = info.renderer;
            gl->eglDestroyContext(c.display, ctx);
            continue;
        }
        return std::make_unique<GpuDevice>(*gl, c.display, ctx, std::move(info));
    }
    if (!software_seen.empty())
        return model::fail(model::ConvertError::render(
            fmt::format("No suitable GPU adapter found (only software GL: {})", software_seen)));
    if (!device_error.empty())
        return model::fail(model::ConvertError::render("GPU device creation failed: " + device_error));
    return model::fail(model::ConvertError::render("No suitable GPU adapter found"));
}

// A machine found without a hardware GL device stays without one: every later renderer
// goes to the CPU at once instead of creating a GL context again (slow with software GL,
// and paid by each render worker of a run).
struct NoHardwareGl {
    std::mutex mutex;
    std::optional<model::ConvertError> error;
    std::string platform;  // the EGL_PLATFORM the search was limited to
};

// Unset and empty give the same result, matching how the candidate search treats them.
std::string platform_setting() {
    const char* p = std::getenv("EGL_PLATFORM");
    return p ? p : "";
}

NoHardwareGl& no_hardware_gl() {
    static NoHardwareGl state;
    return state;
}

}  // namespace

model::Result<std::unique_ptr<GpuDevice>> GpuDevice::open(bool allow_software_gl) {
    auto& known = no_hardware_gl();
    // Only hardware-only requests use the remembered error, and only while EGL_PLATFORM is the
    // same as when it was stored; a changed value starts a new search.
    if (!allow_software_gl) {
        std::lock_guard lock(known.mutex);
        if (known.error && known.platform == platform_setting()) return model::fail(*known.error);
    }
    // Without a GPU device node only a software GL could answer: no driver is loaded to learn it.
    auto device = allow_software_gl || platform::gpu_devices().any()
                      ? open_device(allow_software_gl)
                      : model::Result<std::unique_ptr<GpuDevice>>(model::fail(
                            model::ConvertError::render("No suitable GPU adapter found (no GPU device)")));
    // Only the "not found" errors are kept. A "GPU device creation failed" error may pass, so the
    // next call searches again. The lock is not held during the search, so threads starting
    // together may each search once and store their result.
    if (!device && !allow_software_gl && device.error().detail().starts_with("No suitable GPU adapter found")) {
        std::lock_guard lock(known.mutex);
        known.error = device.error();
        known.platform = platform_setting();
    }
    return device;
}

GpuDevice::GpuDevice(const gl::Api& api, EGLDisplay display, EGLContext context, GpuDeviceInfo info)
    : api_(api), display_(display), context_(context), info_(std::move(info)) {}

// Unbinds the context first if it is current on this thread, because EGL puts off destroying a
// context that is still current. The display stays initialised for other devices sharing it.
GpuDevice::~GpuDevice() {
    if (api_.eglGetCurrentContext() == context_)
        api_.eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    api_.eglDestroyContext(display_, context_);
}

// Returns early when the context is already current, so calling it before each piece of work is
// cheap. On false, no GL call may follow.
bool GpuDevice::make_current() const {
    if (api_.eglGetCurrentContext() == context_) return true;
    return api_.eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// Does nothing if another context is current on this thread, so one device cannot unbind
// another's.
void GpuDevice::release_current() const {
    if (api_.eglGetCurrentContext() == context_)
        api_.eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace orvex::render
