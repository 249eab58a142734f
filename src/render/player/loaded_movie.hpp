#pragma once
// A movie loaded for rendering: everything the engine derives from the file once (parsed
// dictionary and timeline, compiled frame graph, sprite timelines and scripts, fonts).
// Immutable after it is built, so any number of engines on any threads render from one
// load; what changes while frames are drawn stays in each engine.
#include "engine/media/video_stream.hpp"
#include "engine/movie/frame_graph.hpp"
#include "engine/movie/frame_graph_optimizer.hpp"
#include "engine/movie/movie.hpp"
#include "model/convert_error.hpp"
#include "render/text/text_layout.hpp"
#include "render/player/timeline_scripts.hpp"
#include "swf/decompress.hpp"
#include "swf/payload.hpp"
#include "swf/tags.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex::engine {
struct ParsedSwf;
}

namespace orvex::render {

// The frames of one embedded video stream: every VideoFrame tag of the stream (the root
// timeline's and the sprites'), in file order, which is the order they decode in.
struct VideoStreamFrames {
    std::vector<engine::VideoPacket> packets;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> by_frame;  // (frame number, position), ascending

    explicit VideoStreamFrames(std::vector<engine::VideoPacket> in_file_order);
    // The position of the packet a player shows at frame number `frame`: the last one with
    // the greatest frame number not above it; none before the stream's first frame.
    std::optional<std::size_t> shown_at(std::uint32_t frame) const;
};

struct LoadedMovie {
    swf::Payload swf_data;  // the file as given
    engine::ParsedMovie movie;
    std::optional<engine::FrameGraph> frame_graph;               // none for a video-based movie
    std::optional<engine::OptimizedFrameGraph> optimized_graph;  // none for video and JPEG streams
    std::unordered_map<std::uint16_t, engine::SpriteTimeline> sprite_timelines;
    std::unordered_map<std::uint16_t, TimelineScripts> sprite_scripts;
    std::map<std::uint16_t, engine::VideoStreamCharacter> video_streams;
    std::map<std::uint16_t, VideoStreamFrames> video_frames;  // by stream id
    std::shared_ptr<const FontTable> fonts;
    double frame_rate = 24.0;  // never 0
    std::uint32_t total_frames = 0;
    std::array<std::uint8_t, 4> background{255, 255, 255, 255};  // R, G, B, A
    swf::Rect stage;                                            // twips
    std::optional<std::uint16_t> jpeg_stream_bitmap;            // the bitmap a JPEG-stream movie animates
    bool is_video_swf = false;
};

using SharedMovie = std::shared_ptr<const LoadedMovie>;

// Builds the movie from an already parsed file: its bytes, header and top-level tags.
SharedMovie build_loaded_movie(swf::Payload file, const swf::Header& header, const std::vector<swf::Tag>& tags);

// Decompresses and parses the whole file (any container form), then builds the movie.
// Fails with "SWF decompression failed: ..." or "SWF parsing failed: ...".
model::Result<SharedMovie> load_movie(std::vector<std::uint8_t> file_bytes);

// The movie of a file validated and parsed before (no second parse).
SharedMovie load_movie(const engine::ParsedSwf& parsed);

}  // namespace orvex::render
