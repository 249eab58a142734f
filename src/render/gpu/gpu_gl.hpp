/*
 * Declares the table of EGL and GLES function pointers through which the renderer makes its GL
 * calls. Two macro lists name the required functions; Api expands them into members, and
 * load_api() expands the same lists to look up each symbol, so the two cannot drift apart. Code
 * normally takes the shared table from api() and must handle a null result, while load_api() fills
 * a separate table from libraries the caller names. A few optional EGL functions stand outside the
 * lists and may be null after a successful load.
 */
#pragma once
// EGL and OpenGL ES 3 entry points, loaded at run time. The program never links the GL
// libraries: a machine without them (or with a broken driver) still starts and renders
// on the CPU.
#define EGL_EGL_PROTOTYPES 0
// Both switches must come before the includes. With 0 the Khronos headers still supply the types,
// constants and PFN...PROC pointer types but declare no core functions, so a stray direct call to
// glClear() fails to compile instead of adding a link dependency. A source file that includes the
// GL headers ahead of this one loses that protection, because their include guards then skip the
// second pass.
#define GL_GLES_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <string>
#include <string_view>

namespace orvex::render::gl {

// Each row pairs a pointer type with the exact exported name, which serves both as the member's
// name and, turned into a string, as the symbol to look up. A new row is therefore declared and
// loaded without further code. It also becomes mandatory: load_api() fails when a listed function
// is missing, so anything a working driver may lack belongs with the optional members of Api
// instead.
#define ORVEX_EGL_FUNCTIONS(X)                                   \
    X(PFNEGLGETPROCADDRESSPROC, eglGetProcAddress)               \
    X(PFNEGLQUERYSTRINGPROC, eglQueryString)                     \
    X(PFNEGLGETDISPLAYPROC, eglGetDisplay)                       \
    X(PFNEGLINITIALIZEPROC, eglInitialize)                       \
    X(PFNEGLTERMINATEPROC, eglTerminate)                         \
    X(PFNEGLBINDAPIPROC, eglBindAPI)                             \
    X(PFNEGLCHOOSECONFIGPROC, eglChooseConfig)                   \
    X(PFNEGLCREATECONTEXTPROC, eglCreateContext)                 \
    X(PFNEGLDESTROYCONTEXTPROC, eglDestroyContext)               \
    X(PFNEGLMAKECURRENTPROC, eglMakeCurrent)                     \
    X(PFNEGLGETCURRENTCONTEXTPROC, eglGetCurrentContext)         \
    X(PFNEGLGETERRORPROC, eglGetError)

// Works like the EGL list. X(PFNGLCLEARPROC, glClear) becomes the member `PFNGLCLEARPROC glClear =
// nullptr;` in Api, and in load_api() a lookup of "glClear" that stops with "missing entry point
// glClear" if nothing is found. The type must belong to the function named beside it: the loader
// casts the raw address, so the compiler does not notice a mismatch there and the call would go
// out with the wrong signature.
#define ORVEX_GL_FUNCTIONS(X)                                                   \
    X(PFNGLGETSTRINGPROC, glGetString)                                          \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                      \
    X(PFNGLGETERRORPROC, glGetError)                                            \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                              \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                        \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                              \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                            \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                      \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                            \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, glRenderbufferStorageMultisample) \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)              \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                              \
    X(PFNGLREADBUFFERPROC, glReadBuffer)                                        \
    X(PFNGLREADPIXELSPROC, glReadPixels)                                        \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                      \
    X(PFNGLVIEWPORTPROC, glViewport)                                            \
    X(PFNGLSCISSORPROC, glScissor)                                              \
    X(PFNGLENABLEPROC, glEnable)                                                \
    X(PFNGLDISABLEPROC, glDisable)                                              \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                        \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)                                    \
    X(PFNGLCLEARPROC, glClear)                                                  \
    X(PFNGLSTENCILFUNCPROC, glStencilFunc)                                      \
    X(PFNGLSTENCILOPPROC, glStencilOp)                                          \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                                      \
    X(PFNGLCOLORMASKPROC, glColorMask)                                          \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                                          \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                    \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                    \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                  \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                      \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                            \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                    \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                  \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                    \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                        \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                      \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                    \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                          \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                  \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                        \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                        \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                          \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                          \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                          \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                          \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                        \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                        \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                  \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                        \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                        \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                              \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                        \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                              \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)              \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                      \
    X(PFNGLDRAWELEMENTSPROC, glDrawElements)                                    \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                        \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                      \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                      \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                  \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                        \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                  \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                  \
    X(PFNGLFINISHPROC, glFinish)

// The loaded entry points; every member is set once load() has succeeded.
struct Api {
// Turns each row into a pointer member that starts as null, so a table that was not loaded has no
// stray addresses. The macro is needed only for the two expansions below and is undefined straight
// after, which keeps the name free for other uses.
#define ORVEX_GL_MEMBER(type, name) type name = nullptr;
    ORVEX_EGL_FUNCTIONS(ORVEX_GL_MEMBER)
    ORVEX_GL_FUNCTIONS(ORVEX_GL_MEMBER)
#undef ORVEX_GL_MEMBER
    // Optional (EGL 1.5 or its extensions); null when the library lacks them.
    PFNEGLGETPLATFORMDISPLAYEXTPROC eglGetPlatformDisplayEXT = nullptr;
    // Looked up through eglGetProcAddress alone, without trying the library's exports. A non-null
    // pointer does not prove support, because EGL may return one for an extension it lacks; the
    // extension string is what decides.
    PFNEGLQUERYDEVICESEXTPROC eglQueryDevicesEXT = nullptr;
    // Each optional pointer is looked up separately and a null one does not make load_api() fail,
    // so test the one you are about to call and do not infer it from the others.
    PFNEGLQUERYDEVICESTRINGEXTPROC eglQueryDeviceStringEXT = nullptr;
};

// Loads the process-wide table from the system's EGL and GLES libraries, once; later
// calls return the first outcome. Null with `error` set when a library or an entry
// point is missing.
const Api* api(std::string* error = nullptr);

// Fills `out` from the named EGL and GLES libraries (sonames or paths); false with
// `error` set when one is missing or lacks an entry point. The libraries stay loaded.
bool load_api(Api& out, const std::string& egl_library, const std::string& gles_library, std::string& error);

// The EGL error code as its name ("EGL_BAD_ALLOC", ...).
std::string egl_error_name(EGLint code);

}  // namespace orvex::render::gl
