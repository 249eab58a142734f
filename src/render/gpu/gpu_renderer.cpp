/*
 * Renders draw lists off-screen into a multisampled framebuffer and returns straight-alpha RGBA
 * bytes. create() checks the size, then fills one GpuState with targets, shader program and
 * texture cache; the renderer owns that state until its destructor frees it. render() clears,
 * draws and resolves the target, repeating this with shifted geometry when a pixel has too few
 * samples, and averages the passes while they are still premultiplied. clear(), draw_meshes() and
 * read_back() offer a single-pass route over the same target. Calls that use GL open a GpuScope
 * first and go on only when it is ok.
 */
#include "render/gpu/gpu_renderer.hpp"

#include "engine/frames/frame_ops.hpp"
#include "render/gpu/gpu_state.hpp"
#include "render/paint/stretch_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <new>

namespace orvex::render {

namespace {

// Multisampled target memory (colour and stencil) allowed before samples are reduced.
constexpr std::uint64_t kTargetBudget = 2ull * 1024 * 1024 * 1024;
constexpr GLint kWantedSamples = 8;

model::ConvertError resource_error(std::string what) {
    return model::ConvertError::render("GPU resource creation failed: " + std::move(what));
}

std::string gl_error_text(GLenum e) { return fmt::format("GL error 0x{:04X}", e); }

// Clears errors left by earlier calls, so a check covers only the work that follows.
void drain_errors(const gl::Api& gl) {
    // The bound keeps the loop finite when the driver goes on reporting an error, as it can once a
    // context is lost.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Starts from at most kWantedSamples and halves until colour and stencil, 4 bytes each per sample,
// fit the budget. An 8192x8192 output needs 4 GiB at 8 samples, so it gets 4, which is exactly 2
// GiB and passes. Anything below 2 becomes 0, which makes glRenderbufferStorageMultisample
// allocate plain single-sample storage.
GLsizei choose_samples(const GpuDeviceInfo& info, std::uint32_t w, std::uint32_t h) {
    GLint samples = std::min(info.max_samples, kWantedSamples);
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
    while (samples > 1 && pixels * 8 * static_cast<std::uint64_t>(samples) > kTargetBudget) samples /= 2;
    return samples < 2 ? 0 : samples;
}

model::Status check_size(const GpuDeviceInfo& info, std::uint32_t w, std::uint32_t h) {
    // A negative limit is raised to 0 before the cast; otherwise it would wrap to a huge unsigned
    // value and let every size through.
    const auto limit = static_cast<std::uint32_t>(
        std::max<GLint>(0, std::min({info.max_renderbuffer_size, info.max_viewport[0], info.max_viewport[1]})));
    if (w == 0 || h == 0 || w > limit || h > limit)
        return model::fail(resource_error(fmt::format("output size {}x{} outside the device limit of {}", w, h, limit)));
    // 12 bytes per pixel is the least a frame can take: colour, depth-stencil and the resolve
    // buffer at 4 bytes each, without multisampling. 16384x16384 would need 3 GiB and is refused;
    // 16384x8192 needs 1.5 GiB and passes.
    if (static_cast<std::uint64_t>(w) * h * 12 > kTargetBudget)
        return model::fail(resource_error(fmt::format("output size {}x{} needs too much device memory", w, h)));
    return {};
}

// Four columns per pixel when the device draws four samples (their rows match the software
// renderer's sample rows) and the wider target fits; else one.
std::uint32_t choose_columns(const GpuDeviceInfo& info, GLsizei samples, std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t kColumns = 4;
    if (samples != 4) return 1;
    // Widened to 64 bits first, so the product can't wrap before it is compared with the device
    // limit. An output 1920 wide asks for a target 7680 wide.
    const std::uint64_t wide = static_cast<std::uint64_t>(w) * kColumns;
    if (wide > static_cast<std::uint64_t>(std::min(info.max_renderbuffer_size, info.max_viewport[0]))) return 1;
    if (wide * h * 8 * static_cast<std::uint64_t>(samples) > kTargetBudget) return 1;
    return kColumns;
}

// Leaves the new renderbuffer bound. Storage failures are not seen here; they show up in the
// framebuffer status check or in the glGetError at the end of create().
GLuint renderbuffer(const gl::Api& gl, GLsizei samples, GLenum format, std::uint32_t w, std::uint32_t h) {
    GLuint rb = 0;
    gl.glGenRenderbuffers(1, &rb);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, rb);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, static_cast<GLsizei>(w),
                                        static_cast<GLsizei>(h));
    return rb;
}

// Every name goes straight into s.targets, so when a check fails halfway the renderer's destructor
// still finds and deletes what was made. Samples must be chosen before columns, because the column
// count depends on them.
model::Status create_targets(GpuState& s) {
    const gl::Api& gl = s.gl();
    GpuTargets& t = s.targets;
    t.samples = choose_samples(s.device->info(), s.width, s.height);
    t.columns = choose_columns(s.device->info(), t.samples, s.width, s.height);
    const std::uint32_t wide = s.width * t.columns;
    t.msaa_color = renderbuffer(gl, t.samples, GL_RGBA8, wide, s.height);
    t.msaa_stencil = renderbuffer(gl, t.samples, GL_DEPTH24_STENCIL8, wide, s.height);
    gl.glGenFramebuffers(1, &t.msaa_fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.msaa_fbo);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.msaa_color);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.msaa_stencil);
    if (GLenum st = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER); st != GL_FRAMEBUFFER_COMPLETE)
        return model::fail(resource_error(fmt::format("drawing target incomplete (0x{:04X})", st)));
    // The resolve buffer is single-sampled but has the same format and the same widened size as
    // the drawing target: a multisample blit may neither scale nor convert. Columns are merged
    // later on the CPU.
    t.resolve_color = renderbuffer(gl, 0, GL_RGBA8, wide, s.height);
    gl.glGenFramebuffers(1, &t.resolve_fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.resolve_fbo);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.resolve_color);
    if (GLenum st = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER); st != GL_FRAMEBUFFER_COMPLETE)
        return model::fail(resource_error(fmt::format("read-back target incomplete (0x{:04X})", st)));
    return {};
}

