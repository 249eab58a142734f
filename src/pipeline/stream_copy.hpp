#pragma once
// The stream-copy road of the generic pipeline: every stream of the input copied into a
// container of the same family, when the job asks for nothing that needs the frames.
#include "engine/media/media_probe.hpp"
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/generic_run.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvex::pipeline {

// True when the job needs no frame work and the output container takes the input's
// streams as they are.
bool can_stream_copy(const model::SwfInfo& probe, const model::ConvertSettings& settings);

// True when the input's streams fit the output format's row as they are: the first video
// stream has the codec, pixel format and profile the format's encoder would write, and every
// audio stream has a codec the container takes.
bool streams_fit_format(const std::vector<engine::StreamFacts>& streams, model::OutputFormat format,
                        model::VideoCodec codec);

// How a remux ended when FFmpeg ran to its end.
enum class RemuxResult { Copied, Refused };

// Runs "ffmpeg -i input -map 0 -c copy output", polling `cancel` every 50 ms. The
// process is listed in the registry while it runs. Refused when FFmpeg would not copy the
// streams into the container (what it wrote is removed); an Io error naming the path when
// its error output tells that a file could not be read or written.
model::Result<RemuxResult> stream_copy_remux(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                             const std::filesystem::path& output, const std::atomic<bool>& cancel);

// The whole road: the streams' fit, progress, remux, the optional MP3 side file, final
// cells. None when the streams do not fit or FFmpeg refused the copy: the run then encodes.
model::Result<std::optional<std::filesystem::path>> run_stream_copy(const GenericRun& run);

}  // namespace orvex::pipeline
