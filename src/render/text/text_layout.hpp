#pragma once
// Text layout: the movie's embedded fonts, static texts laid out exactly as their records
// store them (font, height, colour, offsets, advances), edit texts laid out from their
// initial text with their font or a device font, and the placed glyphs turned into glyph
// outline shapes for the tessellator.
#include "engine/movie/movie.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvex::render {

class DeviceFonts;

// One glyph of a font.
struct GlyphEntry {
    swf::ShapeRecords outline;  // font units; y down
    float advance = 512.0f;                 // font units; 512 when the font stores none
    std::uint16_t code = 0;                 // character code; the glyph index when the font stores none
};

struct FontEntry {
    std::string name;
    std::vector<GlyphEntry> glyphs;  // glyph-index order
    std::vector<engine::KerningRecord> kerning;
    std::unordered_map<std::uint32_t, float> kerning_pairs;  // (left << 16 | right) code -> font units
    std::unordered_map<std::uint16_t, std::size_t> by_code;  // code -> glyph index; the last glyph wins
    float em_size = 1024.0f;                                 // outline units per EM
    float ascent = 0.0f;
    float descent = 0.0f;
    float leading = 0.0f;
    std::uint16_t font_id = 0;
    bool has_layout = false;
    bool bold = false;
    bool italic = false;
    std::string declared_name;

    // The kerning of a character pair in font units; 0 for a pair the table lacks.
    float kerning_adjustment(char32_t left, char32_t right) const;
};

// One placed glyph: the glyph's outline drawn at (x, y) in the text's own twips (y the
// baseline), scaled so one EM is `size` twips.
struct GlyphRun {
    const GlyphEntry* glyph = nullptr;
    float em_size = 1024.0f;
    std::array<float, 4> color{0, 0, 0, 1};  // straight RGBA, 0..1
    float x = 0.0f;
    float y = 0.0f;
    float size = 240.0f;
    bool non_zero = false;  // fill rule of the outline (device glyphs use non-zero)
};

// Glyph outlines of one colour merged into one shape, in text twips × kTextUnitsPerTwip.
struct TextPiece {
    engine::ShapeCharacter shape;
    std::array<float, 4> color{0, 0, 0, 1};
};

inline constexpr std::int32_t kTextUnitsPerTwip = 32;

// What a text character draws: its glyph pieces and, for an edit text, the border box
// under them and the box the glyphs are clipped to when they reach out of it (twips).
struct TextDrawing {
    std::vector<TextPiece> pieces;
    std::optional<engine::ShapeCharacter> border;
    std::optional<engine::ShapeCharacter> clip;
};

// The embedded fonts of a movie by font id; immutable once built, so engines share it.
using FontTable = std::map<std::uint16_t, FontEntry>;

class TextLayout {
public:
    TextLayout();
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    // Adds a FontEntry for every font of the dictionary (replacing entries of the same id).
    void add_fonts(const std::unordered_map<std::uint16_t, engine::Character>& characters);
    // Uses a font table built once for the movie (see build_font_table) instead of its own.
    void use_fonts(std::shared_ptr<const FontTable> fonts);
    const FontTable& fonts() const { return *fonts_; }
    const FontEntry* font(std::uint16_t id) const;

    // The placed glyphs of a text character in the text's own twips: a static text from its
    // records, an edit text from its initial text. None when the text cannot be laid out
    // (no usable font, and no device font for an edit text). Glyphs with empty outlines
    // (spaces) only advance the pen.
    std::optional<std::vector<GlyphRun>> layout_text(const engine::TextCharacter& text);

    // The pieces, border and clip of a text character.
    TextDrawing text_drawing(const engine::TextCharacter& text);

    // The runs merged into one shape per colour, in run order.
    static std::vector<TextPiece> text_pieces(const std::vector<GlyphRun>& runs, std::uint16_t text_id);

private:
    std::optional<std::vector<GlyphRun>> layout_static(const engine::TextCharacter& text) const;
    // An edit text's glyphs and its box: the bounds, or fitted around the text with auto-size.
    struct EditLayout {
        std::vector<GlyphRun> runs;
        swf::Rect box;
    };
    std::optional<EditLayout> layout_edit(const engine::TextCharacter& text);

    std::shared_ptr<const FontTable> fonts_;     // never null; replaced, never changed in place
    std::unique_ptr<DeviceFonts> device_fonts_;  // opened on first use: one per layout
};

// An edit text's border: a white box (twips) framed by one black pixel on its inside.
engine::ShapeCharacter border_shape(const swf::Rect& box, std::uint16_t id);
// A rectangle (twips) filled black: the clip area of an edit text.
engine::ShapeCharacter rectangle_shape(const swf::Rect& box, std::uint16_t id);

// A font entry built from one Font character.
FontEntry make_font_entry(const engine::FontCharacter& font);

// The font entries of every font of a dictionary.
FontTable build_font_table(const std::unordered_map<std::uint16_t, engine::Character>& characters);

}  // namespace orvex::render