model::Status create_objects(GpuState& s) {
    const gl::Api& gl = s.gl();
    std::string error;
    if (!build_program(gl, s.program, error)) return model::fail(resource_error(error));
    gl.glUseProgram(s.program.program);
    // Sampler uniforms hold texture unit numbers, and the program must be in use when they are
    // set. Drawing code has to bind the ramp on unit 0 and bitmaps on unit 1.
    gl.glUniform1i(s.program.ramp, 0);
    gl.glUniform1i(s.program.bitmap, 1);
    gl.glGenVertexArrays(1, &s.vao);
    gl.glGenBuffers(1, &s.vbo);
    gl.glGenBuffers(1, &s.ibo);
    gl.glBindVertexArray(s.vao);
    // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call,
    // so the vbo must be bound before it. The vertex array then remembers two tightly packed
    // floats per vertex.
    gl.glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
    gl.glEnableVertexAttribArray(kPositionAttribute);
    gl.glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    gl.glBindVertexArray(0);
    gl.glGenTextures(1, &s.ramp);
    gl.glBindTexture(GL_TEXTURE_2D, s.ramp);
    // Only storage is allocated here; the texels are filled in later. Nearest filtering suits the
    // shader, which picks one ramp entry and samples at its centre.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, kRampSize, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s.textures = std::make_unique<GpuTextureCache>(gl, s.device->info().max_texture_size, kGpuTextureBudget);
    return {};
}

// Also runs on a half-built state after a failed create(). Names still 0 are ignored by the
// glDelete calls, and the texture cache may not exist yet. The context must be current.
void release_objects(GpuState& s) {
    const gl::Api& gl = s.gl();
    if (s.textures) s.textures->release();
    if (s.ramp != 0) gl.glDeleteTextures(1, &s.ramp);
    if (s.vao != 0) gl.glDeleteVertexArrays(1, &s.vao);
    const GLuint buffers[] = {s.vbo, s.ibo};
    gl.glDeleteBuffers(2, buffers);
    if (s.program.program != 0) gl.glDeleteProgram(s.program.program);
    const GLuint fbos[] = {s.targets.msaa_fbo, s.targets.resolve_fbo};
    gl.glDeleteFramebuffers(2, fbos);
    const GLuint rbs[] = {s.targets.msaa_color, s.targets.msaa_stencil, s.targets.resolve_color};
    gl.glDeleteRenderbuffers(3, rbs);
}

