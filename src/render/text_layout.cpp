/*
 * Turns text characters into positioned glyph runs, then merges those runs into shapes that can be
 * filled like other shapes. Static text already carries positions and advances, while edit text is
 * parsed, matched to fonts, broken into lines and aligned here. Both read a shared, immutable font
 * table that is replaced as a whole rather than edited. Glyph runs hold plain pointers to glyph
 * entries, so whatever owns those entries has to outlive the runs, including the later call that
 * builds pieces from them.
 */
#include "render/text_layout.hpp"

#include "platform/logging.hpp"
#include "render/device_font.hpp"
#include "render/text_markup.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::text_layout");

constexpr float kGutterTwips = 40.0f;  // edit texts keep 2 pixels free on every side

std::array<float, 4> to_float(const swf::Rgba& c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// Where the glyphs of an edit text come from: an embedded font or a device face.
struct GlyphSource {
    // At most one of `font` and `device` is set. The metric methods test `font` first and
    // otherwise dereference `device`, so a source with neither must not reach them.
    const FontEntry* font = nullptr;
    DeviceFace* device = nullptr;
    DeviceFonts* fonts = nullptr;

    float em() const { return font ? font->em_size : device->em_size; }
    float ascent() const {
        // Without usable layout data the ascent is taken as 80% of the em, so an em of 1024 gives
        // 819.2. A stored ascent of zero counts as unusable too.
        if (font) return font->has_layout && font->ascent > 0 ? font->ascent : font->em_size * 0.8f;
        return device->ascent;
    }
    float descent() const {
        // A stored descent of zero is accepted here, unlike a zero ascent; the 20% estimate
        // applies just to fonts without layout data.
        if (font) return font->has_layout ? font->descent : font->em_size * 0.2f;
        return device->descent;
    }
    const GlyphEntry* glyph(char32_t cp) const {
        if (font) {
            // Embedded codes are 16 bits wide. The test for `cp > 0xFFFF` stops a truncated code
            // point from matching another character: U+10041 would otherwise find the glyph of
            // U+0041.
            auto it = font->by_code.find(static_cast<std::uint16_t>(cp & 0xFFFF));
            return it == font->by_code.end() || cp > 0xFFFF ? nullptr : &font->glyphs[it->second];
        }
        return fonts->glyph(*device, cp);
    }
};

// The four-iterator form of `std::equal` also compares lengths, so a name doesn't match a longer
// one that starts with it.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

struct LineGlyph {
    const GlyphEntry* glyph = nullptr;
    std::array<float, 4> color{};
    float size = 240.0f;
    float x = 0.0f;  // relative to the line start, twips
    char32_t cp = 0;
    float em = 1024.0f;
    // Set for device glyphs; it travels through the run into the piece, where it selects the
    // winding rule of the fill.
    bool non_zero = false;
};

struct Line {
    std::vector<LineGlyph> glyphs;
    float width = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    bool first_of_paragraph = true;
};

}  // namespace

FontEntry make_font_entry(const engine::FontCharacter& font) {
    FontEntry e;
    e.name = font.name.empty() ? font.declared_name : font.name;
    e.declared_name = font.declared_name;
    e.kerning = font.kerning;
    // The em size is a divisor in all later scaling, so a font that gives zero gets 1024 instead.
    e.em_size = static_cast<float>(font.units_per_em ? font.units_per_em : 1024);
    e.ascent = font.ascent;
    e.descent = font.descent;
    e.leading = font.leading;
    e.font_id = font.id;
    e.has_layout = font.has_layout;
    e.bold = font.bold;
    e.italic = font.italic;
    e.glyphs.reserve(font.glyphs.size());
    for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
        GlyphEntry g;
        g.outline = font.glyphs[i];
        // The code and advance lists may be shorter than the glyph list. A glyph without a code
        // gets its index as code, and one without an advance gets 512 font units.
        g.code = i < font.glyph_codes.size() ? font.glyph_codes[i] : static_cast<std::uint16_t>(i);
        g.advance = i < font.advances.size() ? static_cast<float>(font.advances[i]) : 512.0f;
        // With duplicate codes the last glyph wins the lookup by code. All glyphs still stay in
        // `glyphs` at their original index, which static text relies on.
        e.by_code[g.code] = i;
        e.glyphs.push_back(std::move(g));
    }
    return e;
}

