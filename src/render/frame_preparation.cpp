/*
 * Brings the engine state to a requested root frame by playing ticks. Each tick updates the root
 * display list first, then moves the sprite playheads over that list, then puts in the frame's
 * JPEG picture if the movie has such a stream. advance_to_frame chooses which ticks to play, and
 * last_prepared records where the state stands. Playheads depend on every tick before them, so
 * frames cannot be skipped, only played through.
 */
#include "render/frame_preparation.hpp"

#include "platform/logging.hpp"

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

// The compiled node list of root frame n, or nullptr.
const std::vector<engine::RenderNode>* frame_nodes(const EngineState& s, std::uint32_t n) {
    const LoadedMovie& m = *s.loaded;
    // The optimized graph is asked first; a frame it did not keep falls through to the full frame
    // graph.
    if (m.optimized_graph) {
        if (const auto* kept = m.optimized_graph->kept_frame(n)) return &kept->nodes;
    }
    if (m.frame_graph && n < m.frame_graph->frames.size()) return &m.frame_graph->frames[n].nodes;
    return nullptr;
}

void build_root_list(EngineState& s, std::uint32_t n) {
    if (const auto* nodes = frame_nodes(s, n)) {
        // A node list describes the whole frame, so the old content goes.
        s.display_list.clear();
        for (const auto& node : *nodes) {
            engine::DisplayObject obj;
            obj.matrix = node.matrix;
            obj.color_transform = node.color_transform;
            obj.clip_depth = node.clip_depth;
            obj.ratio = node.ratio;
            obj.character_id = node.character_id;
            obj.depth = node.depth;
            obj.instance = node.instance;
            obj.background = node.background;
            s.display_list.insert(obj);
        }
        if (n < 3) log.debug("[prepare_frame] Frame {}: {} render nodes", n, nodes->size());
    } else if (n < s.loaded->movie.frames.size()) {
        // Control tags only change what the previous tick left in the list, so they have to be
        // applied frame after frame. Past the last frame the list stays as it is.
        engine::apply_control_tags(s.display_list, s.loaded->movie.frames[n]);
    }
}

void prepare_jpeg_picture(EngineState& s, std::uint32_t n) {
    if (n >= s.loaded->movie.frame_bitmaps.size()) return;
    const auto& fb = s.loaded->movie.frame_bitmaps[n];
    if (!fb.rgba || fb.rgba->empty()) return;
    s.jpeg_frame = RgbaPicture{fb.width, fb.height, *fb.rgba};
    // The movie is shared: the new picture of the bitmap is this engine's own.
    s.replaced_characters[fb.bitmap_id] = engine::BitmapCharacter{fb.bitmap_id, fb.width, fb.height, fb.rgba};
    // If the list already places the bitmap, the replaced character is enough and no second object
    // is added.
    for (const auto& [depth, obj] : s.display_list) {
        if (obj.character_id == fb.bitmap_id) return;
    }
    engine::DisplayObject obj;
    obj.character_id = fb.bitmap_id;
    // Places the picture above everything else: with 7 as the highest depth it gets 8, in an empty
    // list 1.
    obj.depth = s.display_list.empty() ? 1 : static_cast<std::uint16_t>(s.display_list.objects().rbegin()->first + 1);
    obj.instance = s.display_list.next_instance();
    s.display_list.insert(obj);
}

// One tick for root frame n: the root list of n, the sprite playheads advanced from the
// previous tick, the JPEG picture of n. Video pictures are decoded when drawn, per stream.
void tick(EngineState& s, std::uint32_t n) {
    build_root_list(s, n);
    // Needs the new root list and the old instances at once: the list says which sprites exist
    // now, the old map where their playheads stood.
    s.instances = advance_instances(s, s.display_list, s.instances);
    if (s.loaded->jpeg_stream_bitmap) prepare_jpeg_picture(s, n);
    s.last_prepared = n;
}

