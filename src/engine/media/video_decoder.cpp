/*
 * Decodes a SWF video stream to RGBA pictures by letting FFmpeg do the work in a child process.
 * The stream's packets are collected from the tags, rewritten as a small SWF holding only that
 * stream, and stored in a temporary file. FFmpeg reads this file and writes raw frames of a fixed
 * size to a pipe, from which they are taken strictly in order. The decoder's state ties together
 * the child, the file and the number of the next frame in the pipe. Going back to an earlier frame
 * takes a restart, which runs FFmpeg again over the same file.
 */
#include "engine/media/video_decoder.hpp"

#include "engine/media/encoder_args.hpp"
#include "platform/logging.hpp"
#include "swf/reader.hpp"
#include "swf/tags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace orvex::engine {

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::video_decoder");
    return logger;
}

// Lines logged per FFmpeg run; later ones are still read from the pipe but dropped.
constexpr int kLoggedErrorLines = 20;

// Straight colours from premultiplied ones; a colour above its alpha is clamped to white.
void unmultiply(std::vector<std::uint8_t>& rgba) {
    // Opaque pixels need no change, and a trailing group of fewer than four bytes is left alone.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. Colour 200 at alpha 100 would give 510 and becomes 255. Alpha 0 is split off
            // because it would divide by zero.
            rgba[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
        }
    }
}
constexpr std::size_t kSkipBuffer = 65536;

}  // namespace

bool uses_streaming_decoder(std::uint8_t codec) { return codec >= 2 && codec <= 7; }

// An opaque checkerboard of 16 pixel squares. Limiting both sides first bounds the allocation; a
// side of 0 gives an empty picture.
DecodedVideoFrame placeholder_picture(std::uint32_t width, std::uint32_t height) {
    width = std::min(width, kMaxVideoSide);
    height = std::min(height, kMaxVideoSide);
    DecodedVideoFrame f{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Bit 4 of a coordinate flips every 16 pixels: x = 20, y = 5 gives 1 and 0, which
            // differ, so the pixel is dark; x = 20, y = 20 is light.
            const bool dark = ((x >> 4) & 1) != ((y >> 4) & 1);
            auto* p = &f.rgba[(std::size_t{y} * width + x) * 4];
            p[0] = dark ? 40 : 60;
            p[1] = dark ? 40 : 60;
            p[2] = dark ? 60 : 80;
            p[3] = 255;
        }
    }
    return f;
}

// Chooses the FFmpeg filter from the stream's deblocking level: 2 and above sets it for the whole
// stream, 1 turns it off, and 0 leaves the choice to each picture's own flag, which is looked at
// for codec 2 only. None means that no filter is added.
std::optional<std::string> deblocking_filter(const VideoStreamCharacter& stream) {
    const bool h263 = stream.codec == 2;
    const bool vp6 = stream.codec == 4 || stream.codec == 5;
    if (stream.deblocking >= 2) {
        if (h263) return std::string(stream.deblocking >= 4 ? "pp=hb/vb/dr" : "pp=hb/vb");
        // Luma and chroma only: an alpha plane keeps its edges.
        if (vp6) return fmt::format("deblock=filter={}:planes=7", stream.deblocking >= 4 ? "strong" : "weak");
        return std::nullopt;
    }
    if (stream.deblocking == 1 || !h263) return std::nullopt;
    // Each picture's flag: frames n of the runs of flagged pictures.
    const auto& flags = stream.packet_deblocking;
    // First and last index of each run, both included: flags 1, 1, 0, 1 give (0, 1) and (3, 3).
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        if (!runs.empty() && runs.back().second + 1 == i) runs.back().second = i;
        else runs.emplace_back(i, i);
    }
    if (runs.empty()) return std::nullopt;
    // With every picture flagged, the filter needs no condition.
    if (runs.size() == 1 && runs.front().first == 0 && runs.front().second + 1 == flags.size()) {
        return std::string("pp=hb/vb");
    }
    // A long list of runs would make an expression FFmpeg parses slowly: the majority decides.
    constexpr std::size_t kMaxRuns = 32;
    if (runs.size() > kMaxRuns) {
        const auto on = static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
        // A tie counts as on: of 100 pictures, 50 flagged ones switch the filter on for all, 49
        // leave it off for all.
        return on * 2 >= flags.size() ? std::optional<std::string>("pp=hb/vb") : std::nullopt;
    }
    std::string when;
    // The sum of the between() terms is non-zero exactly inside a run, so the runs (0, 1) and (3,
    // 3) become between(n,0,1)+between(n,3,3). This relies on FFmpeg's frame number n matching the
    // index in the flags.
    for (const auto& [a, b] : runs) when += fmt::format("{}between(n,{},{})", when.empty() ? "" : "+", a, b);
    return fmt::format("pp=hb/vb:enable='{}'", when);
}