std::optional<engine::ShapeCharacter> edit_text_border(const swf::DefineEditTextTag& edit) {
    if (!(edit.flags & swf::edit_text_flag::Border)) return std::nullopt;
    const auto& b = edit.bounds;
    engine::ShapeCharacter shape;
    shape.id = edit.id;
    shape.version = 3;
    shape.bounds = b;
    swf::FillStyle fill;
    fill.color = {255, 255, 255, 255};
    shape.fill_styles.push_back(fill);
    swf::LineStyle line;
    line.width = 20;
    line.color = {0, 0, 0, 255};
    shape.line_styles.push_back(line);
    swf::StyleChange start;
    start.move_to = swf::Point{b.x_min, b.y_min};
    // Style indices count from 1, with 0 meaning none. The path runs right, down, left and up,
    // which keeps the inside on its right, the side that `fill_style1` paints.
    start.fill_style1 = 1;
    start.line_style = 1;
    shape.records.emplace_back(start);
    const std::int32_t w = b.x_max - b.x_min, h = b.y_max - b.y_min;
    shape.records.emplace_back(swf::StraightEdge{w, 0});
    shape.records.emplace_back(swf::StraightEdge{0, h});
    shape.records.emplace_back(swf::StraightEdge{-w, 0});
    shape.records.emplace_back(swf::StraightEdge{0, -h});
    return shape;
}

TextLayout::TextLayout()
    : fonts_(std::make_shared<const FontTable>()), device_fonts_(std::make_unique<DeviceFonts>()) {}
TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

FontTable build_font_table(const std::unordered_map<std::uint16_t, engine::Character>& characters) {
    FontTable table;
    for (const auto& [id, ch] : characters) {
        const auto* font = std::get_if<engine::FontCharacter>(&ch);
        if (!font) continue;
        FontEntry entry = make_font_entry(*font);
        // The map key overrides the id stored in the font, so lookups by id and the entry agree.
        entry.font_id = id;
        log.info("[TextLayout] Extracted font id={}, glyphs={}, has_layout={}", id, entry.by_code.size(),
                 entry.has_layout);
        table[id] = std::move(entry);
    }
    return table;
}

void TextLayout::add_fonts(const std::unordered_map<std::uint16_t, engine::Character>& characters) {
    // A table may be shared with other layouts: the additions go into a copy.
    auto merged = std::make_shared<FontTable>(*fonts_);
    // A font whose id is already in the table replaces the earlier one.
    for (auto& [id, entry] : build_font_table(characters)) (*merged)[id] = std::move(entry);
    // The previous table is freed here if no other layout shares it, so pointers from `font()` and
    // earlier runs must not be used after this unless another owner keeps that table.
    fonts_ = std::move(merged);
}

void TextLayout::use_fonts(std::shared_ptr<const FontTable> fonts) {
    // The lookups dereference `fonts_` unchecked, so a null argument becomes an empty table.
    fonts_ = fonts ? std::move(fonts) : std::make_shared<const FontTable>();
}

const FontEntry* TextLayout::font(std::uint16_t id) const {
    auto it = fonts_->find(id);
    return it == fonts_->end() ? nullptr : &it->second;
}

std::optional<std::vector<GlyphRun>> TextLayout::layout_text(const engine::TextCharacter& text) {
    if (text.edit) return layout_edit(text);
    return layout_static(text);
}

// Font, size, colour and position carry over from record to record; a record changes just the
// values it has. The result is empty optional when there are records but none names a known font,
// whereas a text without records gives an empty list.
std::optional<std::vector<GlyphRun>> TextLayout::layout_static(const engine::TextCharacter& text) const {
    std::vector<GlyphRun> runs;
    const FontEntry* font = nullptr;
    bool any_font = false;
    float size = 0.0f;
    float x = 0.0f, y = 0.0f;
    auto color = to_float(text.color);
    std::size_t unmatched = 0;
    for (const auto& rec : text.records) {
        if (rec.font_id) {
            // An unknown id clears the font, so the glyphs that follow count as unmatched instead
            // of being drawn from the previous font.
            font = this->font(*rec.font_id);
            any_font = any_font || font != nullptr;
        }
        if (rec.height) size = *rec.height;
        if (rec.color) color = to_float(*rec.color);
        if (rec.x_offset) x = *rec.x_offset;
        if (rec.y_offset) y = *rec.y_offset;
        for (const auto& g : rec.glyphs) {
            if (font && g.index < font->glyphs.size()) {
                const GlyphEntry& glyph = font->glyphs[g.index];
                if (!glyph.outline.empty()) runs.push_back({&glyph, font->em_size, color, x, y, size, false});
            } else {
                ++unmatched;
            }
            // The pen moves even for glyphs that are missing or have no outline, so the rest of
            // the text keeps its place. From x = 100, advances of 200 put the glyphs at 100, 300
            // and 500.
            x += static_cast<float>(g.advance);
        }
    }
    if (unmatched > 0) {
        log.debug("[TextLayout] Text id={}: {} glyphs without a font glyph", text.id, unmatched);
    }
    if (!any_font && !text.records.empty()) return std::nullopt;
    return runs;
}

