/*
 * Builds the movie record that rendering works from. File bytes are decompressed and split into
 * tags, or arrive already parsed, and both routes end in build_loaded_movie. That function parses
 * the tags into characters and frames, then fills in the stage colour, frame rate, video packet
 * tables and sprite scripts. A video-based movie is returned at that point with an empty font
 * table, while any other goes on to get its frame graph, sprite timelines and fonts. The logging
 * helpers only read the parsed movie.
 */
#include "render/player/loaded_movie.hpp"

#include "engine/media/video_decoder.hpp"
#include "engine/movie/movie_parser.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "platform/logging.hpp"
#include "swf/reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

template <class T>
std::string debug_optional(const std::optional<T>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Writes at most ten tags of the first frame and gives the number left over in a closing line. A
// movie without frames logs nothing here.
void log_frame0_tags(const engine::ParsedMovie& movie) {
    if (movie.frames.empty()) return;
    const auto& tags = movie.frames.front();
    log.debug("[RenderEngine] Frame 0 tags ({}):", tags.size());
    for (std::size_t i = 0; i < tags.size() && i < 10; ++i) {
        if (const auto* p = std::get_if<engine::PlaceControl>(&tags[i])) {
            log.debug("  [{}] PlaceObject: action={}, depth={}, has_matrix={}, name={}", i, engine::describe(p->action),
                      p->depth, p->matrix.has_value(), debug_optional(p->name));
        } else if (const auto* r = std::get_if<engine::RemoveControl>(&tags[i])) {
            log.debug("  [{}] RemoveObject: depth={}, char_id={}", i, r->depth, debug_optional(r->character_id));
        } else if (std::holds_alternative<engine::ShowFrameControl>(tags[i])) {
            log.debug("  [{}] ShowFrame", i);
        } else {
            log.debug("  [{}] Other tag", i);
        }
    }
    if (tags.size() > 10) log.debug("  ... and {} more tags", tags.size() - 10);
}

// The branch is chosen at compile time from the type the variant holds. The visitor sees a const
// reference, so the type is decayed before it is compared; a character type without a branch logs
// nothing.
void log_character(std::uint16_t id, const engine::Character& ch) {
    std::visit(
        [id](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, engine::ShapeCharacter>) {
                log.debug("  Character {} = Shape ({} records, {} fills, {} lines)", id, c.records.size(),
                          c.fill_styles.size(), c.line_styles.size());
            } else if constexpr (std::is_same_v<T, engine::SpriteCharacter>) {
                log.debug("  Character {} = Sprite ({} frames, {} frame_tag groups)", id, c.num_frames, c.frames.size());
                if (!c.frames.empty()) {
                    std::size_t shown = 0;
                    for (const auto& tag : c.frames.front()) {
                        // The limit counts tags of any kind, but only placements are written, so
                        // fewer than five lines may appear.
                        if (shown >= 5) break;
                        ++shown;
                        if (const auto* p = std::get_if<engine::PlaceControl>(&tag)) {
                            log.debug("    Sprite inner PlaceObject: action={}, depth={}", engine::describe(p->action),
                                      p->depth);
                        }
                    }
                }
            } else if constexpr (std::is_same_v<T, engine::BitmapCharacter>) {
                log.debug("  Character {} = Bitmap ({}x{}, {} bytes RGBA)", id, c.width, c.height,
                          c.rgba ? c.rgba->size() : 0);
            } else if constexpr (std::is_same_v<T, engine::TextCharacter>) {
                log.debug("  Character {} = Text bounds=({:.0f},{:.0f},{:.0f},{:.0f}) editable={}", id, c.bounds[0],
                          c.bounds[1], c.bounds[2], c.bounds[3], c.editable);
            } else if constexpr (std::is_same_v<T, engine::VideoStreamCharacter>) {
                log.debug("  Character {} = VideoStream ({}x{}, {} frames, codec={})", id, c.width, c.height,
                          c.num_frames, c.codec);
            } else if constexpr (std::is_same_v<T, engine::FontCharacter>) {
                log.debug("  Character {} = Font '{}' ({} glyphs, has_layout={})", id, c.name, c.glyphs.size(),
                          c.has_layout);
            } else if constexpr (std::is_same_v<T, engine::ButtonCharacter>) {
                // Counts the records whose lowest state bit is set, which the log line reports as
                // the up state.
                std::size_t up = 0;
                for (const auto& r : c.records) up += (r.states & 0x01) ? 1 : 0;
                log.debug("  Character {} = Button ({} up records)", id, up);
            }
        },
        ch);
}

void log_diagnostics(const engine::ParsedMovie& movie) {
    // Leaves before the frame and character walks when debug output is off, so a large movie does
    // not pay for lines nobody sees.
    if (!log.should_log(spdlog::level::debug)) return;
    log.debug("[RenderEngine] Timeline: {} frames parsed, total_frames={}, background=[{},{},{},{}]",
              movie.frames.size(), movie.total_frames, movie.background.r, movie.background.g, movie.background.b,
              movie.background.a);
    log_frame0_tags(movie);
    std::size_t shown = 0;
    for (const auto& [id, ch] : movie.characters) {
        if (shown == 20) break;
        log_character(id, ch);
        ++shown;
    }
    if (movie.characters.size() > 20) log.debug("  ... and {} more characters", movie.characters.size() - 20);
}

