#include "pipeline/swf_pipeline.hpp"

#include "engine/frames/frame_limits.hpp"
#include "engine/frames/image_sequence.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/output_target.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/generic_run.hpp"
#include "pipeline/output_path.hpp"
#include "pipeline/swf_image_sequence.hpp"
#include "pipeline/swf_run.hpp"
#include "platform/logging.hpp"
#include "render/player/loaded_movie.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;
using model::OutputFormat;

spdlog::logger& pipeline_log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::pipeline");
    return l;
}

std::uint32_t encode_side(std::uint32_t side) {
    const std::uint32_t even = side & ~1u;
    return even < 3 ? 2 : even;
}

model::Result<ComposePlan> plan_composition(const model::ConvertSettings& settings, const SwfRunPlan& plan) {
    ComposePlan c;
    c.source_width = plan.render_width;
    c.source_height = plan.render_height;
    c.width = encode_side(plan.render_width);
    c.height = encode_side(plan.render_height);
    c.background = background_for(settings);
    c.crop = engine::scale_crop_rect(settings.crop, plan.stage_width, plan.stage_height, plan.render_width,
                                     plan.render_height);
    if (auto st = prepare_watermarks(settings, c); !st) return model::fail(st.error());
    return c;
}

SwfRunPlan plan_swf_run(const model::ConvertSettings& settings, const engine::SwfRuntime& movie) {
    SwfRunPlan p;
    p.stage_width = movie.width;
    p.stage_height = movie.height;
    // Rendered at the size asked for (or the stage's own); an odd side reaches the even
    // encode size by losing its last column or row in composition, never by scaling.
    // A size the format cannot code (MPEG: a side that is a multiple of 4096) is rendered
    // at the nearest one it can.
    std::tie(p.render_width, p.render_height) =
        engine::output_picture_size(settings.output_format, requested_side(settings.width).value_or(movie.width),
                                    requested_side(settings.height).value_or(movie.height));
    // A movie without a rate plays at the players' fallback rate.
    p.movie_fps = movie.frame_rate > 0 ? movie.frame_rate : 24.0;
    p.fps = requested_fps(settings.fps).value_or(p.movie_fps);
    // A rate the format cannot carry (GIF above 50, MPEG off its few rates) becomes one it
    // can; the movie keeps its speed through repeated or skipped frames.
    p.fps = engine::output_frame_rate(settings.output_format, p.fps);
    const std::uint32_t count = movie.frame_count;
    p.start = settings.start_frame ? std::min(*settings.start_frame, count) : 0;
    p.end = settings.end_frame ? std::max(std::min(*settings.end_frame, count), p.start) : count;
    p.expected = p.end > p.start ? p.end - p.start : 0;
    p.timeline = make_swf_timeline(p.start, p.end, p.movie_fps, p.fps);
    return p;
}