// Works in two passes: first the characters are scaled and broken into lines with x relative to
// each line, then the lines are stacked and aligned, since alignment needs the finished width.
// `text.edit` must be set.
std::optional<std::vector<GlyphRun>> TextLayout::layout_edit(const engine::TextCharacter& text) {
    const auto& edit = *text.edit;
    const FontEntry* embedded = edit.font_id ? font(*edit.font_id) : nullptr;
    const bool html = (edit.flags & swf::edit_text_flag::Html) != 0;
    // The glyph source of each style: HTML styles pick the embedded font of that name, weight
    // and slant; otherwise the text's own font; a device font when no glyphs are embedded.
    std::map<std::string, GlyphSource> sources;
    // Results are cached by face, weight and slant, failures included, so a missing face is looked
    // up once. Bold Arial has the key "Arial|b". The returned pointers stay valid while entries
    // are added, because a `std::map` doesn't move its nodes.
    auto source_for = [&](const StyledChar& sc) -> const GlyphSource* {
        const std::string key = sc.face + (sc.bold ? "|b" : "|") + (sc.italic ? "i" : "");
        if (auto it = sources.find(key); it != sources.end()) return it->second.font || it->second.device ? &it->second : nullptr;
        GlyphSource src;
        src.fonts = device_fonts_.get();
        const std::string family = !sc.face.empty() ? sc.face : embedded ? embedded->declared_name : std::string("_serif");
        if (html) {
            for (const auto& [id, f] : *fonts_) {
                if (!f.glyphs.empty() && f.bold == sc.bold && f.italic == sc.italic && same_name(f.declared_name, family)) {
                    src.font = &f;
                    break;
                }
            }
        }
        // Second choice: the text's own font. Plain text takes it unconditionally if it has
        // glyphs; HTML takes it when the name matches, even if weight or slant differ.
        if (!src.font && embedded && !embedded->glyphs.empty() && (!html || same_name(embedded->declared_name, family))) {
            src.font = embedded;
        }
        if (!src.font) {
            // Plain text has no styles of its own, so a device face copies the weight and slant of
            // the embedded font's entry.
            const bool bold = html ? sc.bold : embedded && embedded->bold;
            const bool italic = html ? sc.italic : embedded && embedded->italic;
            src.device = device_fonts_->face(family, bold, italic);
        }
        auto& stored = sources[key] = src;
        return stored.font || stored.device ? &stored : nullptr;
    };
    // The unstyled source also supplies the height of empty lines, so without it there is no
    // layout at all.
    const GlyphSource* base = source_for(StyledChar{});
    if (!base) return std::nullopt;
    const float default_size = edit.height ? static_cast<float>(*edit.height) : 240.0f;
    const auto default_color = to_float(text.color);
    std::vector<StyledChar> chars;
    if ((edit.flags & swf::edit_text_flag::HasText) && edit.initial_text) {
        chars = (edit.flags & swf::edit_text_flag::Html)
                    ? parse_html_text(*edit.initial_text, default_color, default_size)
                    : plain_text(*edit.initial_text, default_color, default_size);
    }
    const bool wrap = (edit.flags & swf::edit_text_flag::WordWrap) != 0;
    const auto layout = edit.layout.value_or(swf::EditTextLayout{});
    const float left = static_cast<float>(edit.bounds.x_min) + kGutterTwips + layout.left_margin;
    const float right = static_cast<float>(edit.bounds.x_max) - kGutterTwips - layout.right_margin;

    // Break into lines: at line feeds always, at spaces when word wrapping overflows.
    std::vector<Line> lines(1);
    for (const auto& sc : chars) {
        Line* line = &lines.back();
        if (sc.cp == U'\n' || sc.cp == U'\r') {
            lines.emplace_back();
            continue;
        }
        const GlyphSource* source = source_for(sc);
        if (!source) continue;
        // Converts font units to twips: at size 240 and an em of 1024, an advance of 512 becomes
        // 120 twips.
        const float scale = sc.size / source->em();
        // The line height grows before the glyph lookup, so a character its font lacks can still
        // raise the line although it takes no width.
        line->ascent = std::max(line->ascent, source->ascent() * scale);
        line->descent = std::max(line->descent, source->descent() * scale);
        const GlyphEntry* g = source->glyph(sc.cp);
        if (!g) continue;
        const float advance = g->advance * scale;
        const float indent = line->first_of_paragraph ? static_cast<float>(layout.indent) : 0.0f;
        // A space doesn't start a new line and may hang over the right edge. The check for an
        // empty line lets a glyph wider than the whole text be placed anyway.
        if (wrap && sc.cp != U' ' && line->width + advance > right - left - indent && !line->glyphs.empty()) {
            // Move the last word to a new line when the line holds a space before it.
            auto space = std::find_if(line->glyphs.rbegin(), line->glyphs.rend(),
                                      [](const LineGlyph& lg) { return lg.cp == U' '; });
            Line next;
            next.first_of_paragraph = false;
            next.ascent = line->ascent;
            next.descent = line->descent;
            if (space != line->glyphs.rend()) {
                // Say each glyph is 100 wide, the room is 550 and "ab cd" is followed by "e". The
                // space sits at 200, so `cut` is "c" and `shift` is 300. "c" and "d" move to 0 and
                // 100 on the new line, whose width becomes 200, and the old line keeps 300. If the
                // space is the last glyph, nothing moves and the new line starts empty; with no
                // space, the break falls right before the current character.
                auto cut = space.base();  // first glyph after the space
                const float shift = cut == line->glyphs.end() ? line->width : cut->x;
                for (auto it = cut; it != line->glyphs.end(); ++it) {
                    LineGlyph moved = *it;
                    moved.x -= shift;
                    next.glyphs.push_back(moved);
                }
                next.width = line->width - shift;
                line->glyphs.erase(cut, line->glyphs.end());
                line->width = shift;
            }
            lines.push_back(std::move(next));
            // The `push_back` may move the lines in memory, so the pointer is taken again before
            // the glyph is added.
            line = &lines.back();
        }
        line->glyphs.push_back({g, sc.color, sc.size, line->width, sc.cp, source->em(), source->device != nullptr});
        line->width += advance;
    }

    std::vector<GlyphRun> runs;
    const float leading = static_cast<float>(layout.leading);
    float baseline = static_cast<float>(edit.bounds.y_min) + kGutterTwips;
    // Used for lines with no characters, so consecutive line feeds still take up height.
    const float fallback_ascent = base->ascent() * default_size / base->em();
    const float fallback_descent = base->descent() * default_size / base->em();
    for (const auto& line : lines) {
        const float ascent = line.ascent > 0 ? line.ascent : fallback_ascent;
        const float descent = line.descent > 0 ? line.descent : fallback_descent;
        baseline += ascent;
        // Trailing spaces do not count for alignment.
        float width = line.width;
        // Walks back over the trailing spaces and ends at the x of the first of them. A wrapped
        // "ab " with glyphs 100 wide counts as 200, not 300.
        for (auto it = line.glyphs.rbegin(); it != line.glyphs.rend() && it->cp == U' '; ++it) width = it->x;
        const float indent = line.first_of_paragraph ? static_cast<float>(layout.indent) : 0.0f;
        float x0 = left + indent;
        // With edges 40 and 1040, a width of 600 and no indent, right alignment starts at 440 and
        // centring at 240. Any other alignment keeps the left start.
        if (layout.align == swf::TextAlign::Right) x0 = right - width;
        if (layout.align == swf::TextAlign::Center) x0 = left + indent + (right - left - indent - width) / 2.0f;
        for (const auto& lg : line.glyphs) {
            // Glyphs such as spaces have done their work once the positions are set, so they give
            // no run.
            if (lg.glyph->outline.empty()) continue;
            runs.push_back({lg.glyph, lg.em, lg.color, x0 + lg.x, baseline, lg.size, lg.non_zero});
        }
        baseline += descent + leading;
    }
    return runs;
}