// The packed colour has red in the lowest byte and alpha in the highest. It is straight, while the
// target holds premultiplied values, so each channel is scaled by alpha: 0x80FF0000 clears to blue
// 0.502 with alpha 0.502. The colour is remembered for read_back(), which needs it in
// to_straight().
void clear_target(GpuState& s, std::uint32_t packed) {
    const gl::Api& gl = s.gl();
    s.cleared_to = packed;
    const float r = static_cast<float>(packed & 0xFF) / 255.0f;
    const float g = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
    const float a = static_cast<float>(packed >> 24) / 255.0f;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s.targets.msaa_fbo);
    // glClear obeys the write masks, and mask drawing may leave them partly closed. Without
    // reopening them, old colour or stencil bits would survive into the next pass.
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glStencilMask(0xFF);
    gl.glClearColor(r * a, g * a, b * a, a);
    gl.glClearStencil(0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Premultiplied pixels to straight alpha; a fully transparent pixel keeps the
// background's colour, as the software renderer's do.
void to_straight(std::vector<std::uint8_t>& rgba, std::uint32_t background) {
    // This has to come before the loop below, which writes colour into pixels with zero alpha;
    // that colour is not premultiplied.
    engine::unpremultiply(rgba);
    if ((background >> 24) == 0xFF) return;  // nothing drawn can make a pixel transparent
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] == 0)
            for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>(background >> (8 * c));
}

// Geometry offsets (pixels) of the passes averaged into one frame. Each pass shifts the
// device's sample pattern by a sixteenth of a pixel so that, with four samples, the four
// passes sample sixteen distinct rows and columns of every pixel: edges get close to the
// exact-area coverage of the software renderer.
constexpr std::array<float, 2> kOnePass[] = {{0.0f, 0.0f}};
// Eight samples lie an eighth of a pixel apart in x and in y, so two passes a sixteenth apart
// interleave into sixteen positions.
constexpr std::array<float, 2> kTwoPasses[] = {{-1.0f / 32, -1.0f / 32}, {1.0f / 32, 1.0f / 32}};
// Each of the four shifts, -1.5, -0.5, 0.5 and 1.5 sixteenths, occurs once in x and once in y.
// They add up to zero, so the averaged image does not move.
constexpr std::array<float, 2> kFourPasses[] = {
    {-1.5f / 16, -0.5f / 16}, {-0.5f / 16, 1.5f / 16}, {0.5f / 16, -1.5f / 16}, {1.5f / 16, 0.5f / 16}};

// A target with several columns already has sixteen samples per pixel and needs one pass. Targets
// with fewer than eight samples and a single column, including those without multisampling, take
// four.
std::span<const std::array<float, 2>> pass_offsets(GLsizei samples, std::uint32_t columns) {
    if (samples >= 16 || columns > 1) return kOnePass;
    if (samples >= 8) return kTwoPasses;
    return kFourPasses;
}

// Averages each run of `columns` target pixels of `wide` into one output pixel.
void merge_columns(std::span<const std::uint8_t> wide, std::uint32_t columns, std::vector<std::uint8_t>& out) {
    out.resize(wide.size() / columns);
    const std::size_t pixels = out.size() / 4;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* in = wide.data() + p * 4 * columns;
        for (std::size_t c = 0; c < 4; ++c) {
            std::uint32_t sum = 0;
            for (std::uint32_t k = 0; k < columns; ++k) sum += in[k * 4 + c];
            // Adding half the divisor rounds to nearest: 0, 0, 255, 255 sums to 510, and (510 + 2)
            // / 4 gives 128.
            out[p * 4 + c] = static_cast<std::uint8_t>((sum + columns / 2) / columns);
        }
    }
}

