/*
 * Draws a list of meshes and clip masks through OpenGL ES. upload_list() flattens the list into
 * one vertex and one index buffer and notes each item's index range in s.ranges; draw_uploaded()
 * walks the same list again and draws those ranges. The stencil holds a clip count that masks
 * raise and lower, plus a painted bit that keeps a translucent mesh from blending twice on one
 * sample. Both walks must read the mask operations alike, so change them together. draw_list()
 * uploads, clears the stencil and draws, in that order.
 */
#include "render/gpu/gpu_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::render {

namespace {

// Bounds start inverted, so the first add() sets both corners, and a box that took no point shows
// as x0 > x1.
struct Box {
    float x0 = std::numeric_limits<float>::max();
    float y0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest();
    float y1 = std::numeric_limits<float>::lowest();
    bool unbounded = false;  // a non-finite vertex: treat as the whole output

    void add(float x, float y) {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            unbounded = true;
            return;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Merges the other box by its two corners. An empty one is skipped, as its inverted limits
    // would stretch this box over everything; its flag still carries over.
    void add(const Box& o) {
        unbounded = unbounded || o.unbounded;
        if (o.x0 <= o.x1) {
            add(o.x0, o.y0);
            add(o.x1, o.y1);
        }
    }
    // Rounds outwards, adds a pixel on each side and clamps to the output, with the far edges
    // exclusive: x from 10.4 to 20.2 on a width of 100 gives 9 to 22. The clamp comes before the
    // integer cast, so huge coordinates cannot overflow it.
    std::array<GLint, 4> pixels(std::uint32_t w, std::uint32_t h) const {
        const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
        if (unbounded) return {0, 0, static_cast<GLint>(w), static_cast<GLint>(h)};
        if (x0 > x1) return {0, 0, 0, 0};
        auto clampf = [](float v, float hi) { return static_cast<GLint>(std::clamp(v, 0.0f, hi)); };
        return {clampf(std::floor(x0) - 1.0f, fw), clampf(std::floor(y0) - 1.0f, fh),
                clampf(std::ceil(x1) + 1.0f, fw), clampf(std::ceil(y1) + 1.0f, fh)};
    }
};

// Appends the mesh's whole triangles whose corners all exist, moved by `offset`; returns
// their bounds.
Box append_mesh(const Mesh& mesh, Point offset, GpuState& s) {
    Box box;
    const std::size_t n = mesh.vertices.size();
    if (n == 0 || mesh.indices.size() < 3) return box;
    // A mesh that would push the vertex count past 32-bit indices is left out whole; subtracting
    // keeps the check itself from overflowing.
    if (n > std::numeric_limits<std::uint32_t>::max() - s.positions.size() / 2) return box;
    // Mesh indices count from the mesh's own first vertex; `base` moves them into the shared
    // buffer. With two floats per vertex, 24 stored floats give a base of 12.
    const auto base = static_cast<std::uint32_t>(s.positions.size() / 2);
    for (const Vertex& v : mesh.vertices) {
        const float x = v.position[0] + offset.x, y = v.position[1] + offset.y;
        s.positions.push_back(x);
        s.positions.push_back(y);
        box.add(x, y);
    }
    const std::size_t whole = mesh.indices.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        if (a >= n || b >= n || c >= n) continue;
        s.indices.insert(s.indices.end(), {base + a, base + b, base + c});
    }
    return box;
}

void append_quad(const Box& box, std::uint32_t w, std::uint32_t h, GpuState& s) {
    const auto px = box.pixels(w, h);
    const auto base = static_cast<std::uint32_t>(s.positions.size() / 2);
    const float x0 = static_cast<float>(px[0]), y0 = static_cast<float>(px[1]);
    const float x1 = static_cast<float>(px[2]), y1 = static_cast<float>(px[3]);
    s.positions.insert(s.positions.end(), {x0, y0, x1, y0, x1, y1, x0, y1});
    s.indices.insert(s.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Builds the geometry of the whole list (one upload per call): a range per mesh, and for
// each PopMask a quad over the bounds of the mask it removes.
void build_geometry(const DrawList& list, GpuState& s) {
    s.positions.clear();
    s.indices.clear();
    // One entry per item, found by its index; an item that adds no triangles keeps a count of 0.
    s.ranges.assign(list.items.size(), GpuRange{});
    std::vector<Box> masks;  // bounds of the masks on the stack
    Box building;
    bool in_mask = false;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const DrawItem& item = list.items[i];
        const std::size_t first = s.indices.size();
        switch (item.op) {
            case DrawOp::Mesh:
                if (item.mesh) {
                    const Box box = append_mesh(*item.mesh, item.offset, s);
                    if (in_mask) building.add(box);
                    s.ranges[i].bounds = box.pixels(s.width, s.height);
                }
                break;
            case DrawOp::BeginMask:
                // A second BeginMask before EndMask goes on with the same bounds, as
                // draw_uploaded() also counts both as one layer.
                if (!in_mask) building = Box{};
                in_mask = true;
                break;
            case DrawOp::EndMask:
                if (in_mask) masks.push_back(building);
                in_mask = false;
                break;
            case DrawOp::PopMask:
                if (in_mask) {  // a mask popped before its end: it was still counted
                    masks.push_back(building);
                    in_mask = false;
                }
                if (masks.empty()) break;
                append_quad(masks.back(), s.width, s.height, s);
                s.ranges[i].bounds = masks.back().pixels(s.width, s.height);
                masks.pop_back();
                break;
        }
        s.ranges[i].first = first;
        s.ranges[i].count = static_cast<GLsizei>(s.indices.size() - first);
    }
}

float transformed_alpha(float a, const ColorTransformF& cx) { return std::clamp(a * cx.mult[3] + cx.add[3], 0.0f, 1.0f); }

// Whether the paint can leave a sample partly transparent (then overlapping triangles of
// the mesh must not blend twice).
bool may_be_translucent(const Paint& p, const ColorTransformF& cx) {
    switch (p.kind) {
        case PaintKind::Solid: return transformed_alpha(p.color[3], cx) < 1.0f;
        // The pixels are not inspected, so even a fully opaque bitmap takes the stencil route in
        // draw_content().
        case PaintKind::Bitmap: return true;
        default:
            return p.stops.empty() || std::any_of(p.stops.begin(), p.stops.end(), [&](const GradientStop& st) {
                       return transformed_alpha(st.color[3], cx) < 1.0f;
                   });
    }
}

GLint spread_code(SpreadMode m) {
    switch (m) {
        case SpreadMode::Reflect: return 1;
        case SpreadMode::Repeat: return 2;
        case SpreadMode::Pad: break;
    }
    return 0;
}

ShaderPaint shader_paint(PaintKind k) {
    switch (k) {
        case PaintKind::LinearGradient: return ShaderPaint::Linear;
        case PaintKind::RadialGradient: return ShaderPaint::Radial;
        case PaintKind::FocalGradient: return ShaderPaint::Focal;
        case PaintKind::Bitmap: return ShaderPaint::Bitmap;
        case PaintKind::Solid: break;
    }
    return ShaderPaint::Solid;
}

// Sets the program's paint uniforms and textures; false when the paint cannot be drawn
// (a bitmap fill without usable pixels).
bool set_paint(GpuState& s, const Paint& p, const ColorTransformF& cx, Point offset) {
    const gl::Api& gl = s.gl();
    const GpuProgram& pr = s.program;
    const Affine m = moved_paint(p.paint_from_pixel, offset);
    const ShaderPaint kind = shader_paint(p.kind);
    if (kind == ShaderPaint::Bitmap) {
        if (!p.bitmap) return false;
        gl.glActiveTexture(GL_TEXTURE1);
        // bind() leaves the texture bound on unit 1, where the parameters below apply. They are
        // set for each draw because one cached texture can serve paints with different smoothing
        // or repeat.
        if (!s.textures->bind(*p.bitmap)) return false;
        const GLint filter = p.smooth ? GL_LINEAR : GL_NEAREST;
        const GLint wrap = p.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        gl.glUniform2f(pr.bitmap_size, static_cast<float>(p.bitmap->width), static_cast<float>(p.bitmap->height));
    } else if (kind != ShaderPaint::Solid) {
        if (p.stops.empty()) return false;
        const auto ramp = gradient_ramp_texels(p, cx);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, s.ramp);
        // This call only replaces texels: s.ramp must already have storage kRampSize wide, and
        // `ramp` must hold that many RGBA texels.
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kRampSize, 1, GL_RGBA, GL_FLOAT, ramp.data());
        gl.glUniform1i(pr.spread, spread_code(p.spread));
        gl.glUniform1f(pr.focal, std::clamp(std::isfinite(p.focal_point) ? p.focal_point : 0.0f, -0.99f, 0.99f));
    }
    gl.glUniform1i(pr.kind, static_cast<GLint>(kind));
    gl.glUniform4fv(pr.color, 1, p.color.data());
    gl.glUniform3f(pr.paint_x, m.a, m.c, m.tx);
    gl.glUniform3f(pr.paint_y, m.b, m.d, m.ty);
    gl.glUniform4fv(pr.mult, 1, cx.mult.data());
    gl.glUniform4fv(pr.add, 1, cx.add.data());
    return true;
}

