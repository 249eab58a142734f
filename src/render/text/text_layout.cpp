/*
 * Turns text characters into positioned glyph runs and those into filled shapes. Static text
 * places its stored glyph records as they are; edit text goes through layout_edit, which picks a
 * glyph source per style, breaks lines, fits the box and aligns. text_drawing then has text_pieces
 * merge the runs into shapes and adds the border and the clip. Runs point at glyphs owned by the
 * font table or the device fonts, so they must be used up before the table is replaced or the
 * layout destroyed.
 */
#include "render/text/text_layout.hpp"

#include "platform/logging.hpp"
#include "render/text/device_font.hpp"
#include "render/text/text_markup.hpp"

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
    // A usable source has either font or device set; with neither, source_for reports no source.
    // Metrics are in that source's own font units and must be scaled by size / em().
    const FontEntry* font = nullptr;
    DeviceFace* device = nullptr;
    DeviceFonts* fonts = nullptr;

    float em() const { return font ? font->em_size : device->em_size; }
    float ascent() const {
        // Without layout data, or with a zero ascent, 0.8 em stands in, which is 819.2 for an em
        // of 1024. descent accepts a stored zero and falls back to 0.2 em just when layout data is
        // absent.
        if (font) return font->has_layout && font->ascent > 0 ? font->ascent : font->em_size * 0.8f;
        return device->ascent;
    }
    float descent() const {
        if (font) return font->has_layout ? font->descent : font->em_size * 0.2f;
        return device->descent;
    }
    const GlyphEntry* glyph(char32_t cp) const {
        if (font) {
            auto it = font->by_code.find(static_cast<std::uint16_t>(cp & 0xFFFF));
            // Embedded codes are 16 bits wide, so a larger character must be refused: 0x1F600
            // would be cut to 0xF600 and could hit an unrelated glyph.
            return it == font->by_code.end() || cp > 0xFFFF ? nullptr : &font->glyphs[it->second];
        }
        return fonts->glyph(*device, cp);
    }
};

// Ignores case and requires equal lengths. The casts are needed because tolower is undefined for
// negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// One placed glyph. It carries its own size, em and colour, since styles can change within a line,
// and its x is relative so that the line can be aligned once its width is known.
struct LineGlyph {
    const GlyphEntry* glyph = nullptr;
    std::array<float, 4> color{};
    float size = 240.0f;
    float x = 0.0f;  // relative to the line start, twips
    char32_t cp = 0;
    float em = 1024.0f;
    // Set for device glyphs, whose outlines are filled by the non-zero rule; embedded ones use
    // even-odd.
    bool non_zero = false;
    const FontEntry* font = nullptr;  // none for a device glyph
};

struct Line {
    std::vector<LineGlyph> glyphs;
    // Pen position after the last glyph, trailing spaces included. Ascent and descent are the
    // largest seen so far, in twips; zero makes the box and baseline code use the fallback
    // metrics.
    float width = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    // Cleared on lines made by wrapping, so that the indent applies just to a paragraph's first
    // line.
    bool first_of_paragraph = true;
};

}  // namespace

FontEntry make_font_entry(const engine::FontCharacter& font) {
    FontEntry e;
    e.name = font.name.empty() ? font.declared_name : font.name;
    e.declared_name = font.declared_name;
    e.kerning = font.kerning;
    // The left code fills the high 16 bits and the right one the low: 0x41 before 0x56 has key
    // 0x00410056. A repeated pair keeps its last value.
    for (const auto& k : font.kerning) e.kerning_pairs[std::uint32_t{k.left_code} << 16 | k.right_code] = static_cast<float>(k.adjustment);
    // The em is a divisor in the scaling later on, so a stored zero is replaced by 1024.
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
        // A glyph beyond the code table takes its index as its code, and one beyond the advances
        // gets 512 units.
        g.code = i < font.glyph_codes.size() ? font.glyph_codes[i] : static_cast<std::uint16_t>(i);
        g.advance = i < font.advances.size() ? static_cast<float>(font.advances[i]) : 512.0f;
        // When two glyphs share a code the later one wins here; static text can still reach the
        // earlier one, as it looks glyphs up by index.
        e.by_code[g.code] = i;
        e.glyphs.push_back(std::move(g));
    }
    return e;
}

