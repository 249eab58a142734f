#pragma once
// Internal to the reader: the parse context and the per-family tag parsers. Each parser
// reads one tag body from a BitReader; the caller checks the reader afterwards.
#include <cstddef>
#include <cstdint>

#include "swf/bit_reader.hpp"
#include "swf/reader.hpp"
#include "swf/tags.hpp"

namespace orvex::swf::detail {

struct ParseContext {
    std::uint8_t swf_version = 0;
    int sprite_depth = 0;  // 0 for the top-level list
    std::size_t record_budget = ParseLimits{}.max_records;
    std::size_t tag_budget = ParseLimits{}.max_tags;
    // Owns the bytes every reader of this parse reads; stored records point into them.
    SharedBytes owner;

    // Takes n records from the budget; fails the reader when it is used up.
    bool take_records(BitReader& r, std::size_t n) {
        if (n > record_budget) {
            record_budget = 0;
            r.fail("record limit reached");
            return false;
        }
        record_budget -= n;
        return true;
    }
};

// The capacity to reserve for `count` items of at least `min_size` bytes each.
inline std::size_t bounded_reserve(std::size_t count, const BitReader& r, std::size_t min_size = 1) {
    const std::size_t most = r.remaining() / (min_size == 0 ? 1 : min_size);
    return count < most ? count : most;
}

// Shapes (parse_shape.cpp)
FillStyle read_fill_style(BitReader& r, int shape_version);
ShapeRecords read_shape_records(BitReader& r, ParseContext& ctx, int shape_version, unsigned fill_bits,
                                unsigned line_bits);
// A SHAPE structure (bit counts then records), as in glyph outlines.
ShapeRecords read_shape(BitReader& r, ParseContext& ctx);
DefineShapeTag parse_define_shape(BitReader& r, ParseContext& ctx, int version);
DefineMorphShapeTag parse_define_morph_shape(BitReader& r, ParseContext& ctx, int version);

// Placement and buttons (parse_display.cpp)
PlaceObjectTag parse_place_object(BitReader& r, int version);
RemoveObjectTag parse_remove_object(BitReader& r, int version);
std::vector<Filter> read_filters(BitReader& r);
DefineButtonTag parse_define_button(BitReader& r, const SharedBytes& owner, int version);

// Fonts and texts (parse_text.cpp)
DefineFontTag parse_define_font1(BitReader& r, ParseContext& ctx);
DefineFontTag parse_define_font2(BitReader& r, ParseContext& ctx, int version);
DefineFontInfoTag parse_define_font_info(BitReader& r, int version);
DefineFontAlignZonesTag parse_define_font_align_zones(BitReader& r);
DefineTextTag parse_define_text(BitReader& r, ParseContext& ctx, int version);
DefineEditTextTag parse_define_edit_text(BitReader& r);

// Everything else with a body (parse_media.cpp)
// Payloads are views into `owner`, which holds the bytes `r` reads.
TagBody parse_media_tag(BitReader& r, const SharedBytes& owner, std::uint16_t code, bool& handled);

}  // namespace orvex::swf::detail