// With an index buffer bound, the last argument is a byte offset, not an address: first = 6 gives
// 24.
void draw_range(const gl::Api& gl, const GpuRange& r) {
    gl.glDrawElements(GL_TRIANGLES, r.count, GL_UNSIGNED_INT,
                      reinterpret_cast<const void*>(r.first * sizeof(std::uint32_t)));
}

// Moves the clip count of the range's samples that sit at `level` one up (building a
// mask: the union of its meshes) or down (removing it), without writing colour.
void step_clip_level(const gl::Api& gl, const GpuRange& r, GLint level, GLenum op) {
    gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // A sample passes only while its value equals `level`. The first triangle over it moves it off
    // that value, so overlapping ones fail: at level 0, two overlapping mask meshes leave 1, not
    // 2. The test reads all eight bits, so the painted bit must be clear here.
    gl.glStencilFunc(GL_EQUAL, level, 0xFF);
    gl.glStencilMask(kClipBits);
    gl.glStencilOp(GL_KEEP, GL_KEEP, op);
    draw_range(gl, r);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Clears the painted bit inside the mesh's bounds (`columns` target columns per pixel).
void clear_painted(const gl::Api& gl, const GpuRange& r, GLint columns) {
    if (r.bounds[2] <= r.bounds[0] || r.bounds[3] <= r.bounds[1]) return;
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(r.bounds[0] * columns, r.bounds[1], (r.bounds[2] - r.bounds[0]) * columns, r.bounds[3] - r.bounds[1]);
    // glClear obeys the stencil write mask, so the clip counts survive this clear.
    gl.glStencilMask(kPaintedBit);
    gl.glClearStencil(0);
    gl.glClear(GL_STENCIL_BUFFER_BIT);
    gl.glDisable(GL_SCISSOR_TEST);
}

void draw_content(GpuState& s, const DrawItem& item, const GpuRange& r, GLint level) {
    const gl::Api& gl = s.gl();
    if (!set_paint(s, item.mesh->paint, item.cxform, item.offset)) return;
    if (!may_be_translucent(item.mesh->paint, item.cxform)) {
        gl.glStencilFunc(GL_EQUAL, level, 0xFF);
        gl.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        draw_range(gl, r);
        return;
    }
    gl.glStencilFunc(GL_EQUAL, level, 0xFF);
    gl.glStencilMask(kPaintedBit);
    // The first triangle over a sample flips its painted bit; the value then differs from `level`,
    // so later triangles of this mesh fail there. Otherwise two half-transparent triangles would
    // cover 75% where they overlap, not 50%. The bit must be cleared again before the next item
    // tests these samples.
    gl.glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    draw_range(gl, r);
    clear_painted(gl, r, static_cast<GLint>(s.targets.columns));
}

}  // namespace

