/*
 * Keeps a display list in step with a stream of SWF tags. Raw tags are first turned into control
 * tags by control_tag_from_tag; apply_control_tags then runs a batch of them in order against a
 * DisplayList, whose objects are keyed by depth. Place names pass through the UTF-8 decoder at the
 * end, which puts U+FFFD where bytes are malformed. Order matters, because a Modify changes only
 * what earlier tags left at its depth.
 */
#include "engine/display_list.hpp"

#include <fmt/format.h>

namespace orvex::engine {

std::string describe(const PlaceAction& action) {
    switch (action.kind) {
        case PlaceAction::Kind::Place: return fmt::format("Place({})", action.character_id);
        case PlaceAction::Kind::Modify: return "Modify";
        case PlaceAction::Kind::Replace: return fmt::format("Replace({})", action.character_id);
    }
    // Reached only if the kind holds a value outside the three enumerators.
    return "Modify";
}

// Hands out a pointer to the stored object itself, not a copy, and null when the depth is empty.
const DisplayObject* DisplayList::at(std::uint16_t depth) const {
    auto it = objects_.find(depth);
    return it == objects_.end() ? nullptr : &it->second;
}

// Mutable counterpart of at(); apply_place edits objects in place through this pointer, so no
// second insert is needed.
DisplayObject* DisplayList::find(std::uint16_t depth) {
    auto it = objects_.find(depth);
    return it == objects_.end() ? nullptr : &it->second;
}

void DisplayList::insert(DisplayObject object) {
    // The key is copied out before the object is moved from. An object already at this depth is
    // overwritten, so a depth holds one object at a time.
    auto depth = object.depth;
    objects_.insert_or_assign(depth, std::move(object));
}

// Fields the tag omits fall back to identity transforms. The instance is not set here; both
// callers assign it before inserting the object.
DisplayObject object_from_place(const PlaceControl& tag, std::uint16_t character_id) {
    DisplayObject obj;
    obj.name = tag.name;
    obj.matrix = tag.matrix.value_or(Matrix::identity());
    obj.color_transform = tag.color_transform.value_or(ColorTransform::identity());
    obj.clip_depth = tag.clip_depth;
    obj.ratio = tag.ratio;
    obj.character_id = character_id;
    obj.depth = tag.depth;
    return obj;
}

std::optional<ControlTag> control_tag_from_tag(const swf::Tag& tag) {
    if (tag.is<swf::ShowFrameTag>()) return ShowFrameControl{};
    if (const auto* bg = tag.get<swf::SetBackgroundColorTag>()) return BackgroundControl{bg->color};
    if (const auto* rm = tag.get<swf::RemoveObjectTag>()) return RemoveControl{rm->character_id, rm->depth};
    // The frame bytes go into a shared, immutable vector, so copies of the control tag share one
    // buffer and do not depend on the lifetime of the source tag.
    if (const auto* vf = tag.get<swf::VideoFrameTag>()) {
        return VideoFrameControl{std::make_shared<const std::vector<std::uint8_t>>(vf->data), vf->stream_id,
                                 vf->frame_num};
    }
    if (const auto* po = tag.get<swf::PlaceObjectTag>()) {
        PlaceControl p;
        if (po->name) {
            // The decoder reads unsigned bytes, hence the cast. An absent name leaves p.name at
            // its default.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(po->name->data());
            p.name = decode_utf8_lossy({bytes, po->name->size()});
        }
        p.matrix = po->matrix;
        p.ratio = po->ratio;
        p.clip_depth = po->clip_depth;
        switch (po->kind) {
            case swf::PlaceKind::Place: p.action = PlaceAction::place(po->character_id); break;
            case swf::PlaceKind::Modify: p.action = PlaceAction::modify(); break;
            case swf::PlaceKind::Replace: p.action = PlaceAction::replace(po->character_id); break;
        }
        p.color_transform = po->color_transform;
        p.depth = po->depth;
        return p;
    }
    // Other tag types have no control form, and the caller sees that as an empty optional.
    return std::nullopt;
}

namespace {

void apply_place(DisplayList& list, const PlaceControl& tag) {
    switch (tag.action.kind) {
        case PlaceAction::Kind::Place: {
            auto obj = object_from_place(tag, tag.action.character_id);
            // A Place starts a new instance even if the depth was occupied, since insert()
            // replaces the old object.
            obj.instance = list.next_instance();
            list.insert(std::move(obj));
            return;
        }
        case PlaceAction::Kind::Modify:
            // Absent optionals leave the object's current value alone. A Modify on an empty depth
            // does nothing.
            if (auto* obj = list.find(tag.depth)) {
                if (tag.matrix) obj->matrix = *tag.matrix;
                if (tag.color_transform) obj->color_transform = *tag.color_transform;
                if (tag.ratio) obj->ratio = tag.ratio;
                if (tag.clip_depth) obj->clip_depth = tag.clip_depth;
            }
            return;
        case PlaceAction::Kind::Replace:
            if (auto* obj = list.find(tag.depth)) {
                // Compared before character_id is overwritten below: replacing a character with
                // itself keeps the instance, while a different one gets a new instance.
                if (obj->character_id != tag.action.character_id) obj->instance = list.next_instance();
                obj->character_id = tag.action.character_id;
                if (tag.matrix) obj->matrix = *tag.matrix;
                if (tag.color_transform) obj->color_transform = *tag.color_transform;
            } else {
                // With nothing at this depth, Replace behaves like Place.
                auto fresh = object_from_place(tag, tag.action.character_id);
                fresh.instance = list.next_instance();
                list.insert(std::move(fresh));
            }
            return;
    }
}

}  // namespace

void apply_control_tags(DisplayList& list, std::span<const ControlTag> tags) {
    // Only place and remove tags alter the list; the other control tags are passed over here.
    for (const auto& tag : tags) {
        if (const auto* place = std::get_if<PlaceControl>(&tag)) {
            apply_place(list, *place);
        } else if (const auto* remove = std::get_if<RemoveControl>(&tag)) {
            list.remove(remove->depth);
        }
    }
}

namespace {

// Length of the valid UTF-8 sequence at `p` (0 when the lead byte is invalid or the
// sequence breaks off); `consumed` is set to the bytes of its longest valid prefix (at least 1).
char32_t next_codepoint(std::span<const std::uint8_t> s, std::size_t p, std::size_t& consumed, bool& ok) {
    // The return value is the code point, or U+FFFD with ok false. E2 82 AC gives 2, then 0x82,
    // then 0x20AC. For E2 82 41 the third byte fails with consumed at 2, so the caller resumes at
    // 41 and still decodes the 'A'.
    const std::uint8_t b0 = s[p];
    ok = false;
    consumed = 1;
    if (b0 < 0x80) {
        ok = true;
        return b0;
    }
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (p + i >= s.size()) return 0xFFFD;
        const std::uint8_t b = s[p + i];
        if (b < lo || b > hi) return 0xFFFD;
        // The narrowed range applies to the second byte only; later bytes use the full
        // continuation range.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        consumed = i + 1;
    }
    ok = true;
    return cp;
}

// Picks the shortest form for the code point: U+20AC is below 0x10000 and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::vector<char32_t> decode_utf8_codepoints(std::span<const std::uint8_t> bytes) {
    std::vector<char32_t> out;
    // Each code point uses up at least one byte, so this capacity is enough.
    out.reserve(bytes.size());
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::size_t consumed;
        bool ok;
        char32_t cp = next_codepoint(bytes, p, consumed, ok);
        out.push_back(ok ? cp : char32_t{0xFFFD});
        // consumed is at least 1 even on an error, which guarantees that the loop ends.
        p += consumed;
    }
    return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a starting capacity: one malformed byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (char32_t cp : decode_utf8_codepoints(bytes)) append_utf8(out, cp);
    return out;
}

}  // namespace orvex::engine
