// Fonts (DefineFont 1-3, DefineFontInfo 1-2, DefineFontAlignZones) and texts (DefineText
// 1-2, DefineEditText).
#include <fmt/format.h>

#include <algorithm>

#include "swf/parse_internal.hpp"

namespace orvex::swf::detail {
namespace {

// Font names are often stored with their terminating NUL inside the length.
std::string font_name(std::span<const std::uint8_t> bytes) {
    std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Glyph outlines stored as a table of offsets (relative to the table start) followed by
// the shapes. The offsets need not ascend: a glyph ends at the next larger offset of any
// glyph or at `end` (the code table, or the end of the data), whichever comes first; its
// end-of-shape record normally ends it before that. A glyph starting at `end` is empty.
bool read_glyph_outlines(BitReader& r, ParseContext& ctx, std::span<const std::uint8_t> table,
                         const std::vector<std::uint32_t>& offsets, std::size_t end, std::vector<Glyph>& glyphs) {
    // Only the copy is sorted. `offsets` keeps its order because its index is the glyph's index.
    std::vector<std::uint32_t> sorted(offsets);
    std::sort(sorted.begin(), sorted.end());
    // Clamped once, so that no outline below can reach beyond the table, whatever code-table
    // offset was stored.
    end = std::min(end, table.size());
    glyphs.resize(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t from = offsets[i];
        if (from > table.size()) {
            r.fail(fmt::format("glyph {} outline outside the font data", i));
            return false;
        }
        // upper_bound passes over equal offsets, so glyphs with the same offset get the same
        // outline instead of an empty one. Offsets 20, 50, 20, 35 with end 80 give the ranges
        // 20-35, 50-80, 20-35 and 35-50.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), offsets[i]);
        const std::size_t to = std::min<std::size_t>(next == sorted.end() ? end : *next, end);
        if (to <= from) continue;  // an empty outline (a space)
        // The outline gets its own reader, limited to its bytes, so a damaged one cannot run on
        // into its neighbour. The caller looks only at `r`, which is why an error is passed on to
        // it below, with the glyph's index.
        BitReader gr(table.subspan(from, to - from));
        glyphs[i].outline = read_shape(gr, ctx);
        if (!gr.ok()) {
            r.fail(fmt::format("glyph {}: {}", i, gr.error()));
            return false;
        }
    }
    return true;
}

}  // namespace

// No glyph count is stored. The first outline directly follows the table of 16-bit offsets, so the
// first offset is also the table's size in bytes: 12 means 6 glyphs.
DefineFontTag parse_define_font1(BitReader& r, ParseContext& ctx) {
    DefineFontTag t;
    t.version = 1;
    t.id = r.u16();
    // A body that holds only the id is accepted as a font without glyphs.
    if (!r.ok() || r.at_end()) return t;
    const auto table = r.rest();
    BitReader tr(table);
    const std::uint16_t first = tr.u16();
    const std::size_t n = first / 2;
    // The entries are read through `tr`, whose errors do not reach `r`, so the table's size is
    // checked before the loop.
    if (n * 2 > table.size()) {
        r.fail("glyph offset table runs past the end");
        return t;
    }
    std::vector<std::uint32_t> offsets;
    offsets.reserve(n);
    offsets.push_back(first);
    for (std::size_t i = 1; i < n; ++i) offsets.push_back(tr.u16());
    if (!ctx.take_records(r, n)) return t;
    read_glyph_outlines(r, ctx, table, offsets, table.size(), t.glyphs);
    return t;
}

// After the header come the offset table, the outlines, the code table and the optional layout.
// read_glyph_outlines sizes `t.glyphs`, and the later passes fill codes, advances and bounds into
// the same entries by index, so it has to run first.
DefineFontTag parse_define_font2(BitReader& r, ParseContext& ctx, int version) {
    DefineFontTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.id = r.u16();
    const std::uint8_t flags = r.u8();
    const bool has_layout = flags & 0x80;
    t.is_shift_jis = flags & 0x40;
    t.is_small_text = flags & 0x20;
    t.is_ansi = flags & 0x10;
    const bool wide_offsets = flags & 0x08;
    t.wide_codes = flags & 0x04;
    t.is_italic = flags & 0x02;
    t.is_bold = flags & 0x01;
    t.language = r.u8();
    t.name = font_name(r.bytes(r.u8()));
    const std::size_t n = r.u16();
    if (!r.ok()) return t;
    const std::size_t offset_size = wide_offsets ? 4 : 2;
    // The stored offsets count from here. rest() moves the reader to the end, so it is put back to
    // read the table entry by entry.
    const std::size_t table_start = r.pos();
    const auto table = r.rest();
    r.seek(table_start);
    if (n == 0) {
        // The code-table offset is often left out of a font without glyphs.
        if (r.remaining() >= offset_size) r.skip(offset_size);
    } else {
        // The extra entry is the code-table offset behind the glyph offsets: 10 glyphs with wide
        // offsets need 44 bytes.
        if ((n + 1) * offset_size > table.size()) {
            r.fail("glyph offset table runs past the end");
            return t;
        }
        std::vector<std::uint32_t> offsets;
        offsets.reserve(n);
        for (std::size_t i = 0; i < n; ++i) offsets.push_back(wide_offsets ? r.u32() : r.u16());
        const std::uint32_t code_table = wide_offsets ? r.u32() : r.u16();
        if (!ctx.take_records(r, n)) return t;
        if (!read_glyph_outlines(r, ctx, table, offsets, code_table, t.glyphs)) return t;
        // The outlines went through their own readers, so `r` still stands just behind the offset
        // table and has to be moved to the codes.
        r.seek(table_start + code_table);
        for (auto& g : t.glyphs) g.code = t.wide_codes ? r.u16() : r.u8();
    }
    if (!has_layout || !r.ok()) return t;
    FontLayout layout;
    layout.ascent = r.u16();
    layout.descent = r.u16();
    layout.leading = r.i16();
    // All advances are stored before the first bounds, so these two loops cannot be merged.
    for (auto& g : t.glyphs) g.advance = r.i16();
    for (auto& g : t.glyphs) {
        if (!r.ok()) break;
        g.bounds = r.rect();
    }
    // Some encoders end the tag before the kerning count of a font without kerning.
    if (r.ok() && !r.at_end()) {
        const std::size_t kerning = r.u16();
        // Two codes and a 16-bit adjustment: 2 + 2 + 2 bytes with wide codes, 1 + 1 + 2 without.
        const std::size_t record_size = t.wide_codes ? 6 : 4;
        layout.kerning.reserve(bounded_reserve(kerning, r, record_size));
        for (std::size_t i = 0; i < kerning && r.ok(); ++i) {
            KerningRecord k;
            k.left_code = t.wide_codes ? r.u16() : r.u8();
            k.right_code = t.wide_codes ? r.u16() : r.u8();
            k.adjustment = r.i16();
            layout.kerning.push_back(k);
        }
    }
    t.layout = std::move(layout);
    return t;
}

// The flag bits are placed differently from those in parse_define_font2: italic is 0x04 here and
// 0x02 there, so the decoding cannot be shared.
DefineFontInfoTag parse_define_font_info(BitReader& r, int version) {
    DefineFontInfoTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.font_id = r.u16();
    t.name = font_name(r.bytes(r.u8()));
    const std::uint8_t flags = r.u8();
    t.is_small_text = flags & 0x20;
    t.is_shift_jis = flags & 0x10;
    t.is_ansi = flags & 0x08;
    t.is_italic = flags & 0x04;
    t.is_bold = flags & 0x02;
    t.wide_codes = flags & 0x01;
    if (version >= 2) t.language = r.u8();
    // No count is stored, the codes simply fill the body. With 11 bytes left there are 5 wide
    // codes and one byte stays unread. As `n` comes from the data left, the loop needs no check of
    // the reader.
    const std::size_t n = t.wide_codes ? r.remaining() / 2 : r.remaining();
    t.codes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) t.codes.push_back(t.wide_codes ? r.u16() : r.u8());
    return t;
}

// Zones follow one another without a count until the body ends. Only the top two bits of the
// thickness byte are kept.
DefineFontAlignZonesTag parse_define_font_align_zones(BitReader& r) {
    DefineFontAlignZonesTag t;
    t.font_id = r.u16();
    t.thickness = r.u8() >> 6;
    while (r.ok() && !r.at_end()) {
        FontAlignZone z;
        const std::uint8_t n = r.u8();
        // Each pair is two 16-bit floats, and the mask byte follows them: 2 pairs need 9 bytes.
        // With that checked, the inner loop can run without testing the reader.
        if (std::size_t{n} * 4 + 1 > r.remaining()) {
            r.fail("alignment zone runs past the end");
            break;
        }
        z.data.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            const float pos = r.f16();
            const float size = r.f16();
            z.data.emplace_back(pos, size);
        }
        z.mask = r.u8();
        t.zones.push_back(std::move(z));
    }
    return t;
}

