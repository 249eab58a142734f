/*
 * Opens the EGL and GLES libraries at run time and fills a table of function pointers from them.
 * api() does this once per process with the system sonames and hands out the shared table or the
 * stored error; load_api() does the work for any pair of libraries. The macro lists in the header
 * drive the loading, so a required function is added there and not here.
 */
#include "render/gpu/gpu_gl.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

namespace orvex::render::gl {

namespace {

// Tries the libraries' own exports first. eglGetProcAddress comes last because it may return a
// non-null pointer even for a function the driver does not support, which would hide a missing
// entry point.
void* find_symbol(void* egl, void* gles, PFNEGLGETPROCADDRESSPROC get_proc, const char* name) {
    if (void* p = dlsym(gles, name)) return p;
    if (void* p = dlsym(egl, name)) return p;
    return get_proc != nullptr ? reinterpret_cast<void*>(get_proc(name)) : nullptr;
}

}  // namespace

bool load_api(Api& out, const std::string& egl_library, const std::string& gles_library, std::string& error) {
    // Never closed: drivers keep threads and atexit handlers that outlive a dlclose.
    void* egl = dlopen(egl_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
        error = fmt::format("EGL library not available ({})", egl_library);
        return false;
    }
    void* gles = dlopen(gles_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (gles == nullptr) {
        error = fmt::format("OpenGL ES library not available ({})", gles_library);
        return false;
    }
    Api api;
    // Fetched ahead of the lists because find_symbol() uses it as the fallback for the other
    // names. The EGL list then checks it for null, so the direct calls further down can rely on
    // it.
    api.eglGetProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
#define ORVEX_GL_LOAD(type, name)                                                             \
    api.name = reinterpret_cast<type>(find_symbol(egl, gles, api.eglGetProcAddress, #name)); \
    if (api.name == nullptr) {                                                                \
        error = "missing entry point " #name;                                                 \
        return false;                                                                         \
    }
    ORVEX_EGL_FUNCTIONS(ORVEX_GL_LOAD)
    ORVEX_GL_FUNCTIONS(ORVEX_GL_LOAD)
#undef ORVEX_GL_LOAD
    api.eglGetPlatformDisplayEXT =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(api.eglGetProcAddress("eglGetPlatformDisplayEXT"));
    api.eglQueryDevicesEXT = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(api.eglGetProcAddress("eglQueryDevicesEXT"));
    api.eglQueryDeviceStringEXT =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(api.eglGetProcAddress("eglQueryDeviceStringEXT"));
    // Copied only after every required name was found, so a failed load leaves `out` untouched.
    out = api;
    return true;
}

const Api* api(std::string* error) {
    static Api table;
    static bool loaded = false;
    static std::string load_error;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for one load. A failure is kept too: there is
    // no retry, and each later call reports the same message.
    std::call_once(once, [] { loaded = load_api(table, "libEGL.so.1", "libGLESv2.so.2", load_error); });
    if (!loaded && error != nullptr) *error = load_error;
    return loaded ? &table : nullptr;
}

std::string egl_error_name(EGLint code) {
    switch (code) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        // Other codes are shown as at least four hex digits, so 1 gives "EGL error 0x0001".
        default: return fmt::format("EGL error 0x{:04X}", code);
    }
}

}  // namespace orvex::render::gl
