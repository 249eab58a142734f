#include "render/render_engine.hpp"

#include "engine/movie/movie_parser.hpp"
#include "platform/logging.hpp"
#include "render/draw_list_composition.hpp"
#include "render/render_engine_state.hpp"
#include "render/renderer_setup.hpp"
#include "swf/reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

template <class T>
std::string debug_optional(const std::optional<T>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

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
                std::size_t up = 0;
                for (const auto& r : c.records) up += (r.states & 0x01) ? 1 : 0;
                log.debug("  Character {} = Button ({} up records)", id, up);
            }
        },
        ch);
}

void log_diagnostics(const engine::ParsedMovie& movie) {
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

// Whether any frame of the root or of a sprite shows a video stream.
bool places_video(const EngineState& s, const engine::FrameGraph& graph) {
    if (s.video_streams.empty()) return false;
    for (const auto& frame : graph.frames) {
        for (const auto& node : frame.nodes) {
            if (s.video_streams.contains(node.character_id)) return true;
        }
    }
    for (const auto& [id, timeline] : s.sprite_timelines) {
        for (const auto& snapshot : timeline.snapshots) {
            for (const auto& [depth, obj] : snapshot) {
                if (s.video_streams.contains(obj.character_id)) return true;
            }
        }
    }
    return false;
}

}  // namespace

model::Result<std::unique_ptr<RenderEngine>> RenderEngine::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return model::fail(model::ConvertError::render(fmt::format("Invalid output size {}x{}", width, height)));
    }
    return std::make_unique<RenderEngine>(create_renderer(width, height));
}

RenderEngine::RenderEngine(std::unique_ptr<SwfRenderer> renderer)
    : state_(std::make_unique<EngineState>(std::move(renderer))) {}

RenderEngine::~RenderEngine() {
    if (state_ && state_->streaming_decoder) state_->streaming_decoder->close();
}