// Returns font units, which the caller scales. Codes above 0xFFFF are turned away because they
// would spill into the other half of the key.
float FontEntry::kerning_adjustment(char32_t left, char32_t right) const {
    if (kerning_pairs.empty() || left > 0xFFFF || right > 0xFFFF) return 0.0f;
    auto it = kerning_pairs.find(static_cast<std::uint32_t>(left) << 16 | static_cast<std::uint32_t>(right));
    return it == kerning_pairs.end() ? 0.0f : it->second;
}

namespace {

swf::StyleChange move_to(std::int32_t x, std::int32_t y, std::uint32_t fill0, std::uint32_t fill1) {
    swf::StyleChange sc;
    sc.move_to = swf::Point{x, y};
    sc.fill_style0 = fill0;
    sc.fill_style1 = fill1;
    return sc;
}

// A closed rectangle path from (x, y), w x h twips, with the given fill styles.
void add_rectangle(engine::ShapeCharacter& shape, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                   std::uint32_t fill0, std::uint32_t fill1) {
    // The edges run right, down, left and up with y pointing down, so the inside lies to their
    // right: fill1 paints the inside and fill0 the outside. The offsets add up to zero, which
    // closes the path.
    shape.records.emplace_back(move_to(x, y, fill0, fill1));
    shape.records.emplace_back(swf::StraightEdge{w, 0});
    shape.records.emplace_back(swf::StraightEdge{0, h});
    shape.records.emplace_back(swf::StraightEdge{-w, 0});
    shape.records.emplace_back(swf::StraightEdge{0, -h});
}

// Fill styles are numbered from 1 in the order of colors; number 0 means no fill.
engine::ShapeCharacter solid_shape(const swf::Rect& b, std::uint16_t id, std::initializer_list<swf::Rgba> colors) {
    engine::ShapeCharacter shape;
    shape.id = id;
    shape.version = 3;
    shape.bounds = b;
    for (const auto& c : colors) {
        swf::FillStyle fill;
        fill.color = c;
        shape.fill_styles.push_back(fill);
    }
    return shape;
}

}  // namespace

engine::ShapeCharacter rectangle_shape(const swf::Rect& b, std::uint16_t id) {
    auto shape = solid_shape(b, id, {swf::Rgba{0, 0, 0, 255}});
    add_rectangle(shape, b.x_min, b.y_min, b.x_max - b.x_min, b.y_max - b.y_min, 0, 1);
    return shape;
}

engine::ShapeCharacter border_shape(const swf::Rect& b, std::uint16_t id) {
    // A white box with a one-pixel black frame whose lines start on the box's edges and
    // cover the pixel to their right and below, as a pixel-snapped hairline does; the frame
    // covers whole pixels where the box does.
    auto shape = solid_shape(b, id, {swf::Rgba{0, 0, 0, 255}, swf::Rgba{255, 255, 255, 255}});
    // An inverted box counts as empty instead of giving negative sides.
    const std::int32_t w = std::max(b.x_max - b.x_min, 0), h = std::max(b.y_max - b.y_min, 0);
    // 20 twips are one pixel; the bounds grow by it because the right and bottom lines lie outside
    // the box.
    shape.bounds.x_max = b.x_min + w + 20;
    shape.bounds.y_max = b.y_min + h + 20;
    add_rectangle(shape, b.x_min, b.y_min, w + 20, h + 20, 0, 1);
    // For a box 0..200 the outer path covers 0..220 and this one 20..200, leaving lines at 0..20
    // and 200..220. Its outer side is black and its inside white. A box of a pixel or less in
    // either direction has no room for it and stays solid black.
    if (w > 20 && h > 20) add_rectangle(shape, b.x_min + 20, b.y_min + 20, w - 20, h - 20, 1, 2);
    return shape;
}

// Begins with an empty table and not a null one, because font and add_fonts dereference fonts_
// without a check.
TextLayout::TextLayout()
    : fonts_(std::make_shared<const FontTable>()), device_fonts_(std::make_unique<DeviceFonts>()) {}
