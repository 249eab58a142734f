/*
 * Judges how well an SWF movie can be converted, and reports a score, feature lists, a content
 * type and a recommended mode. Control runs from the file to its bytes to the parsed tags, and a
 * caller can enter at any of these three stages. Reading, opening and parsing can fail with a
 * message, while analysing a tag list always yields a report. One pass over the tags fills
 * SwfStats, and the verdict is then computed from those statistics alone. The stage size is
 * checked last because it overrides that verdict. The remaining functions turn the enums and the
 * report into text and JSON.
 */
#include "engine/movie/swf_analyzer.hpp"

#include "engine/frames/frame_limits.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/json.hpp"

#include "model/convert_error.hpp"
#include "platform/logging.hpp"
#include "swf/reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvex::engine {

namespace {

// The logger is looked up on the first call only and the reference is reused afterwards;
// initialising a local static is thread-safe in C++.
spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::swf_analyzer");
    return logger;
}

// Actions that mark ActionScript as complex: GotoFrame, GetURL, With, GetURL2, If, Call.
bool is_flagged_action(std::uint8_t c) {
    // All six codes are 0x80 or above, so scan_actions finds a length field after each of them and
    // steps over its payload.
    return c == 0x81 || c == 0x83 || c == 0x94 || c == 0x9A || c == 0x9D || c == 0x9E;
}

// Walks the records by their own lengths, so a payload byte that happens to equal a flagged code
// is not taken for an action. An empty block gives false.
bool scan_actions(std::span<const std::uint8_t> actions) {
    bool flagged = false;
    const std::size_t n = actions.size();
    std::size_t p = 0;
    while (p < n) {
        const std::uint8_t c = actions[p];
        if (is_flagged_action(c)) flagged = true;
        // Codes below 0x80 are a single byte. The second test covers a long record too close to
        // the end to hold its two length bytes: moving on by one byte avoids reading past the
        // block and still ends the loop.
        if (c < 0x80 || p + 2 >= n) {
            ++p;
        } else {
            // The length is little-endian and excludes the three bytes of code and length. For 81
            // 02 00 05 00 it is 2, so the position moves on by 5. A length reaching past the end
            // simply ends the loop.
            const std::size_t len = actions[p + 1] | (std::size_t{actions[p + 2]} << 8);
            p += len + 3;
        }
    }
    return flagged;
}

// Payload size in bytes above which an ABC block sets has_clip_actions; a block of exactly 1000
// bytes does not.
constexpr std::size_t kLongAbcCode = 1000;
// Beyond any nesting the reader keeps; guards the recursion on its own.
constexpr std::uint64_t kNestingCap = 64;

// Gives the number of sprite levels found in a list: 0 without sprites, otherwise one more than
// the deepest list inside them. A list with sprite A, which holds sprite B, which holds none,
// gives 0 for B's list, 1 for A's and 2 for the outer one. `level` is the recursion depth so far
// and serves only the cap.
std::uint64_t nesting_depth(std::span<const swf::Tag> tags, std::uint64_t level) {
    bool any = false;
    std::uint64_t deepest = 0;
    for (const auto& t : tags) {
        if (const auto* s = t.get<swf::DefineSpriteTag>()) {
            any = true;
            // At the cap a sprite still counts for its own level but its list is not entered, so a
            // call starting at level 0 returns 65 at most.
            if (level < kNestingCap) deepest = std::max(deepest, nesting_depth(s->tags, level + 1));
        }
    }
    return any ? deepest + 1 : 0;
}

