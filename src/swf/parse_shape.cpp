// Shapes: fill and line styles, shape records, DefineShape 1-4 and DefineMorphShape 1-2.
#include <fmt/format.h>

#include <algorithm>

#include "swf/parse_internal.hpp"

namespace orvex::swf::detail {
namespace {

// Versions 1 and 2 store colours without alpha, version 3 and up with it. Morph styles do not come
// through here: their colours are read as RGBA in both versions.
Rgba shape_color(BitReader& r, int shape_version) { return shape_version >= 3 ? r.rgba() : r.rgb(); }

// Guards the casts to FillKind. It also lets the style readers branch loosely: 0x00 is solid, a
// type with bit 0x10 is a gradient, and whatever remains is a bitmap. A new value accepted here
// must fit that split.
bool valid_fill_kind(std::uint8_t t) {
    switch (t) {
        case 0x00: case 0x10: case 0x12: case 0x13: case 0x40: case 0x41: case 0x42: case 0x43:
            return true;
        default:
            return false;
    }
}

// Top two bits spread, next two interpolation, low four the number of records, so `count` is at
// most 15. Other spread and interpolation values fall back to Pad and Rgb. 0x54 gives Reflect,
// LinearRgb and 4 records.
void read_gradient_flags(BitReader& r, Gradient& g, unsigned& count) {
    const std::uint8_t flags = r.u8();
    const unsigned spread = flags >> 6;
    g.spread = spread == 1 ? SpreadMode::Reflect : spread == 2 ? SpreadMode::Repeat : SpreadMode::Pad;
    g.interpolation = ((flags >> 4) & 3) == 1 ? InterpolationMode::LinearRgb : InterpolationMode::Rgb;
    count = flags & 0x0F;
}

// With `extended`, a byte of 255 announces a 16-bit count: FF 2C 01 means 300. Without it, 255 is
// the count itself, and reading two more bytes would eat into the first style.
std::size_t read_style_count(BitReader& r, bool extended) {
    std::size_t n = r.u8();
    if (n == 0xFF && extended) n = r.u16();
    return n;
}

// The LINESTYLE2 flag word (and miter limit) into `ls`; returns whether a fill follows.
// Stored as two bytes: start cap (2), join (2), has fill, no h-scale, no v-scale, pixel
// hinting; then 5 reserved bits, no close, end cap (2).
bool read_line_flags(BitReader& r, LineStyle& ls) {
    // The word is little-endian, so the first stored byte is its low half, and `hi` is that first
    // byte. 0x6A there gives start cap None, a miter join, a fill to follow and no vertical
    // scaling.
    const std::uint16_t flags = r.u16();
    const unsigned hi = flags & 0xFF;
    const unsigned lo = flags >> 8;
    auto cap = [](unsigned v) { return v == 1 ? CapStyle::None : v == 2 ? CapStyle::Square : CapStyle::Round; };
    ls.start_cap = cap(hi >> 6);
    const unsigned join = (hi >> 4) & 3;
    ls.join = join == 1 ? JoinStyle::Bevel : join == 2 ? JoinStyle::Miter : JoinStyle::Round;
    ls.no_h_scale = (hi & 0x04) != 0;
    ls.no_v_scale = (hi & 0x02) != 0;
    ls.pixel_hinting = (hi & 0x01) != 0;
    ls.no_close = (lo & 0x04) != 0;
    ls.end_cap = cap(lo & 3);
    // Stored only for a miter join, ahead of the colour or fill, so it has to be consumed before
    // the caller reads on.
    if (join == 2) ls.miter_limit = r.u16();
    return (hi & 0x08) != 0;
}

// Before version 4 a line is a width and a colour. From version 4 on the flags come in between,
// and they choose between a full fill style and a plain RGBA colour.
LineStyle read_line_style(BitReader& r, int shape_version) {
    LineStyle ls;
    ls.width = r.u16();
    if (shape_version < 4) {
        ls.color = shape_color(r, shape_version);
        return ls;
    }
    const bool has_fill = read_line_flags(r, ls);
    if (has_fill) {
        ls.fill = read_fill_style(r, shape_version);
        // Repeats a solid fill's colour in `color`, so that it is found in the same place as for a
        // line without a fill. With a gradient or bitmap fill, `color` keeps its default.
        if (ls.fill->kind == FillKind::Solid) ls.color = ls.fill->color;
    } else {
        ls.color = r.rgba();
    }
    return ls;
}

// Reads the fills and then the lines, each behind its own count. No context is passed in, so the
// callers charge the entries to the record budget afterwards. Only the fill count depends on the
// version for its extended form.
ShapeStyles read_styles(BitReader& r, int shape_version) {
    ShapeStyles s;
    const std::size_t fills = read_style_count(r, shape_version >= 2);
    s.fill_styles.reserve(bounded_reserve(fills, r));
    for (std::size_t i = 0; i < fills && r.ok(); ++i) s.fill_styles.push_back(read_fill_style(r, shape_version));
    const std::size_t lines = read_style_count(r, true);
    // The shortest line style is 5 bytes (width and RGB), so 3 is a loose lower bound that still
    // ties the reservation to the data left.
    s.line_styles.reserve(bounded_reserve(lines, r, 3));
    for (std::size_t i = 0; i < lines && r.ok(); ++i) s.line_styles.push_back(read_line_style(r, shape_version));
    return s;
}

// Morph styles: one stored entry gives a start and an end style.
void read_morph_fill_style(BitReader& r, int version, FillStyle& start, FillStyle& end) {
    const std::uint8_t type = r.u8();
    if (!valid_fill_kind(type)) {
        r.fail(fmt::format("unknown fill style type 0x{:02x}", type));
        return;
    }
    start.kind = end.kind = static_cast<FillKind>(type);
    if (type == 0x00) {
        start.color = r.rgba();
        end.color = r.rgba();
    } else if (type & 0x10) {
        start.gradient.matrix = r.matrix();
        end.gradient.matrix = r.matrix();
        unsigned count = 0;
        read_gradient_flags(r, start.gradient, count);
        // The flag byte is stored once for both ends, and so is the record count. Both lists
        // therefore have the same length, and record i of one pairs with record i of the other.
        end.gradient.spread = start.gradient.spread;
        end.gradient.interpolation = start.gradient.interpolation;
        for (unsigned i = 0; i < count && r.ok(); ++i) {
            GradientRecord a, b;
            a.ratio = r.u8();
            a.color = r.rgba();
            b.ratio = r.u8();
            b.color = r.rgba();
            start.gradient.records.push_back(a);
            end.gradient.records.push_back(b);
        }
        if (type == 0x13) {
            start.focal_point = r.i16();
            // Version 1 stores a single focal point, which then serves both ends.
            end.focal_point = version >= 2 ? r.i16() : start.focal_point;
        }
    } else {
        start.bitmap_id = end.bitmap_id = r.u16();
        start.bitmap_matrix = r.matrix();
        end.bitmap_matrix = r.matrix();
    }
}

void read_morph_line_style(BitReader& r, int version, LineStyle& start, LineStyle& end) {
    start.width = r.u16();
    end.width = r.u16();
    if (version < 2) {
        start.color = r.rgba();
        end.color = r.rgba();
        return;
    }
    const bool has_fill = read_line_flags(r, start);
    if (has_fill) {
        FillStyle fs, fe;
        read_morph_fill_style(r, version, fs, fe);
        if (fs.kind == FillKind::Solid) {
            start.color = fs.color;
            end.color = fe.color;
        }
        start.fill = std::move(fs);
        end.fill = std::move(fe);
    } else {
        start.color = r.rgba();
        end.color = r.rgba();
    }
    // The flags and miter limit were read into `start` only. Copying all of `start` gives `end`
    // the same caps, join and scaling bits, after the three values that differ have been put
    // aside. A new LineStyle field that can differ between the ends must be saved and restored
    // here too.
    const std::uint16_t width = end.width;
    const Rgba color = end.color;
    auto fill = std::move(end.fill);
    end = start;
    end.width = width;
    end.color = color;
    end.fill = std::move(fill);
}

}  // namespace

// An unknown type fails the reader, because the length of its body is unknown and the next style
// could not be found. The style returned then is a default one.
FillStyle read_fill_style(BitReader& r, int shape_version) {
    FillStyle fs;
    const std::uint8_t type = r.u8();
    if (!valid_fill_kind(type)) {
        r.fail(fmt::format("unknown fill style type 0x{:02x}", type));
        return fs;
    }
    fs.kind = static_cast<FillKind>(type);
    if (type == 0x00) {
        fs.color = shape_color(r, shape_version);
    } else if (type & 0x10) {
        fs.gradient.matrix = r.matrix();
        unsigned count = 0;
        read_gradient_flags(r, fs.gradient, count);
        // The count comes from four bits, so at most 15 records are reserved and no bound by the
        // remaining data is needed.
        fs.gradient.records.reserve(count);
        for (unsigned i = 0; i < count && r.ok(); ++i) {
            GradientRecord g;
            g.ratio = r.u8();
            g.color = shape_color(r, shape_version);
            fs.gradient.records.push_back(g);
        }
        if (type == 0x13) fs.focal_point = r.i16();
    } else {
        fs.bitmap_id = r.u16();
        fs.bitmap_matrix = r.matrix();
    }
    return fs;
}

// Edge values are read only to step over them. The result is a range of the input bits plus the
// style switches met on the way. `fill_bits` and `line_bits` change during the loop, so `out`
// takes their starting values first. A record is charged to the budget before it is counted, and a
// spent budget fails the reader.
ShapeRecords read_shape_records(BitReader& r, ParseContext& ctx, int shape_version, unsigned fill_bits,
                                unsigned line_bits) {
    // Every record is checked here once; the list keeps the stored bits and decodes them
    // again when walked, so only the new style arrays are built now.
    const std::uint64_t first = r.bit_pos();
    EncodedRecords out;
    out.shape_version = static_cast<std::uint8_t>(shape_version);
    out.fill_bits = static_cast<std::uint8_t>(fill_bits);
    out.line_bits = static_cast<std::uint8_t>(line_bits);
    while (r.ok()) {
        if (r.bit()) {
            if (!ctx.take_records(r, 1)) break;
            const bool straight = r.bit();
            // The stored width is two below the real one: 0 to 15 stands for 2 to 17 bits per
            // value.
            const unsigned n = r.ubits(4) + 2;
            // A general line has two deltas. Otherwise one more bit tells vertical from
            // horizontal, and the comma expression consumes it and leaves one delta. A curve has
            // four, so with n = 5 its values take 20 bits.
            const unsigned values = straight ? (r.bit() ? 2 : (r.bit(), 1)) : 4;
            for (unsigned v = 0; v < values; ++v) r.ubits(n);
            ++out.count;
            continue;
        }
        const unsigned flags = r.ubits(5);
        if (flags == 0 || !r.ok()) break;  // end of shape
        if (!ctx.take_records(r, 1)) break;
        if (flags & 0x01) {
            // Unlike the edge width above, this one is used as stored, with nothing added.
            const unsigned n = r.ubits(5);
            r.ubits(n);
            r.ubits(n);
        }
        if (flags & 0x02) r.ubits(fill_bits);
        if (flags & 0x04) r.ubits(fill_bits);
        if (flags & 0x08) r.ubits(line_bits);
        ++out.count;
        // For version 1 the bit is ignored and no arrays are read. read_shape relies on this.
        if ((flags & 0x10) && shape_version >= 2) {
            auto styles = std::make_shared<const ShapeStyles>(read_styles(r, shape_version));
            if (!ctx.take_records(r, styles->fill_styles.size() + styles->line_styles.size())) break;
            fill_bits = r.ubits(4);
            line_bits = r.ubits(4);
            // The position counts from `first` and is taken after the two new widths, so it marks
            // the bit where the next record starts.
            out.switches.push_back({std::move(styles), r.bit_pos() - first, static_cast<std::uint8_t>(fill_bits),
                                    static_cast<std::uint8_t>(line_bits)});
        }
    }
    // A failure gives an empty list rather than the part read so far. The breaks on a spent budget
    // end up here as well.
    if (!r.ok() || out.count == 0) return {};
    const std::uint64_t last = r.bit_pos();
    // The range is widened to whole bytes. With first = 13 and last = 30, the data starts at byte
    // 1, first_bit is 5 and size is 4 - 1 = 3.
    out.data = r.data() + first / 8;
    out.first_bit = static_cast<std::uint8_t>(first % 8);
    out.size = static_cast<std::size_t>((last + 7) / 8 - first / 8);
    // `data` points into the input, so the list holds the owner to keep those bytes alive. `r`
    // must therefore be reading bytes that ctx.owner holds.
    out.owner = ctx.owner;
    return ShapeRecords(std::move(out));
}

// Aligns first, because the previous shape can end in the middle of a byte. There are no style
// arrays here, and passing version 1 keeps the record loop from looking for any.
ShapeRecords read_shape(BitReader& r, ParseContext& ctx) {
    r.align();
    const unsigned fill_bits = r.ubits(4);
    const unsigned line_bits = r.ubits(4);
    return read_shape_records(r, ctx, 1, fill_bits, line_bits);
}

DefineShapeTag parse_define_shape(BitReader& r, ParseContext& ctx, int version) {
    DefineShapeTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.id = r.u16();
    t.bounds = r.rect();
    if (version >= 4) {
        t.edge_bounds = r.rect();
        t.flags = r.u8();
    }
    ShapeStyles styles = read_styles(r, version);
    // When the budget is spent, the tag goes back with empty style lists and a failed reader.
    if (!ctx.take_records(r, styles.fill_styles.size() + styles.line_styles.size())) return t;
    t.fill_styles = std::move(styles.fill_styles);
    t.line_styles = std::move(styles.line_styles);
    const unsigned fill_bits = r.ubits(4);
    const unsigned line_bits = r.ubits(4);
    t.records = read_shape_records(r, ctx, version, fill_bits, line_bits);
    return t;
}

// Start and end lists grow in step, so entry i of one always belongs to entry i of the other.
DefineMorphShapeTag parse_define_morph_shape(BitReader& r, ParseContext& ctx, int version) {
    DefineMorphShapeTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.id = r.u16();
    t.start_bounds = r.rect();
    t.end_bounds = r.rect();
    if (version >= 2) {
        t.start_edge_bounds = r.rect();
        t.end_edge_bounds = r.rect();
        t.flags = r.u8();
    }
    const std::uint32_t end_offset = r.u32();
    // The offset counts from the byte after the field itself, so the position is taken before
    // anything else is read: offset 100 read with the reader now at 40 means 140.
    const std::size_t end_pos = r.pos() + end_offset;
    const std::size_t fills = read_style_count(r, true);
    for (std::size_t i = 0; i < fills && r.ok(); ++i) {
        FillStyle s, e;
        read_morph_fill_style(r, version, s, e);
        t.start_fill_styles.push_back(std::move(s));
        t.end_fill_styles.push_back(std::move(e));
    }
    const std::size_t lines = read_style_count(r, true);
    for (std::size_t i = 0; i < lines && r.ok(); ++i) {
        LineStyle s, e;
        read_morph_line_style(r, version, s, e);
        t.start_line_styles.push_back(std::move(s));
        t.end_line_styles.push_back(std::move(e));
    }
    // A stored entry became two styles, so it costs two: 3 fills and 2 lines take 10 from the
    // budget.
    if (!ctx.take_records(r, 2 * (fills + lines))) return t;
    t.start_records = read_shape(r, ctx);
    // The end edges normally start at the stored offset; an offset outside the body or
    // inside the start edges (some encoders write 0) means they follow the start edges.
    r.align();
    if (end_offset != 0 && end_pos > r.pos() && end_pos < r.size()) r.seek(end_pos);
    // A body that stops after the start edges is accepted and leaves the end edges empty.
    if (r.ok() && !r.at_end()) t.end_records = read_shape(r, ctx);
    return t;
}

}  // namespace orvex::swf::detail
