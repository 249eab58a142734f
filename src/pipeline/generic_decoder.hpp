#pragma once
// The FFmpeg decoder of ordinary media: a child process that writes the input's first
// video stream as raw RGBA frames of one fixed size to its standard output, with its
// error output drained on a thread of its own.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/generic_run.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex::pipeline {

// The largest side a decoded frame may have.
inline constexpr std::uint32_t kMaxDecodeSide = 16384;

struct DecoderRequest {
    std::filesystem::path input;
    std::uint32_t width = 0;  // size of the delivered frames
    std::uint32_t height = 0;
    std::optional<std::string> filter;  // the "-vf" filter chain, none when FFmpeg only converts
    std::optional<std::string> video_decoder;  // FFmpeg's decoder for the picture, none for its default
};

// The decoder's arguments (without the executable).
std::vector<std::string> decoder_args(const DecoderRequest& request);

// How a frame read ended.
enum class FrameRead { Frame, End, Cancelled };

class GenericDecoder {
public:
    // Starts FFmpeg and lists it in the process registry. FfmpegNotFound when the program
    // is missing, Encoder "Failed to start FFmpeg decoder: ..." for any other failure.
    static model::Result<GenericDecoder> start(const std::filesystem::path& ffmpeg, const DecoderRequest& request);

    GenericDecoder(GenericDecoder&&) noexcept;
    GenericDecoder& operator=(GenericDecoder&&) noexcept;
    GenericDecoder(const GenericDecoder&) = delete;
    GenericDecoder& operator=(const GenericDecoder&) = delete;
    // Ends the process if end() was not called.
    ~GenericDecoder();

    // Fills `frame` (width x height x 4 bytes) with the next frame. End when the output
    // closes before the frame is whole (a partial frame is never used); Cancelled when
    // `cancel` is set while waiting. A read error is an Encoder error.
    model::Result<FrameRead> read_frame(std::span<std::uint8_t> frame, const std::atomic<bool>* cancel = nullptr);

    // Closes this side of the output (an FFmpeg still writing then stops), waits for the
    // process (killing it when it does not end in time, or at once with `stop`) and
    // collects its error output. Returns the exit status; the process leaves the registry
    // before it is reaped.
    platform::ExitStatus end(bool stop = false);
    // Kills a running decoder without closing this side, so a read waiting on another
    // thread ends (at the end of the output) before end() is called.
    void interrupt();
    // The last lines of the decoder's error output (after end()).
    std::string error_tail() const;
    std::optional<std::int32_t> pid() const;

private:
    struct State;
    explicit GenericDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The error of a decoder that failed or delivered nothing: its exit and its last lines.
model::ConvertError decoder_failure(const platform::ExitStatus& status, std::uint64_t frames,
                                    const std::string& error_tail);

// True when the decoder's end is a failure of the run: it delivered no frame, or it
// exited with a status other than 0 while the run was still reading.
bool decoder_failed(const platform::ExitStatus& status, std::uint64_t frames, bool stopped_early);

// The sizes of a decoded run. FFmpeg crops at the source's resolution and scales once to
// the encode size, so frames reach the pipeline ready for drawing and encoding with all
// the detail the source has.
struct DecodeSizes {
    std::uint32_t source_width = 0;  // the probed size
    std::uint32_t source_height = 0;
    std::uint32_t decode_width = 0;  // the size the settings ask for
    std::uint32_t decode_height = 0;
    std::uint32_t encode_width = 0;  // the decode size made even (at least 2)
    std::uint32_t encode_height = 0;
    // The settings' crop in source pixels, kept inside the source frame (at least one
    // pixel); none when it covers the whole frame. It fills the encode size.
    std::optional<model::CropConfig> crop;
};

// Sizes from the probe and the settings; Config error for a side above kMaxDecodeSide or
// a probe without a size.
model::Result<DecodeSizes> decode_sizes(const model::SwfInfo& probe, const model::ConvertSettings& settings);

// The "-vf" chain: the scaling and cropping, then the timing. With known rates the
// frames are laid on a constant grid from the start of the input's timeline: a video that
// starts after its sound has its first picture repeated until it begins (the sound stays in
// place), gaps of a variable-rate input are filled, and the range is cut frame-exactly on the
// input rate's grid before the output rate is applied. Without `timing` the range is cut by
// decoded frame count and frames pass one for one. None when FFmpeg has nothing to do beyond
// the pixel-format conversion.
std::optional<std::string> decode_filter(const DecodeSizes& sizes, const FrameRange& range,
                                         const FrameTiming& timing = {});

// How a frame loop ended.
struct PumpResult {
    std::uint64_t frames = 0;      // frames taken from the decoder
    bool cancelled = false;
    bool stopped_early = false;    // the loop ended the decoder before its output ended
    std::optional<model::ConvertError> sink_error;
    std::optional<model::ConvertError> decoder_error;  // it failed or delivered no frame
};

// Takes each frame from the decoder (read ahead on a thread of its own, so reading the
// next frame overlaps composing and writing this one), composes it and hands it to `sink` with its index,
// honouring pause and cancel before each frame and stopping after `limit` frames. After
// each accepted frame the cells and the job record get the progress of `progress_total`.
// Ends the decoder before returning.
using FrameSink = std::function<model::Status(std::span<const std::uint8_t> frame, std::uint32_t index)>;
PumpResult pump_frames(GenericDecoder& decoder, const PipelineControl& control, const JobContext& ctx,
                       const ComposePlan& plan, std::optional<std::uint32_t> limit, std::uint32_t progress_total,
                       const FrameSink& sink);

}  // namespace orvex::pipeline
