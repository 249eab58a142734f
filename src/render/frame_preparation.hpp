#pragma once
// Frame preparation: the root display list and the per-instance sprite playheads.
#include "render/render_engine_state.hpp"

namespace orvex::render {

// One tick of the sprite instances shown by `list`: an instance kept from `previous`
// (same depth, same placement, same character) advances one frame and loops; a new one
// starts at frame 0. Nested sprites follow the same rule inside their parent's current
// frame, down to kMaxSpriteNesting levels.
InstanceMap advance_instances(const EngineState& state, const engine::DisplayList& list, const InstanceMap& previous,
                              int nesting = 0);

// Brings every playhead to root frame n as a player has it there: the next frame ticks once,
// a jump forward plays the ticks between, a move backward starts over from frame 0.
model::Status advance_to_frame(EngineState& state, std::uint32_t n);

// The display list the instance shows, or nullptr (no timeline, or no snapshots).
const engine::DisplayList* instance_list(const EngineState& state, const SpriteInstance& instance);

}  // namespace orvex::render
