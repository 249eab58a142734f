/*
 * Renders a frame range to still images on one thread: a source is built at the render size,
 * loaded with the movie and positioned, then each frame is rendered, composed and saved before the
 * next begins. Setup, render and save errors pass through image_sequence_failure with the folder.
 */
#include "pipeline/swf_image_sequence.hpp"

#include "pipeline/run_skeleton.hpp"

#include <vector>

namespace orvex::pipeline {

using model::ConvertError;

model::Result<std::filesystem::path> render_swf_image_sequence(const SwfImageSequenceInput& in) {
    const ComposePlan& c = *in.compose;
    const PipelineControl& control = *in.run.control;
    const auto format = in.run.settings.output_format;
    auto built = in.sources(c.source_width, c.source_height);
    if (!built) return model::fail(image_sequence_failure(built.error(), in.folder));
    std::unique_ptr<SwfFrameSource> source = std::move(*built);
    if (auto st = source->load_movie(in.movie); !st) return model::fail(image_sequence_failure(st.error(), in.folder));

    FrameCursor cursor(*source);
    if (auto st = cursor.position(in.start); !st) return model::fail(image_sequence_failure(st.error(), in.folder));
    // The comparison keeps the unsigned subtraction from wrapping when the range is empty.
    const std::uint32_t expected = in.end > in.start ? in.end - in.start : 0;
    std::uint32_t done = 0;
    for (std::uint32_t i = in.start; i < in.end; ++i) {
        if (!wait_while_paused(control)) return model::fail(cancelled_error());
        auto frame = cursor.next(i);
        if (!frame) return model::fail(image_sequence_failure(frame.error(), in.folder));
        compose_frame(c, frame->rgba);
        // Images are numbered by movie frame, not by position in the range: a start of 48 gives 48
        // to the first image, while progress counts it as 1.
        if (auto st = engine::save_frame_image(frame->rgba, c.width, c.height, in.folder, i, format); !st) {
            return model::fail(image_sequence_failure(st.error(), in.folder));
        }
        ++done;
        report_progress(control, in.run.ctx, done, expected);
    }
    return complete_run(control, in.folder);
}

}  // namespace orvex::pipeline
