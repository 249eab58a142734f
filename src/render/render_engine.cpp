/*
 * Loads one movie at a time into the engine state and turns each frame number into an RGBA image.
 * Loading first drops everything held for the previous movie, then checks the stage size, and only
 * then stores the new one. render_frame draws the display list as it stands, so the frame must be
 * prepared before. It picks between a stretched video picture, a stretched JPEG-stream picture,
 * the composed draw list and a plain background, and stamps whichever it returns with time and
 * frame number.
 */
#include "render/render_engine.hpp"

#include "engine/frames/frame_limits.hpp"
#include "platform/logging.hpp"
#include "render/draw_list_composition.hpp"
#include "render/render_engine_state.hpp"
#include "render/renderer_setup.hpp"

#include <fmt/format.h>

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

}  // namespace

model::Result<std::unique_ptr<RenderEngine>> RenderEngine::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return model::fail(model::ConvertError::render(fmt::format("Invalid output size {}x{}", width, height)));
    }
    // Checked before create_renderer, so an oversized request never reaches the renderer's
    // allocations.
    if (!engine::frame_size_within_limit(width, height)) {
        return model::fail(model::ConvertError::render(engine::frame_size_limit_text("Output size", width, height)));
    }
    return std::make_unique<RenderEngine>(create_renderer(width, height));
}

RenderEngine::RenderEngine(std::unique_ptr<SwfRenderer> renderer)
    : state_(std::make_unique<EngineState>(std::move(renderer))) {}

RenderEngine::~RenderEngine() {
    if (state_) state_->videos.close();
}

model::Status RenderEngine::load_swf(std::vector<std::uint8_t> file_bytes) {
    auto movie = render::load_movie(std::move(file_bytes));
    if (!movie) {
        // load_movie is not reached on this path, so the previous movie has to be dropped here.
        unload();
        return model::fail(movie.error());
    }
    return load_movie(std::move(*movie));
}

// Unloading comes first, so a refused movie leaves the engine empty and not with the old one. A
// null movie is accepted: it just unloads and succeeds.
model::Status RenderEngine::load_movie(SharedMovie movie) {
    unload();
    if (movie) {
        // Stage sides in whole pixels (twips / 20), as the movie's header gives them.
        auto side = [](std::int64_t from, std::int64_t to) {
            // The 64-bit parameters keep the subtraction from overflowing, and an empty or
            // reversed range gives 0. The division rounds down: 0 to 11000 twips is 550 pixels,
            // and so is 0 to 11019.
            return to > from ? static_cast<std::uint64_t>(to - from) / 20 : std::uint64_t{0};
        };
        const std::uint64_t w = side(movie->stage.x_min, movie->stage.x_max);
        const std::uint64_t h = side(movie->stage.y_min, movie->stage.y_max);
        if (!engine::frame_size_within_limit(w, h)) {
            log.warn("[RenderEngine] Refusing a movie whose stage is {}x{}", w, h);
            return model::fail(model::ConvertError::render(engine::frame_size_limit_text("Stage", w, h)));
        }
    }
    auto& s = *state_;
    s.loaded = std::move(movie);
    if (s.loaded) s.text_layout.use_fonts(s.loaded->fonts);
    return {};
}

// Drops what belongs to the movie. Text drawings are keyed by character id, which another movie
// may use for different text. The renderer, its buffer pool and the tool settings stay for the
// next load.
void RenderEngine::unload() {
    auto& s = *state_;
    s.videos.close();
    s.loaded.reset();
    s.jpeg_frame.reset();
    s.mesh_cache.clear();
    s.text_drawings.clear();
    s.text_layout.use_fonts(nullptr);
    s.clear_frame_state();
}

