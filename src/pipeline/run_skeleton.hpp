#pragma once
// The steps every run shares, whichever road converts it: the start and the end of the
// run in its cells and job record, the one progress path, the pause wait and the stop,
// the frame loop, the error a fault in the run becomes, and what is kept of an encoded
// output whose frames stopped on an error.
#include "engine/media/encoder.hpp"
#include "model/convert_error.hpp"
#include "pipeline/run_control.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace orvex::pipeline {

// State Running, progress 1 and frame 0 in the cells, progress and frame 0 in the job.
// Cancel and pause stay as they are, so a cancel that reached the run before it started
// is still seen.
void begin_run(const PipelineControl& control, const JobContext& ctx);

// The one progress path: n of total frames done, into the cells and the job record (the
// job only while it is Running or Paused).
void report_progress(const PipelineControl& control, const JobContext& ctx, std::uint32_t n, std::uint32_t total);

// State Completed and progress 100 in the cells; gives `output`.
std::filesystem::path complete_run(const PipelineControl& control, std::filesystem::path output);

// The result of a run stopped by the user.
model::ConvertError cancelled_error();

// Marks the run cancelled and gives its error.
model::ConvertError stop_cancelled(const PipelineControl& control);

// Sleeps in 100 ms steps while the run is paused. False when the run is cancelled (before
// or during the pause); the state is then set to Cancelled.
bool wait_while_paused(const PipelineControl& control);

// The error a fault thrown inside a run becomes: Pipeline "Conversion thread panicked: "
// with the exception's text ("Any { .. }" when it has none).
model::ConvertError panic_error(std::exception_ptr fault);

// Runs a run's body; a fault it throws becomes its error, never an unwound thread.
template <class Body>
auto run_guarded(Body&& body) -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return model::fail(panic_error(std::current_exception()));
    }
}

// How a frame loop ended.
struct FrameLoopEnd {
    std::uint64_t frames = 0;  // frames taken
    bool cancelled = false;
    bool limited = false;  // stopped at its limit
    std::optional<model::ConvertError> error;  // what taking a frame failed with
};

// The frame loop of every road. Before each frame the pause is waited out and a cancel
// ends the loop; then the limit (if any) is checked, `next()` gives the next frame (an
// empty optional: the source has ended) and `take(frame, index)` composes, writes and
// reports it. The first failure of `take` ends the loop.
template <class Next, class Take>
FrameLoopEnd run_frame_loop(const PipelineControl& control, Next&& next, Take&& take,
                            std::optional<std::uint64_t> limit = std::nullopt) {
    FrameLoopEnd end;
    for (;;) {
        if (!wait_while_paused(control)) {
            end.cancelled = true;
            break;
        }
        if (limit && end.frames >= *limit) {
            end.limited = true;
            break;
        }
        auto frame = next();
        if (!frame) break;
        if (model::Status st = take(*frame, end.frames++); !st) {
            end.error = st.error();
            break;
        }
    }
    return end;
}

// An encoded output whose frames stopped on an error (a write, or the source).
struct FrameFailure {
    model::ConvertError error;
    std::uint64_t written = 0;  // frames the encoder took
    std::uint32_t total = 0;    // frames the run meant to write; 0 when unknown
    std::filesystem::path output;
};

// After a usable part of the output (more than kPartialOutputFrames frames and, once
// FFmpeg has finished, at least kPartialOutputBytes), the part is kept so it plays, but
// the run fails and says how many frames made it. When FFmpeg cannot finish, what it wrote
// stays only if it plays, and the error says so (Encoder::finish). Otherwise the output is
// removed and the error given, with what FFmpeg said. `tag` heads the log lines.
model::Result<std::filesystem::path> end_after_frame_failure(engine::Encoder& encoder, const FrameFailure& f,
                                                             spdlog::logger& log, std::string_view tag);

// After a failure, an output is worth keeping only past both of these marks.
inline constexpr std::uintmax_t kPartialOutputBytes = 1025;
inline constexpr std::uint64_t kPartialOutputFrames = 10;

// An image sequence that failed keeps the images already written, each complete: the
// error says how many and where. A folder left empty (the run made it) is removed.
model::ConvertError image_sequence_failure(model::ConvertError error, const std::filesystem::path& folder);

// Deletes a file of the run (a dropped output); errors are ignored.
void remove_quietly(const std::filesystem::path& path);
// A file's size, 0 when it cannot be read.
std::uintmax_t size_or_zero(const std::filesystem::path& path);

}  // namespace orvex::pipeline
