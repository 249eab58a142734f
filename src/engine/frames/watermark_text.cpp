// The text watermark: fonts found through fontconfig, glyphs rendered with FreeType onto
// a coverage mask, an outline band around them, then an RGBA overlay.
#include "engine/frames/frame_ops.hpp"
#include "engine/frames/watermark.hpp"
#include "platform/logging.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace orvex::engine {

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::watermark");
    return logger;
}

// ---- text --------------------------------------------------------------------------


bool is_unicode_space(char32_t c) {
    // Works on fixed code points, so the result does not depend on the locale. Tabs, line breaks,
    // no-break spaces and the wide space U+3000 are included, and a text made only of these counts
    // as empty.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's characters, so the string behind it has to outlive it.
std::u32string_view trim(std::u32string_view s) {
    while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
    return s;
}

// ---- fonts -------------------------------------------------------------------------

std::mutex& fontconfig_mutex() {
    // One mutex for the whole process, created on first use; watermark_fonts_for holds it during
    // its fontconfig work.
    static std::mutex m;
    return m;
}

bool usable_font_file(const char* file) {
    std::error_code ec;
    // The error_code form reports a file that has vanished or cannot be examined without throwing.
    const auto size = std::filesystem::file_size(file, ec);
    return !ec && size > 0;
}

struct FtLibraryDeleter {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtLibrary = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;

std::string ft_error_text(FT_Error err) {
    const char* text = FT_Error_String(err);
    // FreeType can be built without its message table, and FT_Error_String then returns null, so
    // the number is shown instead.
    return text ? text : fmt::format("FreeType error 0x{:02X}", static_cast<unsigned>(err));
}

// One loaded face with its pixels-per-font-unit scale (the text size spans ascender to
// descender).
struct Face {
    FtFace face;
    // Turns kerning values, which are read in font units, into pixels.
    double scale = 0.0;
};

// A glyph of the laid-out line: which face, which glyph, and its pen position.
struct LaidGlyph {
    // An index into the loaded faces, not into the list of font files, since a fallback font that
    // fails to load gets no entry.
    std::size_t face = 0;
    FT_UInt glyph = 0;
    double pen = 0.0;
};

// Lays the text out on one line: advance and kerning (the font's kern table) per glyph.
std::vector<LaidGlyph> lay_out(std::u32string_view text, std::vector<Face>& faces, double& end_pen) {
    std::vector<LaidGlyph> glyphs;
    glyphs.reserve(text.size());
    double pen = 0.0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // When no face has the character the defaults stay: glyph 0 of the main font, its
        // missing-glyph shape.
        LaidGlyph g;
        for (std::size_t k = 0; k < faces.size(); ++k) {
            // Faces are tried in order, so the main font wins wherever it has the character.
            if (FT_UInt gi = FT_Get_Char_Index(faces[k].face.get(), text[i]); gi != 0) {
                g.face = k;
                g.glyph = gi;
                break;
            }
        }
        Face& f = faces[g.face];
        // Kerning is defined between two glyphs of one font, so none is applied where the line
        // switches faces.
        if (i > 0 && glyphs.back().face == g.face && FT_HAS_KERNING(f.face.get())) {
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(f.face.get(), glyphs.back().glyph, g.glyph, FT_KERNING_UNSCALED, &kern) == 0)
                pen += static_cast<double>(kern.x) * f.scale;
        }
        g.pen = pen;
        glyphs.push_back(g);
        // Hinting is off to keep fractional advances. linearHoriAdvance is 16.16 fixed point, so
        // 786432 means 12 pixels. A glyph that fails to load leaves the pen where it is.
        if (FT_Load_Glyph(f.face.get(), g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
            pen += static_cast<double>(f.face->glyph->linearHoriAdvance) / 65536.0;
    }
    end_pen = pen;
    return glyphs;
}

// Loads a glyph at its pen position (the fraction of a pixel goes into the outline) and
// gives the integer pen column; false for glyphs without an outline (spaces).
bool load_placed(Face& f, const LaidGlyph& g, std::int64_t& pen_column) {
    // A pen at 12.3 gives column 12 and an outline shift of 19 in FreeType's 1/64-pixel units.
    // Without the shift, glyph spacing would be rounded to whole pixels.
    const double column = std::floor(g.pen);
    FT_Vector delta{static_cast<FT_Pos>(std::lround((g.pen - column) * 64.0)), 0};
    // FT_Load_Glyph applies the transform, so it has to be set first. It stays on the face, which
    // is why it is set again for each glyph.
    FT_Set_Transform(f.face.get(), nullptr, &delta);
    pen_column = static_cast<std::int64_t>(column);
    if (FT_Load_Glyph(f.face.get(), g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    // The slot belongs to the face and the next load overwrites it, so callers use the outline
    // before loading another glyph.
    const FT_GlyphSlot slot = f.face->glyph;
    return slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
}

struct Box {
    // The limits start inverted so that the first glyph sets all four sides. If no glyph has an
    // outline, min_x stays above max_x, which the caller tests for.
    double min_x = std::numeric_limits<double>::max();
    double min_y = std::numeric_limits<double>::max();
    double max_x = std::numeric_limits<double>::lowest();
    double max_y = std::numeric_limits<double>::lowest();
};

std::uint32_t saturate_u32(double v) {
    // NaN and out-of-range values are handled before the cast, which would be undefined for them.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

// Marks the pixels of the 2-pixel band around the glyphs: faint or empty pixels with a
// covered pixel among the 24 others of the 5 x 5 square centred on them.
std::vector<std::uint8_t> outline_band(const std::vector<std::uint8_t>& cov, std::uint32_t w, std::uint32_t h) {
    // The 5 x 5 count is split in two passes: each entry here counts covered pixels among five in
    // a row, and the second pass adds five entries from one column. That takes about ten reads per
    // pixel instead of 25.
    std::vector<std::uint16_t> row_count(cov.size(), 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* c = &cov[static_cast<std::size_t>(y) * w];
        std::uint16_t* r = &row_count[static_cast<std::size_t>(y) * w];
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint16_t n = 0;
            for (std::int64_t k = std::int64_t{x} - 2; k <= std::int64_t{x} + 2; ++k)
                if (k >= 0 && k < w && c[k] != 0) ++n;
            r[x] = n;
        }
    }
    std::vector<std::uint8_t> band(cov.size(), 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            // This limit pairs with the fill test of 32 in the composition step; if one changes
            // the other must follow, or pixels could fall between fill and band.
            if (cov[at] > 31) continue;
            int n = 0;
            for (std::int64_t k = std::int64_t{y} - 2; k <= std::int64_t{y} + 2; ++k)
                if (k >= 0 && k < h) n += row_count[static_cast<std::size_t>(k) * w + x];
            // A faint pixel was counted in its own row, so an isolated one would otherwise put
            // itself into the band.
            if (cov[at] != 0) --n;  // the pixel itself does not count
            if (n > 0) band[at] = 1;
        }
    }
    return band;
}

}  // namespace

std::vector<FontFile> watermark_fonts_for(std::u32string_view text) {
    std::lock_guard lock(fontconfig_mutex());
    if (!FcInit()) return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return {};
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Fontconfig expects both substitutions on the pattern before sorting; they bring in the
    // configured aliases, which turn the generic family into real ones, and the default values.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The FcTrue argument trims the list, dropping fonts that add no characters beyond those of
    // earlier ones.
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!set) return {};

    struct Candidate {
        FontFile file;
        // Borrowed from the font set, so it may be used only until that set is destroyed.
        FcCharSet* charset = nullptr;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        FcBool scalable = FcTrue;
        FcCharSet* charset = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
        FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset);
        const char* path = reinterpret_cast<const char*>(file);
        // Sorting ranks fonts and does not filter them, so bitmap fonts can still appear and are
        // dropped here.
        if (!scalable || !usable_font_file(path)) continue;
        candidates.push_back({{path, index}, charset});
    }

    std::vector<FontFile> chosen;
    // Holds pointers into candidates, which must not grow from here on.
    std::vector<const Candidate*> chosen_from;
    if (!candidates.empty()) {
        chosen.push_back(candidates.front().file);
        chosen_from.push_back(&candidates.front());
    }
    for (char32_t c : text) {
        if (chosen.empty()) break;
        auto has = [c](const Candidate* k) { return k->charset && FcCharSetHasChar(k->charset, c); };
        // A character that a chosen font already covers adds nothing, so the list grows only to
        // fill a gap. A character that no candidate has is passed over and later drawn as the
        // missing-glyph shape.
        if (std::any_of(chosen_from.begin(), chosen_from.end(), has)) continue;
        for (const Candidate& k : candidates) {
            if (has(&k)) {
                chosen.push_back(k.file);
                chosen_from.push_back(&k);
                break;
            }
        }
    }
    // The set is released only after the last charset lookup; chosen holds its own copies of the
    // paths.
    FcFontSetDestroy(set);
    return chosen;
}