namespace {

// The movie's stage and the size asked for, against the largest frame the converter takes:
// refused here, before the output is touched or FFmpeg started, as the render engine would.
model::Status check_sizes(const SwfRunPlan& plan) {
    if (!engine::frame_size_within_limit(plan.stage_width, plan.stage_height)) {
        return model::fail(
            ConvertError::render(engine::frame_size_limit_text("Stage", plan.stage_width, plan.stage_height)));
    }
    if (plan.render_width == 0 || plan.render_height == 0) {
        return model::fail(ConvertError::config(
            fmt::format("Render size {}x{} has no pixels", plan.render_width, plan.render_height)));
    }
    if (!engine::frame_size_within_limit(plan.render_width, plan.render_height)) {
        return model::fail(ConvertError::config(
            engine::frame_size_limit_text("Render size", plan.render_width, plan.render_height)));
    }
    return {};
}

// Config error for a range without a frame: no format has anything to show for it.
model::Status check_range(const SwfRunPlan& plan, std::uint32_t frame_count) {
    if (plan.expected > 0) return {};
    return model::fail(ConvertError::config(
        fmt::format("The frame range {}-{} holds no frames (the movie has {} frames)", plan.start, plan.end, frame_count)));
}

// Where the run writes.
struct RunTarget {
    fs::path folder;
    std::string stem;
    fs::path output;  // the file, or what an image sequence names its folder after
};

// Creates the output folder and clears the way for a file output: never over the input,
// and an earlier output at the path is removed.
model::Result<RunTarget> prepare_target(const SwfRoute& in) {
    const RunRecord& run = in.request;
    const model::ConvertSettings& s = run.settings;
    auto folder = prepare_output_folder(s, run.app_settings);
    if (!folder) return model::fail(folder.error());
    RunTarget t{.folder = *folder, .stem = in.stem.empty() ? std::string("output") : in.stem, .output = {}};
    t.output = run_output_path(run.output_path, t.folder, t.stem, s.output_format);
    if (model::is_image_sequence(s.output_format)) return t;
    // A folder that cannot take the file (no right, a full disk) is named now, not left to FFmpeg.
    if (auto st = engine::check_output_target(t.output); !st) return model::fail(st.error());
    if (auto st = refuse_output_over_input(t.output, run.input_path); !st) return model::fail(st.error());
    remove_old_output(t.output);
    if (std::error_code ec; fs::exists(t.output, ec)) {
        pipeline_log().warn("[Video Pipeline] Could not remove previous output {}: {}", t.output.string(),
                            "it is still there");
    }
    return t;
}

engine::EncoderConfig encoder_config(const model::ConvertSettings& s, const SwfRunPlan& plan,
                                     const ComposePlan& compose, model::VideoCodec codec, const fs::path& output,
                                     const std::optional<engine::TempFile>& wav) {
    engine::EncoderConfig config = encoder_config_for(s, output, plan.fps, compose.width, compose.height, codec);
    if (wav) config.audio_path = wav->path();
    return config;
}

// The run's movie: validated and parsed once, by the plan; the rest of the run reads it.
struct PlannedRun {
    SwfRunPlan plan;
    engine::ParsedSwf parsed;
};

// The sound work of the run's one parse.
engine::SwfSound sound_of(const engine::ParsedSwf& parsed) {
    return engine::swf_sound_of(parsed.runtime.data.span(), parsed.header, parsed.tags);
}

// Video files and image sequences.
model::Result<fs::path> run_video(const RunRecord& in, const PlannedRun& run, const RunTarget& target,
                                  const FrameSourceFactory& sources) {
    const SwfRunPlan& plan = run.plan;
    const PipelineControl& control = *in.control;
    const model::ConvertSettings& s = in.settings;
    const bool sequence = model::is_image_sequence(s.output_format);
    const model::VideoCodec codec = s.video_codec.value_or(engine::default_video_codec(s.output_format));
    std::optional<engine::TempFile> wav;
    if (sequence || s.output_format == OutputFormat::Gif) {
        pipeline_log().info("[Audio Pipeline] Skipped (image sequence or GIF output)");
    } else {
        wav = extract_video_audio(sound_of(run.parsed), in.app_settings);
        // The sound starts with the range and ends with the picture.
        if (wav) wav = cut_to_window(std::move(*wav), {plan.start_secs(), plan.output_secs()});
    }
    pipeline_log().info("[Video Pipeline] Starting: {}x{}, frames {}-{}, codec={}", plan.render_width,
                        plan.render_height, plan.start, plan.end, model::to_log_text(codec));

    auto compose = plan_composition(s, plan);
    if (!compose) return model::fail(compose.error());
    if (compose->crop) {
        pipeline_log().info("[Video Pipeline] Encode size {}x{} (render {}x{}, crop={} → scaled to fill)",
                            compose->width, compose->height, plan.render_width, plan.render_height,
                            crop_text(compose->crop));
    }

    if (sequence) {
        render::SharedMovie movie = render::load_movie(run.parsed);
        auto folder = engine::create_image_sequence_folder(target.folder, in.output_path, target.stem, s.output_format);
        if (!folder) return model::fail(folder.error());
        return render_swf_image_sequence({.run = in,
                                          .movie = std::move(movie),
                                          .start = plan.start,
                                          .end = plan.end,
                                          .compose = &*compose,
                                          .folder = *folder,
                                          .sources = sources});
    }
    if (control.cancelled()) return model::fail(stop_cancelled(control));

    auto config = encoder_config(s, plan, *compose, codec, target.output, wav);
    // `run` outlives the encode, which joins its render thread before it returns.
    auto load = [&parsed = run.parsed] { return render::load_movie(parsed); };
    return run_swf_encode({.run = in,
                           .load_movie = std::move(load),
                           .plan = plan,
                           .compose = std::move(*compose),
                           .config = std::move(config),
                           .sources = sources,
                           .wav = std::move(wav)});
}

// Validates the movie (taking its bytes over) and plans the run.
model::Result<PlannedRun> plan_run(SwfRoute& in) {
    auto movie = engine::SwfRuntime::load_parsed(std::move(in.swf_data));
    in.swf_data.clear();
    if (!movie) return model::fail(movie.error());
    SwfRunPlan plan = plan_swf_run(in.request.settings, movie->runtime);
    plan.has_video = std::ranges::any_of(movie->tags, [](const swf::Tag& t) { return t.is<swf::DefineVideoStreamTag>(); });
    return PlannedRun{plan, std::move(*movie)};
}

model::Result<fs::path> run(SwfRoute in, const FrameSourceFactory& sources) {
    RunRecord& record = in.request;
    if (auto st = begin_run(record); !st) return model::fail(st.error());

    auto planned = plan_run(in);
    if (!planned) return model::fail(planned.error());
    const SwfRunPlan& plan = planned->plan;
    if (auto st = check_sizes(plan); !st) return model::fail(st.error());
    if (auto st = check_range(plan, planned->parsed.runtime.frame_count); !st) return model::fail(st.error());
    auto target = prepare_target(in);
    if (!target) return model::fail(target.error());
    if (model::is_audio_only(record.settings.output_format)) {
        // As long as the range, silence where the movie is silent. A whole movie also keeps a
        // sound that runs past its last frame (a player plays an event sound to its end).
        const SoundWindow window{plan.start_secs(), plan.expected / plan.movie_fps,
                                 plan.expected >= planned->parsed.runtime.frame_count};
        return run_swf_audio_only(record, sound_of(planned->parsed), target->output, window);
    }
    return run_video(record, *planned, *target, sources);
}

}  // namespace

model::Result<fs::path> run_swf_pipeline(SwfRoute route, const FrameSourceFactory& sources) {
    return run_guarded([&] { return run(std::move(route), sources); });
}

model::Result<fs::path> swf_pipeline_worker(SwfRoute route) {
    auto sources = render_engine_sources(route.request.app_settings);
    return run_swf_pipeline(std::move(route), sources);
}

}  // namespace orvex::pipeline