namespace {

// Appends one glyph's outline, mapped into text units, to a merged shape.
class PieceBuilder {
public:
    explicit PieceBuilder(engine::ShapeCharacter& shape) : shape_(shape) {}

    void add(const GlyphRun& run) {
        const double scale = static_cast<double>(run.size) / run.em_size * kTextUnitsPerTwip;
        const double ox = static_cast<double>(run.x) * kTextUnitsPerTwip;
        const double oy = static_cast<double>(run.y) * kTextUnitsPerTwip;
        auto map = [&](std::int64_t gx, std::int64_t gy) {
            auto clampi = [](double v) {
                // The limit of 1e9 keeps the difference of any two mapped points within 2e9, which
                // still fits the 32-bit edge deltas.
                return static_cast<std::int32_t>(std::clamp(std::round(v), -1.0e9, 1.0e9));
            };
            // Absolute positions are rounded, and edges are later taken as differences between
            // rounded points. Rounding errors therefore don't add up along an outline, and a
            // contour that ends at its start in font units closes exactly.
            return swf::Point{clampi(ox + gx * scale), clampi(oy + gy * scale)};
        };
        std::int64_t gx = 0, gy = 0;  // pen in font units
        for (const auto& r : run.glyph->outline) {
            if (const auto* sc = std::get_if<swf::StyleChange>(&r)) {
                if (sc->move_to) {
                    gx = sc->move_to->x;
                    gy = sc->move_to->y;
                    move(map(gx, gy));
                }
            } else if (const auto* s = std::get_if<swf::StraightEdge>(&r)) {
                gx += s->dx;
                gy += s->dy;
                // An outline may begin with an edge and no move; it then starts at the glyph's
                // origin.
                if (!started_) move(map(0, 0));
                line(map(gx, gy));
            } else if (const auto* c = std::get_if<swf::CurvedEdge>(&r)) {
                if (!started_) move(map(0, 0));
                const std::int64_t cx = gx + c->control_dx, cy = gy + c->control_dy;
                gx = cx + c->anchor_dx;
                gy = cy + c->anchor_dy;
                curve(map(cx, cy), map(gx, gy));
            }
        }
        // Makes the next glyph begin with its own move; otherwise an outline without one would
        // continue from this glyph's last point.
        started_ = false;
    }

private:
    void extend(const swf::Point& p) {
        auto& b = shape_.bounds;
        // The first point replaces the default bounds, which would otherwise pull the origin into
        // the box. `any_` isn't reset between glyphs, so the box covers the whole piece.
        if (!any_) b = {p.x, p.x, p.y, p.y};
        b.x_min = std::min(b.x_min, p.x);
        b.x_max = std::max(b.x_max, p.x);
        b.y_min = std::min(b.y_min, p.y);
        b.y_max = std::max(b.y_max, p.y);
        any_ = true;
    }
    void move(const swf::Point& p) {
        swf::StyleChange sc;
        sc.move_to = p;
        // Refers to the single fill style that `text_pieces` puts into the shape.
        sc.fill_style1 = 1;
        shape_.records.emplace_back(sc);
        pen_ = p;
        started_ = true;
        extend(p);
    }
    void line(const swf::Point& p) {
        shape_.records.emplace_back(swf::StraightEdge{p.x - pen_.x, p.y - pen_.y});
        pen_ = p;
        extend(p);
    }
    void curve(const swf::Point& c, const swf::Point& p) {
        // The control point is relative to the pen, and the anchor is relative to the control
        // point, not to the pen.
        shape_.records.emplace_back(swf::CurvedEdge{c.x - pen_.x, c.y - pen_.y, p.x - c.x, p.y - c.y});
        pen_ = p;
        // A quadratic curve stays within the triangle of its three points, so including the
        // control point may make the bounds larger than the curve but not smaller.
        extend(c);
        extend(p);
    }