// Adds one tag list to `st`, with each tag taking at most one branch. Counters accumulate and
// flags are set but not cleared, so `st` has to start out fresh. total_frames is left to the
// caller.
void count_tags(std::span<const swf::Tag> tags, SwfStats& st) {
    using namespace swf;
    for (const auto& tag : tags) {
        const auto& b = tag.body;
        if (const auto* t = std::get_if<DefineShapeTag>(&b)) {
            ++st.shape_count;
            // Every bitmap fill style adds to the same counter as the image definitions further
            // down. One DefineBits tag used by two fills therefore gives a bitmap_count of 3.
            st.bitmap_count += static_cast<std::uint64_t>(
                std::count_if(t->fill_styles.begin(), t->fill_styles.end(), [](const FillStyle& f) { return f.is_bitmap(); }));
        } else if (const auto* t = std::get_if<DefineSpriteTag>(&b)) {
            ++st.sprite_count;
            // The depth is measured inside this sprite: 0 when it holds no sprite, 1 when it holds
            // sprites that hold none. The nesting flag needs two levels below the sprite.
            const auto d = sprite_nesting_depth(t->tags);
            st.max_sprite_depth = std::max(st.max_sprite_depth, d);
            if (d >= 2) st.has_nested_sprites = true;
            // Looks at the direct children only, and only at these three kinds. Scripts found here
            // are counted but not scanned, so they do not set has_clip_actions.
            for (const auto& inner : t->tags) {
                if (inner.is<DoAbcTag>() || inner.is<DoAbc2Tag>()) ++st.do_abc_count;
                else if (inner.is<DefineShapeTag>()) ++st.shape_count;
                else if (inner.is<DoActionTag>()) ++st.do_action_count;
            }
        } else if (const auto* t = std::get_if<DoAbcTag>(&b)) {
            ++st.do_abc_count;
            if (t->data.size() > kLongAbcCode) st.has_clip_actions = true;
        } else if (const auto* t = std::get_if<DoAbc2Tag>(&b)) {
            ++st.do_abc_count;
            if (t->data.size() > kLongAbcCode) st.has_clip_actions = true;
        } else if (const auto* t = std::get_if<DoActionTag>(&b)) {
            ++st.do_action_count;
            // One flagged action in one block is enough to set the flag for the whole movie.
            if (scan_actions(t->actions)) st.has_clip_actions = true;
        } else if (const auto* t = std::get_if<PlaceObjectTag>(&b)) {
            if (t->clip_depth) st.has_mask = true;
            if (t->color_transform) st.has_color_transform = true;
            if (t->blend_mode) st.has_blend_mode = true;
        } else if (std::holds_alternative<DefineBitsTag>(b) || std::holds_alternative<DefineBitsJpeg2Tag>(b) ||
                   std::holds_alternative<DefineBitsJpeg3Tag>(b) || std::holds_alternative<DefineBitsLosslessTag>(b)) {
            ++st.bitmap_count;
        } else if (std::holds_alternative<DefineTextTag>(b) || std::holds_alternative<DefineEditTextTag>(b)) {
            ++st.text_count;
        } else if (std::holds_alternative<DefineFontTag>(b) || std::holds_alternative<DefineFont4Tag>(b)) {
            ++st.font_count;
        } else if (std::holds_alternative<DefineMorphShapeTag>(b)) {
            ++st.morph_shape_count;
        } else if (std::holds_alternative<DefineButtonTag>(b)) {
            ++st.button_count;
        } else if (std::holds_alternative<DefineVideoStreamTag>(b)) {
            ++st.video_stream_count;
        } else if (const auto* t = std::get_if<SoundStreamHeadTag>(&b)) {
            // Only version 1 stream heads are counted; other versions leave the statistics
            // unchanged.
            if (t->version == 1) ++st.sound_count;
        } else if (std::holds_alternative<DefineSoundTag>(b) || std::holds_alternative<SoundStreamBlockTag>(b)) {
            // Each stream block counts by itself, so one streamed sound with a version 1 head and
            // 40 blocks gives a sound_count of 41.
            ++st.sound_count;
        } else if (std::holds_alternative<DoInitActionTag>(b)) {
            // Reported in the JSON statistics only; it affects neither the score nor the content
            // type nor the mode.
            ++st.do_init_action_count;
        } else if (std::holds_alternative<ExportAssetsTag>(b)) {
            st.has_external_assets = true;
        } else if (std::holds_alternative<SymbolClassTag>(b)) {
            st.has_symbol_class = true;
        }
    }
}

