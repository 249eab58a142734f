/*
 * Runs one FFmpeg process per encode, feeds it frames through stdin, and decides which H.264
 * encoder to use and what becomes of an output that did not finish. The hardware probe runs once
 * per process and its answer is shared by all encoders; a failure seen later switches that
 * hardware encoder off for the session. An Encoder is started, given frames one by one, then
 * finished; destroying it earlier ends FFmpeg and settles the file on disk. Two drains read
 * FFmpeg's stderr and stdout meanwhile, and the kept end of stderr explains a failure. A hardware
 * encoder that fails on the first frame is replaced by a software run.
 */
#include "engine/media/encoder.hpp"
#include "engine/media/output_target.hpp"

#include "engine/media/ffmpeg_tool.hpp"
#include "platform/gpu_devices.hpp"
#include "platform/logging.hpp"
#include "platform/pipe_size.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;
using model::Status;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::encoder");
    return logger;
}

// 256 << 10 is 262144 bytes: the limit given to the stderr drain, whose tail is what failure
// messages are built from.
constexpr std::size_t kStderrKeep = 256u << 10;
constexpr std::size_t kErrorTextChars = 1000;
// How long a writer waits for an FFmpeg that closed its input to exit.
constexpr platform::Millis kExitCauseWait{2000};
// In bytes, exclusive: a file of 1023 bytes is removed as a bare stub, one of 1024 is put to the
// playing test instead.
constexpr std::uintmax_t kIncompleteOutputLimit = 1024;
// A test encode or the encoder list never takes this long on a working machine.
constexpr platform::Millis kProbeTimeLimit{10000};

// Matches by substring, so "h264_nvenc" and "h264_qsv" count, while "libx264" and an empty name do
// not.
bool names_hw_encoder(std::string_view codec) {
    return codec.find("nvenc") != std::string_view::npos || codec.find("qsv") != std::string_view::npos;
}

