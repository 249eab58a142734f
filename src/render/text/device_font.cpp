/*
 * Finds system fonts through fontconfig and reads their glyphs through FreeType as shape records
 * in unscaled font units. face maps a family and style to an opened face, and glyph then loads
 * single characters from it; both remember their results, failures included, so a miss is searched
 * for once. The returned pointers belong to the caches and last as long as the DeviceFonts object.
 * Decomposition runs through C callbacks that share one OutlineSink per glyph.
 */
#include "render/text/device_font.hpp"

#include "platform/logging.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::text_layout");

// The result also forms the cache key in face, so an empty family and "_sans" share one entry.
// Other names go through unchanged and fontconfig looks for the closest font.
std::string fontconfig_family(const std::string& family) {
    if (family.empty() || family == "_sans") return "sans-serif";
    if (family == "_serif") return "serif";
    if (family == "_typewriter") return "monospace";
    return family;
}

// Outline decomposition into shape records: y flipped (FreeType's y points up), cubic
// segments split into two quadratic ones.
struct OutlineSink {
    std::vector<swf::ShapeRecord> records;
    // Pen position in font units with y already flipped; kept because the edge records store
    // offsets, while FreeType reports absolute points.
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool started = false;

    static std::int32_t fx(const FT_Vector* v) { return static_cast<std::int32_t>(v->x); }
    static std::int32_t fy(const FT_Vector* v) { return -static_cast<std::int32_t>(v->y); }

    void move(std::int32_t nx, std::int32_t ny) {
        swf::StyleChange sc;
        sc.move_to = swf::Point{nx, ny};
        // Later contours carry just a move, since in SWF shape records a fill stays in force until
        // another replaces it.
        if (!started) sc.fill_style1 = 1;  // one fill on the right of every edge
        started = true;
        records.emplace_back(sc);
        x = nx;
        y = ny;
    }
    void line(std::int32_t nx, std::int32_t ny) {
        records.emplace_back(swf::StraightEdge{nx - x, ny - y});
        x = nx;
        y = ny;
    }
    // The control point is stored relative to the pen and the end point relative to the control:
    // from (0, 0) by (10, 0) to (10, 10) gives {10, 0, 0, 10}.
    void conic(std::int32_t cx, std::int32_t cy, std::int32_t nx, std::int32_t ny) {
        records.emplace_back(swf::CurvedEdge{cx - x, cy - y, nx - cx, ny - cy});
        x = nx;
        y = ny;
    }
};

