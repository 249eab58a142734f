/*
 * Holds the GLSL sources of the one program that paints every mesh, and builds it. The vertex
 * stage maps output pixels to clip space; the fragment stage maps the pixel back into paint space,
 * picks a paint by u_kind and writes premultiplied colour. build_program compiles both stages,
 * links them and looks up the uniforms, filling the caller's GpuProgram only once linking has
 * succeeded.
 */
#include "render/gpu/gpu_shaders.hpp"

namespace orvex::render {

namespace {

// The offset is added while positions are still in pixels. With a viewport 200 wide, x = 50 maps
// to 50 / 200 * 2 - 1 = -0.5.
constexpr const char* kVertexShader = R"(#version 300 es
layout(location = 0) in vec2 a_position;
uniform vec2 u_viewport;
uniform vec2 u_offset;
void main() {
    gl_Position = vec4((a_position + u_offset) / u_viewport * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Gradients find a ratio t, fold it into 0..1 by the spread mode and sample the centre of a ramp
// texel: t = 0.5 picks entry 128, and the min keeps t = 1 on entry 255. For the focal case, focus
// 0.5 and p = (1, 0) give dd = 0.25, fd = 0.25, root = 0.5 and so t = 1, on the circle. Bitmaps
// are divided by alpha first, because the colour transform works on straight colour.
constexpr const char* kFragmentShader = R"(#version 300 es
precision highp float;
uniform float u_columns;
uniform vec3 u_paint_x;
uniform vec3 u_paint_y;
uniform int u_kind;
uniform vec4 u_color;
uniform int u_spread;
uniform float u_focal;
uniform vec2 u_bitmap_size;
uniform vec4 u_mult;
uniform vec4 u_add;
uniform sampler2D u_ramp;
uniform sampler2D u_bitmap;
out vec4 o_color;

float spread(float t) {
    if (u_spread == 1) {
        float r = mod(t, 2.0);
        return r > 1.0 ? 2.0 - r : r;
    }
    if (u_spread == 2) return fract(t);
    return clamp(t, 0.0, 1.0);
}

// Where the ray from the focal point through p meets the unit circle, as a ratio.
float focal_ratio(vec2 p) {
    vec2 f = vec2(u_focal, 0.0);
    vec2 d = p - f;
    float dd = dot(d, d);
    if (dd <= 0.0) return 0.0;
    float fd = dot(f, d);
    float root = sqrt(max(fd * fd - dd * (dot(f, f) - 1.0), 0.0));
    return dd / (root - fd);
}

// Solid and bitmap paints in straight alpha, before the colour transform.
vec4 straight_paint(vec2 p) {
    if (u_kind == 0) return u_color;
    vec4 s = texture(u_bitmap, p / u_bitmap_size);
    return s.a > 0.0 ? vec4(s.rgb / s.a, s.a) : vec4(0.0);
}

void main() {
    // Paint space at the output pixel's centre (all columns of a pixel share it). Pixel
    // (0, 0) is the first row the read-back returns, so y is not flipped.
    vec3 pixel = vec3(floor(gl_FragCoord.x / u_columns) + 0.5, gl_FragCoord.y, 1.0);
    vec2 p = vec2(dot(u_paint_x, pixel), dot(u_paint_y, pixel));
    if (u_kind >= 1 && u_kind <= 3) {
        // The ramp holds premultiplied colours with the colour transform applied.
        float t = u_kind == 1 ? (p.x + 1.0) * 0.5 : (u_kind == 2 ? length(p) : focal_ratio(p));
        o_color = texture(u_ramp, vec2((min(floor(spread(t) * 256.0), 255.0) + 0.5) / 256.0, 0.5));
        return;
    }
    vec4 c = clamp(straight_paint(p) * u_mult + u_add, 0.0, 1.0);
    o_color = vec4(c.rgb * c.a, c.a);
}
)";

// Returns 0 on failure with `error` set and the shader already deleted, so the caller has nothing
// to free. A log longer than the buffer is cut off.
GLuint compile(const gl::Api& gl, GLenum type, const char* source, std::string& error) {
    GLuint shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[1024] = {};
    gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("shader compilation failed: ") + log;
    gl.glDeleteShader(shader);
    return 0;
}

}  // namespace

bool build_program(const gl::Api& gl, GpuProgram& out, std::string& error) {
    GLuint vs = compile(gl, GL_VERTEX_SHADER, kVertexShader, error);
    if (vs == 0) return false;
    GLuint fs = compile(gl, GL_FRAGMENT_SHADER, kFragmentShader, error);
    if (fs == 0) {
        gl.glDeleteShader(vs);
        return false;
    }
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vs);
    gl.glAttachShader(program, fs);
    gl.glLinkProgram(program);
    // Attached shaders are only marked for deletion and go away with the program, so they can be
    // released here whether or not linking worked.
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        error = std::string("shader link failed: ") + log;
        gl.glDeleteProgram(program);
        return false;
    }
    out.program = program;
    // A uniform the linker dropped yields -1, which the glUniform calls ignore silently.
    auto loc = [&](const char* name) { return gl.glGetUniformLocation(program, name); };
    out.viewport = loc("u_viewport");
    out.offset = loc("u_offset");
    out.columns = loc("u_columns");
    out.paint_x = loc("u_paint_x");
    out.paint_y = loc("u_paint_y");
    out.kind = loc("u_kind");
    out.color = loc("u_color");
    out.spread = loc("u_spread");
    out.focal = loc("u_focal");
    out.bitmap_size = loc("u_bitmap_size");
    out.mult = loc("u_mult");
    out.add = loc("u_add");
    out.ramp = loc("u_ramp");
    out.bitmap = loc("u_bitmap");
    return true;
}

}  // namespace orvex::render
