#pragma once
// The pictures of a movie's embedded video streams as one engine shows them. Each stream is
// decoded from its own frames: by FFmpeg (one StreamingDecoder per stream) for the codecs it
// decodes, in-process otherwise. The picture a stream shows stays until another is asked of
// it, so a frame without new video keeps the last picture.
#include "engine/media/video_decoder.hpp"
#include "model/settings.hpp"
#include "render/player/loaded_movie.hpp"
#include "render/renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace orvex::render {

class VideoPictures {
public:
    // The picture stream `id` shows at its frame number `frame` (its last frame at or before
    // that number). Null when the stream has no frame there yet or none could be decoded.
    // Frames are decoded in order: asking for one behind the last starts the stream's
    // decoding over. `n` is the movie frame being drawn (for the log); `tools` says where
    // FFmpeg lives (the defaults when null).
    BitmapRef picture(const LoadedMovie& movie, std::uint16_t id, std::uint32_t frame, std::uint32_t n,
                      const model::AppSettings* tools);

    // Ends the decoders of streams not asked for during the last kIdleFrames movie frames
    // before `n` (a stream taken off the stage keeps no FFmpeg running); they start again
    // when asked for.
    void release_idle(std::uint32_t n);
    static constexpr std::uint32_t kIdleFrames = 50;

    // Back to no picture shown; decoders stay and start over when an earlier frame is asked for.
    void forget_pictures();
    // Ends every decoder (another movie, or the engine's end).
    void close();

private:
    struct Stream {
        std::optional<engine::StreamingDecoder> decoder;
        std::optional<std::size_t> shown;  // the packet position of `bitmap`
        BitmapRef bitmap;
        std::optional<engine::DecodedVideoFrame> previous;  // in-process decoding's reference picture
        std::uint32_t last_asked = 0;                        // the movie frame that last asked for it
    };
    BitmapRef stream_picture(Stream& s, const engine::VideoStreamCharacter& stream, const VideoStreamFrames& frames,
                             std::size_t at, std::uint32_t n, std::size_t swf_bytes, const model::AppSettings* tools);
    BitmapRef decoded_picture(Stream& s, const engine::VideoStreamCharacter& stream, const VideoStreamFrames& frames,
                              std::size_t at);

    std::map<std::uint16_t, Stream> streams_;
};

}  // namespace orvex::render