// Resolves the multisampled target and reads it (premultiplied) into `out`; an error
// when the device reports one for the frame.
model::Status read_resolved(GpuState& s, std::vector<std::uint8_t>& out) {
    const gl::Api& gl = s.gl();
    const std::uint32_t columns = s.targets.columns;
    const auto w = static_cast<GLint>(s.width * columns), h = static_cast<GLint>(s.height);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s.targets.msaa_fbo);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.targets.resolve_fbo);
    // The blit averages the samples of each target pixel. Source and destination rectangles must
    // be identical for a multisampled source.
    gl.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s.targets.resolve_fbo);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With several columns the raw read-back goes through the reusable wide_pixels buffer and only
    // the merged result reaches `out`; otherwise GL writes into `out` directly.
    auto& target = columns > 1 ? s.wide_pixels : out;
    target.resize(static_cast<std::size_t>(w) * s.height * 4);
    gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, target.data());
    if (columns > 1) merge_columns(s.wide_pixels, columns, out);
    // Puts the drawing target back, so that later drawing does not land in the resolve buffer.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s.targets.msaa_fbo);
    // Any error since the frame began means the pixels cannot be trusted.
    if (GLenum e = gl.glGetError(); e != GL_NO_ERROR)
        return model::fail(model::ConvertError::render("GPU read-back failed: " + gl_error_text(e)));
    return {};
}

model::ConvertError context_error(const GpuState& s) {
    return model::ConvertError::render("GPU context unavailable: " + gl::egl_error_name(s.gl().eglGetError()));
}

}  // namespace

model::Result<std::unique_ptr<SwfGpuRenderer>> SwfGpuRenderer::create(std::uint32_t width, std::uint32_t height,
                                                                       bool allow_software_gl) {
    auto device = GpuDevice::open(allow_software_gl);
    if (!device) return model::fail(device.error());
    // Checked before any GL object exists, so an impossible size fails without allocating device
    // memory.
    if (auto ok = check_size((*device)->info(), width, height); !ok) return model::fail(ok.error());
    auto state = std::make_unique<GpuState>();
    state->device = std::move(*device);
    state->width = width;
    state->height = height;
    // From here the renderer owns the objects, so a failure below releases them.
    auto renderer = std::make_unique<SwfGpuRenderer>(std::move(state));
    GpuState& s = *renderer->state_;
    // Declared after the renderer, so on a failed return this scope closes first and the
    // renderer's destructor then opens its own.
    GpuScope scope(*s.device);
    if (!scope.ok()) return model::fail(context_error(s));
    drain_errors(s.gl());
    if (auto ok = create_targets(s); !ok) return model::fail(ok.error());
    if (auto ok = create_objects(s); !ok) return model::fail(ok.error());
    // Fresh renderbuffer contents are undefined. Clearing to transparent black gives draw_meshes()
    // and read_back() a defined start even if clear() is never called.
    clear_target(s, 0);
    if (GLenum e = s.gl().glGetError(); e != GL_NO_ERROR) return model::fail(resource_error(gl_error_text(e)));
    return renderer;
}

SwfGpuRenderer::SwfGpuRenderer(std::unique_ptr<GpuState> state) : state_(std::move(state)) {}

// GL objects can be deleted only with the context current, so if that fails they are left to go
// with the context. The state is destroyed after this body, and its device last, because it is the
// first member; the texture cache refers to the device's API table.
SwfGpuRenderer::~SwfGpuRenderer() {
    GpuScope scope(*state_->device);
    if (scope.ok()) release_objects(*state_);
}

void SwfGpuRenderer::clear(std::uint32_t packed_color) {
    GpuScope scope(*state_->device);
    if (scope.ok()) clear_target(*state_, packed_color);
}

// Draws over what is already in the target, so successive calls add up until the next clear().
// There is no way to report failure here; a GL error stays pending and makes the next read_back()
// fail, unless render() drains it first.
void SwfGpuRenderer::draw_meshes(const DrawList& list) try {
    GpuScope scope(*state_->device);
    if (scope.ok()) draw_list(*state_, list);
} catch (const std::bad_alloc&) {
    // Nothing drawn; the next read-back shows the target as it was.
}