// "exit code: N" (hexadecimal when the high bit is set), or the ending signal.
std::string exit_text(const platform::ExitStatus& s) {
    // The signal is looked at first, since a process ended by one has no exit code of its own to
    // report. The cast to unsigned makes a code of -1 print as 0xffffffff rather than as a
    // negative number.
    if (s.signal != 0) return s.describe();
    auto code = static_cast<std::uint32_t>(s.code);
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

// Shared by all encoders of the process. The mutex guards the probe results and the device root;
// the two disabled flags are atomic because a failing encode sets them without taking the mutex.
struct HwState {
    std::mutex probe_mutex;
    bool probed = false;
    bool nvenc_usable = false;
    bool qsv_usable = false;
    std::atomic<bool> nvenc_disabled{false};
    std::atomic<bool> qsv_disabled{false};
    // Where device nodes are looked for; none: every device taken as present (tests).
    std::optional<fs::path> device_root = fs::path("/dev");
};

// A function-local static is built on first use, and the language makes that safe when several
// threads come here at once.
HwState& hw() {
    static HwState state;
    return state;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Hardware encoders

void ensure_hw_encoders_probed(const fs::path& ffmpeg_path) {
    auto& s = hw();
    // Held during the whole probe, so that encodes starting together wait for one answer instead
    // of each running the tests. The flag is set last: a probe left by an exception is tried
    // again, whereas one that finds nothing usable is not.
    std::lock_guard lock(s.probe_mutex);
    if (s.probed) return;
    probe_hw_encoders(ffmpeg_path);
    s.probed = true;
}

namespace {

// The outcome of one test encode: passed, or the warning that says why not.
struct HwTest {
    bool ok = false;
    std::string warning;
};

// Encodes one black 64x64 frame and throws the result away. An encoder can be compiled into FFmpeg
// and still fail to open on this machine, which only a real encode shows.
HwTest run_hw_test(const fs::path& ffmpeg_path, std::string_view encoder) {
    std::vector<std::string> argv{"-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=black:s=64x64:d=0.04",
                                  "-frames:v",
                                  "1",
                                  "-c:v",
                                  std::string(encoder)};
    // The option belongs to the NVENC encoders; FFmpeg must not be given it for QSV.
    if (encoder.find("nvenc") != std::string_view::npos) {
        argv.emplace_back("-gpu");
        argv.emplace_back("0");
    }
    // The null muxer discards the encoded packet, so the test leaves no file behind.
    for (const char* a : {"-f", "null", "-"}) argv.emplace_back(a);
    ToolRunOptions opts;
    opts.timeout = kProbeTimeLimit;
    auto run = run_tool(FfmpegTools::at(ffmpeg_path), FfmpegProgram::Ffmpeg, argv, {model::ErrorKind::Encoder, ""},
                        opts);
    // Three failures are told apart: FFmpeg could not be run, it gave no answer in time, or it
    // ended with an error. The time-out is checked before the exit status so that the message
    // names the real reason.
    if (!run) return {false, fmt::format("[Encoder] {} probe error: {}", encoder, run.error().message())};
    if (run->timed_out) {
        return {false, fmt::format("[Encoder] {} probe failed — will not use this session: no answer within {} ms",
                                   encoder, kProbeTimeLimit.count())};
    }
    if (!run->status.success()) {
        return {false,
                fmt::format("[Encoder] {} probe failed — will not use this session: {}", encoder, run->error_text())};
    }
    return {true, {}};
}

// The test encode on a thread of its own; on the caller's thread, when it waits, if no
// thread can start.
std::future<HwTest> start_hw_test(const fs::path& ffmpeg_path, std::string_view encoder) {
    // The path is copied into the task, but the encoder name is only a view and must outlive it;
    // the callers pass string literals. Handing `work` over as an lvalue copies it, which leaves
    // it usable for the second attempt.
    auto work = [ffmpeg_path, encoder] { return run_hw_test(ffmpeg_path, encoder); };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

// A test encode that was not started: its device is missing.
std::future<HwTest> no_device_test(std::string_view encoder, std::string_view device) {
    // The promise is fulfilled at once, so the caller can treat a missing device like a test that
    // ran, and get() does not wait.
    std::promise<HwTest> p;
    p.set_value({false, fmt::format("[Encoder] {} probe failed — will not use this session: no {} device",
                                    encoder, device)});
    return p.get_future();
}

// The test's answer for an encoder FFmpeg lists; its warning is written only then.
bool listed_and_usable(bool listed, std::future<HwTest>& test) {
    // Taken before `listed` is looked at, so a running test is waited for even when its answer
    // will not count. A future gives its value once; a second call with the same one is not
    // allowed.
    HwTest t = test.get();
    if (listed && !t.ok) log().warn("{}", t.warning);
    return listed && t.ok;
}

}  // namespace

// Takes no lock itself: ensure_hw_encoders_probed calls it with the probe mutex held, and locking
// that again here would deadlock. Both results are cleared first, so each early return leaves
// software encoding as the choice.
void probe_hw_encoders(const fs::path& ffmpeg_path) {
    auto& s = hw();
    s.nvenc_usable = false;
    s.qsv_usable = false;
    const auto devices = s.device_root ? platform::gpu_devices(*s.device_root) : platform::GpuDevices{true, true};
    if (!devices.any()) {
        // Neither encoder can open here: FFmpeg need not start to say so.
        log().info("[Encoder] No usable HW encoder, using CPU (libx264)");
        return;
    }
    // The encoder list and the test encodes start together: each costs an FFmpeg start-up,
    // and a test's answer counts only when the list names its encoder.
    auto nvenc_test = devices.nvidia ? start_hw_test(ffmpeg_path, "h264_nvenc") : no_device_test("h264_nvenc", "NVIDIA");
    auto qsv_test = devices.dri ? start_hw_test(ffmpeg_path, "h264_qsv") : no_device_test("h264_qsv", "DRM");
    ToolRunOptions opts;
    opts.timeout = kProbeTimeLimit;
    auto run = run_tool(FfmpegTools::at(ffmpeg_path), FfmpegProgram::Ffmpeg, {"-encoders"},
                        {model::ErrorKind::Encoder, "Failed to list FFmpeg's encoders: "}, opts);
    // Without a list the text stays empty, so neither encoder counts as listed and no test warning
    // is logged. The tests are still collected below before the function returns.
    const std::string text = run && !run->timed_out ? swf::utf8_lossy(run->out) : std::string();
    const bool nvenc_ok = listed_and_usable(text.find("h264_nvenc") != std::string::npos, nvenc_test);
    const bool qsv_ok = listed_and_usable(text.find("h264_qsv") != std::string::npos, qsv_test);
    if (!run || run->timed_out) return;
    // At most one of the two flags is set. With both encoders working only NVENC is recorded, so
    // disabling NVENC later leads to software encoding, not to QSV.
    if (nvenc_ok) {
        s.nvenc_usable = true;
        log().info("[Encoder] NVENC (h264_nvenc) probed OK — using GPU acceleration");
    } else if (qsv_ok) {
        s.qsv_usable = true;
        log().info("[Encoder] QSV (h264_qsv) probed OK — using GPU acceleration");
    } else {
        log().info("[Encoder] No usable HW encoder, using CPU (libx264)");
    }
}

// Can be called from an encode while others run. The exchange returns the former value, so only
// the first caller logs the warning; a name with neither "nvenc" nor "qsv" in it changes nothing.
void disable_hw_encoder(std::string_view encoder) {
    auto& s = hw();
    if (encoder.find("nvenc") != std::string_view::npos) {
        if (!s.nvenc_disabled.exchange(true))
            log().warn("[Encoder] Disabling NVENC for this session; falling back to software");
    } else if (encoder.find("qsv") != std::string_view::npos) {
        if (!s.qsv_disabled.exchange(true))
            log().warn("[Encoder] Disabling QSV for this session; falling back to software");
    }
}

// A copy taken under the probe mutex, so a call made during a probe waits for its end. It must not
// be called by code that already holds that mutex.
HwEncoderStatus hw_encoder_status() {
    auto& s = hw();
    std::lock_guard lock(s.probe_mutex);
    return {s.probed, s.nvenc_usable, s.qsv_usable, s.nvenc_disabled.load(), s.qsv_disabled.load()};
}

// Clears the session's disabled flags along with the probe results, so the next selection probes
// again, under the new device root.
void reset_hw_encoder_state_for_tests(std::optional<fs::path> device_root) {
    auto& s = hw();
    std::lock_guard lock(s.probe_mutex);
    s.device_root = std::move(device_root);
    s.probed = false;
    s.nvenc_usable = false;
    s.qsv_usable = false;
    s.nvenc_disabled = false;
    s.qsv_disabled = false;
}

H264Encoder select_h264_encoder(bool software_fallback, const fs::path& ffmpeg_path) {
    // Decided before the probe, so a software run costs no FFmpeg test starts.
    if (software_fallback) return software_h264();
    ensure_hw_encoders_probed(ffmpeg_path);
    // The probe call has released the mutex by now, which this call locks again. Usable and
    // disabled are separate: an encoder can pass the probe and be switched off by a later failure.
    auto status = hw_encoder_status();
    if (status.nvenc_usable && !status.nvenc_disabled) return {"h264_nvenc", "p4"};
    if (status.qsv_usable && !status.qsv_disabled) return {"h264_qsv", "medium"};
    return software_h264();
}

// ---------------------------------------------------------------------------------------
// Incomplete outputs

void remove_incomplete_output(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    // Keeps a device, a pipe or a directory given as output from being deleted; a path that does
    // not exist ends here too.
    if (ec || !fs::is_regular_file(st)) return;
    auto size = fs::file_size(path, ec);
    if (ec || size >= kIncompleteOutputLimit) return;
    // False without an error code means that the file was already gone, which needs no message.
    if (fs::remove(path, ec)) {
        log().info("[Encoder] Removed incomplete output {} ({} bytes)", path.string(), size);
    } else if (ec) {
        log().warn("[Encoder] Failed to remove incomplete output {}: {}", path.string(), ec.message());
    }
}

namespace {

// A probe that reads one packet of a finished file never takes this long.
constexpr platform::Millis kPlaysCheckLimit{10000};

// Whether the file opens and yields a packet: what a player needs to show anything.
bool output_plays(const fs::path& output, const FfmpegTools& tools) {
    // Asks ffprobe for the stream index of a single packet, so the cost does not grow with the
    // file. A readable file prints something like "0"; blank output means that no packet was
    // found, and a failed run also counts as not playing.
    ToolRunOptions opts;
    opts.timeout = kPlaysCheckLimit;
    opts.max_stdout = 4096;
    auto run = run_tool(tools, FfmpegProgram::Ffprobe,
                        {"-v", "error", "-read_intervals", "%+#1", "-show_entries", "packet=stream_index", "-of",
                         "csv=p=0", ffmpeg_input_arg(output)},
                        {model::ErrorKind::System, ""}, opts);
    return run && run->success() && !swf::trim_blanks(run->out).empty();
}

}  // namespace

// Gives a sentence for the error message, or an empty string when there is nothing to tell. A stub
// below 1024 bytes goes without being probed; a larger file is kept if it plays and removed if
// not.
std::string settle_failed_output(const fs::path& output, const FfmpegTools& tools) {
    std::error_code ec;
    if (!fs::is_regular_file(output, ec)) return {};
    const auto size = fs::file_size(output, ec);
    if (ec) return {};
    if (size < kIncompleteOutputLimit) {
        remove_incomplete_output(output);
        return {};
    }
    if (output_plays(output, tools)) {
        log().warn("[Encoder] Keeping partial output {} ({} bytes): it plays", output.string(), size);
        return fmt::format("Partial output kept: {} ({} bytes)", output.string(), size);
    }
    fs::remove(output, ec);
    if (ec) {
        log().warn("[Encoder] Failed to remove unfinished output {}: {}", output.string(), ec.message());
        return {};
    }
    log().info("[Encoder] Removed unfinished output {} ({} bytes): it does not play", output.string(), size);
    return fmt::format("Unfinished output removed: {} does not play", output.string());
}

// ---------------------------------------------------------------------------------------
// Encoder

struct Encoder::State {
    std::optional<platform::ChildProcess> child;
    EncoderConfig config;
    FfmpegTools tools;
    fs::path ffmpeg_path;
    // May be null, for an encode that cannot be stopped from outside. Shared ownership keeps the
    // flag alive as long as the encoder may look at it.
    std::shared_ptr<const std::atomic<bool>> stop;
    std::string codec_name;
    // Frames handed to the pipe in full, which FFmpeg need not have encoded yet. Zero is also the
    // condition for falling back to software.
    std::uint64_t frames_written = 0;
    std::optional<platform::OutputDrain> stderr_drain;
    std::optional<platform::OutputDrain> stdout_drain;
    bool software_fallback = false;
    bool keep_output = false;     // set once the encode finished successfully
    bool output_settled = false;  // a failure has kept or removed the output already
};

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
// The encode held so far is ended and its output settled before its state is replaced. Without the
// self-check, assigning an encoder to itself would kill its own FFmpeg.
Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        if (state_) kill();
        state_ = std::move(other.state_);
    }
    return *this;
}
// A moved-from encoder has no state. It may be destroyed or assigned to, but the other methods use
// the state unchecked.
Encoder::~Encoder() {
    if (state_) kill();
}

const EncoderConfig& Encoder::config() const { return state_->config; }
const std::string& Encoder::codec_name() const { return state_->codec_name; }
std::uint64_t Encoder::frames_written() const { return state_->frames_written; }
bool Encoder::software_fallback() const { return state_->software_fallback; }

std::optional<std::int32_t> Encoder::pid() const {
    // Once the process has been reaped the system may give its number to another one, so it is no
    // longer handed out.
    if (!state_->child || state_->child->reaped()) return std::nullopt;
    return state_->child->pid();
}

model::Result<Encoder> Encoder::start(const model::AppSettings& settings, EncoderConfig config,
                                      std::shared_ptr<const std::atomic<bool>> stop) {
    auto state = std::make_unique<State>();
    state->config = std::move(config);
    state->tools = FfmpegTools::locate(settings);
    state->ffmpeg_path = state->tools.ffmpeg;
    state->stop = std::move(stop);
    // The encoder owns the state before FFmpeg starts, so when the launch fails its destructor
    // does the cleaning up.
    Encoder encoder(std::move(state));
    if (auto st = encoder.launch(); !st) return fail(st.error());
    return encoder;
}

// Runs at the start and again for the software fallback; the arguments are rebuilt each time
// because they depend on `software_fallback`.
Status Encoder::launch() {
    auto& s = *state_;
    auto args = build_encoder_args(s.config, s.software_fallback, s.ffmpeg_path);
    s.codec_name.clear();
    // Reads the codec back from the arguments, so the name is that of the encoder really asked
    // for: "-c:v", "h264_nvenc" gives "h264_nvenc". If the pair is absent the name stays empty and
    // counts as software.
    if (auto it = std::find(args.begin(), args.end(), "-c:v"); it != args.end() && it + 1 != args.end()) {
        s.codec_name = *(it + 1);
    }
    log().info("Starting FFmpeg: {} {}", s.ffmpeg_path.string(), platform::join_args(args));

    platform::SpawnOptions opts;
    opts.pipe_stdin = true;
    auto spawned = start_tool(s.tools, FfmpegProgram::Ffmpeg, args, opts, true,
                              {model::ErrorKind::Encoder, "Failed to start FFmpeg: "});
    if (!spawned) return fail(spawned.error());
    s.child.emplace(std::move(*spawned));
    platform::grow_pipe(s.child->stdin_fd());
    try {
        // The drains take over both descriptors. Both must be read while frames are written:
        // FFmpeg blocked on a full output pipe would stop reading stdin, and the two processes
        // would wait for each other.
        s.stderr_drain.emplace(s.child->release_stderr(), nullptr, kStderrKeep);
        s.stdout_drain.emplace(s.child->release_stdout(), nullptr, 1024);
    } catch (const std::exception& e) {
        // FFmpeg is running but its output could not be read: end it rather than let it
        // block on a full pipe.
        end_child();
        return fail(ConvertError::encoder(std::string("Failed to start FFmpeg output readers: ") + e.what()));
    }
    return {};
}

Status Encoder::write_once(std::span<const std::uint8_t> frame) {
    auto& s = *state_;
    // Also the answer to a frame given after finish() or abandon(), which leave no child.
    if (!s.child || s.child->stdin_fd() < 0) return fail(ConvertError::encoder("FFmpeg process not running"));
    // The stop flag goes along so that a write waiting on a full pipe can be broken off. That case
    // is reported as a cancellation, which write_frame must not take for an encoder failure.
    if (auto w = s.child->write_stdin(frame, s.stop.get()); !w) {
        if (w.error() == std::errc::operation_canceled) {
            log().info("[Encoder] Frame {} not written: the run was stopped", s.frames_written);
            return fail(ConvertError::cancelled(model::ErrorKind::Job, "Cancelled by user"));
        }
        std::string status;
        if (auto st = s.child->try_wait()) {
            status = "exited with " + exit_text(*st);
        } else {
            status = "still running";
        }
        log().error("[Encoder] Failed to write frame {} to FFmpeg stdin: {}. Process status: {}", s.frames_written,
                    w.error().message(), status);
        // FFmpeg stopped reading: its error output tells why (an output it cannot write).
        if (auto cause = exit_cause()) return fail(*cause);
        return fail(ConvertError::encoder(
            fmt::format("Failed to write frame {} to FFmpeg: {}", s.frames_written, w.error().message())));
    }
    ++s.frames_written;
    if (s.frames_written % 50 == 0) log().info("[Encoder] Written {} frames to FFmpeg", s.frames_written);
    return {};
}

Status Encoder::write_frame(std::span<const std::uint8_t> frame) {
    auto& s = *state_;
    // Four bytes per pixel: 1280x720 needs 3686400 bytes. Widening the first factor makes the
    // whole product 64-bit, so large dimensions do not wrap.
    const std::uint64_t expected = std::uint64_t{s.config.width} * s.config.height * 4;
    if (frame.size() != expected) {
        return fail(ConvertError::encoder(fmt::format("Frame size mismatch: expected {} bytes, got {} ({}x{}x4)",
                                                      expected, frame.size(), s.config.width, s.config.height)));
    }
    auto written = write_once(frame);
    // A restart is possible only while no frame has been accepted, as earlier frames are not kept
    // and could not be sent again. A cancellation, a software codec or a run already restarted
    // returns the error unchanged.
    if (written || written.error().is_cancelled() || s.frames_written != 0 || s.software_fallback ||
        !names_hw_encoder(s.codec_name)) {
        return written;
    }

    const std::string codec = s.codec_name;
    log().warn("[Encoder] Early pipe failure with {}: {}. Falling back to libx264.", codec, written.error().message());
    disable_hw_encoder(codec);
    log().warn("[Encoder] Restarting encode with libx264 after {} failure", codec);
    // FFmpeg must be gone before its stub is removed, or it could still be writing to it. The
    // fallback flag must be set before launch(), which builds the arguments from it; the same
    // frame is then sent to the new process, and a second failure is final.
    end_child();
    remove_incomplete_output(s.config.output_path);
    s.software_fallback = true;
    s.frames_written = 0;
    if (auto st = launch(); !st) return st;
    return write_once(frame);
}

// Gives nothing when FFmpeg is still running after 2000 ms or when its error text names no file
// problem; the caller then reports the plain write error.
std::optional<ConvertError> Encoder::exit_cause() {
    auto& s = *state_;
    // A closed pipe means FFmpeg is exiting; its error output is whole once it has.
    if (!s.child || !s.child->wait(kExitCauseWait) || !s.stderr_drain) return std::nullopt;
    s.stderr_drain->join();
    return ffmpeg_file_error(swf::utf8_lossy(s.stderr_drain->tail()), s.config.output_path, s.config.audio_path);
}

// The order matters: the drains are joined after the process has ended, because their pipes stay
// open while it lives and the join would hang. Each part is optional and reset, so a repeated call
// or a half-finished launch is fine.
void Encoder::end_child() {
    auto& s = *state_;
    if (s.child) {
        s.child->close_stdin();
        s.child->kill();
        s.child->wait();
        s.child.reset();
    }
    if (s.stderr_drain) s.stderr_drain->join();
    if (s.stdout_drain) s.stdout_drain->join();
    s.stderr_drain.reset();
    s.stdout_drain.reset();
}

// For the destructor and move assignment, where no one can receive the text about the output.
void Encoder::kill() { (void)abandon(); }

std::string Encoder::abandon() {
    end_child();
    // After a successful finish() the destructor still comes through here; the flag keeps it from
    // probing or removing the finished file.
    if (state_->keep_output) return {};
    return settle_output();
}

std::string Encoder::settle_output() {
    // The output is judged once. When finish() has settled it and put the result in its error, the
    // destructor's later call does nothing.
    if (std::exchange(state_->output_settled, true)) return {};
    return settle_failed_output(state_->config.output_path, state_->tools);
}

// Unlike abandon(), removes the output whatever its size and even if it would play: a stopped job
// leaves no partial file. Only an encode that finished successfully keeps its output.
void Encoder::discard() {
    end_child();
    if (state_->keep_output) return;
    std::error_code ec;
    if (fs::remove(state_->config.output_path, ec)) {
        log().info("[Encoder] Removed the output of a stopped encode: {}", state_->config.output_path.string());
    }
}

Status Encoder::finish() {
    auto& s = *state_;
    // Makes a second call harmless: the first one has already reaped the process.
    if (!s.child) return {};
    // End of input is what tells FFmpeg to write out the remaining frames and close the file;
    // without it the wait below would not end.
    s.child->close_stdin();
    auto status = s.stop ? s.child->wait_unless(*s.stop) : s.child->wait();
    // The missing status and the set flag are checked together: if FFmpeg managed to exit, its
    // result counts even when the stop came at the same moment.
    if (!status && s.stop && s.stop->load()) {
        // Stopped while FFmpeg was still finishing: the stop rule removes the output.
        log().info("[Encoder] Stopped while FFmpeg was finishing {}", s.config.output_path.string());
        discard();
        return fail(ConvertError::cancelled(model::ErrorKind::Job, "Cancelled by user"));
    }
    if (!status) return fail(ConvertError::encoder("FFmpeg wait error: the process could not be waited for"));
    s.child.reset();
    std::string err_bytes;
    if (s.stderr_drain) {
        // The tail is complete only after the join, so it is copied between the join and the reset
        // of the drain.
        s.stderr_drain->join();
        err_bytes = s.stderr_drain->tail();
    }
    if (s.stdout_drain) s.stdout_drain->join();
    s.stderr_drain.reset();
    s.stdout_drain.reset();
    const std::string err = swf::utf8_lossy(err_bytes);
    const std::string out_path = s.config.output_path.string();

    // FFmpeg can end with status 0 although it could not finish writing the file.
    if (auto io = ffmpeg_file_error(err, s.config.output_path, s.config.audio_path)) {
        log().error("FFmpeg could not write its output: {}", err);
        ConvertError e = *io;
        e.add_note(settle_output());
        return fail(std::move(e));
    }
    if (status->success()) {
        // Success is recorded only once the file is known to exist. From then on neither the
        // destructor nor discard() touches it.
        if (auto gone = missing_output_error(s.config.output_path)) return fail(*gone);
        s.keep_output = true;
        log().info("FFmpeg encoding complete. {} frames written to {}", s.frames_written, out_path);
        if (!swf::trim_blanks(err).empty()) log().debug("FFmpeg stderr: {}", err);
        return {};
    }

    // Helps the encodes that follow: this one still fails, as its frames cannot be replayed. Only
    // stderr that points to the hardware or its driver disables the encoder, so an unrelated error
    // does not cost the session its GPU.
    if (names_hw_encoder(s.codec_name)) {
        for (std::string_view marker : {"nvenc", "NVENC", "qsv", "Driver does not support", "OpenEncodeSession"}) {
            if (err.find(marker) != std::string::npos) {
                disable_hw_encoder(s.codec_name);
                break;
            }
        }
    }
    const std::string status_text = exit_text(*status);
    log().error("FFmpeg exited with error ({}): {}", status_text, err);
    // The message is cut to 1000 characters for the user; the log entry above holds the whole kept
    // text.
    std::string detail =
        fmt::format("FFmpeg failed with status {}. Stderr:\n{}", status_text, swf::utf8_prefix(err, kErrorTextChars));
    // What FFmpeg wrote stays for the user only when it plays; the encode failed either way.
    std::string settled = s.frames_written > 0 ? settle_output() : std::string();
    if (s.frames_written == 0) remove_incomplete_output(s.config.output_path);
    if (!settled.empty()) detail += fmt::format("\n{} ({} frames written)", settled, s.frames_written);
    return fail(ConvertError::encoder(std::move(detail)));
}

}  // namespace orvex::engine