// Does no decoding itself: a payload with data yields the checkerboard at the stream's size, an
// empty one yields nothing. Real pictures come from StreamingDecoder.
std::optional<DecodedVideoFrame> decode_video_frame(std::span<const std::uint8_t> payload,
                                                    const VideoStreamCharacter& stream, const DecodedVideoFrame*) {
    if (payload.empty()) return std::nullopt;
    log().warn("[VideoDecoder] Unsupported codec {} for stream id={}, use decode_all_video_frames with ffmpeg",
               swf::video_codec_name(stream.codec), stream.id);
    return placeholder_picture(stream.width, stream.height);
}

// ---------------------------------------------------------------------------------------

std::map<std::uint16_t, std::vector<VideoPacket>> video_packets_by_stream(std::span<const swf::Tag> tags) {
    // Packets keep the order in which their tags are met, with a sprite's packets placed where the
    // sprite is defined; they are not sorted by frame number. The lambda receives itself as an
    // argument so that it can descend into nested sprites.
    std::map<std::uint16_t, std::vector<VideoPacket>> packets;
    auto collect = [&packets](std::span<const swf::Tag> list, auto& self) -> void {
        for (const auto& t : list) {
            if (const auto* v = t.get<swf::VideoFrameTag>()) {
                packets[v->stream_id].push_back(VideoPacket{v->frame_num, v->data});
            } else if (const auto* sprite = t.get<swf::DefineSpriteTag>()) {
                self(sprite->tags, self);
            }
        }
    };
    collect(tags, collect);
    return packets;
}

// A file that cannot be opened and an id without packets both give an empty list, which start()
// then refuses.
std::vector<VideoPacket> video_packets_of(std::span<const std::uint8_t> swf, std::uint16_t id) {
    auto stream = swf::open_tag_stream(swf::swf_payload(swf));
    if (!stream) return {};
    // Taken out before the stream is moved from on the next line.
    const std::uint8_t version = stream->header.version;
    const auto data = swf::share_tag_data(std::move(*stream));
    const auto tags = swf::parse_tags_lenient(data.owner, data.tags, version);
    auto all = video_packets_by_stream(tags.tags);
    auto it = all.find(id);
    return it == all.end() ? std::vector<VideoPacket>{} : std::move(it->second);
}

