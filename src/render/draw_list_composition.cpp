/*
 * Walks a frame's display lists from the root down and emits meshes in output pixels, each with
 * its combined colour transform and, if cached, an offset. A Composer lives for one frame: run()
 * starts compose_list on the root list, draw_character picks a branch by character type, and
 * sprites and buttons recurse into that same pair. Matrices are concatenated parent first, so
 * everything ends in the space set by stage_transform. Cached meshes are made at the origin and
 * moved when pushed. The list must have been prepared for the frame beforehand, together with the
 * sprite instances that tell which frame each sprite shows.
 */
#include "render/draw_list_composition.hpp"

#include "platform/logging.hpp"
#include "render/geometry/character_bounds.hpp"
#include "render/paint/color_transform.hpp"
#include "render/frame_preparation.hpp"
#include "render/geometry/morph.hpp"
#include "render/geometry/tessellator.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

// The mesh cache variant of an edit text's border box (kept apart from its glyph pieces).
constexpr std::uint16_t kBorderVariant = 0xFFFF;
// The same for the clip box. Border and clip both go through tessellate_shape_cached, where this
// number takes the place of a morph ratio, so the two must differ to keep their cache entries
// apart.
constexpr std::uint16_t kClipVariant = 0xFFFE;

Affine scale_affine(float sx, float sy) { return Affine{sx, 0, 0, sy, 0, 0}; }

// Holds the state of one composition. The engine state is borrowed and must outlive the object;
// run() moves the list out, so a Composer serves one call.
class Composer {
public:
    Composer(EngineState& s, std::uint32_t n) : s_(s), n_(n) {
        const auto [w, h] = s.renderer->size();
        stage_ = stage_transform(s.loaded->stage, w, h);
        triangles_ = s.renderer->wants_triangles();
        // The scratch holds raw pointers into button records, so nothing from an earlier frame may
        // remain in it.
        s.button_records.clear();
    }

    DrawList run() {
        compose_list(s_.display_list, &s_.instances, stage_, ColorTransformF{}, 0);
        return std::move(list_);
    }

private:
    // Objects of one display list in depth order; an object with a clip depth becomes a
    // mask over the objects above it up to that depth.
    void compose_list(const engine::DisplayList& dl, const InstanceMap* instances, const Affine& parent,
                      const ColorTransformF& parent_cx, int nesting) {
        // Clip depths of the masks now open, the innermost last. It stays empty while in_mask_ is
        // set, because such objects are skipped before they can be added.
        std::vector<std::uint16_t> masks;
        for (const auto& [depth, obj] : dl) {
            // A mask covers its clip depth inclusive: one placed at depth 2 with clip depth 5
            // holds for depths 3 to 5 and is popped when depth 6 comes.
            while (!masks.empty() && depth > masks.back()) {
                if (!in_mask_) list_.pop_mask();
                masks.pop_back();
            }
            const Affine m = concat(parent, from_swf_matrix(obj.matrix));
            const SpriteInstance* inst = nullptr;
            // Without an instance the sprite still draws, but from its first frame; callers that
            // have no playheads pass a null map.
            if (instances) {
                auto it = instances->find(InstanceKey{depth, obj.instance});
                if (it != instances->end()) inst = &it->second;
            }
            // A clip depth of 0 masks nothing: players draw such an object normally.
            if (obj.clip_depth && *obj.clip_depth != 0) {
                if (in_mask_) continue;  // masks inside a mask's own content add nothing
                list_.begin_mask();
                in_mask_ = true;
                // The mask's content is drawn with an identity colour transform, so neither the
                // parent's colours nor the object's own reach it.
                draw_character(obj.character_id, obj.ratio, inst, m, ColorTransformF{}, nesting);
                in_mask_ = false;
                list_.end_mask();
                masks.push_back(*obj.clip_depth);
                continue;
            }
            const ColorTransformF cx = concat(parent_cx, to_float(obj.color_transform));
            // An object with an opaque background is drawn as a bitmap of its bounds: the
            // colour beneath, the object clipped to them.
            const auto box = obj.background ? draw_background(obj.character_id, *obj.background, m, cx)
                                            : std::vector<MeshRef>{};
            // An empty box means there was nothing to fill, and the object is then drawn
            // unclipped. In mask content no second mask may be opened, so the box is only drawn
            // there.
            const bool clip = !box.empty() && !in_mask_;
            if (clip) {
                list_.begin_mask();
                // The meshes were already pushed once as visible colour by draw_background; this
                // second push makes them the mask's shape.
                for (const auto& mesh : box) push(mesh, ColorTransformF{});
                list_.end_mask();
            }
            draw_character(obj.character_id, obj.ratio, inst, m, cx, nesting);
            if (clip) list_.pop_mask();
        }
        // Masks whose clip depth reaches past the last object are still open here. They must be
        // closed before returning, or they would go on clipping what the parent list draws next.
        if (!in_mask_) {
            for (std::size_t i = 0; i < masks.size(); ++i) list_.pop_mask();
        }
    }