    engine::ShapeCharacter& shape_;
    swf::Point pen_;
    bool started_ = false;
    bool any_ = false;
};

}  // namespace

// Merges neighbouring runs of equal colour and winding rule into one shape, keeping the drawing
// order: red, red, blue, red gives three pieces.
std::vector<TextPiece> TextLayout::text_pieces(const std::vector<GlyphRun>& runs, std::uint16_t text_id) {
    std::vector<TextPiece> pieces;
    std::optional<PieceBuilder> builder;
    for (const auto& run : runs) {
        if (!run.glyph || run.glyph->outline.empty()) continue;
        if (pieces.empty() || pieces.back().color != run.color || pieces.back().shape.non_zero_winding != run.non_zero) {
            TextPiece piece;
            piece.color = run.color;
            piece.shape.id = text_id;
            piece.shape.version = 3;
            piece.shape.non_zero_winding = run.non_zero;
            piece.shape.fill_styles.push_back(swf::FillStyle{});
            // Rounding restores the byte that `to_float` divided by 255, where plain truncation
            // could lose one step.
            piece.shape.fill_styles.back().color = {static_cast<std::uint8_t>(std::lround(run.color[0] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[1] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[2] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[3] * 255))};
            pieces.push_back(std::move(piece));
            // The builder refers to the shape inside the vector, and `push_back` may move the
            // pieces. A new builder is therefore made after each one, before anything is added.
            builder.emplace(pieces.back().shape);
        }
        builder->add(run);
    }
    return pieces;
}

}  // namespace orvex::render
