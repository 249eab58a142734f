/*
 * Drives the GLU tessellator to turn contours into an indexed triangle list. Input points are
 * stored first and given to GLU as indices disguised as pointers; the callbacks then collect the
 * indices GLU sends back and append the points it creates itself. The state of a run sits in one
 * TessState passed as polygon data, so separate calls share nothing.
 */
#include "render/geometry/triangulator.hpp"

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace orvex::render {
namespace {

struct TessState {
    Triangles out;
    bool failed = false;
};

using Callback = _GLUfuncptr;

void on_vertex(void* vertex, void* data) {
    auto* st = static_cast<TessState*>(data);
    st->out.indices.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(vertex)));
}

// GLU calls this where edges cross or vertices merge. The new point goes to the end of the
// positions and its index is handed back, so with 8 points stored it becomes vertex 8. Positions
// may reallocate here because GLU holds indices, not pointers into them.
void on_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
    auto* st = static_cast<TessState*>(data);
    *out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(st->out.positions.size()));
    st->out.positions.push_back({static_cast<float>(coords[0]), static_cast<float>(coords[1])});
}

void on_error(GLenum, void* data) { static_cast<TessState*>(data)->failed = true; }

// Registering an edge-flag callback makes the tessellator emit plain triangles only.
void on_edge_flag(GLboolean, void*) {}
void on_begin(GLenum, void*) {}

struct TessDeleter {
    void operator()(GLUtesselator* t) const { gluDeleteTess(t); }
};

}  // namespace

std::optional<Triangles> triangulate(const std::vector<Contour>& contours, FillRule rule, double tolerance) {
    std::unique_ptr<GLUtesselator, TessDeleter> tess(gluNewTess());
    if (!tess) return std::nullopt;
    TessState st;
    std::size_t total = 0;
    for (const auto& c : contours) total += c.size();
    if (total >= 0xFFFFFFFEu) return std::nullopt;
    std::vector<std::array<GLdouble, 3>> coords;
    // GLU reads the coordinates through these pointers until gluTessEndPolygon, so the vector must
    // not reallocate while points are added.
    coords.reserve(total);
    st.out.positions.reserve(total);
    GLUtesselator* t = tess.get();
    gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&on_begin));
    gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&on_vertex));
    gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&on_combine));
    gluTessCallback(t, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&on_error));
    gluTessCallback(t, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&on_edge_flag));
    gluTessProperty(t, GLU_TESS_WINDING_RULE,
                    rule == FillRule::NonZero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
    gluTessProperty(t, GLU_TESS_TOLERANCE, tolerance);
    gluTessNormal(t, 0.0, 0.0, 1.0);
    gluTessBeginPolygon(t, &st);
    for (const auto& c : contours) {
        gluTessBeginContour(t);
        for (const Point& p : c) {
            // A NaN or infinite point is dropped and its neighbours are joined directly.
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            const auto index = st.out.positions.size();
            st.out.positions.push_back(p);
            coords.push_back({p.x, p.y, 0.0});
            gluTessVertex(t, coords.back().data(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)));
        }
        gluTessEndContour(t);
    }
    gluTessEndPolygon(t);
    if (st.failed || st.out.indices.empty()) return std::nullopt;
    // Keeps whole triangles only: 7 indices become 6.
    st.out.indices.resize(st.out.indices.size() / 3 * 3);
    return std::move(st.out);
}

}  // namespace orvex::render