    // Null meshes are dropped here, so callers need not test for them. The offset is in output
    // pixels and stays zero for meshes built with their full transform.
    void push(const MeshRef& mesh, const ColorTransformF& cx, Point offset = {}) {
        if (mesh) list_.push_mesh(mesh, cx, offset);
    }
    // Meshes from the cache, made at the origin, drawn where `m` puts them.
    void push_moved(const std::vector<MeshRef>& meshes, const ColorTransformF& cx, const Affine& m) {
        for (const auto& mesh : meshes) push(mesh, cx, translation_of(m));
    }

    // `ratio`: the placement's morph ratio, or for a video the frame number it shows.
    void draw_character(std::uint16_t id, std::optional<std::uint16_t> ratio, const SpriteInstance* inst,
                        const Affine& m, const ColorTransformF& cx, int nesting) {
        const engine::Character* ch = s_.find_character(id);
        if (!ch) {
            if (n_ < 5 && nesting <= 1) log.warn("  [DL] Character id={} NOT FOUND in dictionary", id);
            return;
        }
        if (const auto* shape = std::get_if<engine::ShapeCharacter>(ch)) {
            push_moved(tessellate_shape_cached(s_, *shape, m, ratio.value_or(0), n_), cx, m);
        } else if (const auto* sprite = std::get_if<engine::SpriteCharacter>(ch)) {
            draw_sprite(*sprite, inst, m, cx, nesting);
        } else if (const auto* bitmap = std::get_if<engine::BitmapCharacter>(ch)) {
            draw_bitmap(*bitmap, m, cx);
        } else if (const auto* text = std::get_if<engine::TextCharacter>(ch)) {
            draw_text(*text, m, cx);
        } else if (const auto* button = std::get_if<engine::ButtonCharacter>(ch)) {
            draw_button(*button, m, cx, nesting);
        } else if (const auto* video = std::get_if<engine::VideoStreamCharacter>(ch)) {
            draw_video(*video, ratio, m, cx);
        }
    }

    void draw_sprite(const engine::SpriteCharacter& sprite, const SpriteInstance* inst, const Affine& m,
                     const ColorTransformF& cx, int nesting) {
        // Ends the recursion of a sprite that contains itself through its own timeline. Buttons
        // add to the same count, so sprites inside buttons reach the limit sooner.
        if (nesting >= kMaxSpriteNesting) {
            if (!warned_depth_) log.warn("Sprite recursion depth exceeded 10, stopping");
            warned_depth_ = true;
            return;
        }
        const engine::DisplayList* shown = nullptr;
        if (inst) shown = instance_list(s_, *inst);
        if (!shown) {
            // Not advanced (inside a button or a mask-only path): its first frame.
            const auto& timelines = s_.loaded->sprite_timelines;
            auto it = timelines.find(sprite.id);
            if (it != timelines.end() && !it->second.snapshots.empty()) shown = &it->second.snapshots.front();
        }
        if (!shown) return;
        if (nesting == 0 && n_ < 3) log.debug("  [SceneGraph] Expanding sprite: {} items on display list", shown->size());
        // The children were advanced over the very list instance_list returns, so their keys match
        // the depths and instances found in it. The fallback frame of a sprite without an instance
        // has no children to pass.
        compose_list(*shown, inst ? &inst->children : nullptr, m, cx, nesting + 1);
    }

    BitmapRef bitmap_of(const engine::BitmapCharacter& b) {
        return s_.bitmap_cache.acquire(b.id, b.width, b.height, b.rgba, n_);
    }

