#pragma once
// One running FFmpeg encode fed with raw RGBA frames on its standard input, and the
// process-wide choice of a hardware H.264 encoder (probed once, switched off for the rest of
// the process when it fails).
#include "engine/media/encoder_args.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::engine {

class Encoder {
public:
    // Starts FFmpeg for `config` (FFmpeg located with `settings`), lists its process in the
    // registry and starts the readers of its output pipes. Once `stop` is set (a run's cancel
    // cell), a write or finish that waits on FFmpeg gives up within a moment with a
    // cancelled error, however FFmpeg behaves.
    static model::Result<Encoder> start(const model::AppSettings& settings, EncoderConfig config,
                                        std::shared_ptr<const std::atomic<bool>> stop = nullptr);

    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    // Runs kill().
    ~Encoder();

    // Writes one frame of width x height x 4 bytes. A hardware encoder that fails before the
    // first frame was accepted is replaced once by libx264 and the frame written again.
    model::Status write_frame(std::span<const std::uint8_t> frame);
    // Closes FFmpeg's input, waits for it and judges its exit. Any exit status other than 0
    // and any file error FFmpeg reports is a failure; a partial output that plays is kept and
    // the error says so, anything else is removed (settle_failed_output). An output that is
    // gone after a finish that looked fine (its folder removed meanwhile) is an Io error.
    model::Status finish();
    // Ends FFmpeg (if running); unless the encode had finished successfully, the output stays
    // only when it plays (settle_failed_output). Never fails.
    void kill();
    // kill(), giving the sentence for the error about what became of the output (empty when
    // there was nothing worth a word).
    std::string abandon();
    // A stopped run: ends FFmpeg (if running) and removes the unfinished output, whatever its
    // size, so a stop never leaves a file without its index. Never fails.
    void discard();

    const EncoderConfig& config() const;
    // The video encoder of the current FFmpeg ("libx264", ...), empty when none is named.
    const std::string& codec_name() const;
    // Frames accepted since the last (re)start.
    std::uint64_t frames_written() const;
    // Set once the encode has been restarted with libx264.
    bool software_fallback() const;
    // The running FFmpeg's process id, none when no child is running.
    std::optional<std::int32_t> pid() const;

private:
    struct State;
    explicit Encoder(std::unique_ptr<State> state);
    model::Status launch();
    model::Status write_once(std::span<const std::uint8_t> frame);
    // The output of a failed encode kept or removed (settle_failed_output).
    std::string settle_output();
    void end_child();
    // The file error FFmpeg reported before it stopped reading frames, if any.
    std::optional<model::ConvertError> exit_cause();

    std::unique_ptr<State> state_;
};

// Deletes `path` when it is a regular file under 1024 bytes (an output that holds nothing
// usable). Never fails; a missing file is left alone silently.
void remove_incomplete_output(const std::filesystem::path& path);

// After a failed encode: the file at `output` stays only when it opens and yields data
// (ffprobe reads a packet of it), so a failure never leaves a file that does not play; a
// file under 1 KiB is always removed. Gives the sentence for the error: "Partial output
// kept: PATH (N bytes)" or "Unfinished output removed: PATH does not play", or nothing when
// there was no file worth a word.
std::string settle_failed_output(const std::filesystem::path& output, const FfmpegTools& tools);

// The process-wide hardware-encoder state.
struct HwEncoderStatus {
    bool probed = false;
    bool nvenc_usable = false;
    bool qsv_usable = false;
    bool nvenc_disabled = false;
    bool qsv_disabled = false;
};
HwEncoderStatus hw_encoder_status();

// Runs the probe with `ffmpeg_path` unless it has run in this process; concurrent callers
// wait for the one probe.
void ensure_hw_encoders_probed(const std::filesystem::path& ffmpeg_path);
// Lists FFmpeg's encoders and test-encodes one frame with each listed hardware H.264
// encoder whose device node exists; sets the usable flags. Without any such device no
// FFmpeg starts.
void probe_hw_encoders(const std::filesystem::path& ffmpeg_path);
// Switches off NVENC (a name containing "nvenc") or QSV ("qsv") for the rest of the process.
void disable_hw_encoder(std::string_view encoder);

// Tests only: forget the probe result and the disabled flags; device nodes are then looked
// for under `device_root`, or, without one, every device is taken as present.
void reset_hw_encoder_state_for_tests(std::optional<std::filesystem::path> device_root = std::nullopt);

}  // namespace orvex::engine
