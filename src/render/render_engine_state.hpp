#pragma once
#include "model/settings.hpp"
// The render engine's state, shared by its modules (loading, frame preparation, draw-list
// composition). Owned by one engine on one thread; the loaded movie it reads is shared
// with other engines and never changed.
#include "engine/movie/movie.hpp"
#include "render/bitmap_cache.hpp"
#include "render/player/loaded_movie.hpp"
#include "render/mesh_cache.hpp"
#include "render/renderer.hpp"
#include "render/text/text_layout.hpp"
#include "render/player/timeline_scripts.hpp"
#include "render/player/video_pictures.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex::render {

// A placed sprite is one instance per placement: (depth, placement serial) in its parent.
using InstanceKey = std::pair<std::uint16_t, std::uint32_t>;

// The playhead of one placed sprite instance and those of the sprites it shows.
struct SpriteInstance {
    std::uint16_t character_id = 0;
    std::uint32_t frame = 0;  // index into the sprite's snapshots
    bool playing = true;      // false after a stop in its frame script
    std::map<InstanceKey, SpriteInstance> children;
};
using InstanceMap = std::map<InstanceKey, SpriteInstance>;

// Sprite nesting deeper than this is neither advanced nor drawn.
inline constexpr int kMaxSpriteNesting = 10;

struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct EngineState {
    explicit EngineState(std::unique_ptr<SwfRenderer> r) : renderer(std::move(r)) {}

    // The movie being rendered (none before a load), shared and read-only.
    SharedMovie loaded;
    VideoPictures videos;  // the pictures of the embedded video streams
    std::optional<model::AppSettings> tool_settings;  // where FFmpeg lives; the defaults when unset
    std::optional<RgbaPicture> jpeg_frame;
    TextLayout text_layout;
    std::unique_ptr<SwfRenderer> renderer;
    BitmapCache bitmap_cache;
    MeshCache mesh_cache;
    engine::DisplayList display_list;
    // Characters this engine has redefined while playing (the current picture of a
    // JPEG-stream bitmap); looked up before the shared dictionary.
    std::unordered_map<std::uint16_t, engine::Character> replaced_characters;

    // Per-instance sprite playheads of the root list, and the last prepared frame (none
    // after a load or reset): what decides whether a prepare is a tick, a wrap or a seek.
    InstanceMap instances;
    std::optional<std::uint32_t> last_prepared;
    // Glyph outlines of each text character, merged per colour; built on first use.
    std::unordered_map<std::uint16_t, std::optional<TextDrawing>> text_drawings;
    // The records a button draws, in depth order: scratch kept from frame to frame, used as
    // a stack (a button inside a button's sprite sorts its own records above its parent's).
    std::vector<const engine::ButtonRecord*> button_records;

    // Back to the state before the first frame: no root list, playheads or pictures.
    void clear_frame_state() {
        display_list.clear();
        instances.clear();
        last_prepared.reset();
        videos.forget_pictures();
        replaced_characters.clear();
    }

    // The character of an id as this engine currently has it; nullptr when unknown.
    const engine::Character* find_character(std::uint16_t id) const {
        if (auto it = replaced_characters.find(id); it != replaced_characters.end()) return &it->second;
        return loaded ? loaded->movie.find(id) : nullptr;
    }
};

}  // namespace orvex::render
