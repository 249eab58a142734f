/*
 * Gathers pointers to a display list's own objects, in the order the list iterates, and moves new
 * objects into it without a further copy.
 */
#include "render/player/display_list_ops.hpp"

namespace orvex::render {

std::vector<const engine::DisplayObject*> display_objects_by_depth(const engine::DisplayList& list) {
    std::vector<const engine::DisplayObject*> out;
    out.reserve(list.size());
    for (const auto& [depth, object] : list) out.push_back(&object);
    return out;
}

void insert_display_object(engine::DisplayList& list, engine::DisplayObject object) {
    list.insert(std::move(object));
}

}  // namespace orvex::render