// Records run until a zero flag byte or the end of the body, so a missing end marker is no error.
DefineTextTag parse_define_text(BitReader& r, ParseContext& ctx, int version) {
    DefineTextTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.id = r.u16();
    t.bounds = r.rect();
    t.matrix = r.matrix();
    const unsigned glyph_bits = r.u8();
    const unsigned advance_bits = r.u8();
    // These widths apply to all glyph entries of the tag, so one check here keeps larger values
    // away from ubits and sbits.
    if (glyph_bits > 32 || advance_bits > 32) {
        r.fail("glyph entry bit counts above 32");
        return t;
    }
    while (r.ok() && !r.at_end()) {
        const std::uint8_t flags = r.u8();
        if (flags == 0) break;  // end of records
        TextRecord rec;
        if (flags & 0x08) rec.font_id = r.u16();
        if (flags & 0x04) rec.color = version >= 2 ? r.rgba() : r.rgb();
        if (flags & 0x01) rec.x_offset = r.i16();
        if (flags & 0x02) rec.y_offset = r.i16();
        // The height depends on the same bit as the font id but is stored after the colour and
        // offsets, hence the second test.
        if (flags & 0x08) rec.height = r.u16();
        const std::uint8_t count = r.u8();
        // The record itself costs one, so records without glyphs use up the budget too: 20 glyphs
        // take 21.
        if (!ctx.take_records(r, std::size_t{count} + 1)) break;
        rec.glyphs.reserve(count);
        for (unsigned i = 0; i < count && r.ok(); ++i) {
            GlyphEntry g;
            g.index = r.ubits(glyph_bits);
            g.advance = r.sbits(advance_bits);
            rec.glyphs.push_back(g);
        }
        // Glyph entries are packed bits, while the next record starts on a byte. Three entries of
        // 5 + 9 bits take 42 bits, so 6 are skipped.
        r.align();
        t.records.push_back(std::move(rec));
    }
    return t;
}