TextLayout::~TextLayout() = default;
// A moved-from layout has given up its font table and device fonts and must be assigned to before
// it is used again.
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

FontTable build_font_table(const std::unordered_map<std::uint16_t, engine::Character>& characters) {
    FontTable table;
    for (const auto& [id, ch] : characters) {
        const auto* font = std::get_if<engine::FontCharacter>(&ch);
        if (!font) continue;
        FontEntry entry = make_font_entry(*font);
        // The map's key overrides the id stored in the character, so entry and table agree.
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
    // An id that already exists is replaced by the new entry.
    for (auto& [id, entry] : build_font_table(characters)) (*merged)[id] = std::move(entry);
    // Other holders keep the old table unchanged. If this layout was its last owner, FontEntry and
    // glyph pointers taken from it end here.
    fonts_ = std::move(merged);
}

void TextLayout::use_fonts(std::shared_ptr<const FontTable> fonts) {
    // Null is turned into an empty table, which keeps fonts_ non-null.
    fonts_ = fonts ? std::move(fonts) : std::make_shared<const FontTable>();
}

const FontEntry* TextLayout::font(std::uint16_t id) const {
    auto it = fonts_->find(id);
    return it == fonts_->end() ? nullptr : &it->second;
}

// nullopt means that no font could be found, while an empty list is a valid result for text with
// nothing to draw.
std::optional<std::vector<GlyphRun>> TextLayout::layout_text(const engine::TextCharacter& text) {
    if (!text.edit) return layout_static(text);
    auto edit = layout_edit(text);
    if (!edit) return std::nullopt;
    return std::move(edit->runs);
}

TextDrawing TextLayout::text_drawing(const engine::TextCharacter& text) {
    TextDrawing drawing;
    if (!text.edit) {
        if (auto runs = layout_static(text)) drawing.pieces = text_pieces(*runs, text.id);
        return drawing;
    }
    auto edit = layout_edit(text);
    // When no font is found the stored bounds serve, so a bordered text field still shows its
    // frame.
    const swf::Rect box = edit ? edit->box : text.edit->bounds;
    if (text.edit->flags & swf::edit_text_flag::Border) drawing.border = border_shape(box, text.id);
    if (!edit) return drawing;
    drawing.pieces = text_pieces(edit->runs, text.id);
    // Glyphs reaching out of the box are cut at its edges.
    for (const auto& piece : drawing.pieces) {
        const auto& b = piece.shape.bounds;
        // Piece bounds are in text units and the box in twips, so the box is scaled up, in 64 bits
        // to keep the product from overflowing.
        if (b.x_min < std::int64_t{box.x_min} * kTextUnitsPerTwip || b.x_max > std::int64_t{box.x_max} * kTextUnitsPerTwip ||
            b.y_min < std::int64_t{box.y_min} * kTextUnitsPerTwip || b.y_max > std::int64_t{box.y_max} * kTextUnitsPerTwip) {
            // The clip, like the border, is in twips, unlike the pieces. One glyph outside is
            // enough, as the clip holds for the whole drawing.
            drawing.clip = rectangle_shape(box, text.id);
            break;
        }
    }
    return drawing;
}

// Font, size, colour and pen carry over from one record to the next; a record overrides just the
// values it contains.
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
            // An unknown id clears the font, so the glyphs that follow count as unmatched until a
            // record names a known one.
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
            // The pen moves on for missing and blank glyphs too, which keeps the rest of the text
            // in place.
            x += static_cast<float>(g.advance);
        }
    }
    if (unmatched > 0) {
        log.debug("[TextLayout] Text id={}: {} glyphs without a font glyph", text.id, unmatched);
    }
    // Fails only if there are records and not one named a known font; a single hit is enough to
    // return what could be placed.
    if (!any_font && !text.records.empty()) return std::nullopt;
    return runs;
}

