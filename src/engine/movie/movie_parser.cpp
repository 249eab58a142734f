/*
 * Turns a flat list of SWF tags into a ParsedMovie in one ordered walk. Definition tags become
 * entries in the character dictionary, while place, remove and video-frame tags gather in the
 * current frame until a ShowFrame closes it. Order matters, since JPEG tables, font codes, button
 * colours and video packets act together with what earlier tags set up. After the last tag, finish
 * closes a leftover frame, settles the frame count and the video flag, and moves the model out, so
 * a walk can be used once. The two entry points differ in whether records are copied or moved from
 * the caller's tags.
 */
#include "engine/movie/movie_parser.hpp"

#include "engine/movie/bitmap_decoder.hpp"
#include "platform/logging.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace orvex::engine {

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::display_list");
    return logger;
}

// Moves the bytes into an immutable shared buffer, so the dictionary and the per-frame snapshots
// can hold the same pixels without copying them.
SharedBytes share(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// A record the model keeps: moved out of a tag list the walk owns, copied from one it reads.
template <class T>
T own(T& t) { return std::move(t); }
// A const argument matches both templates and this one wins as the more specialised, so records
// reached through a const tag are copied.
template <class T>
T own(const T& t) { return t; }

// The state of one walk over a movie's top-level tags.
class MovieWalk {
public:
    MovieWalk(std::uint32_t width, std::uint32_t height, double frame_rate) {
        movie_.width = width;
        movie_.height = height;
        movie_.frame_rate = frame_rate;
    }

    // `TagT` is swf::Tag (records are moved into the model) or const swf::Tag (copied).
    template <class TagT>
    void visit(TagT& tag);
    // The tag-sequence log lines, taken before the walk moves records out of the tags.
    void describe_tags(std::span<const swf::Tag> tags);
    ParsedMovie finish(std::size_t tag_count, std::uint32_t header_frame_count);

private:
    // A later definition with the same id replaces the earlier character whatever its kind, along
    // with anything other tags had added to it, such as button colours or font codes.
    void insert(std::uint16_t id, Character c) { movie_.characters.insert_or_assign(id, std::move(c)); }
    void close_frame();
    void on_shape(swf::DefineShapeTag t);
    void on_morph(swf::DefineMorphShapeTag t);
    void on_jpeg(const char* kind, std::uint16_t id, std::span<const std::uint8_t> data,
                 std::span<const std::uint8_t> alpha, bool with_alpha);
    void on_lossless(const swf::DefineBitsLosslessTag& t);
    void on_button(const swf::DefineButtonTag& t);
    void on_button_cxform(const swf::DefineButtonCxformTag& t);
    void on_text(swf::DefineTextTag t);
    void on_edit_text(swf::DefineEditTextTag t);
    void on_font(swf::DefineFontTag t);
    void on_font_info(const swf::DefineFontInfoTag& t);
    void on_font4(const swf::DefineFont4Tag& t);
    void on_video_stream(const swf::DefineVideoStreamTag& t);
    void on_video_frame(swf::VideoFrameTag t);
    void on_sprite(const swf::DefineSpriteTag& t);

    ParsedMovie movie_;
    FrameTags current_;
    FrameBitmap last_jpeg_;  // rgba null until the first JPEG-family bitmap decoded
    swf::Payload jpeg_tables_;
    // The keys are views, so the names must not live inside the tags: the moving parse_movie
    // clears its tags before finish reads this map.
    std::unordered_map<std::string_view, std::uint64_t> statistics_;
    std::vector<std::uint16_t> unknown_codes_;
    // Together with has_shape_defs_ this decides is_video_swf: a movie with a stream and with no
    // shape or morph shape among its top-level tags.
    bool has_video_stream_ = false;
    bool has_shape_defs_ = false;
    std::vector<std::string> tag_descriptions_;  // debug log only
};

// Pushes to both lists together, so a closed frame and its picture have the same index. last_jpeg_
// is copied and not reset, so a frame that brings no new picture repeats the previous one.
void MovieWalk::close_frame() {
    movie_.frame_bitmaps.push_back(last_jpeg_);
    movie_.frames.push_back(std::move(current_));
    // A moved-from container has no guaranteed contents, so it is reset before the next frame
    // starts to fill it.
    current_ = {};
}

template <class TagT>
void MovieWalk::visit(TagT& tag) {
    using namespace swf;
    const std::string_view stat = statistics_name(tag);
    ++statistics_[stat];
    if (stat == "Unknown") unknown_codes_.push_back(tag.code);

    auto& b = tag.body;
    if (std::holds_alternative<ShowFrameTag>(b)) {
        // Added before closing, so the marker is the last entry of its own frame and not the first
        // of the next.
        current_.emplace_back(ShowFrameControl{});
        close_frame();
    } else if (std::holds_alternative<PlaceObjectTag>(b) || std::holds_alternative<RemoveObjectTag>(b)) {
        // Tags for which the conversion returns nothing leave no trace in the frame.
        if (auto ct = control_tag_from_tag(tag)) current_.push_back(std::move(*ct));
    } else if (auto* t = std::get_if<VideoFrameTag>(&b)) {
        on_video_frame(own(*t));
    } else if (const auto* t = std::get_if<SetBackgroundColorTag>(&b)) {
        movie_.background = t->color;
    } else if (auto* t = std::get_if<DefineShapeTag>(&b)) {
        on_shape(own(*t));
    } else if (auto* t = std::get_if<DefineMorphShapeTag>(&b)) {
        on_morph(own(*t));
    } else if (const auto* t = std::get_if<DefineBitsTag>(&b)) {
        on_jpeg("DefineBits", t->id, t->jpeg_data, {}, false);
    } else if (const auto* t = std::get_if<DefineBitsJpeg2Tag>(&b)) {
        on_jpeg("DefineBitsJpeg2", t->id, t->image_data, {}, false);
    } else if (const auto* t = std::get_if<DefineBitsJpeg3Tag>(&b)) {
        on_jpeg("DefineBitsJpeg3", t->id, t->image_data, t->alpha_data, true);
    } else if (auto* t = std::get_if<JpegTablesTag>(&b)) {
        // These tables are passed to each JPEG-family decode that follows, until another
        // JpegTables tag replaces them. Pictures decoded earlier are not decoded again.
        jpeg_tables_ = own(t->data);
    } else if (const auto* t = std::get_if<DefineBitsLosslessTag>(&b)) {
        on_lossless(*t);
    } else if (const auto* t = std::get_if<DefineButtonTag>(&b)) {
        on_button(*t);
    } else if (const auto* t = std::get_if<DefineButtonCxformTag>(&b)) {
        on_button_cxform(*t);
    } else if (auto* t = std::get_if<DefineTextTag>(&b)) {
        on_text(own(*t));
    } else if (auto* t = std::get_if<DefineEditTextTag>(&b)) {
        on_edit_text(own(*t));
    } else if (auto* t = std::get_if<DefineFontTag>(&b)) {
        on_font(own(*t));
    } else if (const auto* t = std::get_if<DefineFontInfoTag>(&b)) {
        on_font_info(*t);
    } else if (const auto* t = std::get_if<DefineFont4Tag>(&b)) {
        on_font4(*t);
    } else if (const auto* t = std::get_if<DefineVideoStreamTag>(&b)) {
        on_video_stream(*t);
    } else if (const auto* t = std::get_if<DefineSpriteTag>(&b)) {
        on_sprite(*t);
    } else if (const auto* t = std::get_if<UnknownTag>(&b)) {
        // Only traced: the character stays in the dictionary, so frames that use it can still find
        // it. The id is little-endian, so bytes 0x2C 0x01 give 300, and the size check protects
        // the two reads.
        if (t->code == code::FreeCharacter && t->data.size() >= 2) {
            const std::uint16_t id = static_cast<std::uint16_t>(t->data[0] | (t->data[1] << 8));
            if (id < 20) log().trace("  [parse] FreeCharacter id={}", id);
        }
    }
}

void MovieWalk::on_shape(swf::DefineShapeTag t) {
    has_shape_defs_ = true;
    // Logged first because the moves below empty the vectors whose sizes it prints.
    log().debug("  [parse] DefineShape id={} version={} records={} fills={} lines={}", t.id, t.version, t.records.size(),
              t.fill_styles.size(), t.line_styles.size());
    ShapeCharacter s;
    s.id = t.id;
    s.records = std::move(t.records);
    s.fill_styles = std::move(t.fill_styles);
    s.line_styles = std::move(t.line_styles);
    s.non_zero_winding = t.non_zero_winding();
    s.version = t.version;
    s.bounds = t.bounds;
    insert(t.id, std::move(s));
}

// Stores the start state as an ordinary shape, so code that ignores morph still draws something
// valid for the id, and hangs the end state on it as a shared immutable record.
void MovieWalk::on_morph(swf::DefineMorphShapeTag t) {
    has_shape_defs_ = true;
    log().debug("  [parse] DefineMorphShape id={} version={} (using start shape)", t.id, t.version);
    ShapeCharacter s;
    s.id = t.id;
    s.records = std::move(t.start_records);
    s.fill_styles = std::move(t.start_fill_styles);
    s.line_styles = std::move(t.start_line_styles);
    s.non_zero_winding = false;
    s.version = t.version;
    s.bounds = t.start_bounds;
    s.morph = std::make_shared<const MorphEnd>(
        MorphEnd{t.end_bounds, std::move(t.end_fill_styles), std::move(t.end_line_styles), std::move(t.end_records)});
    insert(t.id, std::move(s));
}

// Handles all three JPEG-family tags. A successful decode updates three things together: the
// definition count, the picture that later frames snapshot, and the dictionary entry.
void MovieWalk::on_jpeg(const char* kind, std::uint16_t id, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> alpha, bool with_alpha) {
    auto decoded = decode_bitmap(data, alpha, jpeg_tables_);
    if (with_alpha) {
        log().debug("  [parse] {} id={} data_len={} alpha_len={} decoded={}", kind, id, data.size(), alpha.size(),
                  decoded.has_value());
    } else {
        log().debug("  [parse] {} id={} data_len={} decoded={}", kind, id, data.size(), decoded.has_value());
    }
    // A failed decode changes nothing, so an earlier bitmap with this id stays registered and the
    // following frames keep the previous picture.
    if (!decoded) return;
    ++movie_.jpeg_definitions[id];
    auto pixels = share(std::move(decoded->rgba));
    // The handle is copied here and moved on the next line, so this order matters; both then refer
    // to one pixel buffer.
    last_jpeg_ = FrameBitmap{decoded->width, decoded->height, id, pixels};
    insert(id, BitmapCharacter{id, decoded->width, decoded->height, std::move(pixels)});
}

// Unlike on_jpeg, this leaves the definition count and last_jpeg_ alone, so lossless bitmaps never
// appear in frame_bitmaps and do not mark a JPEG-stream movie.
void MovieWalk::on_lossless(const swf::DefineBitsLosslessTag& t) {
    auto decoded = decode_lossless_bitmap(t.version, t.format, t.color_count, t.width, t.height, t.data);
    log().debug("  [parse] DefineBitsLossless id={} {}x{} format={} decoded={}", t.id, t.width, t.height,
              lossless_format_text(t.format, t.color_count), decoded.has_value());
    if (!decoded) return;
    insert(t.id, BitmapCharacter{t.id, decoded->width, decoded->height, share(std::move(decoded->rgba))});
}

// Keeps just the records shown in the up state, in tag order. A record with states 0x09 (up and
// hit test) is kept with its full mask, while one with 0x08 alone is dropped.
void MovieWalk::on_button(const swf::DefineButtonTag& t) {
    const bool v2 = t.version != 1;
    ButtonCharacter button;
    button.id = t.id;
    auto take = [&](const swf::ButtonRecord& r) {
        // Version 1 buttons start with the identity transform; a later DefineButtonCxform can
        // overwrite it.
        button.records.push_back(ButtonRecord{r.character_id, r.depth, r.matrix,
                                              v2 ? r.color_transform : ColorTransform::identity(), r.states});
    };
    for (const auto& r : t.records) {
        if (r.states & swf::button_state::Up) take(r);
    }
    // Without any up record the button would draw nothing, so all records are taken. A tag with no
    // records at all still registers an empty button.
    if (button.records.empty()) {
        log().warn("  [Button] No UP state records found for {} id={}, using all {} records as fallback",
                 v2 ? "button2" : "button", t.id, t.records.size());
        for (const auto& r : t.records) take(r);
    }
    log().debug("  [parse] {} id={} with {} up records", v2 ? "DefineButton2" : "DefineButton", t.id,
              button.records.size());
    insert(t.id, std::move(button));
}

// DefineButtonCxform gives a DefineButton's characters their colour transform.
void MovieWalk::on_button_cxform(const swf::DefineButtonCxformTag& t) {
    // The button must already be in the dictionary. An unknown id or a character of another kind
    // is ignored, and records that on_button dropped are out of reach here.
    auto it = movie_.characters.find(t.id);
    if (it == movie_.characters.end()) return;
    if (auto* button = std::get_if<ButtonCharacter>(&it->second)) {
        for (auto& r : button->records) r.color_transform = t.color_transform;
    }
}

// Converts twips to pixels and corners to origin plus size: x_min -40 and x_max 160 give x -2 and
// width 10. The subtraction is done in 64 bits because the span of two 32-bit values can overflow.
std::array<float, 4> pixel_bounds(const swf::Rect& r) {
    return {static_cast<float>(r.x_min) / 20.0f, static_cast<float>(r.y_min) / 20.0f,
            static_cast<float>(static_cast<std::int64_t>(r.x_max) - r.x_min) / 20.0f,
            static_cast<float>(static_cast<std::int64_t>(r.y_max) - r.y_min) / 20.0f};
}

void MovieWalk::on_text(swf::DefineTextTag t) {
    TextCharacter text;
    text.id = t.id;
    text.bounds = pixel_bounds(t.bounds);
    if (!t.records.empty()) {
        // The first record stands for the whole text in font_id and color; without a colour there,
        // the default opaque black remains. Later records may differ, and their values are found
        // only in text.records.
        text.font_id = t.records.front().font_id;
        if (t.records.front().color) text.color = *t.records.front().color;
    }
    for (const auto& r : t.records) {
        // For static text these are glyph indexes into the font, whereas on_edit_text fills the
        // same field with character codes. Code reading glyphs has to check editable first.
        for (const auto& g : r.glyphs) text.glyphs.push_back(static_cast<std::uint16_t>(g.index & 0xFFFF));
    }
    text.editable = false;
    text.matrix = t.matrix;
    text.bounds_twips = t.bounds;
    // Moved only after the loops above have read the records; the log line below therefore takes
    // its count from text.records.
    text.records = std::move(t.records);
    log().debug("  [parse] {} id={} bounds=({:.0f},{:.0f},{:.0f},{:.0f}) records={} color=[{}, {}, {}, {}] glyphs={}",
              t.version == 1 ? "DefineText" : "DefineText2", t.id, text.bounds[0], text.bounds[1], text.bounds[2],
              text.bounds[3], text.records.size(), text.color.r, text.color.g, text.color.b, text.color.a,
              text.glyphs.size());
    insert(t.id, std::move(text));
}

// font_id stays unset for edit text, so anything beyond bounds, colour and initial text has to
// come from the shared record in text.edit.
void MovieWalk::on_edit_text(swf::DefineEditTextTag t) {
    TextCharacter text;
    text.id = t.id;
    text.bounds = pixel_bounds(t.bounds);
    // Both the flag and the value must be present; otherwise the default colour is kept.
    if ((t.flags & swf::edit_text_flag::HasTextColor) && t.color) text.color = *t.color;
    if ((t.flags & swf::edit_text_flag::HasText) && t.initial_text) {
        const auto& raw = *t.initial_text;
        for (char32_t cp : swf::utf8_lossy_codes(raw)) {
            // Codes are cut to 16 bits, so U+1F600 is stored as 0xF600. The untouched text remains
            // in text.edit.
            text.glyphs.push_back(static_cast<std::uint16_t>(cp & 0xFFFF));
        }
    }
    text.editable = true;
    text.bounds_twips = t.bounds;
    log().debug("  [parse] DefineEditText id={} bounds=({:.0f},{:.0f},{:.0f},{:.0f}) text_len={}", t.id, text.bounds[0],
              text.bounds[1], text.bounds[2], text.bounds[3], text.glyphs.size());
    // Read before t is moved into the shared record on the next line.
    const std::uint16_t id = t.id;
    text.edit = std::make_shared<const swf::DefineEditTextTag>(std::move(t));
    insert(id, std::move(text));
}

// Splits the glyphs into three parallel lists, so index i in glyphs, glyph_codes and advances
// refers to one glyph. All three must stay the same length.
void MovieWalk::on_font(swf::DefineFontTag t) {
    FontCharacter font;
    font.id = t.id;
    font.units_per_em = static_cast<std::uint32_t>(t.units_per_em());
    font.declared_name = swf::utf8_lossy(t.name);
    font.bold = t.is_bold;
    font.italic = t.is_italic;
    font.glyphs.reserve(t.glyphs.size());
    for (auto& g : t.glyphs) {
        font.glyphs.push_back(std::move(g.outline));
        font.glyph_codes.push_back(g.code);
        // A glyph without an advance gets 0, which keeps the lists aligned.
        font.advances.push_back(g.advance.value_or(0));
    }
    if (t.version == 1) {
        // DefineFont has no layout; its codes come from a later DefineFontInfo.
        log().debug("  [parse] DefineFont id={}", t.id);
        insert(t.id, std::move(font));
        return;
    }
    log().debug("  [parse] DefineFont2 id={} glyphs={} has_layout={}", t.id, t.glyphs.size(), t.layout.has_value());
    // Without a layout the font keeps the default ascent, descent and leading, and has_layout
    // stays false, which lets a later DefineFontInfo still change it.
    if (t.layout) {
        for (const auto& k : t.layout->kerning) font.kerning.push_back(KerningRecord{k.left_code, k.right_code, k.adjustment});
        font.ascent = t.layout->ascent;
        font.descent = t.layout->descent;
        font.leading = t.layout->leading;
        font.has_layout = true;
    }
    log().info("  [parse] DefineFont2 id={} glyph_codes={} advances={}", t.id, font.glyph_codes, font.advances);
    insert(t.id, std::move(font));
}

// Completes a font that is already registered. Fonts with a layout are left as they are, and so is
// an id that is unknown or not a font.
void MovieWalk::on_font_info(const swf::DefineFontInfoTag& t) {
    auto it = movie_.characters.find(t.font_id);
    if (it == movie_.characters.end()) return;
    auto* font = std::get_if<FontCharacter>(&it->second);
    if (!font || font->has_layout) return;
    // Stops at the shorter list: with 10 glyphs and 7 codes, the last 3 glyphs keep their old
    // codes, and surplus codes are ignored. The list never grows, so it stays parallel to the
    // glyphs.
    for (std::size_t i = 0; i < font->glyph_codes.size() && i < t.codes.size(); ++i) font->glyph_codes[i] = t.codes[i];
    font->declared_name = swf::utf8_lossy(t.name);
    font->bold = t.is_bold;
    font->italic = t.is_italic;
}

// Registers just the name and style. The glyph lists stay empty, so the entry serves to identify
// the font, not to supply outlines.
void MovieWalk::on_font4(const swf::DefineFont4Tag& t) {
    log().debug("  [parse] DefineFont4 id={}", t.id);
    FontCharacter font;
    font.id = t.id;
    font.declared_name = swf::utf8_lossy(t.name);
    font.bold = t.is_bold;
    font.italic = t.is_italic;
    insert(t.id, std::move(font));
}

void MovieWalk::on_video_stream(const swf::DefineVideoStreamTag& t) {
    has_video_stream_ = true;
    log().debug("  [parse] DefineVideoStream id={} {}x{} frames={} codec={}", t.id, t.width, t.height, t.num_frames,
              swf::video_codec_name(t.codec));
    insert(t.id, VideoStreamCharacter{t.id, t.num_frames, t.width, t.height, t.codec, t.smoothing, t.deblocking});
}

// Stores each packet twice: under its stream id for decoding the stream, and in the current frame
// to mark when it arrives on the timeline. Packets for an undefined stream are stored too.
void MovieWalk::on_video_frame(swf::VideoFrameTag t) {
    if (auto it = movie_.characters.find(t.stream_id); it != movie_.characters.end()) {
        if (auto* stream = std::get_if<VideoStreamCharacter>(&it->second); stream && stream->codec == 2) {
            // One entry is added per packet in arrival order, so the stream definition has to come
            // before its frames; packets seen earlier leave no entry.
            stream->packet_deblocking.push_back(h263_packet_deblocks(t.data.span()));
        }
    }
    // Copies data for the stream list; the next line moves it away, so the two must not be
    // swapped.
    movie_.video_frames[t.stream_id].push_back(VideoFrameData{t.frame_num, t.data});
    current_.emplace_back(VideoFrameControl{std::move(t.data), t.stream_id, t.frame_num});
}

// Groups the nested tags into frames the way the main timeline does, but reads them as const, so
// they are copied in both modes. Nested video frames do not reach movie_.video_frames.
void MovieWalk::on_sprite(const swf::DefineSpriteTag& t) {
    SpriteCharacter sprite;
    sprite.id = t.id;
    sprite.num_frames = t.num_frames;
    FrameTags frame;
    for (const auto& inner : t.tags) {
        if (inner.is<swf::ShowFrameTag>()) {
            frame.emplace_back(ShowFrameControl{});
            sprite.frames.push_back(std::move(frame));
            frame = {};
        } else if (auto ct = control_tag_from_tag(inner)) {
            frame.push_back(std::move(*ct));
        }
    }
    // Tags after the last ShowFrame still form a frame, so frames.size() can exceed the declared
    // count.
    if (!frame.empty()) sprite.frames.push_back(std::move(frame));
    log().debug("  [parse] DefineSprite id={} num_frames={} frame_tag_groups={}", t.id, t.num_frames,
              sprite.frames.size());
    insert(t.id, std::move(sprite));
}

// Must run before the first visit, because the moving walk empties records that the descriptions
// may read. With debug logging off the list stays empty and costs nothing.
void MovieWalk::describe_tags(std::span<const swf::Tag> tags) {
    if (!log().should_log(spdlog::level::debug)) return;
    for (std::size_t i = 0; i < tags.size() && i < 200; ++i) tag_descriptions_.push_back(describe_tag(tags[i]));
}

ParsedMovie MovieWalk::finish(std::size_t tag_count, std::uint32_t header_frame_count) {
    // Control tags after the last ShowFrame become a final frame. When the movie ends on a
    // ShowFrame, current_ is empty and no extra frame appears.
    if (!current_.empty()) close_frame();

    for (const auto& [id, count] : movie_.jpeg_definitions) {
        if (count > 1) log().debug("[parse_movie] Bitmap id={} was redefined {} times (JPEG-stream video detected)", id, count);
    }
    // The map is ordered by id, so with several redefined bitmaps the highest id is reported. The
    // value is used for the log line alone.
    std::optional<std::uint16_t> stream_id;
    for (const auto& [id, count] : movie_.jpeg_definitions) {
        if (count > 1) stream_id = id;
    }
    if (stream_id) log().debug("[parse_movie] JPEG-stream video: bitmap id={} will be rendered per-frame", *stream_id);

    if (log().should_log(spdlog::level::debug)) {
        const std::size_t n = movie_.frames.size();
        for (std::size_t i = 0; i < n && i < 30; ++i) {
            std::vector<std::string> parts;
            for (const auto& ct : movie_.frames[i]) {
                if (auto d = describe_control(ct); !d.empty()) parts.push_back(std::move(d));
            }
            log().debug("[parse_movie] Frame {} ({} tags): {}", i, movie_.frames[i].size(),
                      parts.empty() ? std::string("<empty - no control tags>") : fmt::format("{}", fmt::join(parts, ", ")));
        }
        if (n > 30) {
            std::size_t empty = 0;
            for (const auto& f : movie_.frames) {
                // all_of is true for an empty range, so a frame with no entries is counted along
                // with one that holds nothing but its ShowFrame.
                if (std::all_of(f.begin(), f.end(), [](const ControlTag& c) { return std::holds_alternative<ShowFrameControl>(c); })) {
                    ++empty;
                }
            }
            log().debug("[parse_movie] ... {} total frames ({} empty/no-control-tag frames)", n, empty);
        }
    }

    // A movie without timeline content still gets as many blank frames as its header declares.
    // This has to come before total_frames is set from the list.
    if (movie_.frames.empty() && header_frame_count != 0) movie_.frames.assign(header_frame_count, FrameTags{});
    movie_.is_video_swf = has_video_stream_ && !has_shape_defs_;
    movie_.total_frames = static_cast<std::uint32_t>(movie_.frames.size());
    if (movie_.is_video_swf && !movie_.video_frames.empty()) {
        // Packet numbers start at 0, so the count is the highest number over all streams plus one:
        // packets 0 to 249 give 250. total_frames can then differ from frames.size(). The numbers
        // are 16-bit, so adding one cannot overflow.
        std::uint32_t largest = 0;
        for (const auto& [id, frames] : movie_.video_frames) {
            for (const auto& f : frames) largest = std::max<std::uint32_t>(largest, f.frame_num);
        }
        movie_.total_frames = largest + 1;
        log().info("[parse_movie] Video SWF detected: using {} frames from video stream data", movie_.total_frames);
    }

    if (log().should_log(spdlog::level::debug)) {
        log().debug("[parse_movie] === Tag Statistics ===");
        std::vector<std::pair<std::string_view, std::uint64_t>> stats(statistics_.begin(), statistics_.end());
        // Largest count first; names with equal counts come out in no fixed order.
        std::sort(stats.begin(), stats.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        for (const auto& [name, count] : stats) log().debug("  {} = {}", name, count);
    }
    if (!unknown_codes_.empty()) log().warn("[parse_movie] Unknown tag codes encountered: {} total", unknown_codes_.size());
    log().info("[parse_movie] Total: {} tags processed, {} characters registered, {} frames", tag_count,
             movie_.characters.size(), movie_.frames.size());
    log().info("[parse_movie] Video: has_video_stream={}, has_shape_defs={}, is_video_swf={}, video_streams={}",
             has_video_stream_, has_shape_defs_, movie_.is_video_swf, movie_.video_frames.size());
    for (const auto& [id, frames] : movie_.video_frames) {
        log().debug("[parse_movie]   Video stream id={}: {} frames collected", id, frames.size());
    }
    if (log().should_log(spdlog::level::debug)) {
        log().debug("[parse_movie] === Complete Tag Sequence (first 200 tags) ===");
        for (std::size_t i = 0; i < tag_descriptions_.size(); ++i) log().debug("  [tag {:>4}] {}", i, tag_descriptions_[i]);
        // The guard also keeps the unsigned subtraction from wrapping below zero.
        if (tag_count > 200) log().debug("  ... {} more tags (truncated)", tag_count - 200);
    }
    // A member is not moved implicitly on return, so without std::move the whole model would be
    // copied. The walk is spent afterwards.
    return std::move(movie_);
}

}  // namespace

ParsedMovie parse_movie(std::span<const swf::Tag> tags, std::uint32_t width, std::uint32_t height, double frame_rate,
                        std::uint32_t header_frame_count) {
    MovieWalk walk(width, height, frame_rate);
    walk.describe_tags(tags);
    // The loop variable is const, so visit is instantiated for const swf::Tag and the caller's
    // tags stay intact.
    for (const auto& tag : tags) walk.visit(tag);
    return walk.finish(tags.size(), header_frame_count);
}

ParsedMovie parse_movie(std::vector<swf::Tag>&& tags, std::uint32_t width, std::uint32_t height, double frame_rate,
                        std::uint32_t header_frame_count) {
    MovieWalk walk(width, height, frame_rate);
    walk.describe_tags(tags);
    // Non-const access selects the moving form of own, so the tags are left hollow as the walk
    // passes them.
    for (auto& tag : tags) walk.visit(tag);
    // Taken before the tags are cleared, since finish reports it. Clearing first releases what the
    // walk left in them, so finish does not run with both the tags and the model in memory.
    const std::size_t count = tags.size();
    tags = {};
    return walk.finish(count, header_frame_count);
}

}  // namespace orvex::engine
