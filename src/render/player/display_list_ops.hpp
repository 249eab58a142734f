#pragma once
// The two display-list operations the render engine uses while it walks a frame.
#include "engine/movie/display_list.hpp"

#include <vector>

namespace orvex::render {

// The list's objects in ascending depth (drawing order). Valid while the list is unchanged.
std::vector<const engine::DisplayObject*> display_objects_by_depth(const engine::DisplayList& list);

// Stores the object under its own depth, replacing whatever was there.
void insert_display_object(engine::DisplayList& list, engine::DisplayObject object);

}  // namespace orvex::render