    void draw_bitmap(const engine::BitmapCharacter& b, const Affine& m, const ColorTransformF& cx) {
        // The pixel scale is applied before the placement: a bitmap 100 pixels wide becomes 2000
        // twips, which a stage scale of 1/20 turns back into 100 output pixels.
        const Affine px = concat(m, scale_affine(20.0f, 20.0f));  // bitmap pixels are 20 twips
        if (b.id == s_.loaded->jpeg_stream_bitmap) {
            // A JPEG-stream picture changes under the same id and place: never from the cache.
            if (auto quad = bitmap_quad(bitmap_of(b), px)) push(std::make_shared<const Mesh>(std::move(*quad)), cx);
            return;
        }
        const MeshKey key = mesh_key(MeshKey::Kind::Bitmap, b.id, 0, px);
        if (const auto* cached = s_.mesh_cache.find(key)) {
            push_moved(*cached, cx, px);
            return;
        }
        std::vector<MeshRef> meshes;
        // Built without its translation, which push_moved adds again from px. If no quad results,
        // the empty list is stored too, and a later hit on this key draws nothing.
        if (auto quad = bitmap_quad(bitmap_of(b), at_origin(px)))
            meshes.push_back(std::make_shared<const Mesh>(std::move(*quad)));
        push_moved(s_.mesh_cache.insert(key, std::move(meshes)), cx, px);
    }