// Derives the whole verdict from the statistics, so total_frames must already be set. It knows
// nothing of the stage size, which analyze_swf_tags applies to the finished report.
CompatibilityReport build_report(const SwfStats& st) {
    CompatibilityReport r;
    r.stats = st;
    // The two action classes exclude each other through the limit of 10. More than 10 DoAction
    // tags without has_clip_actions fall into neither class: 12 plain ones add no entry and cost
    // no points.
    const bool basic_actions = st.do_action_count >= 1 && st.do_action_count <= 10;
    const bool complex_actions = st.has_clip_actions && st.do_action_count > 10;
    // Appends an entry only when the feature is present, so the lists hold no zero counts.
    // Features known only as a flag pass 1 as their count.
    auto add = [](std::vector<FeatureSupport>& list, SupportLevel level, bool present, const char* name,
                  std::uint64_t count, std::string description) {
        if (present) list.push_back(FeatureSupport{name, level, count, std::move(description)});
    };
    constexpr auto S = SupportLevel::Supported;
    add(r.supported, S, st.shape_count > 0, "Shape", st.shape_count, fmt::format("{} vector shape definitions", st.shape_count));
    add(r.supported, S, st.bitmap_count > 0, "Bitmap", st.bitmap_count, fmt::format("{} bitmap images", st.bitmap_count));
    add(r.supported, S, st.text_count > 0, "Text", st.text_count, fmt::format("{} text elements", st.text_count));
    add(r.supported, S, st.font_count > 0, "Font", st.font_count, fmt::format("{} embedded fonts", st.font_count));
    add(r.supported, S, st.sprite_count > 0, "Sprite", st.sprite_count, fmt::format("{} movie clips", st.sprite_count));
    add(r.supported, S, st.morph_shape_count > 0, "MorphShape", st.morph_shape_count,
        fmt::format("{} morph shape animations", st.morph_shape_count));
    add(r.supported, S, st.has_mask, "Mask", 1, "Mask/clipping layers");
    add(r.supported, S, st.has_color_transform, "ColorTransform", 1, "Color transform effects");
    add(r.supported, S, st.has_blend_mode, "BlendMode", 1, "Blend mode effects");
    add(r.supported, S, st.video_stream_count > 0, "VideoStream", st.video_stream_count,
        fmt::format("{} video streams", st.video_stream_count));
    constexpr auto W = SupportLevel::Warning;
    add(r.warnings, W, basic_actions, "DoAction (basic)", st.do_action_count,
        fmt::format("{} simple ActionScript actions (Play/Stop/GotoFrame)", st.do_action_count));
    add(r.warnings, W, st.button_count > 0, "Button", st.button_count,
        fmt::format("{} button elements (visual only, no interaction)", st.button_count));
    add(r.warnings, W, st.sound_count > 0, "Sound", st.sound_count,
        fmt::format("{} sound elements (may not be exported)", st.sound_count));
    add(r.warnings, W, st.has_external_assets, "ExportAssets", 1, "External asset references");
    constexpr auto U = SupportLevel::Unsupported;
    add(r.unsupported, U, st.do_abc_count > 0, "AVM2 (AS3)", st.do_abc_count,
        fmt::format("{} ActionScript 3 bytecode blocks", st.do_abc_count));
    add(r.unsupported, U, complex_actions, "Complex ActionScript", st.do_action_count,
        fmt::format("{} complex AS actions (GetURL, Call, With, Function)", st.do_action_count));
    add(r.unsupported, U, st.has_symbol_class, "SymbolClass", 1, "AS3 class bindings (requires AVM2 runtime)");

    // The deductions cannot take the score below 20: 30 + 25 + 15 + 3 + 2 + 5 is 80, and the 5 for
    // basic actions never joins the 25 for complex ones. The narrowing to 8 bits below relies on
    // this, so a new deduction has to keep the sum within 100.
    int score = 100;
    if (st.do_abc_count > 0) score -= 30;
    if (complex_actions) score -= 25;
    if (st.has_symbol_class) score -= 15;
    if (basic_actions) score -= 5;
    if (st.button_count > 0) score -= 3;
    if (st.sound_count > 0) score -= 2;
    if (st.has_external_assets) score -= 5;
    r.score = static_cast<std::uint8_t>(score);
    // AS3 code, complex actions and class bindings together leave exactly 30, which still passes.
    // Buttons, sounds or exported assets on top of all three bring it below the limit; no smaller
    // combination does.
    r.is_convertible = r.score >= 30;

    const bool video_only = st.shape_count == 0 && st.video_stream_count > 0;
    // The first matching case wins, so the order matters. A movie with video and no shapes is
    // VideoBased even when it holds AS3 code, and a single DoAction makes a 200-frame animation
    // Courseware rather than TimelineAnimation.
    if (st.do_abc_count > 0 || video_only) r.content_type = video_only ? SwfContentType::VideoBased : SwfContentType::Game;
    else if (complex_actions) r.content_type = SwfContentType::Game;
    else if (st.do_action_count > 0 || st.button_count > 0) r.content_type = SwfContentType::Courseware;
    else if (st.total_frames > 5 || st.sprite_count > 0) r.content_type = SwfContentType::TimelineAnimation;
    else r.content_type = SwfContentType::StaticBanner;

    // Independent of the score: six simple DoAction tags cost only 5 points but already select
    // Compatibility.
    r.recommended_mode = (st.do_abc_count > 0 || st.do_action_count > 5 || st.has_clip_actions)
                             ? ConversionMode::Compatibility
                             : ConversionMode::Compile;
    r.summary = fmt::format("SWF Type: {} | Compatibility: {}% | {} frames | {} shapes, {} bitmaps, {} sprites, {} texts | {} AS actions",
                            content_type_label(r.content_type), r.score, st.total_frames, st.shape_count,
                            st.bitmap_count, st.sprite_count, st.text_count, st.do_action_count + st.do_abc_count);
    return r;
}

}  // namespace