model::Result<PreparedWatermark> prepare_text_watermark(const model::TextWatermarkConfig& config,
                                                        std::uint32_t frame_width, std::uint32_t frame_height) {
    const std::u32string decoded = swf::utf8_lossy_codes(config.text);
    const std::u32string_view text = trim(decoded);
    if (text.empty()) return model::fail(model::ConvertError::pipeline("Text watermark is empty"));
    // Font lookup comes after the empty-text check, so a blank text costs no fontconfig work and
    // gets its own message.
    const std::vector<FontFile> fonts = watermark_fonts_for(text);
    return prepare_text_watermark_with_fonts(config, frame_width, frame_height, fonts);
}

model::Result<PreparedWatermark> prepare_text_watermark_with_fonts(const model::TextWatermarkConfig& config,
                                                                   std::uint32_t frame_width,
                                                                   std::uint32_t frame_height,
                                                                   std::span<const FontFile> fonts) {
    // Decodes and trims the text itself, so it works from the plain settings and does not rely on
    // prepare_text_watermark having run first.
    const std::u32string decoded = swf::utf8_lossy_codes(config.text);
    const std::u32string_view text = trim(decoded);
    if (text.empty()) return model::fail(model::ConvertError::pipeline("Text watermark is empty"));
    const double size = std::clamp<double>(config.font_size, 10.0, 256.0);
    const float opacity = std::isnan(config.opacity) ? 0.0f : std::clamp(config.opacity, 0.0f, 1.0f);
    // A colour that cannot be parsed does not fail the watermark: the fill falls back to red and
    // the outline to white.
    const Rgb fill = parse_hex_color(config.color).value_or(Rgb{255, 51, 51});
    const Rgb outline = parse_hex_color(config.outline_color).value_or(Rgb{255, 255, 255});
    if (fonts.empty()) return model::fail(model::ConvertError::pipeline("No system font found for text watermark"));

    FT_Library raw_lib = nullptr;
    if (FT_Error err = FT_Init_FreeType(&raw_lib); err != 0)
        return model::fail(model::ConvertError::pipeline(fmt::format("Failed to parse font: {}", ft_error_text(err))));
    // Declared before the faces so that it is destroyed after them; FT_Done_FreeType also releases
    // faces that are still open, and freeing those again would be an error.
    FtLibrary library(raw_lib);

    std::vector<Face> faces;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        FT_Face raw = nullptr;
        FT_Error err = FT_New_Face(library.get(), fonts[i].path.c_str(), fonts[i].face_index, &raw);
        // Takes ownership before the checks, so a face that opens but fails a later step is still
        // released.
        FtFace face(raw);
        if (err == 0 && !FT_IS_SCALABLE(face.get())) err = FT_Err_Invalid_File_Format;
        double scale = 0.0;
        if (err == 0) {
            // The descender is normally negative, so subtracting it adds its depth. With size 48,
            // ascender 1900, descender -500 and 2048 units per em, the span is 2400, the scale
            // 0.02 and ppem 40.96, passed on as 2621 in 1/64 units.
            const double span = static_cast<double>(face->ascender) - face->descender;
            const double units = span > 0 ? span : face->units_per_EM;
            scale = units > 0 ? size / units : 0.0;
            const double ppem = scale * face->units_per_EM;
            err = FT_Set_Char_Size(face.get(), 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64.0)), 72, 72);
        }
        if (err != 0) {
            // The main font must load, since characters without a glyph fall back to face 0. Later
            // fonts may be skipped, so faces is not empty after the loop.
            if (i == 0)
                return model::fail(
                    model::ConvertError::pipeline(fmt::format("Failed to parse font: {}", ft_error_text(err))));
            log().warn("[Watermark] Skipping fallback font {}: {}", fonts[i].path.string(),
                                 ft_error_text(err));
            continue;
        }
        log().info("[Watermark] Using font {}", fonts[i].path.string());
        faces.push_back({std::move(face), scale});
    }

    // Measuring pass: the union of the glyph boxes.
    double end_pen = 0.0;
    const std::vector<LaidGlyph> glyphs = lay_out(text, faces, end_pen);
    Box box;
    for (const LaidGlyph& g : glyphs) {
        std::int64_t column = 0;
        if (!load_placed(faces[g.face], g, column)) continue;
        FT_BBox cbox;
        FT_Outline_Get_CBox(&faces[g.face].face->glyph->outline, &cbox);
        // Glyph boxes are in 1/64 pixel and are rounded outward, so partly covered edge pixels
        // stay inside the box.
        box.min_x = std::min(box.min_x, static_cast<double>(column) + std::floor(cbox.xMin / 64.0));
        box.max_x = std::max(box.max_x, static_cast<double>(column) + std::ceil(cbox.xMax / 64.0));
        // FreeType's y axis points up while image rows run down, so the top edge comes from yMax:
        // 640 there, or 10 pixels, gives min_y -10.
        box.min_y = std::min(box.min_y, -std::ceil(cbox.yMax / 64.0));
        box.max_y = std::max(box.max_y, -std::floor(cbox.yMin / 64.0));
    }
    // When no glyph has an outline the box is still inverted, and a nominal one is built from the
    // text size and the line's advance.
    if (!(box.min_x < box.max_x)) box = {0.0, -0.8 * size, std::max(end_pen, size), 0.2 * size};

    // The extra 12 pixels are 6 on each side, matching the 6 in origin_x and origin_y. They leave
    // room for the outline band.
    const std::uint32_t cw = std::max(saturate_u32(std::ceil(box.max_x - box.min_x + 12.0)), 8u);
    const std::uint32_t ch = std::max(saturate_u32(std::ceil(box.max_y - box.min_y + 12.0)), 8u);
    // Placement uses the full canvas size, before clipping, so a centred or right-aligned line
    // wider than the frame starts at column 0 and loses its end.
    const auto [x, y] = place_watermark(config.position, cw, ch, frame_width, frame_height);

    // Only the part of the canvas that lands on the frame is kept (a line wider than the
    // frame is clipped anyway); the mask reaches 2 pixels further for the outline band.
    const std::uint32_t vis_w = std::min<std::uint32_t>(cw, frame_width > static_cast<std::uint32_t>(x) ? frame_width - x : 0);
    // With a frame height of 480 and y = 470, at most 10 rows are kept. An overlay starting below
    // the frame gets 0, since the unsigned subtraction would wrap.
    const std::uint32_t vis_h = std::min<std::uint32_t>(ch, frame_height > static_cast<std::uint32_t>(y) ? frame_height - y : 0);
    // The canvas is at least 8 x 8, so the mask is at least 2 x 2 even when nothing is visible,
    // and outline_band has elements to point at.
    const std::uint32_t mask_w = std::min<std::uint32_t>(cw, vis_w + 2);
    const std::uint32_t mask_h = std::min<std::uint32_t>(ch, vis_h + 2);

    // Drawing pass: coverage of every glyph, overlapping glyphs keeping the maximum.
    std::vector<std::uint8_t> cov(static_cast<std::size_t>(mask_w) * mask_h, 0);
    // Moves the ink so that it starts 6 pixels inside the canvas: min_x = -3 gives an origin of 9,
    // and column -3 lands at 6.
    const auto origin_x = static_cast<std::int64_t>(std::lround(6.0 - box.min_x));
    const auto origin_y = static_cast<std::int64_t>(std::lround(6.0 - box.min_y));
    for (const LaidGlyph& g : glyphs) {
        if (vis_w == 0 || vis_h == 0) break;
        std::int64_t column = 0;
        Face& f = faces[g.face];
        if (!load_placed(f, g, column)) continue;
        FT_BBox cbox;
        FT_Outline_Get_CBox(&f.face->glyph->outline, &cbox);
        // Glyphs wholly to the right or left of the mask are skipped before the costlier
        // rendering. The box has to be read first, because rendering turns the slot's outline into
        // a bitmap.
        if (origin_x + column + static_cast<std::int64_t>(std::floor(cbox.xMin / 64.0)) >= mask_w) continue;
        if (origin_x + column + static_cast<std::int64_t>(std::ceil(cbox.xMax / 64.0)) < 0) continue;
        if (FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = f.face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const std::int64_t left = origin_x + column + f.face->glyph->bitmap_left;
        const std::int64_t top = origin_y - f.face->glyph->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            const std::int64_t py = top + r;
            if (py < 0 || py >= mask_h) continue;
            // Rows are stepped by pitch, not width, because FreeType may pad them.
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
            for (unsigned c = 0; c < bm.width; ++c) {
                const std::int64_t px = left + c;
                if (px < 0 || px >= mask_w || src[c] <= 2) continue;  // coverage at or below 0.01
                std::uint8_t& m = cov[static_cast<std::size_t>(py) * mask_w + static_cast<std::size_t>(px)];
                // Coverages of 200 and 150 stay 200; their sum would not fit in a byte.
                m = std::max(m, src[c]);
            }
        }
    }

    // Composition: glyph pixels in the fill colour, the band in the outline colour.
    const std::vector<std::uint8_t> band = outline_band(cov, mask_w, mask_h);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(vis_w) * vis_h * 4, 0);
    for (std::uint32_t r = 0; r < vis_h; ++r) {
        for (std::uint32_t c = 0; c < vis_w; ++c) {
            // Mask rows are mask_w wide and overlay rows vis_w, so the same pixel has a different
            // index in each.
            const std::size_t m = static_cast<std::size_t>(r) * mask_w + c;
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(r) * vis_w + c) * 4];
            if (cov[m] >= 32) {
                p[0] = fill.r, p[1] = fill.g, p[2] = fill.b, p[3] = cov[m];
            } else if (band[m]) {
                // Faint glyph edges with covered neighbours come here too and take the outline
                // colour, which leaves no gap between fill and band. Pixels in neither group stay
                // fully transparent.
                p[0] = outline.r, p[1] = outline.g, p[2] = outline.b, p[3] = 220;
            }
        }
    }

    log().info("[Watermark] text \"{}\" {}x{} at ({}, {}), color={}, outline={}, opacity={:.0f}%",
                         swf::utf8_encode(text), cw, ch, x, y, config.color, config.outline_color, opacity * 100.0f);
    // Returns the visible size, not the canvas size in the log line, because apply uses the width
    // as the row length of pixels.
    return PreparedWatermark{std::move(pixels), vis_w, vis_h, x, y, opacity};
}

}  // namespace orvex::engine