    void draw_text(const engine::TextCharacter& text, const Affine& m, const ColorTransformF& cx) {
        auto& drawing = s_.text_drawings[text.id];
        // Layout runs on the first use of a text id; the result stays in the engine state and
        // serves later frames.
        if (!drawing) drawing = s_.text_layout.text_drawing(text);
        if (drawing->border) {
            push_moved(tessellate_shape_cached(s_, *drawing->border, m, kBorderVariant, n_), cx, m);
        }
        // Inside a mask's own content no further mask can be opened: the glyphs count whole.
        const bool clipped = drawing->clip && !in_mask_;
        if (clipped) {
            list_.begin_mask();
            push_moved(tessellate_shape_cached(s_, *drawing->clip, m, kClipVariant, n_), cx, m);
            list_.end_mask();
        }
        const auto* pieces = &drawing->pieces;
        const float unit = 1.0f / static_cast<float>(kTextUnitsPerTwip);
        // Read from right to left: glyph units are reduced to twips, so kTextUnitsPerTwip units
        // make 1 twip, then placed by the text's own matrix, then by the object's.
        const Affine tm = concat(concat(m, from_swf_matrix(text.matrix)), scale_affine(unit, unit));
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            const auto& piece = (*pieces)[i];
            // The piece's index serves as the variant. Its colour is not part of the key, so a
            // text's pieces must stay the same for as long as their meshes are cached.
            const MeshKey key = mesh_key(MeshKey::Kind::Text, text.id, static_cast<std::uint32_t>(i), tm);
            const std::vector<MeshRef>* meshes = s_.mesh_cache.find(key);
            if (!meshes) {
                TessellateOptions opt;
                opt.triangles = triangles_;
                // The piece is filled with the one colour given here, so no bitmap lookup is
                // needed.
                opt.outline_only = true;
                opt.outline_paint.kind = PaintKind::Solid;
                opt.outline_paint.color = piece.color;
                meshes = &s_.mesh_cache.insert(key, tessellate_shape(piece.shape, at_origin(tm), no_bitmaps(), opt));
            }
            push_moved(*meshes, cx, tm);
        }
        if (clipped) list_.pop_mask();
    }

    void draw_button(const engine::ButtonCharacter& button, const Affine& m, const ColorTransformF& cx, int nesting) {
        // Indices, not iterators: a nested button appends to the same scratch.
        auto& up = s_.button_records;
        // The scratch works as a stack: this call owns the entries from first to last, nested
        // buttons append behind them and cut back to their own start before they return. That is
        // why up[i] is still ours after each draw_character.
        const std::size_t first = up.size();
        for (const auto& r : button.records) {
            if (r.states & swf::button_state::Up) up.push_back(&r);
        }
        // Equal depths keep their file order (the records lie in order in one vector).
        std::sort(up.begin() + static_cast<std::ptrdiff_t>(first), up.end(), [](const auto* a, const auto* b) {
            return a->depth != b->depth ? a->depth < b->depth : a < b;
        });
        const std::size_t last = up.size();
        for (std::size_t i = first; i < last; ++i) {
            // Refers to the record itself, not to the slot in the scratch, so it stays valid when
            // a nested button makes the vector grow.
            const engine::ButtonRecord& r = *up[i];
            const Affine rm = concat(m, from_swf_matrix(r.matrix));
            const ColorTransformF rcx = concat(cx, to_float(r.color_transform));
            // Records carry no ratio and no instance: a morph is drawn at ratio 0, a video at the
            // movie's frame and a sprite at its first frame.
            draw_character(r.character_id, std::nullopt, nullptr, rm, rcx, nesting + 1);
        }
        up.resize(first);
    }

    // An opaque background: the character's bounds filled with the colour, under it. The
    // object is drawn as if cached in a bitmap, so an unrotated box covers whole pixels.
    // Returns the box's meshes (none when the character has no area).
    std::vector<MeshRef> draw_background(std::uint16_t id, const swf::Rgba& color, const Affine& m,
                                         const ColorTransformF& cx) {
        const auto box = character_bounds(s_.loaded->movie, s_.loaded->sprite_timelines, id, &s_.replaced_characters);
        if (!box) return {};
        TwipsBox area = *box;
        Affine to_pixels = m;
        // Only without rotation or skew does the box stay upright in pixels and can be snapped.
        // Otherwise it keeps its twips and is transformed by m like the object.
        if (m.b == 0.0f && m.c == 0.0f) {
            const Point p0 = apply(m, {box->x0, box->y0}), p1 = apply(m, {box->x1, box->y1});
            // Whole pixels are expressed in twips, because the shape below takes integers: an edge
            // at 10.4 pixels rounds to 10, is stored as 200, and to_pixels brings it back to 10.
            auto snap = [](float v) { return std::round(v) * 20.0f; };
            // A negative scale swaps the corners, so the smaller and larger values are sorted out
            // again to keep width and height positive.
            area = {snap(std::min(p0.x, p1.x)), snap(std::min(p0.y, p1.y)), snap(std::max(p0.x, p1.x)),
                    snap(std::max(p0.y, p1.y))};
            to_pixels = scale_affine(1.0f / 20.0f, 1.0f / 20.0f);
        }
        // The limits keep the conversion within 32 bits, and also the differences taken next: at
        // most 8e8, below the 2.1e9 an int32 can hold.
        auto twips = [](float v) { return static_cast<std::int32_t>(std::lround(std::clamp(v, -4e8f, 4e8f))); };
        const std::int32_t x0 = twips(area.x0), y0 = twips(area.y0), w = twips(area.x1) - x0, h = twips(area.y1) - y0;
        // Rounding can leave nothing: edges at 10.1 and 10.3 pixels both become 10. The empty
        // result tells compose_list to set no clip.
        if (w <= 0 || h <= 0) return {};
        engine::ShapeCharacter rect;
        rect.id = id;
        swf::FillStyle fill;
        // The alpha of the given colour is ignored, since the background is opaque. The object's
        // colour transform still applies when the mesh is pushed.
        fill.color = {color.r, color.g, color.b, 255};
        rect.fill_styles.push_back(fill);
        swf::StyleChange start;
        start.move_to = swf::Point{x0, y0};
        // Fill styles count from 1. The path runs right, down, left and up with y pointing down,
        // which puts the inside on the right-hand side, where fill style 1 belongs.
        start.fill_style1 = 1;
        rect.records.emplace_back(start);
        rect.records.emplace_back(swf::StraightEdge{w, 0});
        rect.records.emplace_back(swf::StraightEdge{0, h});
        rect.records.emplace_back(swf::StraightEdge{-w, 0});
        rect.records.emplace_back(swf::StraightEdge{0, -h});
        TessellateOptions opt;
        opt.triangles = triangles_;
        auto meshes = tessellate_shape(rect, to_pixels, no_bitmaps(), opt);
        for (const auto& mesh : meshes) push(mesh, cx);
        return meshes;
    }

    // The stream's own picture at the frame the placement's ratio names (players drive
    // timeline video by it), else at the movie's frame.
    void draw_video(const engine::VideoStreamCharacter& video, std::optional<std::uint16_t> ratio, const Affine& m,
                    const ColorTransformF& cx) {
        const BitmapRef picture = s_.videos.picture(*s_.loaded, video.id, ratio ? std::uint32_t{*ratio} : n_, n_,
                                                    s_.tool_settings ? &*s_.tool_settings : nullptr);
        if (!picture || picture->width == 0 || picture->height == 0) return;
        // The picture fills the stream's declared size (pixels, 20 twips each).
        const float w = video.width ? video.width : picture->width;
        const float h = video.height ? video.height : picture->height;
        // Stretches the decoded picture per axis: 160 decoded pixels in a stream declared 320 wide
        // are 40 twips each. A declared size of 0 falls back to the picture's own.
        const Affine px = concat(m, scale_affine(20.0f * w / static_cast<float>(picture->width),
                                                 20.0f * h / static_cast<float>(picture->height)));
        // Built anew for each draw and with its translation included, as the picture can change
        // from frame to frame; hence no cache and no offset.
        if (auto quad = bitmap_quad(picture, px)) push(std::make_shared<const Mesh>(std::move(*quad)), cx);
    }

    const BitmapLookup& no_bitmaps() {
        static const BitmapLookup kNone = [](std::uint16_t) { return BitmapRef{}; };
        return kNone;
    }

    EngineState& s_;
    std::uint32_t n_;
    Affine stage_;
    bool triangles_ = true;
    // Set while a mask's content is being drawn, at any nesting below it. Every place that would
    // open or pop a mask checks it, so masks never open inside one another's content.
    bool in_mask_ = false;
    bool warned_depth_ = false;
    DrawList list_;
};

}  // namespace

