#include "render/frame_preparation.hpp"

#include "platform/logging.hpp"
#include "render/render_engine.hpp"
#include "swf/tags.hpp"

#include <fmt/format.h>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

// The compiled node list of root frame n, or nullptr.
const std::vector<engine::RenderNode>* frame_nodes(const EngineState& s, std::uint32_t n) {
    const LoadedMovie& m = *s.loaded;
    if (m.optimized_graph) {
        if (const auto* kept = m.optimized_graph->kept_frame(n)) return &kept->nodes;
    }
    if (m.frame_graph && n < m.frame_graph->frames.size()) return &m.frame_graph->frames[n].nodes;
    return nullptr;
}

void build_root_list(EngineState& s, std::uint32_t n) {
    if (const auto* nodes = frame_nodes(s, n)) {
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
        engine::apply_control_tags(s.display_list, s.loaded->movie.frames[n]);
    }
}

void prepare_streaming_video(EngineState& s, std::uint32_t n) {
    const auto& stream = s.loaded->video_streams.begin()->second;
    const auto data = s.loaded->swf_data.span();
    if (!s.streaming_decoder) {
        log.info("[VideoDecoder] Starting streaming decoder for codec={}, swf_data={} bytes", swf::video_codec_name(stream.codec),
                 data.size());
        s.streaming_decoder = s.tool_settings ? engine::StreamingDecoder::start(data, stream, *s.tool_settings)
                                              : engine::StreamingDecoder::start(data, stream);
        if (!s.streaming_decoder) {
            log.error("[VideoDecoder] Failed to start streaming decoder for codec={}. FFmpeg may not support this SWF "
                      "video codec. Conversion will produce blank frames.",
                      swf::video_codec_name(stream.codec));
            if (n < 5) log.warn("[VideoDecoder] No streaming decoder available for frame {}", n);
            return;
        }
    }
    if (n < s.streaming_decoder->position()) {
        log.debug("[VideoDecoder] Restarting stream decoder for backward seek to frame {}", n);
        (void)s.streaming_decoder->restart(data, stream);
    }
    if (auto picture = s.streaming_decoder->next_frame(n)) {
        s.video_frame = std::move(*picture);
        s.video_bitmap.reset();
    } else if (n <= 4) {
        log.warn("[VideoDecoder] Streaming decoder returned None for frame {}. FFmpeg may have failed to decode the "
                 "SWF video stream.",
                 n);
    }
}

void prepare_inprocess_video(EngineState& s, std::uint32_t n) {
    const LoadedMovie& m = *s.loaded;
    if (n >= m.movie.frames.size()) return;
    for (const auto& tag : m.movie.frames[n]) {
        const auto* vf = std::get_if<engine::VideoFrameControl>(&tag);
        if (!vf) continue;
        auto stream = m.video_streams.find(vf->stream_id);
        if (stream == m.video_streams.end()) continue;
        auto prev = s.last_decoded_frames.find(vf->stream_id);
        auto picture = engine::decode_video_frame(
            vf->data.span(), stream->second,
            prev == s.last_decoded_frames.end() ? nullptr : &prev->second);
        if (!picture) continue;
        s.video_frame = *picture;
        s.video_bitmap.reset();
        s.last_decoded_frames[vf->stream_id] = std::move(*picture);
        log.debug("[VideoDecoder] Decoded frame {} for stream {}", vf->frame_num, vf->stream_id);
    }
}

void prepare_jpeg_picture(EngineState& s, std::uint32_t n) {
    if (n >= s.loaded->movie.frame_bitmaps.size()) return;
    const auto& fb = s.loaded->movie.frame_bitmaps[n];
    if (!fb.rgba || fb.rgba->empty()) return;
    s.jpeg_frame = RgbaPicture{fb.width, fb.height, *fb.rgba};
    // The movie is shared: the new picture of the bitmap is this engine's own.
    s.replaced_characters[fb.bitmap_id] = engine::BitmapCharacter{fb.bitmap_id, fb.width, fb.height, fb.rgba};
    for (const auto& [depth, obj] : s.display_list) {
        if (obj.character_id == fb.bitmap_id) return;
    }
    engine::DisplayObject obj;
    obj.character_id = fb.bitmap_id;
    obj.depth = s.display_list.empty() ? 1 : static_cast<std::uint16_t>(s.display_list.objects().rbegin()->first + 1);
    obj.instance = s.display_list.next_instance();
    s.display_list.insert(obj);
}