// Expects the tags inside a sprite and does not count that sprite itself.
std::uint64_t sprite_nesting_depth(std::span<const swf::Tag> sprite_tags) { return nesting_depth(sprite_tags, 0); }

std::expected<CompatibilityReport, std::string> analyze_swf_data(std::span<const std::uint8_t> bytes) {
    auto d = swf::open_tag_stream(swf::swf_payload(bytes));
    if (!d) return std::unexpected("SWF decompression failed: " + d.error());
    // Opening can succeed and still report an error in the stream. Such data is refused before its
    // tags are parsed, so no score is computed from it.
    if (d->stream_error) return std::unexpected("SWF decompression failed: " + *d->stream_error);
    auto tags = swf::parse_tags(d->tags, d->header.version);
    if (!tags) return std::unexpected("SWF parsing failed: " + tags.error());
    return analyze_swf_tags(*tags, d->header.frame_count, d->header.width_px(), d->header.height_px());
}

// Entry for callers that already hold parsed tags.
CompatibilityReport analyze_swf_tags(std::span<const swf::Tag> tags, std::uint16_t header_frame_count,
                                     std::uint32_t stage_width, std::uint32_t stage_height) {
    SwfStats st;
    count_tags(tags, st);
    // The count comes from the header, not from counting ShowFrame tags. It has to be set before
    // build_report, which uses it for the content type and the summary.
    st.total_frames = header_frame_count;
    CompatibilityReport r = build_report(st);
    if (!frame_size_within_limit(stage_width, stage_height)) {
        // Nothing renders a frame of that size: the conversion would be refused.
        std::string reason = frame_size_limit_text("Stage", stage_width, stage_height);
        // The entry, the flag and the summary change but the score stays, so a report can show
        // 100% and still not be convertible.
        r.unsupported.push_back(FeatureSupport{"Stage size", SupportLevel::Unsupported, 1, reason});
        r.is_convertible = false;
        r.summary += " | " + reason;
    }
    // Testing the level first skips the name lookups when info messages are off.
    if (log().should_log(spdlog::level::info)) {
        log().info("[SwfAnalyzer] Analysis complete: score={}%, type={}, mode={}, convertible={}", r.score,
                 content_type_label(r.content_type), conversion_mode_name(r.recommended_mode), r.is_convertible);
    }
    return r;
}

std::expected<CompatibilityReport, std::string> analyze_swf_file(const std::filesystem::path& path) {
    auto bytes = read_swf_file(path);
    if (!bytes) return std::unexpected("Failed to read file: " + bytes.error());
    return analyze_swf_data(*bytes);
}