// The flags decide which fields are present, and those follow in a fixed order. The variable name
// has no flag and is read every time, between the layout and the initial text.
DefineEditTextTag parse_define_edit_text(BitReader& r) {
    namespace f = edit_text_flag;
    DefineEditTextTag t;
    t.id = r.u16();
    t.bounds = r.rect();
    t.flags = r.u16();
    if (t.flags & f::HasFont) t.font_id = r.u16();
    if (t.flags & f::HasFontClass) t.font_class = r.cstring();
    // One height is stored whether the font is given by id, by class or by both.
    if (t.flags & (f::HasFont | f::HasFontClass)) t.height = r.u16();
    if (t.flags & f::HasTextColor) t.color = r.rgba();
    if (t.flags & f::HasMaxLength) t.max_length = r.u16();
    if (t.flags & f::HasLayout) {
        EditTextLayout l;
        const std::uint8_t align = r.u8();
        // A value above 3 falls back to Left rather than failing the tag.
        l.align = align <= 3 ? static_cast<TextAlign>(align) : TextAlign::Left;
        l.left_margin = r.u16();
        l.right_margin = r.u16();
        l.indent = r.u16();
        l.leading = r.i16();
        t.layout = l;
    }
    t.variable_name = r.cstring();
    if (t.flags & f::HasText) t.initial_text = r.cstring();
    return t;
}

}  // namespace orvex::swf::detail