// Returns false before any GL call when the list yields no triangles. On success s.ranges fits
// this list alone, so draw_uploaded() must get the same one.
bool upload_list(GpuState& s, const DrawList& list) {
    const gl::Api& gl = s.gl();
    build_geometry(list, s);
    if (s.indices.empty()) return false;
    gl.glBindVertexArray(s.vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.positions.size() * sizeof(float)), s.positions.data(),
                    GL_STREAM_DRAW);
    // The index buffer binding is part of the vertex array's state, so it is made while s.vao is
    // bound; binding the array later brings it back.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.indices.size() * sizeof(std::uint32_t)),
                    s.indices.data(), GL_STREAM_DRAW);
    gl.glBindVertexArray(0);
    return true;
}

void draw_list(GpuState& s, const DrawList& list) {
    if (!upload_list(s, list)) return;
    // Every call starts outside any clip layer.
    const gl::Api& gl = s.gl();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s.targets.msaa_fbo);
    gl.glStencilMask(0xFF);
    gl.glClearStencil(0);
    gl.glClear(GL_STENCIL_BUFFER_BIT);
    draw_uploaded(s, list, {0.0f, 0.0f});
}

// Can run several times on one upload, with a different offset each time. It does not clear the
// stencil: the caller must provide a cleared one, since counting starts at level 0.
void draw_uploaded(GpuState& s, const DrawList& list, std::array<float, 2> offset) {
    const gl::Api& gl = s.gl();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s.targets.msaa_fbo);
    gl.glViewport(0, 0, static_cast<GLsizei>(s.width * s.targets.columns), static_cast<GLsizei>(s.height));
    gl.glUseProgram(s.program.program);
    gl.glUniform2f(s.program.viewport, static_cast<float>(s.width), static_cast<float>(s.height));
    gl.glUniform2f(s.program.offset, offset[0], offset[1]);
    gl.glUniform1f(s.program.columns, static_cast<float>(s.targets.columns));
    gl.glBindVertexArray(s.vao);

    gl.glEnable(GL_STENCIL_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    // The stencil value of samples inside every mask in force. BeginMask, mesh A, EndMask turn A's
    // samples from 0 to 1 and `level` to 1; mesh B then draws only where the value is 1; PopMask
    // takes it back to 0. A nested mask lifts 1 to 2, so it stays within the outer one.
    GLint level = 0;          // clip layers in force
    std::vector<bool> applied;  // per pushed layer: whether it reached the stencil (depth limit)
    bool in_mask = false;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const DrawItem& item = list.items[i];
        const GpuRange& r = s.ranges[i];
        switch (item.op) {
            case DrawOp::BeginMask:
                in_mask = true;
                break;
            case DrawOp::EndMask:
            case DrawOp::PopMask:
                if (in_mask) {
                    in_mask = false;
                    // At the depth limit the mask's meshes were not drawn into the stencil, so the
                    // layer is pushed as false and its pop changes nothing. Its content is clipped
                    // by the outer layers only.
                    applied.push_back(level < kMaxClipLevel);
                    if (applied.back()) ++level;
                }
                if (item.op == DrawOp::EndMask || applied.empty()) break;
                // The layer's samples still hold the current level, so the quad must be drawn
                // before `level` drops.
                if (applied.back() && r.count > 0) step_clip_level(gl, r, level, GL_DECR);
                if (applied.back()) --level;
                applied.pop_back();
                break;
            case DrawOp::Mesh:
                if (!item.mesh || r.count == 0) break;
                if (in_mask) {
                    if (level < kMaxClipLevel) step_clip_level(gl, r, level, GL_INCR);
                } else {
                    draw_content(s, item, r, level);
                }
                break;
        }
    }
    gl.glDisable(GL_STENCIL_TEST);
    gl.glStencilMask(0xFF);
    gl.glBindVertexArray(0);
}

}  // namespace orvex::render