// Leaves the drawing target unchanged, so more meshes can be added afterwards. The pixels come
// from one unshifted pass, so edges can be coarser than those of render().
model::Result<std::vector<std::uint8_t>> SwfGpuRenderer::read_back() try {
    GpuState& s = *state_;
    GpuScope scope(*s.device);
    if (!scope.ok()) return model::fail(context_error(s));
    std::vector<std::uint8_t> pixels;
    if (auto ok = read_resolved(s, pixels); !ok) return model::fail(ok.error());
    to_straight(pixels, s.cleared_to);
    return pixels;
} catch (const std::bad_alloc&) {
    return model::fail(model::ConvertError::render("GPU read-back failed: not enough memory"));
}

// Geometry is uploaded once and drawn once per pass with a different offset. Errors are drained
// before the upload, so the check in read_resolved() covers the upload too.
model::Result<RenderedFrame> SwfGpuRenderer::render(std::uint32_t background, const DrawList& list) try {
    GpuState& s = *state_;
    GpuScope scope(*s.device);
    if (!scope.ok()) return model::fail(context_error(s));
    drain_errors(s.gl());
    const bool any = upload_list(s, list);
    // An empty list looks the same under every offset, so one pass is enough; it still clears and
    // reads back, giving a plain background.
    const auto offsets = any ? pass_offsets(s.targets.samples, s.targets.columns) : std::span(kOnePass);
    RenderedFrame frame;
    frame.width = s.width;
    frame.height = s.height;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        // Each pass starts from the background and from a clear stencil, which draw_uploaded()
        // requires.
        clear_target(s, background);
        if (any) draw_uploaded(s, list, offsets[k]);
        // A single pass reads straight into the frame and skips the summing.
        auto& out = offsets.size() == 1 ? frame.rgba : s.pass_pixels;
        if (auto ok = read_resolved(s, out); !ok) return model::fail(ok.error());
        if (offsets.size() == 1) break;
        if (k == 0) s.sum.assign(out.size(), 0);
        // 16 bits are enough: four passes of 255 add up to 1020.
        for (std::size_t i = 0; i < out.size(); ++i) s.sum[i] = static_cast<std::uint16_t>(s.sum[i] + out[i]);
    }
    if (offsets.size() > 1) {
        const auto n = static_cast<std::uint32_t>(offsets.size());
        frame.rgba.resize(s.sum.size());
        for (std::size_t i = 0; i < s.sum.size(); ++i)
            frame.rgba[i] = static_cast<std::uint8_t>((s.sum[i] + n / 2) / n);
    }
    // Done after averaging, because averaging straight colours would give nearly transparent edge
    // pixels too much weight.
    to_straight(frame.rgba, background);
    return frame;
} catch (const std::bad_alloc&) {
    return model::fail(model::ConvertError::render(
        fmt::format("Not enough memory for a {}x{} frame", state_->width, state_->height)));
}

// Works on the CPU through stretch_image and uses no GL, so it needs no current context and leaves
// the target alone.
RenderedFrame SwfGpuRenderer::render_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t background) {
    return stretch_image(rgba, width, height, background, state_->width, state_->height);
}

std::pair<std::uint32_t, std::uint32_t> SwfGpuRenderer::size() const { return {state_->width, state_->height}; }

const GpuDeviceInfo& SwfGpuRenderer::device_info() const { return state_->device->info(); }

const GpuDevice& SwfGpuRenderer::device() const { return *state_->device; }

// The target stores 0 for no multisampling; callers see 1. Extra columns and passes are not
// counted.
int SwfGpuRenderer::samples() const { return std::max<int>(1, state_->targets.samples); }

model::Result<std::unique_ptr<SwfRenderer>> create_gpu_renderer(std::uint32_t width, std::uint32_t height,
                                                                 bool allow_software_gl) {
    auto r = SwfGpuRenderer::create(width, height, allow_software_gl);
    if (!r) return model::fail(r.error());
    return std::unique_ptr<SwfRenderer>(std::move(*r));
}

}  // namespace orvex::render
