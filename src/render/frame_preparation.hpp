#pragma once
// Frame preparation internals: per-instance sprite playheads.
#include "render/render_engine_state.hpp"

namespace orvex::render {

// One tick of the sprite instances shown by `list`: an instance kept from `previous`
// (same depth, same placement, same character) advances one frame and loops; a new one
// starts at frame 0. Nested sprites follow the same rule inside their parent's current
// frame, down to kMaxSpriteNesting levels.
InstanceMap advance_instances(const EngineState& state, const engine::DisplayList& list, const InstanceMap& previous,
                              int nesting = 0);

// The display list the instance shows, or nullptr (no timeline, or no snapshots).
const engine::DisplayList* instance_list(const EngineState& state, const SpriteInstance& instance);

}  // namespace orvex::render