// The callbacks get the sink back as the user pointer and return 0, as any other value would make
// FT_Outline_Decompose stop.
int on_move(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->move(OutlineSink::fx(to), OutlineSink::fy(to));
    return 0;
}
int on_line(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->line(OutlineSink::fx(to), OutlineSink::fy(to));
    return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->conic(OutlineSink::fx(c), OutlineSink::fy(c), OutlineSink::fx(to),
                                           OutlineSink::fy(to));
    return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    struct P {
        double x, y;
    };
    auto mid = [](P a, P b) { return P{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    // FreeType passes the two controls and the end point but not the start, which is where the
    // sink's pen stands.
    const P p0{static_cast<double>(s->x), static_cast<double>(s->y)};
    const P p1{static_cast<double>(OutlineSink::fx(c1)), static_cast<double>(OutlineSink::fy(c1))};
    const P p2{static_cast<double>(OutlineSink::fx(c2)), static_cast<double>(OutlineSink::fy(c2))};
    const P p3{static_cast<double>(OutlineSink::fx(to)), static_cast<double>(OutlineSink::fy(to))};
    // Split at t = 0.5 (de Casteljau); each half becomes one quadratic whose control point
    // is where the half's end tangents meet, approximated by (3(c1 + c2) - (start + end)) / 4.
    const P a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
    const P ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
    auto quad_control = [](P s0, P s1, P s2, P s3) {
        return P{(3 * (s1.x + s2.x) - (s0.x + s3.x)) / 4, (3 * (s1.y + s2.y) - (s0.y + s3.y)) / 4};
    };
    // For the cubic (0,0) (0,40) (40,40) (40,0), m is (20,30), a is (0,20) and ab is (10,30), so
    // q1 is (2.5,30) and q2 (37.5,30).
    const P q1 = quad_control(p0, a, ab, m), q2 = quad_control(m, bc, c, p3);
    auto r = [](double v) { return static_cast<std::int32_t>(std::lround(v)); };
    // m is rounded once as the end of the first curve and becomes the pen for the second, so the
    // halves meet exactly.
    s->conic(r(q1.x), r(q1.y), r(m.x), r(m.y));
    s->conic(r(q2.x), r(q2.y), r(p3.x), r(p3.y));
    return 0;
}

}  // namespace

// A null ft marks a failed start; face checks it and then reports that there is no font.
struct DeviceFonts::Library {
    FT_Library ft = nullptr;
    Library() {
        if (FT_Init_FreeType(&ft) != 0) ft = nullptr;
    }
    ~Library() {
        if (ft) FT_Done_FreeType(ft);
    }
};

// Closes the face on every path out of DeviceFonts::face, including a font that opens but turns
// out not to be scalable.
struct DeviceFace::Handle {
    FT_Face face = nullptr;
    ~Handle() {
        if (face) FT_Done_Face(face);
    }
};

// Defined here because destroying the unique_ptr needs the complete Handle type, which the header
// only declares.
DeviceFace::~DeviceFace() = default;

DeviceFonts::DeviceFonts() : library_(std::make_unique<Library>()) {}
DeviceFonts::~DeviceFonts() {
    faces_.clear();  // faces before the library
}

namespace {

// Fontconfig returns the nearest font it knows, so a family that is not installed usually still
// gives a file, though of another family.
std::optional<std::string> match_font_file(const std::string& family, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before FcFontMatch: they apply the configured aliases and fill
    // in the properties left unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<std::string> file;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
        // path points into match, so the string is copied before the pattern is destroyed.
        file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
    return file;
}

}  // namespace

DeviceFace* DeviceFonts::face(const std::string& family, bool bold, bool italic) {
    const std::string fc_family = fontconfig_family(family);
    // Bold italic "_serif" gives "serif|bi" and the plain form "serif|".
    const std::string key = fc_family + (bold ? "|b" : "|") + (italic ? "i" : "");
    if (auto it = faces_.find(key); it != faces_.end()) return it->second.get();
    std::unique_ptr<DeviceFace> result;
    if (library_->ft) {
        if (auto file = match_font_file(fc_family, bold, italic)) {
            auto handle = std::make_unique<DeviceFace::Handle>();
            if (FT_New_Face(library_->ft, file->c_str(), 0, &handle->face) == 0 && FT_IS_SCALABLE(handle->face)) {
                result = std::make_unique<DeviceFace>();
                const FT_Face f = handle->face;
                result->em_size = f->units_per_EM > 0 ? static_cast<float>(f->units_per_EM) : 2048.0f;
                result->ascent = static_cast<float>(f->ascender);
                // FreeType's descender is negative below the baseline. With ascender 1900,
                // descender -500 and height 2800, descent is 500 and leading 2800 - 2400 = 400.
                result->descent = static_cast<float>(-f->descender);
                result->leading = static_cast<float>(f->height - (f->ascender - f->descender));
                result->handle = std::move(handle);
                log.info("[TextLayout] Device font for '{}': {}", family, *file);
            }
        }
    }
    if (!result) log.warn("[TextLayout] No device font for '{}'", family);
    auto* raw = result.get();
    // A null result is stored as well, so the search and the warning are not repeated for this
    // key. raw survives a rehash because the map holds pointers to the faces.
    faces_.emplace(key, std::move(result));
    return raw;
}

const GlyphEntry* DeviceFonts::glyph(DeviceFace& face, char32_t cp) {
    if (auto it = face.glyphs.find(cp); it != face.glyphs.end()) return it->second.get();
    std::unique_ptr<GlyphEntry> g;
    FT_Face f = face.handle ? face.handle->face : nullptr;
    const FT_UInt index = f ? FT_Get_Char_Index(f, cp) : 0;
    // Index 0 means that the font lacks the character, which yields null for anything but a space.
    // FT_LOAD_NO_SCALE keeps outline and advance in font units, so no size has to be set first.
    if (f && (index != 0 || cp == U' ') && FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0) {
        g = std::make_unique<GlyphEntry>();
        g->code = static_cast<std::uint16_t>(cp & 0xFFFF);
        g->advance = static_cast<float>(f->glyph->advance.x);
        if (f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            OutlineSink sink;
            FT_Outline_Funcs funcs{};
            funcs.move_to = on_move;
            funcs.line_to = on_line;
            funcs.conic_to = on_conic;
            funcs.cubic_to = on_cubic;
            // A failed decomposition leaves the outline empty, but the entry keeps its advance and
            // still takes up room in a line.
            if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &sink) == 0) g->outline = std::move(sink.records);
        }
    }
    auto* raw = g.get();
    face.glyphs.emplace(cp, std::move(g));
    return raw;
}

}  // namespace orvex::render
