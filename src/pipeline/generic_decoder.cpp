/*
 * Runs FFmpeg as a decoder that writes raw RGBA frames into a pipe, and moves those frames to a
 * sink. decode_sizes and decode_filter settle the sizes and the filter chain, and GenericDecoder
 * owns the process, the pipe and the drain of its error output. pump_frames puts a reader thread
 * between the decoder and the calling thread, which composes each frame and passes it on. Two
 * bounded channels join the threads: one carries full frames, the other brings used buffers back.
 * The error tail and the fault are filled in by end(), so they are read after it.
 */
#include "pipeline/generic_decoder.hpp"
#include "pipeline/bounded_queue.hpp"
#include "platform/pipe_size.hpp"
#include "platform/logging.hpp"

#include "engine/media/encoder_args.hpp"
#include "engine/media/process_registry.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <algorithm>
#include <system_error>
#include <thread>
#include <tuple>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// The last 16 KiB (16384 bytes) of error output are kept, and at most eight lines of them go into
// a message.
constexpr std::size_t kErrorKeep = 16u << 10;
constexpr std::size_t kErrorTailLines = 8;
// How long read_frame waits for data before it looks at the cancel flag.
constexpr int kCancelPollMs = 100;
// A decoder whose output was closed ends at its next write; one that does not is killed.
constexpr platform::Millis kEndLimit{3000};

}  // namespace