// Wording for people, used in the summary and the log; content_type_name supplies the identifiers
// for the JSON.
std::string_view content_type_label(SwfContentType type) {
    switch (type) {
        case SwfContentType::StaticBanner: return "Static Banner/Ad";
        case SwfContentType::TimelineAnimation: return "Timeline Animation";
        case SwfContentType::Courseware: return "Courseware/MG Animation";
        case SwfContentType::Game: return "ActionScript Game/App";
        case SwfContentType::VideoBased: return "Video-based SWF";
        case SwfContentType::Unknown: return "Unknown";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator is not handled above.
    return "Unknown";
}

// These spellings become the content_type value in the JSON, so changing one changes the output
// format.
std::string_view content_type_name(SwfContentType type) {
    switch (type) {
        case SwfContentType::StaticBanner: return "StaticBanner";
        case SwfContentType::TimelineAnimation: return "TimelineAnimation";
        case SwfContentType::Courseware: return "Courseware";
        case SwfContentType::Game: return "Game";
        case SwfContentType::VideoBased: return "VideoBased";
        case SwfContentType::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view conversion_mode_name(ConversionMode mode) {
    return mode == ConversionMode::Compile ? "Compile" : "Compatibility";
}

std::string_view support_level_name(SupportLevel level) {
    switch (level) {
        case SupportLevel::Supported: return "Supported";
        case SupportLevel::Partial: return "Partial";
        case SupportLevel::Warning: return "Warning";
        case SupportLevel::Unsupported: return "Unsupported";
    }
    // A value outside the enumerators is reported as "Supported".
    return "Supported";
}

// Writes a report as nested JSON: the statistics as an object, each feature list as an array, and
// enums by name rather than by number.
model::Json compatibility_report_to_json(const CompatibilityReport& r) {
    // Shared by the three lists so that their entries have the same shape. An empty list becomes
    // an empty array, so its key is still present.
    auto features = [](const std::vector<FeatureSupport>& list) {
        model::Json arr = model::Json::array();
        for (const auto& f : list) {
            model::Json o = model::Json::object();
            o["count"] = f.count;
            o["description"] = f.description;
            o["level"] = support_level_name(f.level);
            o["name"] = f.name;
            arr.push_back(std::move(o));
        }
        return arr;
    };
    const auto& s = r.stats;
    // Copied field by field: a new SwfStats member does not show up in the JSON until it gets a
    // line here.
    model::Json stats = model::Json::object();
    stats["bitmap_count"] = s.bitmap_count;
    stats["button_count"] = s.button_count;
    stats["do_abc_count"] = s.do_abc_count;
    stats["do_action_count"] = s.do_action_count;
    stats["do_init_action_count"] = s.do_init_action_count;
    stats["font_count"] = s.font_count;
    stats["has_blend_mode"] = s.has_blend_mode;
    stats["has_clip_actions"] = s.has_clip_actions;
    stats["has_color_transform"] = s.has_color_transform;
    stats["has_external_assets"] = s.has_external_assets;
    stats["has_mask"] = s.has_mask;
    stats["has_nested_sprites"] = s.has_nested_sprites;
    stats["has_symbol_class"] = s.has_symbol_class;
    stats["max_sprite_depth"] = s.max_sprite_depth;
    stats["morph_shape_count"] = s.morph_shape_count;
    stats["shape_count"] = s.shape_count;
    stats["sound_count"] = s.sound_count;
    stats["sprite_count"] = s.sprite_count;
    stats["text_count"] = s.text_count;
    stats["total_frames"] = s.total_frames;
    stats["video_stream_count"] = s.video_stream_count;

    model::Json o = model::Json::object();
    o["content_type"] = content_type_name(r.content_type);
    o["is_convertible"] = r.is_convertible;
    o["recommended_mode"] = conversion_mode_name(r.recommended_mode);
    o["score"] = r.score;
    o["stats"] = std::move(stats);
    o["summary"] = r.summary;
    o["supported"] = features(r.supported);
    o["unsupported"] = features(r.unsupported);
    o["warnings"] = features(r.warnings);
    return o;
}

}  // namespace orvex::engine