// The bitmap id a JPEG-stream movie animates: the JPEG-family bitmap defined most often,
// when it is defined more than once.
std::optional<std::uint16_t> jpeg_stream_id(const engine::ParsedMovie& movie) {
    std::optional<std::uint16_t> best;
    // Starting at 1 rules out a bitmap defined only once. The strict comparison below keeps the
    // earlier one on a tie: counts of 1, 4 and 4 select the second id in iteration order.
    std::uint32_t best_count = 1;
    for (const auto& [id, count] : movie.jpeg_definitions) {
        if (count > best_count) {
            best = id;
            best_count = count;
        }
    }
    return best;
}

// A player takes the stage colour from the movie's first SetBackgroundColor and ignores
// later ones; the parsed movie keeps the last.
std::optional<swf::Rgba> first_background(const std::vector<swf::Tag>& tags) {
    for (const auto& tag : tags) {
        if (const auto* bg = std::get_if<swf::SetBackgroundColorTag>(&tag.body)) return bg->color;
    }
    return std::nullopt;
}

void log_counts(const engine::ParsedMovie& movie) {
    std::size_t shapes = 0, bitmaps = 0, sprites = 0, texts = 0, videos = 0;
    for (const auto& [id, ch] : movie.characters) {
        // Each test adds 0 or 1. Fonts and buttons fall in none of the five counts, so these can
        // sum to less than the character total in the log line.
        shapes += std::holds_alternative<engine::ShapeCharacter>(ch);
        bitmaps += std::holds_alternative<engine::BitmapCharacter>(ch);
        sprites += std::holds_alternative<engine::SpriteCharacter>(ch);
        texts += std::holds_alternative<engine::TextCharacter>(ch);
        videos += std::holds_alternative<engine::VideoStreamCharacter>(ch);
    }
    log.info("[RenderEngine] SWF loaded: {} characters ({} shapes, {} bitmaps, {} sprites, {} texts, {} video streams)",
             movie.characters.size(), shapes, bitmaps, sprites, texts, videos);
    log_diagnostics(movie);
}

// The frame graph, sprite timelines and optimised graph of a movie that is not video-based.
void compile_timelines(LoadedMovie& m) {
    auto graph = engine::compile_frame_graph(m.movie);
    log.info("[RenderEngine] FrameGraph compiled: {} frames, {}x{}, {:.1f}fps", graph.frames.size(), graph.width,
             graph.height, graph.frame_rate);
    for (const auto& [id, ch] : m.movie.characters) {
        if (const auto* sprite = std::get_if<engine::SpriteCharacter>(&ch)) {
            auto timeline = engine::compile_sprite_timeline(*sprite);
            log.debug("[RenderEngine] Sprite timeline compiled: id={}, {} frames", id, timeline.snapshots.size());
            m.sprite_timelines[id] = std::move(timeline);
        }
    }
    m.frame_graph = std::move(graph);
    // A JPEG-stream movie gets no optimised graph, so code that uses optimized_graph has to allow
    // for it being unset and work from frame_graph.
    if (m.jpeg_stream_bitmap) {
        log.debug("[RenderEngine] FrameGraph optimization skipped (JPEG-stream video)");
    } else {
        m.optimized_graph = engine::optimize_frame_graph(*m.frame_graph);
        log.debug("[RenderEngine] FrameGraph optimized: {} frames, bitmap reuse: {} characters",
                  m.optimized_graph->frames.size(), m.optimized_graph->bitmap_reuse.size());
    }
}

}  // namespace

