/*
 * Finds the picture a video stream shows at a given frame and decodes it only when it differs from
 * the one already held. picture() turns the frame number into a packet position and passes it to a
 * streaming decoder or to in-process decoding, depending on the codec. Both paths keep their
 * result in the stream's entry in streams_, and a failed decode leaves the earlier bitmap in
 * place.
 */
#include "render/player/video_pictures.hpp"

#include "platform/logging.hpp"
#include "swf/tags.hpp"

namespace orvex::render {

namespace {

auto& log = platform::logger("orvexconverter_lib::engine::swf_render_engine");

// No id is given, so the bitmap has id 0 and offers texture caches no stable key.
BitmapRef bitmap_of(engine::DecodedVideoFrame picture) {
    return make_bitmap(picture.width, picture.height, std::move(picture.rgba));
}

}  // namespace

BitmapRef VideoPictures::picture(const LoadedMovie& movie, std::uint16_t id, std::uint32_t frame, std::uint32_t n,
                                 const model::AppSettings* tools) {
    auto stream = movie.video_streams.find(id);
    auto frames = movie.video_frames.find(id);
    if (stream == movie.video_streams.end() || frames == movie.video_frames.end()) return nullptr;
    const auto at = frames->second.shown_at(frame);
    if (!at) return nullptr;
    Stream& s = streams_[id];
    // Noted before the early return below, so a stream that keeps showing one picture still counts
    // as in use for release_idle.
    s.last_asked = n;
    if (s.shown == at) return s.bitmap;
    if (engine::uses_streaming_decoder(stream->second.codec)) {
        return stream_picture(s, stream->second, frames->second, *at, n, movie.swf_data.size(), tools);
    }
    return decoded_picture(s, stream->second, frames->second, *at);
}

BitmapRef VideoPictures::stream_picture(Stream& s, const engine::VideoStreamCharacter& stream,
                                        const VideoStreamFrames& frames, std::size_t at, std::uint32_t n,
                                        std::size_t swf_bytes, const model::AppSettings* tools) {
    const auto codec = swf::video_codec_name(stream.codec);
    // Empty on first use and again after release_idle; the bitmap held from before remains
    // available meanwhile.
    if (!s.decoder) {
        log.info("[VideoDecoder] Starting streaming decoder for codec={}, swf_data={} bytes (stream id={}, {} frames)",
                 codec, swf_bytes, stream.id, frames.packets.size());
        s.decoder = engine::StreamingDecoder::start(stream, frames.packets,
                                                    tools ? *tools : model::AppSettings::defaults());
        if (!s.decoder) {
            log.error("[VideoDecoder] Failed to start streaming decoder for codec={}. FFmpeg may not support this SWF "
                      "video codec. Conversion will produce blank frames.",
                      codec);
            if (n < 5) log.warn("[VideoDecoder] No streaming decoder available for frame {}", n);
            return s.bitmap;
        }
    }
    // The decoder only moves forward, so a packet behind its position needs a restart. One at or
    // past it is reached by reading on.
    if (at < s.decoder->position()) {
        log.debug("[VideoDecoder] Restarting stream decoder for backward seek to frame {}", n);
        (void)s.decoder->restart();
    }
    if (auto decoded = s.decoder->next_frame(static_cast<std::uint32_t>(at))) {
        s.bitmap = bitmap_of(std::move(*decoded));
        s.shown = at;
    } else if (n <= 4) {
        log.warn("[VideoDecoder] Streaming decoder returned None for frame {}. FFmpeg may have failed to decode the "
                 "SWF video stream.",
                 n);
    }
    return s.bitmap;
}

BitmapRef VideoPictures::decoded_picture(Stream& s, const engine::VideoStreamCharacter& stream,
                                         const VideoStreamFrames& frames, std::size_t at) {
    const engine::VideoPacket& packet = frames.packets[at];
    auto decoded = engine::decode_video_frame(packet.data.span(), stream, s.previous ? &*s.previous : nullptr);
    // `shown` stays unchanged on failure, so the next request for this packet tries again.
    if (!decoded) return s.bitmap;
    log.debug("[VideoDecoder] Decoded frame {} for stream {}", packet.frame_num, stream.id);
    // The copy must come before the move below, which takes the pixels out of `decoded`; the next
    // packet is decoded against this copy.
    s.previous = *decoded;
    s.bitmap = bitmap_of(std::move(*decoded));
    s.shown = at;
    return s.bitmap;
}

void VideoPictures::release_idle(std::uint32_t n) {
    for (auto& [id, s] : streams_) {
        // The first test also keeps the unsigned subtraction from wrapping when `n` has gone back.
        // For a stream last asked for at frame 100, the decoder survives frame 150 (difference 50)
        // and ends at 151. Only the decoder goes; the bitmap stays.
        if (s.decoder && (n < s.last_asked || n - s.last_asked > kIdleFrames)) {
            log.debug("[VideoDecoder] Ending the decoder of stream id={}: not shown since frame {}", id, s.last_asked);
            s.decoder.reset();
        }
    }
}

// With `shown` empty the next request has to decode again, even for the same packet.
void VideoPictures::forget_pictures() {
    for (auto& [id, s] : streams_) {
        s.shown.reset();
        s.bitmap.reset();
        s.previous.reset();
    }
}

void VideoPictures::close() { streams_.clear(); }

}  // namespace orvex::render