Affine stage_transform(const swf::Rect& stage, std::uint32_t width, std::uint32_t height) {
    const double sw = static_cast<double>(stage.x_max) - stage.x_min;
    const double sh = static_cast<double>(stage.y_max) - stage.y_min;
    const double sx = sw > 0 ? width / sw : 1.0 / 20.0;
    const double sy = sh > 0 ? height / sh : 1.0 / 20.0;
    const double ox = sw > 0 ? stage.x_min : 0.0;
    const double oy = sh > 0 ? stage.y_min : 0.0;
    return Affine{static_cast<float>(sx), 0.0f, 0.0f, static_cast<float>(sy), static_cast<float>(-ox * sx),
                  static_cast<float>(-oy * sy)};
}

const std::vector<MeshRef>& tessellate_shape_cached(EngineState& s, const engine::ShapeCharacter& shape,
                                                    const Affine& twips_to_pixels, std::uint16_t ratio,
                                                    std::uint32_t frame) {
    const bool morph = shape.morph != nullptr;
    const MeshKey key = mesh_key(morph ? MeshKey::Kind::Morph : MeshKey::Kind::Shape, shape.id, ratio, twips_to_pixels);
    if (const auto* cached = s.mesh_cache.find(key)) return *cached;
    // Resolves bitmap fills while tessellating. An id that is unknown, is not a bitmap or has no
    // pixels yields an empty reference.
    BitmapLookup bitmaps = [&s, frame](std::uint16_t id) -> BitmapRef {
        const engine::Character* ch = s.find_character(id);
        const auto* b = ch ? std::get_if<engine::BitmapCharacter>(ch) : nullptr;
        if (!b || !b->rgba) return {};
        return s.bitmap_cache.acquire(b->id, b->width, b->height, b->rgba, frame);
    };
    TessellateOptions opt;
    opt.triangles = s.renderer->wants_triangles();
    const auto [w, h] = s.renderer->size();
    const Affine stage = stage_transform(s.loaded->stage, w, h);
    // The scale of the stage alone, given apart from the full transform, which also contains the
    // object's own scaling.
    opt.stage_scale_x = stage.a;
    opt.stage_scale_y = stage.d;
    const Affine origin = at_origin(twips_to_pixels);
    std::vector<MeshRef> meshes = morph ? tessellate_shape(morph_at(shape, ratio), origin, bitmaps, opt)
                                        : tessellate_shape(shape, origin, bitmaps, opt);
    return s.mesh_cache.insert(key, std::move(meshes));
}

DrawList compose_frame(EngineState& state, std::uint32_t n) { return Composer(state, n).run(); }

}  // namespace orvex::render