// One tick for root frame n: the root list of n, the sprite playheads advanced from the
// previous tick, the video or JPEG picture of n.
void tick(EngineState& s, std::uint32_t n) {
    build_root_list(s, n);
    s.instances = advance_instances(s, s.display_list, s.instances);
    const LoadedMovie& m = *s.loaded;
    if ((m.is_video_swf || m.video_placed) && !m.video_streams.empty()) {
        bool streaming = false;
        for (const auto& [id, v] : m.video_streams) streaming = streaming || engine::uses_streaming_decoder(v.codec);
        if (streaming) prepare_streaming_video(s, n);
        else prepare_inprocess_video(s, n);
    }
    if (m.jpeg_stream_bitmap) prepare_jpeg_picture(s, n);
    s.last_prepared = n;
}

// The timeline controls of the frame the instance has just entered.
void run_frame_script(const EngineState& s, SpriteInstance& inst, std::size_t frames) {
    const auto& scripts = s.loaded->sprite_scripts;
    auto it = scripts.find(inst.character_id);
    if (it == scripts.end() || inst.frame >= it->second.size() || frames == 0) return;
    const FrameScript& script = it->second[inst.frame];
    const auto last = static_cast<std::uint32_t>(frames - 1);
    if (script.goto_frame) inst.frame = std::min(*script.goto_frame, last);
    if (script.next) inst.frame = std::min(inst.frame + 1, last);
    if (script.previous && inst.frame > 0) inst.frame -= 1;
    if (script.stop || script.next || script.previous) inst.playing = false;
    if (script.play) inst.playing = true;
}

}  // namespace

const engine::DisplayList* instance_list(const EngineState& state, const SpriteInstance& instance) {
    const auto& timelines = state.loaded->sprite_timelines;
    auto it = timelines.find(instance.character_id);
    if (it == timelines.end() || it->second.snapshots.empty()) return nullptr;
    const auto& snaps = it->second.snapshots;
    return &snaps[std::min<std::size_t>(instance.frame, snaps.size() - 1)];
}

InstanceMap advance_instances(const EngineState& state, const engine::DisplayList& list, const InstanceMap& previous,
                              int nesting) {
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
        if (prev != previous.end() && prev->second.character_id == obj.character_id) {
            inst.playing = prev->second.playing;
            inst.frame = prev->second.frame;
            if (inst.playing && frames > 0) inst.frame = static_cast<std::uint32_t>((inst.frame + 1) % frames);
            else entered = false;
            prev_children = &prev->second.children;
        }
        if (entered) run_frame_script(state, inst, frames);
        if (const auto* shown = instance_list(state, inst)) {
            static const InstanceMap kNone;
            inst.children = advance_instances(state, *shown, prev_children ? *prev_children : kNone, nesting + 1);
        }
        next.emplace(key, std::move(inst));
    }
    return next;
}

model::Status RenderEngine::prepare_frame(std::uint32_t n) {
    auto& s = *state_;
    if (!s.loaded) return model::fail(model::ConvertError::swf_runtime("No SWF loaded"));
    if (n >= s.loaded->total_frames) return {};
    if (!s.last_prepared) {
        // From the start: play the ticks before n so every playhead is where a player has it.
        for (std::uint32_t f = 0; f <= n; ++f) tick(s, f);
        return {};
    }
    const std::uint32_t last = *s.last_prepared;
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

void RenderEngine::reset() {
    auto& s = *state_;
    s.clear_frame_state();
    if (s.loaded && !s.loaded->video_streams.empty() && s.streaming_decoder) {
        (void)s.streaming_decoder->restart(s.loaded->swf_data.span(), s.loaded->video_streams.begin()->second);
    }
}

}  // namespace orvex::render
