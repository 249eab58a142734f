#pragma once
// Pictures of the video streams an SWF file carries in VideoFrame tags. FFmpeg decodes
// every SWF video codec (H.263, Screen Video 1 and 2, VP6, VP6 with alpha) through a
// StreamingDecoder: one per stream, reading a small SWF copy that holds that stream's
// frames alone, as raw RGBA frames (straight alpha: VP6 alpha pictures carry premultiplied
// colours, which are divided out); codecs nothing here decodes get a placeholder picture.
#include "engine/media/audio.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "engine/media/video_stream.hpp"
#include "model/settings.hpp"
#include "platform/process.hpp"
#include "swf/tags.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex::engine {

struct DecodedVideoFrame {
    std::vector<std::uint8_t> rgba;  // width x height x 4, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The largest picture the decoders make (sides and bytes), whatever a file declares.
inline constexpr std::uint32_t kMaxVideoSide = 8192;
inline constexpr std::uint64_t kMaxVideoFrameBytes = std::uint64_t{256} << 20;

// True for the codecs whose pictures come from the StreamingDecoder (H.263, Screen Video
// 1 and 2, VP6, VP6 with alpha, H.264).
bool uses_streaming_decoder(std::uint8_t codec);

// One VideoFrame payload decoded in-process: none for an empty payload; a checkerboard
// placeholder of the stream's size for a codec that only the StreamingDecoder decodes.
std::optional<DecodedVideoFrame> decode_video_frame(std::span<const std::uint8_t> payload,
                                                    const VideoStreamCharacter& stream,
                                                    const DecodedVideoFrame* previous);

// The FFmpeg post filter for a stream's deblocking: the stream's value (1 off, 2 and up
// stronger levels) or, at 0, each H.263 picture's own flag; none when nothing is deblocked.
// H.263 goes through libpostproc with the decoder's quantisers (deblocking, deringing from
// level 4); VP6 has its own in-loop filter and takes the plain deblock filter at levels 2+.
std::optional<std::string> deblocking_filter(const VideoStreamCharacter& stream);

// The placeholder: 16 x 16 cells, (60, 60, 80) at the top-left, (40, 40, 60) beside it.
DecodedVideoFrame placeholder_picture(std::uint32_t width, std::uint32_t height);

// The VideoFrame tags of every stream in a parsed tag list, sprites' timelines included,
// by stream id, in file order.
std::map<std::uint16_t, std::vector<VideoPacket>> video_packets_by_stream(std::span<const swf::Tag> tags);

// The VideoFrame tags of stream `id` in an SWF file (any container form; a compressed
// stream that breaks off gives the frames before the break), in file order, the timelines
// of sprites included. Empty when the file cannot be read.
std::vector<VideoPacket> video_packets_of(std::span<const std::uint8_t> swf, std::uint16_t id);

// The SWF file FFmpeg decodes one stream from: its DefineVideoStream and its frames, one
// per movie frame, in the given order, and nothing else.
std::vector<std::uint8_t> single_stream_swf(const VideoStreamCharacter& stream, std::span<const VideoPacket> packets);

class StreamingDecoder {
public:
    // Starts FFmpeg (located with `settings`) on a copy holding the stream's own frames,
    // decoding them at the stream's declared size: picture n of the decoder is packets[n].
    // None when there are no packets, the copy cannot be written, the size is 0 or too
    // large, or FFmpeg cannot be started.
    static std::optional<StreamingDecoder> start(const VideoStreamCharacter& stream,
                                                 std::span<const VideoPacket> packets,
                                                 const model::AppSettings& settings);
    // The stream's frames read from the SWF file itself (see video_packets_of).
    static std::optional<StreamingDecoder> start(std::span<const std::uint8_t> swf, const VideoStreamCharacter& stream,
                                                 const model::AppSettings& settings);
    // The same with the default settings, for callers that hold none.
    static std::optional<StreamingDecoder> start(std::span<const std::uint8_t> swf, const VideoStreamCharacter& stream);

    StreamingDecoder(StreamingDecoder&&) noexcept;
    StreamingDecoder& operator=(StreamingDecoder&&) noexcept;
    StreamingDecoder(const StreamingDecoder&) = delete;
    StreamingDecoder& operator=(const StreamingDecoder&) = delete;
    ~StreamingDecoder();

    // Frame n: frames before it are read and dropped; none when n is behind the decoder
    // (restart first), when the stream ends, or when FFmpeg delivers nothing in time.
    std::optional<DecodedVideoFrame> next_frame(std::uint32_t n);
    // Replaces FFmpeg by a new one (the same executable, the same copy of the stream) that
    // starts again at frame 0; false when the new one could not be started (the old one
    // stays, ended).
    bool restart();
    // Ends FFmpeg and removes the temporary copy.
    void close();

    std::uint32_t position() const;
    std::uint32_t width() const;
    std::uint32_t height() const;

    // How long one frame may take to arrive.
    static constexpr platform::Millis kReadTimeLimit{15000};

private:
    struct State;
    explicit StreamingDecoder(std::unique_ptr<State> state);
    // Starts FFmpeg on the state's copy of the stream.
    static bool launch(State& state);
    std::unique_ptr<State> state_;
};

}  // namespace orvex::engine
