#pragma once
// The renderer's one GLSL ES 3.00 program: positions in output pixels, every paint of
// the draw list evaluated per fragment, colour transform applied, premultiplied output.
#include "render/gpu/gpu_gl.hpp"

#include <string>

namespace orvex::render {

// Paint selector passed to the fragment shader (`u_kind`).
enum class ShaderPaint : GLint { Solid = 0, Linear = 1, Radial = 2, Focal = 3, Bitmap = 4 };

struct GpuProgram {
    GLuint program = 0;
    GLint viewport = -1;   // vec2: output width, height
    GLint offset = -1;     // vec2: geometry offset in pixels (sample pattern shift)
    GLint columns = -1;    // float: target columns per output pixel
    GLint paint_x = -1;    // vec3: paint-from-pixel row for x (a, c, tx)
    GLint paint_y = -1;    // vec3: paint-from-pixel row for y (b, d, ty)
    GLint kind = -1;       // int: ShaderPaint
    GLint color = -1;      // vec4: solid colour, straight alpha
    GLint spread = -1;     // int: 0 pad, 1 reflect, 2 repeat
    GLint focal = -1;      // float: focal point on x, -1..1
    GLint bitmap_size = -1;  // vec2: bitmap size in its own pixels
    GLint mult = -1;       // vec4: colour transform multiplier
    GLint add = -1;        // vec4: colour transform offset (0..1)
    GLint ramp = -1;       // sampler2D: gradient ramp, 256 x 1
    GLint bitmap = -1;     // sampler2D: bitmap, premultiplied
};

// Vertex attribute location of the position.
inline constexpr GLuint kPositionAttribute = 0;

// Compiles and links the program on the current context; false with `error` set.
bool build_program(const gl::Api& gl, GpuProgram& out, std::string& error);

}  // namespace orvex::render