model::Status RenderEngine::load_swf(std::vector<std::uint8_t> file_bytes) {
    auto& s = *state_;
    s.swf_data = std::move(file_bytes);
    if (s.streaming_decoder) {
        s.streaming_decoder->close();
        s.streaming_decoder.reset();
    }
    auto decompressed = swf::decompress(swf::swf_payload(*s.swf_data));
    if (!decompressed) {
        return model::fail(model::ConvertError::swf_parse("SWF decompression failed: " + decompressed.error()));
    }
    if (decompressed->stream_error) {
        return model::fail(model::ConvertError::swf_parse("SWF decompression failed: " + *decompressed->stream_error));
    }
    auto tags = swf::parse_tags(decompressed->tag_data, decompressed->header.version);
    if (!tags) return model::fail(model::ConvertError::swf_parse("SWF parsing failed: " + tags.error()));

    const auto& header = decompressed->header;
    const auto& r = header.stage;
    const auto width = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.x_max - r.x_min) / 20);
    const auto height = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.y_max - r.y_min) / 20);
    const double rate = header.frame_rate();
    log.info("[RenderEngine] SWF header: {}x{}, {:.1f}fps, {} frames", width, height, rate, header.frame_count);
    log.info("[RenderEngine] Stage rect: x_min={}, y_min={}, x_max={}, y_max={} twips", r.x_min, r.y_min, r.x_max, r.y_max);

    engine::ParsedMovie movie = engine::parse_movie(*tags, width, height, rate, header.frame_count);
    std::size_t shapes = 0, bitmaps = 0, sprites = 0, texts = 0, videos = 0;
    for (const auto& [id, ch] : movie.characters) {
        shapes += std::holds_alternative<engine::ShapeCharacter>(ch);
        bitmaps += std::holds_alternative<engine::BitmapCharacter>(ch);
        sprites += std::holds_alternative<engine::SpriteCharacter>(ch);
        texts += std::holds_alternative<engine::TextCharacter>(ch);
        videos += std::holds_alternative<engine::VideoStreamCharacter>(ch);
    }
    log.info("[RenderEngine] SWF loaded: {} characters ({} shapes, {} bitmaps, {} sprites, {} texts, {} video streams)",
             movie.characters.size(), shapes, bitmaps, sprites, texts, videos);
    log_diagnostics(movie);

    s.total_frames = movie.total_frames;
    const swf::Rgba bg = first_background(*tags).value_or(movie.background);
    s.background = {bg.r, bg.g, bg.b, bg.a};
    s.is_video_swf = movie.is_video_swf;
    // A rate of 0 would make every timestamp infinite; players run such movies at 24 fps.
    s.frame_rate = rate > 0.0 ? rate : 24.0;
    s.stage = r;

    s.jpeg_stream_bitmap.reset();
    s.jpeg_frame.reset();
    if (auto id = jpeg_stream_id(movie)) {
        s.jpeg_stream_bitmap = id;
        std::size_t with_data = 0;
        for (const auto& fb : movie.frame_bitmaps) with_data += (fb.rgba && !fb.rgba->empty()) ? 1 : 0;
        log.debug("[RenderEngine] JPEG-stream video detected: bitmap id={} updated in {} frames", *id, with_data);
    }

    s.video_streams.clear();
    for (const auto& [id, ch] : movie.characters) {
        if (const auto* v = std::get_if<engine::VideoStreamCharacter>(&ch)) s.video_streams[id] = *v;
    }
    if (s.is_video_swf) {
        log.info("[RenderEngine] Detected video-based SWF with {} video stream(s); using streaming ffmpeg decode",
                 s.video_streams.size());
    }

    s.mesh_cache.clear();
    s.text_pieces.clear();
    s.sprite_scripts = collect_sprite_scripts(*tags);
    s.movie = std::move(movie);
    s.clear_frame_state();
    s.video_placed = false;

    if (s.is_video_swf) {
        s.frame_graph.reset();
        s.optimized_graph.reset();
        s.sprite_timelines.clear();
        log.debug("[RenderEngine] Skipping FrameGraph compilation for video-based SWF");
        return {};
    }
    auto graph = engine::compile_frame_graph(*s.movie);
    log.info("[RenderEngine] FrameGraph compiled: {} frames, {}x{}, {:.1f}fps", graph.frames.size(), graph.width,
             graph.height, graph.frame_rate);
    s.sprite_timelines.clear();
    for (const auto& [id, ch] : s.movie->characters) {
        if (const auto* sprite = std::get_if<engine::SpriteCharacter>(&ch)) {
            auto timeline = engine::compile_sprite_timeline(*sprite);
            log.debug("[RenderEngine] Sprite timeline compiled: id={}, {} frames", id, timeline.snapshots.size());
            s.sprite_timelines[id] = std::move(timeline);
        }
    }
    s.video_placed = places_video(s, graph);
    s.frame_graph = std::move(graph);
    if (s.jpeg_stream_bitmap) {
        s.optimized_graph.reset();
        log.debug("[RenderEngine] FrameGraph optimization skipped (JPEG-stream video)");
    } else {
        s.optimized_graph = engine::optimize_frame_graph(*s.frame_graph);
        log.debug("[RenderEngine] FrameGraph optimized: {} frames, bitmap reuse: {} characters",
                  s.optimized_graph->frames.size(), s.optimized_graph->bitmap_reuse.size());
    }
    s.text_layout.add_fonts(s.movie->characters);
    log.debug("[RenderEngine] Text layout engine initialized with {} fonts", s.text_layout.fonts().size());
    return {};
}