// The timeline controls of the frame the instance has just entered.
void run_frame_script(const EngineState& s, SpriteInstance& inst, std::size_t frames) {
    const auto& scripts = s.loaded->sprite_scripts;
    auto it = scripts.find(inst.character_id);
    if (it == scripts.end() || inst.frame >= it->second.size() || frames == 0) return;
    // The script is fixed before the playhead moves, so a jump does not run the script of its
    // target frame.
    const FrameScript& script = it->second[inst.frame];
    const auto last = static_cast<std::uint32_t>(frames - 1);
    // Targets are held within the timeline: a jump to frame 9 in a sprite of 5 frames lands on 4.
    // A jump alone leaves the playing state unchanged.
    if (script.goto_frame) inst.frame = std::min(*script.goto_frame, last);
    if (script.next) inst.frame = std::min(inst.frame + 1, last);
    if (script.previous && inst.frame > 0) inst.frame -= 1;
    if (script.stop || script.next || script.previous) inst.playing = false;
    // Tested last, so play wins when a frame also stops.
    if (script.play) inst.playing = true;
}

}  // namespace

const engine::DisplayList* instance_list(const EngineState& state, const SpriteInstance& instance) {
    const auto& timelines = state.loaded->sprite_timelines;
    auto it = timelines.find(instance.character_id);
    if (it == timelines.end() || it->second.snapshots.empty()) return nullptr;
    const auto& snaps = it->second.snapshots;
    // A playhead beyond the end shows the last snapshot.
    return &snaps[std::min<std::size_t>(instance.frame, snaps.size() - 1)];
}

InstanceMap advance_instances(const EngineState& state, const engine::DisplayList& list, const InstanceMap& previous,
                              int nesting) {
    // Built from scratch, so sprites that have left the list drop out along with their children.
    InstanceMap next;
    if (nesting > kMaxSpriteNesting) return next;
    for (const auto& [depth, obj] : list) {
        auto timeline = state.loaded->sprite_timelines.find(obj.character_id);
        if (timeline == state.loaded->sprite_timelines.end()) continue;
        const InstanceKey key{depth, obj.instance};
        SpriteInstance inst;
        inst.character_id = obj.character_id;
        const std::size_t frames = timeline->second.snapshots.size();
        auto prev = previous.find(key);
        const InstanceMap* prev_children = nullptr;
        bool entered = true;
        // The playhead carries on only for the same placement showing the same character; anything
        // else starts afresh and runs the script of its starting frame.
        if (prev != previous.end() && prev->second.character_id == obj.character_id) {
            inst.playing = prev->second.playing;
            inst.frame = prev->second.frame;
            // Loops at the end: frame 4 of 5 is followed by 0. A stopped sprite enters no frame,
            // so its script does not run again, whereas a playing sprite with a single frame
            // re-enters it on each tick.
            if (inst.playing && frames > 0) inst.frame = static_cast<std::uint32_t>((inst.frame + 1) % frames);
            else entered = false;
            prev_children = &prev->second.children;
        }
        if (entered) run_frame_script(state, inst, frames);
        if (const auto* shown = instance_list(state, inst)) {
            static const InstanceMap kNone;
            // Children advance even while their parent is stopped, each with its own playhead.
            inst.children = advance_instances(state, *shown, prev_children ? *prev_children : kNone, nesting + 1);
        }
        next.emplace(key, std::move(inst));
    }
    return next;
}

model::Status advance_to_frame(EngineState& s, std::uint32_t n) {
    if (!s.loaded) return model::fail(model::ConvertError::swf_runtime("No SWF loaded"));
    // A frame past the end counts as success and leaves the state untouched.
    if (n >= s.loaded->total_frames) return {};
    if (!s.last_prepared) {
        // From the start: play the ticks before n so every playhead is where a player has it.
        for (std::uint32_t f = 0; f <= n; ++f) tick(s, f);
        return {};
    }
    const std::uint32_t last = *s.last_prepared;
    // Going from the last frame to 0 is a normal tick, so sprites play on across the loop. In a
    // movie of one frame, each repeated request for frame 0 is such a wrap and advances the
    // sprites.
    const bool wraps = n == 0 && last + 1 == s.loaded->total_frames;
    if (n == last + 1 || wraps) {
        tick(s, n);
    } else if (n > last + 1) {
        for (std::uint32_t f = last + 1; f <= n; ++f) tick(s, f);
    } else if (n < last) {
        // A backward move without a reset: start over so the result equals a seek.
        s.instances.clear();
        for (std::uint32_t f = 0; f <= n; ++f) tick(s, f);
    }
    return {};
}

}  // namespace orvex::render