namespace {

// A frame of the background colour, in a buffer from the renderer's pool like any frame.
RenderedFrame background_frame(SwfRenderer& renderer, const LoadedMovie& m, std::uint32_t w, std::uint32_t h) {
    RenderedFrame f;
    f.width = w;
    f.height = h;
    // Widened before multiplying, so the byte count is not worked out in 32 bits. The buffer may
    // be recycled with old contents, which is why the loop below writes every pixel.
    f.rgba = renderer.frame_buffer(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        std::copy(m.background.begin(), m.background.end(), f.rgba.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return f;
}

// Reads s.loaded unchecked, so a movie must be loaded; render_frame makes sure of that first.
bool shows_video(const EngineState& s) {
    for (const auto& [depth, obj] : s.display_list) {
        if (s.loaded->video_streams.contains(obj.character_id)) return true;
    }
    return false;
}

// Whether the JPEG-stream picture is drawn stretched: only when the movie itself does not
// place the picture's bitmap, i.e. nothing but the picture would be on the stage.
bool jpeg_picture_alone(const EngineState& s) {
    // The caller must have checked that jpeg_stream_bitmap is set, because it is dereferenced
    // below.
    if (!s.jpeg_frame) return false;
    if (s.display_list.empty()) return true;
    const auto& only = s.display_list.begin()->second;
    // A single placement of the bitmap counts as alone only with the identity matrix. Once the
    // movie moves or scales it, the frame goes through normal composition, which respects the
    // placement.
    return s.display_list.size() == 1 && only.character_id == *s.loaded->jpeg_stream_bitmap &&
           only.matrix == swf::Matrix::identity();
}

}  // namespace

model::Result<RenderedFrame> RenderEngine::render_frame(std::uint32_t n) {
    auto& s = *state_;
    if (!s.loaded) return model::fail(model::ConvertError::swf_runtime("No SWF loaded"));
    const LoadedMovie& m = *s.loaded;
    const auto [w, h] = s.renderer->size();
    const std::uint32_t packed = pack_rgba(m.background[0], m.background[1], m.background[2], m.background[3]);
    auto stamp = [&](RenderedFrame f) {
        // In seconds: frame 48 at 24 frames per second gets 2.0. The division relies on frame_rate
        // never being 0.
        f.timestamp = n / m.frame_rate;
        f.frame = n;
        return f;
    };
    // The map is ordered by id, so the first stream is the one with the lowest id. The movie frame
    // `n` also serves as the stream's own frame number here, since no placement gives another.
    if (m.is_video_swf && !shows_video(s)) {
        // Nothing placed on the stage: the first stream's picture stretched over the output.
        const BitmapRef picture = m.video_streams.empty() ? nullptr
                                      : s.videos.picture(m, m.video_streams.begin()->first, n, n,
                                                         s.tool_settings ? &*s.tool_settings : nullptr);
        if (picture) {
            if (n < 5) log.debug("[Render] Video SWF frame {} rendered: {}x{} video", n, picture->width, picture->height);
            return stamp(s.renderer->render_image(picture->rgba, picture->width, picture->height, packed));
        }
        if (n < 5) log.warn("[Render] Video SWF frame {}: no decoded video frame available, using fallback", n);
        return stamp(background_frame(*s.renderer, m, w, h));
    }
    if (m.jpeg_stream_bitmap && jpeg_picture_alone(s)) {
        if (n < 5 || n % 100 == 0) {
            log.info("[Render] JPEG-stream frame {} rendered: {}x{} bitmap", n, s.jpeg_frame->width,
                     s.jpeg_frame->height);
        }
        return stamp(s.renderer->render_image(s.jpeg_frame->rgba, s.jpeg_frame->width, s.jpeg_frame->height, packed));
    }
    if (n == 0) log.debug("[ComposeFrame] Frame {}: {} items on root DL", n, s.display_list.size());
    DrawList list = compose_frame(s, n);
    // Runs after composition, so a stream asked for while composing frame `n` counts as just used
    // and keeps its decoder.
    s.videos.release_idle(n);
    std::size_t meshes = 0;
    bool has_content = false;
    for (const auto& item : list.items) {
        if (item.op != DrawOp::Mesh || !item.mesh) continue;
        ++meshes;
        // Either form counts as content, because meshes for a renderer that needs no triangles may
        // have contours only. Both this flag and the count serve the log alone; shapes inside
        // masks are counted too.
        has_content = has_content || !item.mesh->contours.empty() || !item.mesh->vertices.empty();
    }
    if (n < 3 || n % 50 == 0) log.info("[ComposeFrame] Frame {}: total {} shapes to render", n, meshes);
    // Tests the whole list, not the mesh count, so a list holding only mask operations still goes
    // to the renderer.
    if (list.empty()) {
        if (n < 10) log.warn("[Render] Frame {}: no shapes to render, using background color fallback", n);
        return stamp(background_frame(*s.renderer, m, w, h));
    }
    auto frame = s.renderer->render(packed, list);
    if (!frame) return model::fail(frame.error());
    if (n < 5) {
        log.info("[Render] Frame {} rendered: {} shapes, has_content={}, size={}x{}, bg=[{},{},{},{}]", n, meshes,
                 has_content, w, h, m.background[0], m.background[1], m.background[2], m.background[3]);
    }
    return stamp(std::move(*frame));
}

std::uint32_t RenderEngine::total_frames() const { return state_->loaded ? state_->loaded->total_frames : 0; }
double RenderEngine::frame_rate() const { return state_->loaded ? state_->loaded->frame_rate : 24.0; }
// Opaque white before a load, the same default that LoadedMovie has.
std::array<std::uint8_t, 4> RenderEngine::background() const {
    return state_->loaded ? state_->loaded->background : std::array<std::uint8_t, 4>{255, 255, 255, 255};
}
std::pair<std::uint32_t, std::uint32_t> RenderEngine::size() const { return state_->renderer->size(); }

// The pool is kept by the renderer, so it serves composed and plain background frames alike and
// outlasts a change of movie.
void RenderEngine::use_frame_buffers(std::shared_ptr<FrameBufferPool> pool) {
    state_->renderer->use_frame_buffers(std::move(pool));
}

// Read when a decoder is started, so one already running keeps the settings it began with.
void RenderEngine::set_tool_settings(model::AppSettings settings) { state_->tool_settings = std::move(settings); }

}  // namespace orvex::render
