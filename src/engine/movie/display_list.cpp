/*
 * Translates parsed SWF tags into control tags and replays them on a depth-keyed display list.
 * control_tag_from_tag does the translation; apply_control_tags then walks a frame's tags in order
 * and passes placements to apply_place. The tags hold changes, not whole scenes, so a timeline has
 * to be applied frame after frame to the same list. That list also hands out the instance serials
 * that tell a new object from a kept one.
 */
#include "engine/movie/display_list.hpp"

#include "swf/strings.hpp"

#include <fmt/format.h>

namespace orvex::engine {

std::string describe(const PlaceAction& action) {
    switch (action.kind) {
        case PlaceAction::Kind::Place: return fmt::format("Place({})", action.character_id);
        case PlaceAction::Kind::Modify: return "Modify";
        case PlaceAction::Kind::Replace: return fmt::format("Replace({})", action.character_id);
    }
    return "Modify";
}

const DisplayObject* DisplayList::at(std::uint16_t depth) const {
    auto it = objects_.find(depth);
    return it == objects_.end() ? nullptr : &it->second;
}

DisplayObject* DisplayList::find(std::uint16_t depth) {
    auto it = objects_.find(depth);
    return it == objects_.end() ? nullptr : &it->second;
}

void DisplayList::insert(DisplayObject object) {
    // The depth is copied out first because the object is moved from in the next call.
    auto depth = object.depth;
    objects_.insert_or_assign(depth, std::move(object));
}

// Leaves `instance` at 0; apply_place assigns the serial, since only the list can issue one.
DisplayObject object_from_place(const PlaceControl& tag, std::uint16_t character_id) {
    DisplayObject obj;
    obj.name = tag.name;
    obj.matrix = tag.matrix.value_or(Matrix::identity());
    obj.color_transform = tag.color_transform.value_or(ColorTransform::identity());
    obj.clip_depth = tag.clip_depth;
    obj.ratio = tag.ratio;
    obj.background = tag.background;
    obj.character_id = character_id;
    obj.depth = tag.depth;
    return obj;
}

// Nothing is returned for a tag kind that the timeline does not track, so the caller can skip it.
std::optional<ControlTag> control_tag_from_tag(const swf::Tag& tag) {
    if (tag.is<swf::ShowFrameTag>()) return ShowFrameControl{};
    if (const auto* bg = tag.get<swf::SetBackgroundColorTag>()) return BackgroundControl{bg->color};
    if (const auto* rm = tag.get<swf::RemoveObjectTag>()) return RemoveControl{rm->character_id, rm->depth};
    if (const auto* vf = tag.get<swf::VideoFrameTag>()) {
        return VideoFrameControl{vf->data, vf->stream_id, vf->frame_num};
    }
    if (const auto* po = tag.get<swf::PlaceObjectTag>()) {
        PlaceControl p;
        if (po->name) p.name = swf::utf8_lossy(*po->name);
        p.matrix = po->matrix;
        p.ratio = po->ratio;
        p.clip_depth = po->clip_depth;
        switch (po->kind) {
            case swf::PlaceKind::Place: p.action = PlaceAction::place(po->character_id); break;
            case swf::PlaceKind::Modify: p.action = PlaceAction::modify(); break;
            case swf::PlaceKind::Replace: p.action = PlaceAction::replace(po->character_id); break;
        }
        p.color_transform = po->color_transform;
        p.background = po->background_color;
        p.depth = po->depth;
        return p;
    }
    return std::nullopt;
}

namespace {

void apply_place(DisplayList& list, const PlaceControl& tag) {
    switch (tag.action.kind) {
        case PlaceAction::Kind::Place: {
            auto obj = object_from_place(tag, tag.action.character_id);
            // Even the same character placed again at the same depth counts as new: placing 7
            // twice at depth 3 on a fresh list gives serials 1 and 2.
            obj.instance = list.next_instance();
            list.insert(std::move(obj));
            return;
        }
        case PlaceAction::Kind::Modify:
            // Modifying an empty depth does nothing; no object is created, and fields absent from
            // the tag keep their values.
            if (auto* obj = list.find(tag.depth)) {
                if (tag.matrix) obj->matrix = *tag.matrix;
                if (tag.color_transform) obj->color_transform = *tag.color_transform;
                if (tag.ratio) obj->ratio = tag.ratio;
                if (tag.clip_depth) obj->clip_depth = tag.clip_depth;
                if (tag.background) obj->background = tag.background;
            }
            return;
        case PlaceAction::Kind::Replace:
            if (auto* obj = list.find(tag.depth)) {
                // This comparison must come before the id is overwritten below. Replacing 7 by 9
                // draws a new serial, while replacing 7 by 7 keeps the old one and so the same
                // instance.
                if (obj->character_id != tag.action.character_id) obj->instance = list.next_instance();
                obj->character_id = tag.action.character_id;
                if (tag.matrix) obj->matrix = *tag.matrix;
                if (tag.color_transform) obj->color_transform = *tag.color_transform;
            } else {
                // With nothing at the depth there is no state to inherit, so Replace acts like
                // Place.
                auto fresh = object_from_place(tag, tag.action.character_id);
                fresh.instance = list.next_instance();
                list.insert(std::move(fresh));
            }
            return;
    }
}

}  // namespace

void apply_control_tags(DisplayList& list, std::span<const ControlTag> tags) {
    for (const auto& tag : tags) {
        if (const auto* place = std::get_if<PlaceControl>(&tag)) {
            apply_place(list, *place);
        } else if (const auto* remove = std::get_if<RemoveControl>(&tag)) {
            // Removal goes by depth alone: the tag's character id is not compared, and an empty
            // depth is left as it is.
            list.remove(remove->depth);
        }
    }
}

}  // namespace orvex::engine