// Leaves the packets in file order and sorts a separate list of frame number and packet index. The
// stable sort keeps file order among equal frame numbers: packets for frames 0, 2, 2, 1 give the
// pairs (0,0), (1,3), (2,1), (2,2). The body reads the member because the parameter has been moved
// from.
VideoStreamFrames::VideoStreamFrames(std::vector<engine::VideoPacket> in_file_order)
    : packets(std::move(in_file_order)) {
    by_frame.reserve(packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) by_frame.emplace_back(packets[i].frame_num, static_cast<std::uint32_t>(i));
    std::stable_sort(by_frame.begin(), by_frame.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Finds the last packet whose frame number is not above the given frame, so a picture stays up
// until the next one: with packets for frames 0 and 5, frame 3 gives the packet of frame 0. Among
// packets of one frame the last in the file wins. The result is an index into packets, not into
// by_frame, and is empty before the first packet's frame.
std::optional<std::size_t> VideoStreamFrames::shown_at(std::uint32_t frame) const {
    auto after = std::upper_bound(by_frame.begin(), by_frame.end(), frame,
                                  [](std::uint32_t f, const auto& entry) { return f < entry.first; });
    if (after == by_frame.begin()) return std::nullopt;
    return std::prev(after)->second;
}

// Expects the header and tags to come from the same file. The file bytes are stored as they were
// handed in, not in decompressed form. The order of steps matters: the video streams are needed to
// filter the packets, and the JPEG-stream id must be set before the timelines are compiled.
SharedMovie build_loaded_movie(swf::Payload file, const swf::Header& header, const std::vector<swf::Tag>& tags) {
    auto m = std::make_shared<LoadedMovie>();
    m->swf_data = std::move(file);
    const auto& r = header.stage;
    // The stage rectangle is in twips, 20 to a pixel, and a partial pixel is cut off: 11000 and
    // 11010 twips both give 550.
    const auto width = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.x_max - r.x_min) / 20);
    const auto height = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.y_max - r.y_min) / 20);
    const double rate = header.frame_rate();
    log.info("[RenderEngine] SWF header: {}x{}, {:.1f}fps, {} frames", width, height, rate, header.frame_count);
    log.info("[RenderEngine] Stage rect: x_min={}, y_min={}, x_max={}, y_max={} twips", r.x_min, r.y_min, r.x_max, r.y_max);

    m->movie = engine::parse_movie(tags, width, height, rate, header.frame_count);
    const engine::ParsedMovie& movie = m->movie;
    log_counts(movie);

    m->total_frames = movie.total_frames;
    // The parsed movie's own colour is used only when the tags hold no SetBackgroundColor.
    const swf::Rgba bg = first_background(tags).value_or(movie.background);
    m->background = {bg.r, bg.g, bg.b, bg.a};
    m->is_video_swf = movie.is_video_swf;
    // A rate of 0 would make every timestamp infinite; players run such movies at 24 fps.
    m->frame_rate = rate > 0.0 ? rate : 24.0;
    m->stage = r;
    if (auto id = jpeg_stream_id(movie)) {
        m->jpeg_stream_bitmap = id;
        std::size_t with_data = 0;
        // An update may come without pixels; such entries are left out of this count, which serves
        // only the log line.
        for (const auto& fb : movie.frame_bitmaps) with_data += (fb.rgba && !fb.rgba->empty()) ? 1 : 0;
        log.debug("[RenderEngine] JPEG-stream video detected: bitmap id={} updated in {} frames", *id, with_data);
    }
    for (const auto& [id, ch] : movie.characters) {
        if (const auto* v = std::get_if<engine::VideoStreamCharacter>(&ch)) m->video_streams[id] = *v;
    }
    for (auto& [id, packets] : engine::video_packets_by_stream(tags)) {
        // Packets whose stream id has no video character are dropped. This relies on video_streams
        // having been filled by the loop above.
        if (m->video_streams.contains(id)) m->video_frames.emplace(id, VideoStreamFrames(std::move(packets)));
    }
    m->sprite_scripts = collect_sprite_scripts(tags);
    // An empty table goes in first so that fonts is not null for a video-based movie, which
    // returns before the real table is built.
    m->fonts = std::make_shared<const FontTable>();
    if (m->is_video_swf) {
        log.info("[RenderEngine] Detected video-based SWF with {} video stream(s); using streaming ffmpeg decode",
                 m->video_streams.size());
        log.debug("[RenderEngine] Skipping FrameGraph compilation for video-based SWF");
        return m;
    }
    compile_timelines(*m);
    // Replaces the empty table from above, now that the movie is known to need its text laid out.
    m->fonts = std::make_shared<const FontTable>(build_font_table(movie.characters));
    log.debug("[RenderEngine] Text layout engine initialized with {} fonts", m->fonts->size());
    return m;
}

// Takes over the bytes of a whole file and returns the finished movie, or an swf_parse error that
// carries the message of the step that failed, decompression or tag parsing.
model::Result<SharedMovie> load_movie(std::vector<std::uint8_t> file_bytes) {
    // The payload owns the bytes while decompression reads them through a span, so it is moved
    // into the movie only in the last step.
    swf::Payload file(std::move(file_bytes));
    auto decompressed = swf::decompress(swf::swf_payload(file.span()));
    if (!decompressed) {
        return model::fail(model::ConvertError::swf_parse("SWF decompression failed: " + decompressed.error()));
    }
    // Decompression can return a result and still report an error in the stream. Such a result is
    // refused here and its tags are not parsed.
    if (decompressed->stream_error) {
        return model::fail(model::ConvertError::swf_parse("SWF decompression failed: " + *decompressed->stream_error));
    }
    auto tags = swf::parse_tags(decompressed->tag_data, decompressed->header.version);
    if (!tags) return model::fail(model::ConvertError::swf_parse("SWF parsing failed: " + tags.error()));
    return build_loaded_movie(std::move(file), decompressed->header, *tags);
}

// Reuses the header and tags that were parsed earlier, so nothing is decompressed again and there
// is no error result to return.
SharedMovie load_movie(const engine::ParsedSwf& parsed) {
    return build_loaded_movie(parsed.runtime.data, parsed.header, parsed.tags);
}

}  // namespace orvex::render
