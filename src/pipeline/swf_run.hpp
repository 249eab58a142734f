#pragma once
// The parts of an SWF run shared by its steps: what is derived from the settings and the
// movie, the sound extraction, and the log.
#include "engine/media/audio.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/process_registry.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/run_record.hpp"
#include "pipeline/run_skeleton.hpp"
#include "pipeline/swf_frame_source.hpp"
#include "pipeline/swf_timeline.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvex::engine {
struct SwfRuntime;
}

namespace orvex::pipeline {

spdlog::logger& pipeline_log();

// Frame range, size and rate of a run.
struct SwfRunPlan {
    std::uint32_t stage_width = 0;
    std::uint32_t stage_height = 0;
    std::uint32_t render_width = 0;  // the stage is mapped onto the whole render size
    std::uint32_t render_height = 0;
    double fps = 24.0;        // the output's rate
    double movie_fps = 24.0;  // the movie's own rate
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
    std::uint32_t expected = 0;  // frames of the range
    SwfTimeline timeline;        // the movie frames an encoded output shows, at `fps`
    bool has_video = false;  // the movie defines an embedded video stream

    // Where the range starts and how long the output lasts, in seconds of movie time.
    double start_secs() const { return start / movie_fps; }
    double output_secs() const { return timeline.output_frames / fps; }
};

SwfRunPlan plan_swf_run(const model::ConvertSettings& settings, const engine::SwfRuntime& movie);

// The encode side of a frame side: its lowest bit cleared, at least 2.
std::uint32_t encode_side(std::uint32_t side);

// The composition of a run's frames: rendered at the render size, encoded at the same
// (even) size; the crop rectangle is given in stage pixels. Prepares the watermarks.
model::Result<ComposePlan> plan_composition(const model::ConvertSettings& settings, const SwfRunPlan& plan);

// The movie's sound in a new temporary WAV file (removed with the object), through FFmpeg,
// else natively from uncompressed stream sound. None for a movie without sound; the
// reason is logged.
std::optional<engine::TempFile> extract_video_audio(const engine::SwfSound& swf, const model::AppSettings& app);

// The part of the sound a run keeps, in seconds of movie time.
struct SoundWindow {
    double from_secs = 0;
    double length_secs = 0;
    bool keep_tail = false;  // sound running past the length stays
};

// The sound cut to `window` (silence added where it ends early), so it starts with the
// range's first frame and lasts at least as long as its picture. The whole sound when it
// cannot be cut.
engine::TempFile cut_to_window(engine::TempFile wav, const SoundWindow& window);

// An "mp3" or "wav" output made from the movie's sound alone, cut to `window`.
model::Result<std::filesystem::path> run_swf_audio_only(const RunRecord& run, const engine::SwfSound& swf,
                                                        const std::filesystem::path& output, const SoundWindow& window);

// An encoded output: FFmpeg fed from the render thread through the frame channel.
struct SwfEncodeJob {
    const RunRecord& run;
    // Loads the run's movie, once, on the render thread (while FFmpeg starts); every render
    // worker of the run shares it.
    std::function<render::SharedMovie()> load_movie;
    SwfRunPlan plan;
    ComposePlan compose;
    engine::EncoderConfig config;
    FrameSourceFactory sources;
    std::optional<engine::TempFile> wav;  // the sound beside the video; removed with the job
};

model::Result<std::filesystem::path> run_swf_encode(SwfEncodeJob job);

}  // namespace orvex::pipeline