// Works in twips and in passes: choose sources, collect styled characters, break them into lines,
// measure, fit the box, then emit runs. Alignment has to wait for the end because auto-size can
// move the box.
std::optional<TextLayout::EditLayout> TextLayout::layout_edit(const engine::TextCharacter& text) {
    const auto& edit = *text.edit;
    const FontEntry* embedded = edit.font_id ? font(*edit.font_id) : nullptr;
    const bool html = (edit.flags & swf::edit_text_flag::Html) != 0;
    // The glyph source of each style: HTML styles pick the embedded font of that name, weight
    // and slant; otherwise the text's own font; a device font when no glyphs are embedded.
    std::map<std::string, GlyphSource> sources;
    auto source_for = [&](const StyledChar& sc) -> const GlyphSource* {
        const std::string key = sc.face + (sc.bold ? "|b" : "|") + (sc.italic ? "i" : "");
        // A failed lookup is remembered as well. Handing out a pointer to the entry is sound
        // because a std::map does not move its elements when others are added.
        if (auto it = sources.find(key); it != sources.end()) return it->second.font || it->second.device ? &it->second : nullptr;
        GlyphSource src;
        src.fonts = device_fonts_.get();
        const std::string family = !sc.face.empty() ? sc.face : embedded ? embedded->declared_name : std::string("_serif");
        if (html) {
            for (const auto& [id, f] : *fonts_) {
                // HTML needs name, weight and slant to agree here, and a font without glyphs is
                // passed over so that it cannot hide a usable source.
                if (!f.glyphs.empty() && f.bold == sc.bold && f.italic == sc.italic && same_name(f.declared_name, family)) {
                    src.font = &f;
                    break;
                }
            }
        }
        // Plain text takes its own font whatever the name. HTML takes it on a matching name even
        // if weight or slant differ, the exact match having failed above.
        if (!src.font && embedded && !embedded->glyphs.empty() && (!html || same_name(embedded->declared_name, family))) {
            src.font = embedded;
        }
        if (!src.font) {
            // Plain text has no style markup, so the weight and slant for the device font come
            // from the text's font character.
            const bool bold = html ? sc.bold : embedded && embedded->bold;
            const bool italic = html ? sc.italic : embedded && embedded->italic;
            src.device = device_fonts_->face(family, bold, italic);
        }
        auto& stored = sources[key] = src;
        return stored.font || stored.device ? &stored : nullptr;
    };
    // The source for an unstyled character also supplies the height of blank lines, so without it
    // there is no layout.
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
    // Masking comes before layout, so widths and wrapping are those of the asterisks; line breaks
    // are kept.
    if (edit.flags & swf::edit_text_flag::Password) {
        for (auto& sc : chars) {
            if (sc.cp != U'\n' && sc.cp != U'\r') sc.cp = U'*';
        }
    }
    const bool wrap = (edit.flags & swf::edit_text_flag::WordWrap) != 0;
    const auto layout = edit.layout.value_or(swf::EditTextLayout{});
    // The wrapping limits come from the stored bounds, which also holds for auto-size, since that
    // leaves a wrapping text's width alone.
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
        const float scale = sc.size / source->em();
        // Height is taken before the glyph lookup, so a character that the font lacks still counts
        // towards its line.
        line->ascent = std::max(line->ascent, source->ascent() * scale);
        line->descent = std::max(line->descent, source->descent() * scale);
        const GlyphEntry* g = source->glyph(sc.cp);
        if (!g) continue;
        // Pairs are kerned only within one embedded font, because the adjustment is in that font's
        // units. Changing width here shifts the glyph about to be placed.
        if (sc.kerning && source->font && !line->glyphs.empty() && line->glyphs.back().font == source->font) {
            line->width += source->font->kerning_adjustment(line->glyphs.back().cp, sc.cp) * scale;
        }
        // Players keep pen positions in whole twips: a scaled advance drops its fraction.
        const float advance = std::floor(g->advance * scale) + sc.letter_spacing;
        const float indent = line->first_of_paragraph ? static_cast<float>(layout.indent) : 0.0f;
        // A space does not trigger a break and may hang past the edge. A line without glyphs
        // accepts any character, so one wider than the box cannot produce empty lines for ever.
        if (wrap && sc.cp != U' ' && line->width + advance > right - left - indent && !line->glyphs.empty()) {
            // Move the last word to a new line when the line holds a space before it.
            auto space = std::find_if(line->glyphs.rbegin(), line->glyphs.rend(),
                                      [](const LineGlyph& lg) { return lg.cp == U' '; });
            Line next;
            next.first_of_paragraph = false;
            next.ascent = line->ascent;
            next.descent = line->descent;
            // With no space in the line nothing is moved, and the break falls inside the word,
            // just before the current character.
            if (space != line->glyphs.rend()) {
                auto cut = space.base();  // first glyph after the space
                // With glyphs at 0, 100, 200 (a space), 250 and 350 and a width of 450, shift is
                // 250: the last two move to 0 and 100, the new line is 200 wide and the old one
                // 250. If the space comes last, nothing moves and shift is the full width.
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
            // push_back may have reallocated lines, so the old pointer is dead; the current
            // character now goes on the new line.
            line = &lines.back();
        }
        line->glyphs.push_back({g, sc.color, sc.size, line->width, sc.cp, source->em(), source->device != nullptr, source->font});
        // An advance of 593 units at size 240 with an em of 1024 is 138.98 twips and counts as
        // 138, plus any letter spacing.
        line->width += advance;
    }

    // The box: the bounds as stored, or with auto-size fitted around the text (2-pixel
    // gutters, margins) and anchored by the alignment: left keeps its left side, right its
    // right side, center its middle; the top stays and a wrapping text keeps its width.
    const float leading = static_cast<float>(layout.leading);
    // Metrics at the default size for lines that have none of their own, so a blank line still
    // takes up height.
    const float fallback_ascent = base->ascent() * default_size / base->em();
    const float fallback_descent = base->descent() * default_size / base->em();
    auto line_width = [](const Line& line) {
        // Trailing spaces do not count for alignment or size.
        float width = line.width;
        // The x of a trailing space is the width of what precedes it, so stepping back over the
        // spaces leaves the end of the last visible glyph.
        for (auto it = line.glyphs.rbegin(); it != line.glyphs.rend() && it->cp == U' '; ++it) width = it->x;
        return width;
    };
    float text_width = 0.0f, text_height = 0.0f;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const float indent = line.first_of_paragraph ? static_cast<float>(layout.indent) : 0.0f;
        text_width = std::max(text_width, indent + line_width(line));
        text_height += (line.ascent > 0 ? line.ascent : fallback_ascent) + (line.descent > 0 ? line.descent : fallback_descent);
        // Leading goes between lines and not after the last.
        if (i + 1 < lines.size()) text_height += leading;
    }
    EditLayout out;
    out.box = edit.bounds;
    if (edit.flags & swf::edit_text_flag::AutoSize) {
        // Clamped before rounding so that the result fits 32 bits even for absurd sizes.
        auto twips = [](float v) { return static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0e9f, 1.0e9f))); };
        if (!wrap) {
            // A text 1000 twips wide without margins needs 1000 + 2 * 40 = 1080.
            const std::int32_t w = twips(text_width + layout.left_margin + layout.right_margin + 2 * kGutterTwips);
            if (layout.align == swf::TextAlign::Right) {
                out.box.x_min = out.box.x_max - w;
            } else if (layout.align == swf::TextAlign::Center) {
                // Stored bounds 0..2000 with w = 1080 become 460..1540. x_max is derived from
                // x_min so that rounding cannot change the width.
                out.box.x_min = twips((static_cast<float>(edit.bounds.x_min) + edit.bounds.x_max - w) / 2.0f);
                out.box.x_max = out.box.x_min + w;
            } else {
                out.box.x_max = out.box.x_min + w;
            }
        }
        out.box.y_max = out.box.y_min + twips(text_height + 2 * kGutterTwips);
    }
    // Computed afresh, since auto-size may have moved either side since left and right were taken.
    const float box_left = static_cast<float>(out.box.x_min) + kGutterTwips + layout.left_margin;
    const float box_right = static_cast<float>(out.box.x_max) - kGutterTwips - layout.right_margin;

    float baseline = static_cast<float>(out.box.y_min) + kGutterTwips;
    for (const auto& line : lines) {
        const float ascent = line.ascent > 0 ? line.ascent : fallback_ascent;
        const float descent = line.descent > 0 ? line.descent : fallback_descent;
        // With the box top at 0, ascent 200, descent 50 and leading 20, the baselines fall at 240
        // and 240 + 70 + 200 = 510.
        baseline += ascent;
        const float width = line_width(line);
        const float indent = line.first_of_paragraph ? static_cast<float>(layout.indent) : 0.0f;
        float x0 = box_left + indent;
        // Right alignment ignores the indent. Centring splits the free room: box_left 40,
        // box_right 1040 and width 400 start at 340. A line wider than the box gives a negative
        // share and sticks out on both sides.
        if (layout.align == swf::TextAlign::Right) x0 = box_right - width;
        if (layout.align == swf::TextAlign::Center) x0 = box_left + indent + (box_right - box_left - indent - width) / 2.0f;
        for (const auto& lg : line.glyphs) {
            // Spaces need no run; their advance is already part of the x of the glyphs after them.
            if (lg.glyph->outline.empty()) continue;
            out.runs.push_back({lg.glyph, lg.em, lg.color, x0 + lg.x, baseline, lg.size, lg.non_zero});
        }
        baseline += descent + leading;
    }
    return out;
}

