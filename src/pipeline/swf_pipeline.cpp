#include "pipeline/swf_pipeline.hpp"

#include "engine/frames/image_sequence.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/output_path.hpp"
#include "pipeline/swf_image_sequence.hpp"
#include "pipeline/swf_run.hpp"
#include "platform/logging.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;
using model::OutputFormat;

spdlog::logger& pipeline_log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::pipeline");
    return l;
}

ConvertError cancelled_by_user() { return ConvertError::cancelled(model::ErrorKind::Job, "Cancelled by user"); }

ConvertError stop_cancelled(const PipelineControl& control) {
    control.set_state(PipelineState::Cancelled);
    return cancelled_by_user();
}

SwfRunPlan plan_swf_run(const model::ConvertSettings& settings, const engine::SwfRuntime& movie) {
    SwfRunPlan p;
    p.stage_width = movie.width;
    p.stage_height = movie.height;
    // Rendering straight at the (even) encode size maps the whole stage onto the frame;
    // nothing is cut off or scaled twice.
    p.render_width = encode_side(requested_side(settings.width).value_or(movie.width));
    p.render_height = encode_side(requested_side(settings.height).value_or(movie.height));
    const double rate = settings.fps && std::isfinite(*settings.fps) && *settings.fps > 0 ? *settings.fps
                                                                                          : movie.frame_rate;
    p.fps = rate > 0 ? rate : 24.0;
    const std::uint32_t count = movie.frame_count;
    p.start = settings.start_frame ? std::min(*settings.start_frame, count) : 0;
    p.end = settings.end_frame ? std::max(std::min(*settings.end_frame, count), p.start) : count;
    p.expected = p.end > p.start ? p.end - p.start : 0;
    return p;
}

namespace {

// State 1, progress 1, frame 0; cancel and pause stay as they are, so a cancel that
// reached the run before it started is still seen.
void start_run(const PipelineControl& control, const JobContext& ctx) {
    control.set_state(PipelineState::Running);
    control.progress->store(1);
    control.current_frame->store(0);
    update_progress(ctx, 0, 0);
}

model::Result<fs::path> run(SwfRunInput in, const FrameSourceFactory& sources) {
    if (!in.control) in.control = std::make_shared<PipelineControl>();
    const PipelineControl& control = *in.control;
    start_run(control, in.ctx);

    auto movie = engine::SwfRuntime::load(in.swf_data);
    if (!movie) return model::fail(movie.error());
    const model::ConvertSettings& s = in.settings;
    const SwfRunPlan plan = plan_swf_run(s, *movie);
    if (auto st = check_frame_size(plan.render_width, plan.render_height, "Render"); !st) return model::fail(st.error());

    const fs::path folder = output_folder(s, in.app_settings);
    if (auto st = ensure_output_folder(folder); !st) return model::fail(st.error());
    const std::string stem = name_stem(in.stem);
    const fs::path output = output_file_path(folder, stem, s.output_format, in.output_path);
    const bool sequence = model::is_image_sequence(s.output_format);
    if (!sequence) {
        if (auto st = refuse_output_equal_to_input(output, in.input_path); !st) return model::fail(st.error());
        if (auto err = remove_previous_output(output)) {
            pipeline_log().warn("[Video Pipeline] Could not remove previous output {}: {}", output.string(), *err);
        }
    }

    if (model::is_audio_only(s.output_format)) {
        return run_swf_audio_only(control, in.swf_data, output, s.output_format, in.app_settings, in.ctx);
    }

    const model::VideoCodec codec = s.video_codec.value_or(engine::default_video_codec(s.output_format));
    std::optional<engine::TempFile> wav;
    if (sequence || s.output_format == OutputFormat::Gif) {
        pipeline_log().info("[Audio Pipeline] Skipped (image sequence or GIF output)");
    } else {
        wav = extract_video_audio(in.swf_data);
    }
    pipeline_log().info("[Video Pipeline] Starting: {}x{}, frames {}-{}, codec={}", plan.render_width,
                        plan.render_height, plan.start, plan.end, model::to_log_text(codec));

    auto composer = make_frame_composer(s, plan.stage_width, plan.stage_height, plan.render_width, plan.render_height);
    if (!composer) return model::fail(composer.error());
    if (composer->crop) {
        pipeline_log().info("[Video Pipeline] Encode size {}x{} (render {}x{}, crop={} → scaled to fill)",
                            composer->out_width, composer->out_height, plan.render_width, plan.render_height,
                            composer->crop_text());
    }

    engine::EncoderConfig config;
    config.output_path = output;
    if (wav) config.audio_path = wav->path();
    config.fps = plan.fps;
    config.width = composer->out_width;
    config.height = composer->out_height;
    config.alpha_channel = keeps_alpha(s);
    config.video_codec = codec;
    config.output_format = s.output_format;
    config.quality = s.quality;

    if (sequence) {
        auto seq_folder = engine::create_image_sequence_folder(folder, in.output_path, stem, s.output_format);
        if (!seq_folder) return model::fail(seq_folder.error());
        return render_swf_image_sequence({control, in.swf_data, s.output_format, plan.start, plan.end, &*composer,
                                          *seq_folder, in.ctx, sources});
    }
    if (control.cancelled()) return model::fail(stop_cancelled(control));

    SwfEncodeJob job{control,      std::move(in.swf_data), plan,   std::move(*composer), std::move(config),
                     in.app_settings, in.ctx,               sources, s.export_audio_sidecar, std::move(wav)};
    return run_swf_encode(std::move(job));
}

}  // namespace

model::Result<fs::path> run_swf_pipeline(SwfRunInput in, const FrameSourceFactory& sources) {
    try {
        return run(std::move(in), sources);
    } catch (const std::exception& e) {
        return model::fail(ConvertError::pipeline(std::string("Conversion thread panicked: ") + e.what()));
    }
}

model::Result<fs::path> swf_pipeline_worker(SwfRunInput in) {
    return run_swf_pipeline(std::move(in), render_engine_sources());
}

}  // namespace orvex::pipeline
