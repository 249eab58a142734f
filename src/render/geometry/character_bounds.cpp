/*
 * Finds the extent of a character by recursion through the movie's dictionary. Shapes, texts,
 * bitmaps and videos give a box straight from their stored bounds or pixel size, while buttons and
 * sprites gather the boxes of their children, mapped through the child's matrix and merged into
 * one accumulator. That accumulator stays unset until a box with area arrives, which tells an
 * empty character from one lying at the origin.
 */
#include "render/geometry/character_bounds.hpp"

#include "render/geometry/tessellator.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::render {
namespace {

constexpr int kMaxNesting = 10;

// The negated comparisons also turn away NaN coordinates. A box with zero width or height adds
// nothing, so a child without area can't stretch the union.
void unite(std::optional<TwipsBox>& acc, const TwipsBox& b) {
    if (!(b.x0 < b.x1) || !(b.y0 < b.y1)) return;
    if (!acc) {
        acc = b;
        return;
    }
    acc = TwipsBox{std::min(acc->x0, b.x0), std::min(acc->y0, b.y0), std::max(acc->x1, b.x1), std::max(acc->y1, b.y1)};
}

// The axis-aligned box around `b` moved by `m`.
TwipsBox transformed(const TwipsBox& b, const Affine& m) {
    // Starts inside out so that the first corner replaces all four sides. All four corners are
    // needed because a rotation or skew can make a different one the extreme.
    TwipsBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point p : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x0, b.y1}, Point{b.x1, b.y1}}) {
        const Point q = apply(m, p);
        out = {std::min(out.x0, q.x), std::min(out.y0, q.y), std::max(out.x1, q.x), std::max(out.y1, q.y)};
    }
    return out;
}

TwipsBox from_rect(const swf::Rect& r) {
    return {static_cast<float>(r.x_min), static_cast<float>(r.y_min), static_cast<float>(r.x_max),
            static_cast<float>(r.y_max)};
}

struct Dictionary {
    const engine::ParsedMovie& movie;
    const CharacterMap* replaced;

    // A replacement hides the movie's character of the same id at every nesting level, since the
    // recursion hands the same Dictionary down.
    const engine::Character* find(std::uint16_t id) const {
        if (replaced) {
            if (auto it = replaced->find(id); it != replaced->end()) return &it->second;
        }
        return movie.find(id);
    }
};

std::optional<TwipsBox> bounds_of(const Dictionary& movie, const SpriteTimelines& timelines, std::uint16_t id,
                                  int nesting) {
    const engine::Character* ch = movie.find(id);
    // The cap ends the recursion when a sprite or button contains itself, directly or through
    // others; a child at level 11 counts as empty.
    if (!ch || nesting > kMaxNesting) return std::nullopt;
    std::optional<TwipsBox> acc;
    if (const auto* shape = std::get_if<engine::ShapeCharacter>(ch)) {
        unite(acc, from_rect(shape->bounds));
    } else if (const auto* text = std::get_if<engine::TextCharacter>(ch)) {
        unite(acc, from_rect(text->bounds_twips));
    } else if (const auto* bitmap = std::get_if<engine::BitmapCharacter>(ch)) {
        // At 20 twips per pixel, a 100 by 50 bitmap covers 2000 by 1000 twips.
        unite(acc, {0.0f, 0.0f, bitmap->width * 20.0f, bitmap->height * 20.0f});
    } else if (const auto* video = std::get_if<engine::VideoStreamCharacter>(ch)) {
        unite(acc, {0.0f, 0.0f, video->width * 20.0f, video->height * 20.0f});
    } else if (const auto* button = std::get_if<engine::ButtonCharacter>(ch)) {
        for (const auto& r : button->records) {
            if (!(r.states & swf::button_state::Up)) continue;
            if (auto b = bounds_of(movie, timelines, r.character_id, nesting + 1))
                unite(acc, transformed(*b, from_swf_matrix(r.matrix)));
        }
    } else if (std::holds_alternative<engine::SpriteCharacter>(*ch)) {
        auto it = timelines.find(id);
        if (it == timelines.end() || it->second.snapshots.empty()) return std::nullopt;
        for (const auto& [depth, obj] : it->second.snapshots.front()) {
            if (auto b = bounds_of(movie, timelines, obj.character_id, nesting + 1))
                unite(acc, transformed(*b, from_swf_matrix(obj.matrix)));
        }
    }
    return acc;
}

}  // namespace

std::optional<TwipsBox> character_bounds(const engine::ParsedMovie& movie, const SpriteTimelines& timelines,
                                         std::uint16_t id, const CharacterMap* replaced) {
    return bounds_of(Dictionary{movie, replaced}, timelines, id, 0);
}

}  // namespace orvex::render
