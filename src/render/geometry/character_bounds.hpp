#pragma once
// The rectangle a character covers in its own coordinates (twips): what an opaque
// background fills behind a placed object.
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/movie.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace orvex::render {

struct TwipsBox {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

using SpriteTimelines = std::unordered_map<std::uint16_t, engine::SpriteTimeline>;
using CharacterMap = std::unordered_map<std::uint16_t, engine::Character>;

// Union of the character's content (shapes, texts, bitmaps, video, a button's up state, a
// sprite's first frame); nothing when it draws nothing or is not in the dictionary.
// Characters in `replaced` stand for those of the same id in the movie.
std::optional<TwipsBox> character_bounds(const engine::ParsedMovie& movie, const SpriteTimelines& timelines,
                                         std::uint16_t id, const CharacterMap* replaced = nullptr);

}  // namespace orvex::render