// The output has no headers, so the reader must count bytes: a 640x360 frame is exactly 640 x 360
// x 4 = 921600 of them. The request's width and height must therefore match what the reader
// expects.
std::vector<std::string> decoder_args(const DecoderRequest& r) {
    std::vector<std::string> args{"-y", "-loglevel", "warning"};
    if (r.video_decoder) {
        // Placed before "-i" the option picks the decoder of the input; after it, it would name an
        // encoder.
        args.emplace_back("-c:v");
        args.push_back(*r.video_decoder);
    }
    args.insert(args.end(), {"-i", engine::ffmpeg_input_arg(r.input),
                             // The stream the probe described, never a later or a cover one.
                             "-map", "0:v:0",
                             // One frame out per decoded frame: no duplicates for timestamp gaps.
                             "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                             fmt::format("{}x{}", r.width, r.height)});
    if (r.filter) {
        // The chain's last scale converts to RGBA itself: one step from the source's
        // planes keeps the chroma detail a second conversion after it would halve.
        args.emplace_back("-vf");
        args.push_back(*r.filter + ",format=rgba");
    }
    args.emplace_back("pipe:1");
    return args;
}

// Sits behind a pointer, so a moved-from decoder holds null and its destructor does nothing.
struct GenericDecoder::State {
    std::optional<platform::ChildProcess> child;
    std::optional<platform::OutputDrain> errors;
    // The read end of the frame pipe, owned as a plain descriptor and closed by end(); -1 once
    // closed.
    int out = -1;
    std::string tail;
    std::exception_ptr fault;  // what ended the error-output thread early
    // Set once by end(); a value here means that the process has been dealt with.
    std::optional<platform::ExitStatus> status;
};

GenericDecoder::GenericDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GenericDecoder::GenericDecoder(GenericDecoder&&) noexcept = default;
GenericDecoder& GenericDecoder::operator=(GenericDecoder&& other) noexcept {
    if (this != &other) {
        // The old process is ended first: replacing the state alone would leave its pipe
        // descriptor open.
        if (state_) end(true);
        state_ = std::move(other.state_);
    }
    return *this;
}
GenericDecoder::~GenericDecoder() {
    if (state_) end(true);
}

model::Result<GenericDecoder> GenericDecoder::start(const fs::path& ffmpeg, const DecoderRequest& request) {
    auto args = decoder_args(request);
    generic_log().info("Starting FFmpeg decoder: {} {}", ffmpeg.string(), platform::join_args(args));
    std::vector<std::string> argv{ffmpeg.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto spawned = platform::ChildProcess::spawn(argv);
    if (!spawned) {
        return model::fail(engine::tool_start_error(
            spawned.error(), ConvertError::encoder("Failed to start FFmpeg decoder: " + spawned.error().message())));
    }
    auto state = std::make_unique<State>();
    state->child.emplace(std::move(*spawned));
    engine::register_child(*state->child);
    state->out = state->child->release_stdout();
    platform::grow_pipe(state->out);
    // The decoder object takes over before the drain starts, so each way out from here on ends the
    // child and closes the pipe.
    GenericDecoder decoder(std::move(state));
    try {
        // Without a drain FFmpeg would block on a full error pipe and stop delivering frames.
        decoder.state_->errors.emplace(decoder.state_->child->release_stderr(), nullptr, kErrorKeep);
    } catch (const std::exception& e) {
        decoder.end(true);
        return model::fail(ConvertError::system(std::string("failed to spawn thread: ") + e.what()));
    }
    return decoder;
}

// Loops because one read of a pipe often returns only part of a frame. An output that ends in
// mid-frame gives End, and the partial frame is not to be used. Without a cancel flag the read
// blocks until data or the end comes.
model::Result<FrameRead> GenericDecoder::read_frame(std::span<std::uint8_t> frame, const std::atomic<bool>* cancel) {
    auto& s = *state_;
    if (s.out < 0) return FrameRead::End;
    std::size_t done = 0;
    while (done < frame.size()) {
        if (cancel != nullptr) {
            pollfd p{s.out, POLLIN, 0};
            int r = ::poll(&p, 1, kCancelPollMs);
            if (r < 0 && errno != EINTR) {
                return model::fail(ConvertError::encoder("Decoder read error: " +
                                                         std::error_code(errno, std::system_category()).message()));
            }
            // Covers a timeout and an interrupted poll alike. The flag is looked at only here,
            // when no data is waiting; a frame partly read at that moment is given up.
            if (r <= 0) {
                if (cancel->load()) return FrameRead::Cancelled;
                continue;
            }
        }
        ssize_t n = ::read(s.out, frame.data() + done, frame.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return model::fail(ConvertError::encoder("Decoder read error: " +
                                                     std::error_code(errno, std::system_category()).message()));
        }
        // A closed pipe also wakes the poll, and the read then returns 0.
        if (n == 0) return FrameRead::End;
        done += static_cast<std::size_t>(n);
    }
    return FrameRead::Frame;
}

// May be called again: later calls return the stored status. It closes the descriptor that
// read_frame uses, so no other thread may still be reading; pump_frames joins its reader first.
platform::ExitStatus GenericDecoder::end(bool stop) {
    auto& s = *state_;
    if (s.status) return *s.status;
    if (s.out >= 0) {
        ::close(s.out);
        s.out = -1;
    }
    platform::ExitStatus status;
    if (s.child) {
        if (stop) s.child->kill();
        auto waited = s.child->wait(kEndLimit);
        // The process outlived the limit, so it is killed, and the second wait needs no limit.
        if (!waited) {
            s.child->kill();
            waited = s.child->wait();
        }
        if (waited) status = *waited;
    }
    if (s.errors) {
        // Joined after the process has gone, because the error pipe reaches its end only then; the
        // fault and the tail are final after the join.
        s.errors->join();
        s.fault = s.errors->fault();
        s.tail = swf::utf8_lossy(s.errors->tail());
        s.errors.reset();
    }
    if (!swf::trim_blanks(s.tail).empty()) generic_log().debug("[Decoder stderr] {}", s.tail);
    s.child.reset();
    s.status = status;
    return status;
}

// Kills without reaping or closing the pipe, so it can be called while another thread sits in
// read_frame: the dead process closes its side and that read returns End.
void GenericDecoder::interrupt() {
    auto& s = *state_;
    if (!s.status && s.child && !s.child->reaped()) s.child->kill();
}

std::string GenericDecoder::error_tail() const { return platform::tail_lines(state_->tail, kErrorTailLines); }

std::exception_ptr GenericDecoder::fault() const { return state_->fault; }

// None after the child is reaped, since the system may then give the number to another process.
std::optional<std::int32_t> GenericDecoder::pid() const {
    if (!state_->child || state_->child->reaped()) return std::nullopt;
    return state_->child->pid();
}

// The frame count picks the wording: 0 gives "delivered no frame", 120 gives "failed after 120
// frames", each with the exit status and any error text.
model::ConvertError decoder_failure(const platform::ExitStatus& status, std::uint64_t frames,
                                    const std::string& error_tail) {
    std::string detail = frames == 0 ? fmt::format("FFmpeg decoder delivered no frame ({})", status.describe())
                                     : fmt::format("FFmpeg decoder failed after {} frames ({})", frames,
                                                   status.describe());
    if (!swf::trim_blanks(error_tail).empty()) detail += ": " + std::string(swf::trim_blanks(error_tail));
    return ConvertError::encoder(std::move(detail));
}

// No frame at all is a failure even with status 0. After an early stop a bad status is expected,
// because the decoder was killed or lost its reader.
bool decoder_failed(const platform::ExitStatus& status, std::uint64_t frames, bool stopped_early) {
    if (frames == 0) return true;
    return !stopped_early && !status.success();
}

}  // namespace orvex::pipeline

namespace orvex::pipeline {

namespace {

// The crop kept inside a source of sw x sh (both at least 1): its corner on the frame, its
// sides at least one pixel and ending at the frame's edge at the latest; none when it is
// the whole frame.
std::optional<model::CropConfig> source_crop(const model::CropConfig& c, std::uint32_t sw, std::uint32_t sh) {
    // On a 1920x1080 source a crop at x = 1900 with width 100 becomes 20 wide, as 1920 - 1900 =
    // 20. An x of 5000 becomes 1919 with width 1, and a width of 0 becomes 1.
    const std::uint32_t x = std::min(c.x, sw - 1);
    const std::uint32_t y = std::min(c.y, sh - 1);
    const std::uint32_t w = std::min(std::max(c.width, 1u), sw - x);
    const std::uint32_t h = std::min(std::max(c.height, 1u), sh - y);
    if (x == 0 && y == 0 && w == sw && h == sh) return std::nullopt;
    return model::CropConfig{x, y, w, h};
}

}  // namespace

model::Result<DecodeSizes> decode_sizes(const model::SwfInfo& probe, const model::ConvertSettings& settings) {
    DecodeSizes s;
    s.source_width = probe.width;
    s.source_height = probe.height;
    // A side that was not requested falls back to the source's own.
    std::tie(s.decode_width, s.decode_height) =
        engine::output_picture_size(settings.output_format, requested_side(settings.width).value_or(probe.width),
                                    requested_side(settings.height).value_or(probe.height));
    // Must come before source_crop, where a side of 0 minus 1 would wrap around to a huge number.
    if (s.source_width == 0 || s.source_height == 0) {
        return model::fail(ConvertError::config("The input has no video size"));
    }
    if (s.decode_width > kMaxDecodeSide || s.decode_height > kMaxDecodeSide) {
        return model::fail(ConvertError::config(fmt::format("Output size {}x{} is too large (at most {} per side)",
                                                            s.decode_width, s.decode_height, kMaxDecodeSide)));
    }
    // Clears the lowest bit, with 2 as the floor: 641 becomes 640, and 1 becomes 0 and then 2.
    auto even = [](std::uint32_t v) { return std::max<std::uint32_t>(v & ~1u, 2); };
    s.encode_width = even(s.decode_width);
    s.encode_height = even(s.decode_height);
    if (settings.crop) s.crop = source_crop(*settings.crop, probe.width, probe.height);
    return s;
}

// Keeps the current picture size in w and h while it adds steps, so a step that would change
// nothing is left out. A 1920x1080 source cropped to 1000x1000 at (0, 0) and encoded at 500x500
// gives "crop=1000:1000:0:0:exact=1,scale=500:500".
std::optional<std::string> decode_filter(const DecodeSizes& s, const FrameRange& range, const FrameTiming& timing) {
    std::vector<std::string> steps;
    std::uint32_t w = s.source_width;
    std::uint32_t h = s.source_height;
    auto scale_to = [&](std::uint32_t tw, std::uint32_t th) {
        if (tw == w && th == h) return;
        steps.push_back(fmt::format("scale={}:{}", tw, th));
        w = tw;
        h = th;
    };
    if (s.crop) {
        // Exact: a chroma-subsampled source is not moved to an even corner.
        steps.push_back(
            fmt::format("crop={}:{}:{}:{}:exact=1", s.crop->width, s.crop->height, s.crop->x, s.crop->y));
        w = s.crop->width;
        h = s.crop->height;
    }
    scale_to(s.encode_width, s.encode_height);
    // The end frame is the first one dropped: start 10 and end 20 keep frames 10 to 19. Resetting
    // the timestamps makes the kept part begin at time zero.
    auto trim = [&] {
        std::string cut = fmt::format("trim=start_frame={}", range.start);
        if (range.end) cut += fmt::format(":end_frame={}", *range.end);
        steps.push_back(cut + ",setpts=PTS-STARTPTS");
    };
    const bool timed = timing.output_fps > 0.0;
    // The input is first brought to a constant rate, so that a frame number stands for a time: at
    // 25 fps, frame 50 is at second 2. Only after the cut is the rate changed for the output, or
    // the range would count output frames.
    if (range.trims() && timing.input_fps > 0.0) {
        steps.push_back(fmt::format("fps={}:start_time=0", engine::rate_text(timing.input_fps)));
        trim();
        if (timed && timing.output_fps != timing.input_fps) {
            steps.push_back(fmt::format("fps={}", engine::rate_text(timing.output_fps)));
        }
    } else {
        if (range.trims()) trim();
        // The start time of 0 fills the beginning of a late-starting video with copies of its
        // first frame, which keeps it in step with the sound.
        if (timed) steps.push_back(fmt::format("fps={}:start_time=0", engine::rate_text(timing.output_fps)));
    }
    if (steps.empty()) return std::nullopt;
    std::string chain;
    for (const auto& step : steps) {
        if (!chain.empty()) chain += ',';
        chain += step;
    }
    return chain;
}

namespace {

// Decoded frames read ahead: enough to keep the decoder writing while this thread composes
// and writes, few enough to bound memory.
constexpr std::size_t kReadAhead = 3;

// How the read-ahead thread ended.
struct ReadOutcome {
    // Stays at Frame when the queue refused a frame, or when an error or fault followed a good
    // one.
    FrameRead last = FrameRead::End;
    std::optional<ConvertError> error;
    std::exception_ptr fault;  // what the thread threw
};

// Reads frames into `out` (buffers come back through `spare`) until the output ends, the
// run is cancelled or the receiving side is gone. Nothing escapes it: a fault ends the
// reading, and the channel closes on every way out, so the frame loop never waits on it.
ReadOutcome read_ahead(GenericDecoder& decoder, const PipelineControl& control, std::size_t frame_bytes,
                       Sender<std::vector<std::uint8_t>>& out, Receiver<std::vector<std::uint8_t>>& spare) {
    ReadOutcome o;
    try {
        for (;;) {
            // Takes a returned buffer if one is there and never waits for one; a fresh vector
            // serves otherwise. A reused buffer already has the right size, so the resize costs
            // nothing.
            auto frame = spare.try_receive().value_or(std::vector<std::uint8_t>());
            frame.resize(frame_bytes);
            auto got = decoder.read_frame(frame, control.cancel.get());
            if (!got) {
                o.error = got.error();
                break;
            }
            o.last = *got;
            // Only a complete frame is sent on. A refused send means that the frame loop has
            // stopped.
            if (*got != FrameRead::Frame || !out.send(frame)) break;
        }
    } catch (...) {
        o.fault = std::current_exception();
    }
    out.reset();
    return o;
}

}  // namespace

// The order at the end matters: close the queue, interrupt the decoder, join the reader, then end
// the decoder and judge its status. The sink and the composing run on the calling thread, in frame
// order.
PumpResult pump_frames(GenericDecoder& decoder, const PipelineControl& control, const JobContext& ctx,
                       const ComposePlan& plan, std::optional<std::uint32_t> limit, std::uint32_t progress_total,
                       const FrameSink& sink) {
    PumpResult r;
    // Must equal the size the decoder was started with, or the frames would be cut at the wrong
    // bytes.
    const std::size_t frame_bytes = std::size_t{plan.source_width} * plan.source_height * 4;
    const bool identity = plan.is_identity();
    auto [frames_tx, frames] = make_channel<std::vector<std::uint8_t>>(kReadAhead);
    // Six places: three buffers may be queued, one is with the reader and one with the loop, so a
    // returned buffer finds room.
    auto [spare, spare_rx] = make_channel<std::vector<std::uint8_t>>(kReadAhead + 3);
    // Written by the reader thread and read here only after the join, which also makes the
    // captures by reference valid for the thread's whole life.
    ReadOutcome read;
    std::thread reader;
    try {
        reader = std::thread([&, tx = std::move(frames_tx), rx = std::move(spare_rx)]() mutable {
            read = read_ahead(decoder, control, frame_bytes, tx, rx);
        });
    } catch (const std::system_error& e) {
        r.decoder_error = ConvertError::system(std::string("failed to spawn thread: ") + e.what());
        decoder.end(true);
        return r;
    }
    FrameProgress progress(control, ctx, progress_total == 0 ? 1 : progress_total);
    auto take = [&](std::vector<std::uint8_t>& frame, std::uint64_t index) -> model::Status {
        if (!identity) compose_frame(plan, frame);
        if (auto st = sink(frame, static_cast<std::uint32_t>(index)); !st) return st;
        // Handed back only when the sink is done with it, because the reader will overwrite it.
        spare.send(frame);
        progress.frame_done(static_cast<std::uint32_t>(index + 1));
        return {};
    };
    const FrameLoopEnd loop = run_frame_loop(control, [&] { return frames.receive(); }, take, limit);
    r.frames = loop.frames;
    r.cancelled = loop.cancelled;
    r.sink_error = loop.error;
    // A reached limit and a failed sink both leave a healthy decoder behind, whose exit status
    // must not be taken for a failure.
    r.stopped_early = loop.limited || loop.error.has_value();
    if (r.cancelled) generic_log().info("[Generic Pipeline] Cancelled after {} frames", r.frames);
    // A loop that stops first ends the reader: its queue refuses more frames and a read
    // still waiting ends with the decoder.
    frames.reset();
    // A reader waiting on a silent decoder would not notice the closed queue, and the join below
    // would hang.
    if (r.cancelled || r.stopped_early) decoder.interrupt();
    reader.join();
    if (!r.cancelled && !r.stopped_early) {
        // The reader can see the cancel first; the loop then only finds a closed channel, so the
        // run is marked as cancelled here.
        if (read.last == FrameRead::Cancelled) {
            r.cancelled = true;
        } else {
            generic_log().info("[Generic Pipeline] Decoder finished: {} frames read ({})", r.frames,
                               read.error ? read.error->message() : "Encoder error: Decoder stream ended (EOF)");
        }
    }
    // A fault on the reading side ends the run however the decoder ended.
    const bool faulted = read.fault != nullptr;
    // After a normal end the decoder is left to exit by itself, so that its status tells whether
    // it decoded everything.
    const auto status = decoder.end(r.cancelled || r.stopped_early || faulted);
    // The first matching cause wins: a reader fault, then a fault of the error drain, then the
    // exit status. The last is skipped after a cancel or a sink error, which already explain the
    // end.
    if (faulted) {
        r.decoder_error = thread_fault_error(model::ErrorKind::Pipeline, "Decoder thread", read.fault);
    } else if (const auto fault = decoder.fault()) {
        r.decoder_error = drain_fault_error(fault);
    } else if (!r.cancelled && !r.sink_error && decoder_failed(status, r.frames, r.stopped_early)) {
        r.decoder_error = decoder_failure(status, r.frames, decoder.error_tail());
    }
    return r;
}

}  // namespace orvex::pipeline