namespace {

// Appends one glyph's outline, mapped into text units, to a merged shape.
class PieceBuilder {
public:
    // Holds a reference, so the shape must not move while the builder is in use.
    explicit PieceBuilder(engine::ShapeCharacter& shape) : shape_(shape) {}

    void add(const GlyphRun& run) {
        const double scale = static_cast<double>(run.size) / run.em_size * kTextUnitsPerTwip;
        const double ox = static_cast<double>(run.x) * kTextUnitsPerTwip;
        const double oy = static_cast<double>(run.y) * kTextUnitsPerTwip;
        auto map = [&](std::int64_t gx, std::int64_t gy) {
            auto clampi = [](double v) {
                // The limit of 1e9 also keeps the difference of two mapped points, at most 2e9,
                // within 32 bits.
                return static_cast<std::int32_t>(std::clamp(std::round(v), -1.0e9, 1.0e9));
            };
            return swf::Point{clampi(ox + gx * scale), clampi(oy + gy * scale)};
        };
        std::int64_t gx = 0, gy = 0;  // pen in font units
        for (const auto& r : run.glyph->outline) {
            // Just the move is taken over; the glyph's own fill numbers are dropped, as move()
            // sets fill 1.
            if (const auto* sc = std::get_if<swf::StyleChange>(&r)) {
                if (sc->move_to) {
                    gx = sc->move_to->x;
                    gy = sc->move_to->y;
                    move(map(gx, gy));
                }
            } else if (const auto* s = std::get_if<swf::StraightEdge>(&r)) {
                gx += s->dx;
                gy += s->dy;
                // An outline that begins with an edge starts at the glyph's origin, which is where
                // its pen stood before this record.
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
        // Makes the next glyph start from its own origin. any_ stays set, because the bounds go on
        // growing over the glyphs of the piece.
        started_ = false;
    }

private:
    void extend(const swf::Point& p) {
        auto& b = shape_.bounds;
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
        sc.fill_style1 = 1;
        shape_.records.emplace_back(sc);
        pen_ = p;
        started_ = true;
        extend(p);
    }
    void line(const swf::Point& p) {
        // Offsets are taken between points already rounded, so rounding errors do not add up along
        // a contour and a closed outline still closes.
        shape_.records.emplace_back(swf::StraightEdge{p.x - pen_.x, p.y - pen_.y});
        pen_ = p;
        extend(p);
    }
    void curve(const swf::Point& c, const swf::Point& p) {
        shape_.records.emplace_back(swf::CurvedEdge{c.x - pen_.x, c.y - pen_.y, p.x - c.x, p.y - c.y});
        pen_ = p;
        // A curve stays within the hull of its points, so counting the control can make the bounds
        // too large but not too small.
        extend(c);
        extend(p);
    }

    engine::ShapeCharacter& shape_;
    swf::Point pen_;
    bool started_ = false;
    bool any_ = false;
};

}  // namespace

namespace {

// The box of a run's outline points (control points included) in text units.
swf::Rect glyph_box(const GlyphRun& run) {
    std::int64_t gx = 0, gy = 0;
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool any = false;
    auto extend = [&](std::int64_t x, std::int64_t y) {
        // The first point replaces the zeros; otherwise the origin would be part of the box of a
        // glyph lying away from it.
        if (!any) x0 = x1 = x, y0 = y1 = y;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        any = true;
    };
    for (const auto& r : run.glyph->outline) {
        if (const auto* sc = std::get_if<swf::StyleChange>(&r)) {
            if (sc->move_to) gx = sc->move_to->x, gy = sc->move_to->y;
        } else if (const auto* e = std::get_if<swf::StraightEdge>(&r)) {
            gx += e->dx, gy += e->dy;
        } else if (const auto* c = std::get_if<swf::CurvedEdge>(&r)) {
            extend(gx + c->control_dx, gy + c->control_dy);
            gx += c->control_dx + c->anchor_dx, gy += c->control_dy + c->anchor_dy;
        }
        extend(gx, gy);
    }
    const double scale = static_cast<double>(run.size) / run.em_size * kTextUnitsPerTwip;
    const double ox = static_cast<double>(run.x) * kTextUnitsPerTwip, oy = static_cast<double>(run.y) * kTextUnitsPerTwip;
    auto at = [](double v) { return static_cast<std::int32_t>(std::clamp(std::floor(v), -1.0e9, 1.0e9)); };
    // Corners are put in order after scaling, as a negative scale would swap them.
    const double sx0 = ox + x0 * scale, sx1 = ox + x1 * scale, sy0 = oy + y0 * scale, sy1 = oy + y1 * scale;
    // Floor and floor + 1 enclose the points however PieceBuilder rounds them: 10.2..19.7 becomes
    // 10..20.
    return {at(std::min(sx0, sx1)), at(std::max(sx0, sx1)) + 1, at(std::min(sy0, sy1)), at(std::max(sy0, sy1)) + 1};
}

bool overlap(const swf::Rect& a, const swf::Rect& b) {
    // The comparisons are strict, so boxes that merely touch, such as 0..10 and 10..20, do not
    // overlap.
    return a.x_min < b.x_max && b.x_min < a.x_max && a.y_min < b.y_max && b.y_min < a.y_max;
}

}  // namespace

std::vector<TextPiece> TextLayout::text_pieces(const std::vector<GlyphRun>& runs, std::uint16_t text_id) {
    std::vector<TextPiece> pieces;
    std::optional<PieceBuilder> builder;
    // A glyph overlapping one already in the piece starts a new piece: within one even-odd
    // shape the overlap would cancel out, while a player paints each glyph whole.
    std::vector<swf::Rect> boxes;
    for (const auto& run : runs) {
        if (!run.glyph || run.glyph->outline.empty()) continue;
        const swf::Rect box = glyph_box(run);
        // Only boxes of the current piece are tested; an overlap with an earlier piece does no
        // harm, as that is a separate shape.
        const bool overlaps = std::any_of(boxes.begin(), boxes.end(), [&](const swf::Rect& b) { return overlap(b, box); });
        // The empty test must come first, since back() needs an element. Colour is compared with
        // the last piece alone, which keeps the runs in painting order at the cost of more pieces
        // when colours alternate.
        if (pieces.empty() || overlaps || pieces.back().color != run.color ||
            pieces.back().shape.non_zero_winding != run.non_zero) {
            TextPiece piece;
            piece.color = run.color;
            piece.shape.id = text_id;
            piece.shape.version = 3;
            piece.shape.non_zero_winding = run.non_zero;
            piece.shape.fill_styles.push_back(swf::FillStyle{});
            // Turns the 0..1 channels back into bytes: 51 / 255 is stored as about 0.2 and rounds
            // to 51 again, where truncation could give 50.
            piece.shape.fill_styles.back().color = {static_cast<std::uint8_t>(std::lround(run.color[0] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[1] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[2] * 255)),
                                                    static_cast<std::uint8_t>(std::lround(run.color[3] * 255))};
            pieces.push_back(std::move(piece));
            // Bound after push_back, because growing the vector can move the shapes and leave the
            // former builder's reference dangling.
            builder.emplace(pieces.back().shape);
            // The remembered boxes belong to the piece just closed.
            boxes.clear();
        }
        boxes.push_back(box);
        builder->add(run);
    }
    return pieces;
}

}  // namespace orvex::render
