// Placement, removal, bitmap filters and buttons.
#include <fmt/format.h>

#include "swf/parse_internal.hpp"

namespace orvex::swf::detail {
namespace {

// Values 0, 1 and anything above 14 become Normal, so the cast only sees 2 to 14.
BlendMode to_blend_mode(std::uint8_t v) {
    if (v >= 2 && v <= 14) return static_cast<BlendMode>(v);
    return BlendMode::Normal;
}

Filter read_filter(BitReader& r) {
    Filter f;
    const std::uint8_t id = r.u8();
    // A filter carries no length, so an unknown type cannot be stepped over: failing here also
    // ends the loop in read_filters.
    if (id > 7) {
        r.fail(fmt::format("unknown filter type {}", id));
        return f;
    }
    f.kind = static_cast<FilterKind>(id);
    // Reads the fields the shadow, glow, bevel and gradient filters share, after their colours.
    // With has_on_top, bit 0x10 is a flag and four bits remain for passes; otherwise it belongs to
    // the count. Flags of 0x13 thus mean on_top with 3 passes, or 19 passes.
    auto common_tail = [&](bool has_angle, bool has_on_top) {
        f.blur_x = r.i32();
        f.blur_y = r.i32();
        if (has_angle) {
            f.angle = r.i32();
            f.distance = r.i32();
        }
        f.strength = r.i16();
        const std::uint8_t flags = r.u8();
        f.inner = (flags & 0x80) != 0;
        f.knockout = (flags & 0x40) != 0;
        f.composite_source = (flags & 0x20) != 0;
        if (has_on_top) {
            f.on_top = (flags & 0x10) != 0;
            f.passes = flags & 0x0F;
        } else {
            f.passes = flags & 0x1F;
        }
    };
    switch (f.kind) {
        case FilterKind::DropShadow:
            f.colors.push_back({0, r.rgba()});
            common_tail(true, false);
            break;
        case FilterKind::Blur:
            f.blur_x = r.i32();
            f.blur_y = r.i32();
            // The pass count sits in the top five bits: 0x18 gives 3.
            f.passes = r.u8() >> 3;
            break;
        case FilterKind::Glow:
            f.colors.push_back({0, r.rgba()});
            common_tail(false, false);
            break;
        case FilterKind::Bevel:
            f.colors.push_back({0, r.rgba()});    // shadow
            f.colors.push_back({255, r.rgba()});  // highlight
            common_tail(true, true);
            break;
        case FilterKind::GradientGlow:
        case FilterKind::GradientBevel: {
            const std::uint8_t n = r.u8();
            // Each entry takes five bytes, four of colour and one of ratio. Fewer entries than n
            // means the data cannot hold them all, which fails before any is read.
            f.colors.resize(bounded_reserve(n, r, 5));
            if (f.colors.size() < n) {
                r.fail("gradient filter colours run past the end");
                break;
            }
            // All colours are stored before all ratios, so the two loops cannot be merged.
            for (auto& c : f.colors) c.color = r.rgba();
            for (auto& c : f.colors) c.ratio = r.u8();
            common_tail(true, true);
            break;
        }
        case FilterKind::Convolution: {
            f.matrix_x = r.u8();
            f.matrix_y = r.u8();
            f.divisor = r.f32();
            f.bias = r.f32();
            const std::size_t n = std::size_t{f.matrix_x} * f.matrix_y;
            // Checked before reserving, since two bytes can ask for up to 255 * 255 = 65025 floats
            // of four bytes each. A zero side gives an empty matrix.
            if (n > r.remaining() / 4) {
                r.fail("convolution matrix runs past the end");
                break;
            }
            f.matrix.reserve(n);
            for (std::size_t i = 0; i < n; ++i) f.matrix.push_back(r.f32());
            f.default_color = r.rgba();
            const std::uint8_t flags = r.u8();
            f.clamp = (flags & 0x02) != 0;
            f.preserve_alpha = (flags & 0x01) != 0;
            break;
        }
        case FilterKind::ColorMatrix:
            f.matrix.reserve(20);
            for (int i = 0; i < 20; ++i) f.matrix.push_back(r.f32());
            break;
    }
    return f;
}

}  // namespace

// The count is one byte, so at most 255 filters. When a filter fails, its partly filled entry
// stays in the list and the loop stops; callers have to look at r.ok() before using the result.
std::vector<Filter> read_filters(BitReader& r) {
    const std::uint8_t n = r.u8();
    std::vector<Filter> filters;
    filters.reserve(bounded_reserve(n, r, 9));
    for (unsigned i = 0; i < n && r.ok(); ++i) filters.push_back(read_filter(r));
    return filters;
}

// Version 1 has a fixed layout with an optional colour transform at the end; later versions state
// in flag bits which fields follow. Nothing marks where a field starts, so the reads must keep
// this order: one skipped or moved field shifts all those after it.
PlaceObjectTag parse_place_object(BitReader& r, int version) {
    PlaceObjectTag t;
    t.version = static_cast<std::uint8_t>(version);
    if (version == 1) {
        t.kind = PlaceKind::Place;
        t.character_id = r.u16();
        t.depth = r.u16();
        t.matrix = r.matrix();
        if (!r.at_end()) t.color_transform = r.color_transform(false);
        return t;
    }
    const std::uint8_t flags = r.u8();
    // Zero for version 2 switches off every flags2 test below, so no field of the later layout is
    // read.
    const std::uint8_t flags2 = version >= 3 ? r.u8() : 0;
    t.depth = r.u16();
    const bool move = flags & 0x01;
    const bool has_character = flags & 0x02;
    t.has_image = (flags2 & 0x10) != 0;
    if (flags2 & 0x08) t.class_name = r.cstring();
    if (has_character) t.character_id = r.u16();
    // Move with a character replaces what is at the depth, and a character alone places a new one.
    // Move alone, or neither bit, gives Modify.
    t.kind = move ? (has_character ? PlaceKind::Replace : PlaceKind::Modify) : (has_character ? PlaceKind::Place : PlaceKind::Modify);
    if (flags & 0x04) t.matrix = r.matrix();
    if (flags & 0x08) t.color_transform = r.color_transform(true);
    if (flags & 0x10) t.ratio = r.u16();
    if (flags & 0x20) t.name = r.cstring();
    if (flags & 0x40) t.clip_depth = r.u16();
    if (flags2 & 0x01) t.filters = read_filters(r);
    if (flags2 & 0x02) t.blend_mode = to_blend_mode(r.u8());
    if (flags2 & 0x04) {
        // Some encoders set the flag and leave the byte out at the end of the tag.
        t.bitmap_cache = r.at_end() ? std::uint8_t{1} : r.u8();
    }
    if (flags2 & 0x20) t.visible = r.u8() != 0;
    if (flags2 & 0x40) t.background_color = r.rgba();
    // Only the presence of clip actions is recorded; their bytes stay unread in the reader.
    t.has_clip_actions = (flags & 0x80) != 0;
    return t;
}

RemoveObjectTag parse_remove_object(BitReader& r, int version) {
    RemoveObjectTag t;
    t.version = static_cast<std::uint8_t>(version);
    // Only version 1 names the character; later versions identify the object by depth alone.
    if (version == 1) t.character_id = r.u16();
    t.depth = r.u16();
    return t;
}

DefineButtonTag parse_define_button(BitReader& r, const SharedBytes& owner, int version) {
    DefineButtonTag t;
    t.version = static_cast<std::uint8_t>(version);
    t.id = r.u16();
    if (version >= 2) {
        t.track_as_menu = (r.u8() & 0x01) != 0;
        // The value is dropped, but the two bytes must be consumed for the first record to start
        // in the right place.
        r.u16();  // offset of the condition actions, which follow the records anyway
    }
    // Records run until a zero flags byte or the end of the data. A failed read inside a record
    // still appends that record, then r.ok() ends the loop.
    while (r.ok() && !r.at_end()) {
        const std::uint8_t flags = r.u8();
        if (flags == 0) break;
        ButtonRecord rec;
        // The low four bits are the button states; bits 0x10 and 0x20 below announce filters and a
        // blend mode, which are read only from version 2 on.
        rec.states = flags & 0x0F;
        rec.character_id = r.u16();
        rec.depth = r.u16();
        rec.matrix = r.matrix();
        if (version >= 2) {
            rec.color_transform = r.color_transform(true);
            if (flags & 0x10) rec.filters = read_filters(r);
            if (flags & 0x20) rec.blend_mode = to_blend_mode(r.u8());
        }
        t.records.push_back(std::move(rec));
    }
    // What follows the zero byte is kept undecoded as the actions. After a failure they stay
    // unset.
    if (r.ok()) t.actions = Payload(owner, r.rest());
    return t;
}

}  // namespace orvex::swf::detail