namespace {

// Low byte first, as SWF stores its integers; bits above the sixteenth are dropped.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// A tag header in its long form (any body length).
void put_tag_header(std::vector<std::uint8_t>& out, std::uint16_t code, std::size_t length) {
    // The low six bits hold a short length, and the value 63 there says that a 32-bit length
    // follows. Code 60 gives 0x0F3F, written as 3F 0F.
    put_u16(out, static_cast<std::uint32_t>(code << 6) | 0x3F);
    put_u32(out, static_cast<std::uint32_t>(length));
}

// A stage rectangle (0, 0)..(width, height) twips, 20 bits a field.
void put_stage(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height) {
    // The fields are signed, so values stop at 2^19 - 1 = 524287 to keep the sign bit clear; that
    // is reached above 26214 pixels at 20 twips each. Bits go out highest first.
    constexpr unsigned kBits = 20;
    std::uint64_t acc = 0;
    unsigned n = 0;
    auto bits = [&](unsigned count, std::uint32_t v) {
        for (unsigned i = count; i-- > 0;) {
            acc = (acc << 1) | ((v >> i) & 1u);
            if (++n == 8) {
                out.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    };
    // Five bits of field width and four fields of 20 make 85 bits, so the last byte holds 5 bits
    // and is padded with 3 zeros to make 11 bytes.
    bits(5, kBits);
    for (std::uint32_t v : {0u, width, 0u, height}) bits(kBits, std::min<std::uint32_t>(v, (1u << (kBits - 1)) - 1));
    if (n > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
}

constexpr std::uint16_t kShowFrame = 1, kDefineVideoStream = 60, kVideoFrame = 61;

}  // namespace

std::vector<std::uint8_t> single_stream_swf(const VideoStreamCharacter& stream, std::span<const VideoPacket> packets) {
    // Signature of an uncompressed SWF, version 10, and four bytes kept free for the file length,
    // which is known only at the end.
    std::vector<std::uint8_t> out{'F', 'W', 'S', 10, 0, 0, 0, 0};
    // A stage of the stream's size, which FFmpeg's format probe looks for.
    put_stage(out, std::max(1u, std::uint32_t{stream.width}) * 20, std::max(1u, std::uint32_t{stream.height}) * 20);
    // The rate is 8.8 fixed point, so the whole number sits in the high byte.
    put_u16(out, 24 << 8);  // 24 frames per second; FFmpeg passes the frames through
    // The count field has 16 bits and stops at 65535; packets beyond that are still written below.
    put_u16(out, static_cast<std::uint32_t>(std::min<std::size_t>(packets.size(), 0xFFFF)));
    // The body is four 16-bit fields and two single bytes, 10 bytes in all; the length must change
    // with the fields.
    put_tag_header(out, kDefineVideoStream, 10);
    put_u16(out, stream.id);
    put_u16(out, static_cast<std::uint32_t>(std::min<std::size_t>(packets.size(), 0xFFFF)));
    put_u16(out, stream.width);
    put_u16(out, stream.height);
    // Smoothing is bit 0 and the deblocking level bits 1 to 3: level 4 with smoothing gives 9.
    out.push_back(static_cast<std::uint8_t>(((stream.deblocking & 0x07) << 1) | (stream.smoothing ? 1 : 0)));
    out.push_back(stream.codec);
    for (const auto& p : packets) {
        // The 4 extra bytes are the stream id and frame number written before the data.
        put_tag_header(out, kVideoFrame, p.data.size() + 4);
        put_u16(out, stream.id);
        put_u16(out, p.frame_num);
        out.insert(out.end(), p.data.begin(), p.data.end());
        // A short header with length 0. Ending the frame after every packet gives each picture a
        // SWF frame of its own.
        put_u16(out, static_cast<std::uint32_t>(kShowFrame << 6));
    }
    put_u16(out, 0);  // End
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 0xFFFFFFFF));
    // Fills in the length left open at the start, low byte first, counting the header too.
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

// ---------------------------------------------------------------------------------------

struct StreamingDecoder::State {
    FfmpegTools tools;
    VideoStreamCharacter stream;
    std::optional<platform::ChildProcess> process;
    // The SWF that FFmpeg reads; kept after the launch because restart() needs it again.
    std::optional<TempFile> temp;
    std::optional<platform::OutputDrain> stderr_log;
    // Width x height x 4. Raw video has no marks between frames, so this size alone tells where
    // one ends.
    std::uint64_t frame_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Index of the frame that the next full read from the pipe will deliver.
    std::uint32_t position = 0;
    bool premultiplied = false;  // VP6 with alpha: colours come multiplied by their alpha
    std::vector<std::uint8_t> scratch;

    // The child is killed before the wait, since one blocked on a full pipe would not exit by
    // itself. Its end of the error pipe is then closed by the time the log reader is joined.
    // Calling this again does nothing.
    void end_process() {
        if (process) {
            process->kill();
            process->wait();
            process.reset();
        }
        if (stderr_log) stderr_log->join();
        stderr_log.reset();
    }
};

StreamingDecoder::StreamingDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamingDecoder::StreamingDecoder(StreamingDecoder&&) noexcept = default;
StreamingDecoder& StreamingDecoder::operator=(StreamingDecoder&& other) noexcept {
    if (this != &other) {
        // Ends the old child and removes its file before the new state takes over; a moved-from
        // decoder has no state, and close() must not be called on it.
        if (state_) close();
        state_ = std::move(other.state_);
    }
    return *this;
}
StreamingDecoder::~StreamingDecoder() {
    if (state_) close();
}

// These three need a live state, so they must not be called on a moved-from decoder.
std::uint32_t StreamingDecoder::position() const { return state_->position; }
std::uint32_t StreamingDecoder::width() const { return state_->width; }
std::uint32_t StreamingDecoder::height() const { return state_->height; }

std::optional<StreamingDecoder> StreamingDecoder::start(std::span<const std::uint8_t> swf,
                                                        const VideoStreamCharacter& stream) {
    return start(swf, stream, model::AppSettings::defaults());
}

std::optional<StreamingDecoder> StreamingDecoder::start(std::span<const std::uint8_t> swf,
                                                        const VideoStreamCharacter& stream,
                                                        const model::AppSettings& settings) {
    // Parses the whole SWF for the packets; a caller that already has them can use the overload
    // below.
    const auto packets = video_packets_of(swf, stream.id);
    return start(stream, packets, settings);
}

std::optional<StreamingDecoder> StreamingDecoder::start(const VideoStreamCharacter& stream,
                                                        std::span<const VideoPacket> packets,
                                                        const model::AppSettings& settings) {
    auto state = std::make_unique<State>();
    state->tools = FfmpegTools::locate(settings);
    state->stream = stream;
    state->width = stream.width;
    state->height = stream.height;
    state->premultiplied = stream.codec == 5;
    state->frame_bytes = std::uint64_t{stream.width} * stream.height * 4;
    // Refused before any file or process is made. The size was multiplied in 64 bits, so large
    // sides cannot wrap around and slip under the limit.
    if (state->frame_bytes == 0 || stream.width > kMaxVideoSide || stream.height > kMaxVideoSide ||
        state->frame_bytes > kMaxVideoFrameBytes || packets.empty()) {
        return std::nullopt;
    }
    auto temp = temp_file_with(single_stream_swf(stream, packets), "swf");
    if (!temp) {
        log().warn("[VideoDecoder] No copy of the video stream for FFmpeg: {}", temp.error().message());
        return std::nullopt;
    }
    state->temp.emplace(std::move(*temp));
    // On failure the state goes out of scope here, and the TempFile in it deletes the file.
    if (!launch(*state)) return std::nullopt;
    return StreamingDecoder(std::move(state));
}

// Needs the temporary file in place and no child running; restart() ends the old one first.
// Returns false with no child left behind.
bool StreamingDecoder::launch(State& state) {
    const VideoStreamCharacter& stream = state.stream;
    log().info("[VideoDecoder] Starting streaming decode: {}x{}, codec={}, ffmpeg={}", stream.width, stream.height,
               swf::video_codec_name(stream.codec), state.tools.ffmpeg.string());
    // Frames come at the stream's declared size, one per coded picture, deblocked as the
    // stream asks (libpostproc reads the quantisers the decoder exports).
    const auto deblock = deblocking_filter(stream);
    std::vector<std::string> args{"-nostdin"};
    if (deblock) args.insert(args.end(), {"-export_side_data", "venc_params"});
    // Scaling to the declared size keeps every frame at frame_bytes; a picture coded at another
    // size would shift all frames after it in the pipe.
    const std::string scale = fmt::format("scale={}:{}", stream.width, stream.height);
    // Deblocking stands before scaling because the block edges lie on the coded picture's grid.
    // Passthrough stops FFmpeg from repeating or dropping frames to hold a rate, which would break
    // the link between frame number and packet.
    args.insert(args.end(), {"-f", "swf", "-i", ffmpeg_input_arg(state.temp->path()), "-map", "0:v:0", "-vf",
                             deblock ? *deblock + "," + scale : scale, "-fps_mode", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", "rgba", "-vcodec", "rawvideo", "-loglevel", "warning", "pipe:1"});
    if (deblock) log().info("[VideoDecoder] Deblocking: {}", *deblock);
    auto child = start_tool(state.tools, FfmpegProgram::Ffmpeg, args, platform::SpawnOptions{}, true,
                            {model::ErrorKind::System, "Failed to start FFmpeg: "});
    if (!child) {
        log().warn("[VideoDecoder] {}", child.error().message());
        return false;
    }
    state.process.emplace(std::move(*child));
    // A new child begins again at the first picture.
    state.position = 0;
    // Setting up the log reader can throw; the child already runs then and has to be ended. The
    // error pipe must be emptied while frames are read, or FFmpeg could block on it and deliver no
    // more pictures.
    try {
        auto lines = std::make_shared<std::atomic<int>>(0);
        state.stderr_log.emplace(state.process->release_stderr(), [lines](std::string_view line) {
            if (lines->fetch_add(1) < kLoggedErrorLines) log().warn("[StreamingDecoder] ffmpeg: {}", line);
        });
    } catch (const std::exception&) {
        state.end_process();
        return false;
    }
    return true;
}

// Delivers frame n and moves past it. Frames before n are read and thrown away: at position 2,
// asking for 5 skips 2, 3 and 4 and leaves the position at 6. An n already passed gives nothing
// until restart().
std::optional<DecodedVideoFrame> StreamingDecoder::next_frame(std::uint32_t n) {
    auto& s = *state_;
    if (s.position > n || !s.process) return std::nullopt;
    if (s.scratch.size() != kSkipBuffer) s.scratch.resize(kSkipBuffer);
    while (s.position < n) {
        std::uint64_t left = s.frame_bytes;
        while (left > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSkipBuffer));
            auto got = s.process->read_stdout(std::span(s.scratch.data(), piece), kReadTimeLimit);
            // An error means a failed or timed-out read, a short count means the output has ended;
            // neither advances the position.
            if (!got || *got < piece) {
                log().warn("[VideoDecoder] Stream ended while skipping to frame {} (at {})", n, s.position);
                // After a stalled read the frame boundary is lost: this FFmpeg is done.
                if (!got) s.end_process();
                return std::nullopt;
            }
            left -= piece;
        }
        ++s.position;
    }
    DecodedVideoFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(s.frame_bytes)), s.width, s.height};
    auto got = s.process->read_stdout(frame.rgba, kReadTimeLimit);
    // Only a complete frame counts; a partial one at the end of the stream is discarded.
    if (got && *got == frame.rgba.size()) {
        if (s.position < 3) {
            log().info("[StreamingDecoder] Read frame {} ({} bytes, {}x{})", s.position, s.frame_bytes, s.width,
                       s.height);
        }
        ++s.position;
        if (s.premultiplied) unmultiply(frame.rgba);
        return frame;
    }
    const std::string reason = got ? "stream ended" : got.error().message();
    log().warn("[StreamingDecoder] Failed to read frame {} from ffmpeg stream: {} (frame_bytes={})", s.position, reason,
               s.frame_bytes);
    // Asks without waiting, so the log can tell an FFmpeg that has exited from one that is merely
    // silent.
    if (auto status = s.process->try_wait()) {
        log().error("[StreamingDecoder] ffmpeg exited with status: {}", status->describe());
    } else {
        log().info("[StreamingDecoder] ffmpeg still running but no data available.");
    }
    // A failed read may have taken part of a frame, so later reads would start in the wrong place.
    // Without a process, further calls return nothing until restart().
    if (!got) s.end_process();
    return std::nullopt;
}

// Runs FFmpeg again from frame 0 over the stored file. After close() that file is gone and this
// returns false.
bool StreamingDecoder::restart() {
    state_->end_process();
    return state_->temp && launch(*state_);
}

// The child goes before the file it reads. Calling it twice is harmless, and next_frame() returns
// nothing afterwards.
void StreamingDecoder::close() {
    state_->end_process();
    state_->temp.reset();
}

}  // namespace orvex::engine