namespace {

RenderedFrame background_frame(const EngineState& s, std::uint32_t w, std::uint32_t h) {
    RenderedFrame f;
    f.width = w;
    f.height = h;
    f.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        std::copy(s.background.begin(), s.background.end(), f.rgba.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return f;
}

bool shows_video(const EngineState& s) {
    for (const auto& [depth, obj] : s.display_list) {
        if (s.video_streams.contains(obj.character_id)) return true;
    }
    return false;
}

// Whether the JPEG-stream picture is drawn stretched: only when the movie itself does not
// place the picture's bitmap, i.e. nothing but the picture would be on the stage.
bool jpeg_picture_alone(const EngineState& s) {
    if (!s.jpeg_frame) return false;
    if (s.display_list.empty()) return true;
    const auto& only = s.display_list.begin()->second;
    return s.display_list.size() == 1 && only.character_id == *s.jpeg_stream_bitmap &&
           only.matrix == swf::Matrix::identity();
}

}  // namespace

model::Result<RenderedFrame> RenderEngine::render_frame(std::uint32_t n) {
    auto& s = *state_;
    const auto [w, h] = s.renderer->size();
    const std::uint32_t packed = pack_rgba(s.background[0], s.background[1], s.background[2], s.background[3]);
    auto stamp = [&](RenderedFrame f) {
        f.timestamp = n / s.frame_rate;
        f.frame = n;
        return f;
    };
    if (s.is_video_swf && !shows_video(s)) {
        // Nothing placed on the stage: the picture stretched over the output.
        if (s.video_frame) {
            if (n < 5) {
                log.debug("[Render] Video SWF frame {} rendered: {}x{} video", n, s.video_frame->width,
                          s.video_frame->height);
            }
            return stamp(s.renderer->render_image(s.video_frame->rgba, s.video_frame->width, s.video_frame->height,
                                                  packed));
        }
        if (n < 5) log.warn("[Render] Video SWF frame {}: no decoded video frame available, using fallback", n);
        return stamp(background_frame(s, w, h));
    }
    if (s.jpeg_stream_bitmap && jpeg_picture_alone(s)) {
        if (n < 5 || n % 100 == 0) {
            log.info("[Render] JPEG-stream frame {} rendered: {}x{} bitmap", n, s.jpeg_frame->width,
                     s.jpeg_frame->height);
        }
        return stamp(s.renderer->render_image(s.jpeg_frame->rgba, s.jpeg_frame->width, s.jpeg_frame->height, packed));
    }
    if (!s.movie) return model::fail(model::ConvertError::swf_runtime("No SWF loaded"));
    if (n == 0) log.debug("[ComposeFrame] Frame {}: {} items on root DL", n, s.display_list.size());
    DrawList list = compose_frame(s, n);
    std::size_t meshes = 0;
    bool has_content = false;
    for (const auto& item : list.items) {
        if (item.op != DrawOp::Mesh || !item.mesh) continue;
        ++meshes;
        has_content = has_content || !item.mesh->contours.empty() || !item.mesh->vertices.empty();
    }
    if (n < 3 || n % 50 == 0) log.info("[ComposeFrame] Frame {}: total {} shapes to render", n, meshes);
    if (list.empty()) {
        if (n < 10) log.warn("[Render] Frame {}: no shapes to render, using background color fallback", n);
        return stamp(background_frame(s, w, h));
    }
    auto frame = s.renderer->render(packed, list);
    if (!frame) return model::fail(frame.error());
    if (n < 5) {
        log.info("[Render] Frame {} rendered: {} shapes, has_content={}, size={}x{}, bg=[{},{},{},{}]", n, meshes,
                 has_content, w, h, s.background[0], s.background[1], s.background[2], s.background[3]);
    }
    return stamp(std::move(*frame));
}

std::uint32_t RenderEngine::total_frames() const { return state_->total_frames; }
double RenderEngine::frame_rate() const { return state_->frame_rate; }
std::array<std::uint8_t, 4> RenderEngine::background() const { return state_->background; }
std::pair<std::uint32_t, std::uint32_t> RenderEngine::size() const { return state_->renderer->size(); }

}  // namespace orvex::render
