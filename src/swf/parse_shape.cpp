// Shapes: fill and line styles, shape records, DefineShape 1-4 and DefineMorphShape 1-2.
#include <fmt/format.h>

#include <algorithm>

#include "swf/parse_internal.hpp"

namespace orvex::swf::detail {
namespace {

Rgba shape_color(BitReader& r, int shape_version) { return shape_version >= 3 ? r.rgba() : r.rgb(); }

bool valid_fill_kind(std::uint8_t t) {
    switch (t) {
        case 0x00: case 0x10: case 0x12: case 0x13: case 0x40: case 0x41: case 0x42: case 0x43:
            return true;
        default:
            return false;
    }
}

void read_gradient_flags(BitReader& r, Gradient& g, unsigned& count) {
    const std::uint8_t flags = r.u8();
    const unsigned spread = flags >> 6;
    g.spread = spread == 1 ? SpreadMode::Reflect : spread == 2 ? SpreadMode::Repeat : SpreadMode::Pad;
    g.interpolation = ((flags >> 4) & 3) == 1 ? InterpolationMode::LinearRgb : InterpolationMode::Rgb;
    count = flags & 0x0F;
}

std::size_t read_style_count(BitReader& r, bool extended) {
    std::size_t n = r.u8();
    if (n == 0xFF && extended) n = r.u16();
    return n;
}

// The LINESTYLE2 flag word (and miter limit) into `ls`; returns whether a fill follows.
// Stored as two bytes: start cap (2), join (2), has fill, no h-scale, no v-scale, pixel
// hinting; then 5 reserved bits, no close, end cap (2).
bool read_line_flags(BitReader& r, LineStyle& ls) {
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
    if (join == 2) ls.miter_limit = r.u16();
    return (hi & 0x08) != 0;
}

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
        if (ls.fill->kind == FillKind::Solid) ls.color = ls.fill->color;
    } else {
        ls.color = r.rgba();
    }
    return ls;
}

ShapeStyles read_styles(BitReader& r, int shape_version) {
    ShapeStyles s;
    const std::size_t fills = read_style_count(r, shape_version >= 2);
    s.fill_styles.reserve(bounded_reserve(fills, r));
    for (std::size_t i = 0; i < fills && r.ok(); ++i) s.fill_styles.push_back(read_fill_style(r, shape_version));
    const std::size_t lines = read_style_count(r, true);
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
    const std::uint16_t width = end.width;
    const Rgba color = end.color;
    auto fill = std::move(end.fill);
    end = start;
    end.width = width;
    end.color = color;
    end.fill = std::move(fill);
}

}  // namespace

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

namespace {

// The number of records from the reader's position up to the end of the shape, skipping
// their fields without storing them, so the record list is allocated once at its size.
// A record bringing new styles ends the count (`more` set): what follows is estimated.
std::size_t count_shape_records(BitReader r, int shape_version, unsigned fill_bits, unsigned line_bits,
                                bool& more) {
    std::size_t n = 0;
    more = false;
    while (r.ok()) {
        if (r.bit()) {
            const bool straight = r.bit();
            const unsigned bits = r.ubits(4) + 2;
            const int values = straight ? (r.bit() ? 2 : (r.bit(), 1)) : 4;
            for (int v = 0; v < values; ++v) r.ubits(bits);
            ++n;
            continue;
        }
        const unsigned flags = r.ubits(5);
        if (flags == 0 || !r.ok()) break;
        if (flags & 0x01) {
            const unsigned bits = r.ubits(5);
            r.ubits(bits);
            r.ubits(bits);
        }
        if (flags & 0x02) r.ubits(fill_bits);
        if (flags & 0x04) r.ubits(fill_bits);
        if (flags & 0x08) r.ubits(line_bits);
        ++n;
        if ((flags & 0x10) && shape_version >= 2) {
            more = true;
            break;
        }
    }
    return n;
}

}  // namespace

std::vector<ShapeRecord> read_shape_records(BitReader& r, ParseContext& ctx, int shape_version,
                                            unsigned fill_bits, unsigned line_bits) {
    std::vector<ShapeRecord> records;
    bool more = false;
    const std::size_t counted = count_shape_records(r, shape_version, fill_bits, line_bits, more);
    // Within the record budget: a count past it fails below at the record that crosses it.
    // Records after new styles are estimated at four bytes each.
    records.reserve(std::min(counted + (more ? r.remaining() / 4 : 0), ctx.record_budget));
    while (r.ok()) {
        if (r.bit()) {
            if (!ctx.take_records(r, 1)) break;
            const bool straight = r.bit();
            const unsigned n = r.ubits(4) + 2;
            if (straight) {
                StraightEdge e;
                if (r.bit()) {
                    e.dx = r.sbits(n);
                    e.dy = r.sbits(n);
                } else if (r.bit()) {
                    e.dy = r.sbits(n);
                } else {
                    e.dx = r.sbits(n);
                }
                records.emplace_back(e);
            } else {
                CurvedEdge e;
                e.control_dx = r.sbits(n);
                e.control_dy = r.sbits(n);
                e.anchor_dx = r.sbits(n);
                e.anchor_dy = r.sbits(n);
                records.emplace_back(e);
            }
            continue;
        }
        const unsigned flags = r.ubits(5);
        if (flags == 0 || !r.ok()) break;  // end of shape
        if (!ctx.take_records(r, 1)) break;
        StyleChange sc;
        if (flags & 0x01) {
            const unsigned n = r.ubits(5);
            Point p;
            p.x = r.sbits(n);
            p.y = r.sbits(n);
            sc.move_to = p;
        }
        if (flags & 0x02) sc.fill_style0 = r.ubits(fill_bits);
        if (flags & 0x04) sc.fill_style1 = r.ubits(fill_bits);
        if (flags & 0x08) sc.line_style = r.ubits(line_bits);
        if ((flags & 0x10) && shape_version >= 2) {
            auto styles = std::make_shared<ShapeStyles>(read_styles(r, shape_version));
            if (!ctx.take_records(r, styles->fill_styles.size() + styles->line_styles.size())) break;
            sc.new_styles = std::move(styles);
            fill_bits = r.ubits(4);
            line_bits = r.ubits(4);
        }
        records.emplace_back(std::move(sc));
    }
    return records;
}

std::vector<ShapeRecord> read_shape(BitReader& r, ParseContext& ctx) {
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
    if (!ctx.take_records(r, styles.fill_styles.size() + styles.line_styles.size())) return t;
    t.fill_styles = std::move(styles.fill_styles);
    t.line_styles = std::move(styles.line_styles);
    const unsigned fill_bits = r.ubits(4);
    const unsigned line_bits = r.ubits(4);
    t.records = read_shape_records(r, ctx, version, fill_bits, line_bits);
    return t;
}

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
    if (!ctx.take_records(r, 2 * (fills + lines))) return t;
    t.start_records = read_shape(r, ctx);
    // The end edges normally start at the stored offset; an offset outside the body or
    // inside the start edges (some encoders write 0) means they follow the start edges.
    r.align();
    if (end_offset != 0 && end_pos > r.pos() && end_pos < r.size()) r.seek(end_pos);
    if (r.ok() && !r.at_end()) t.end_records = read_shape(r, ctx);
    return t;
}

}  // namespace orvex::swf::detail
