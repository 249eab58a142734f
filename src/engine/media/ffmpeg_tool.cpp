/*
 * Builds the command lines of FFmpeg and ffprobe, runs or spawns them, and turns a failed start
 * into a ConvertError. A caller gets an FfmpegTools from locate or at and hands it to run_tool or
 * start_tool, which share command_line for the arguments and start_failure for a start that fails;
 * tool_start_error then picks the not-found text or the caller's own error. The remaining
 * functions prepare what the tools read: path arguments, temporary files and the uncompressed copy
 * of an SWF. The state kept here between calls is the logger and the set of missing configured
 * paths already logged.
 */
#include "engine/media/ffmpeg_tool.hpp"

#include "engine/media/encoder_args.hpp"
#include "model/settings_file.hpp"
#include "platform/folders.hpp"
#include "platform/logging.hpp"
#include "swf/uncompressed.hpp"
#include "swf/strings.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::ffmpeg_tool");
    return logger;
}

// Element 0 is the executable and each argument stays one element of its own, so blanks inside a
// path are not split here.
std::vector<std::string> command_line(const FfmpegTools& tools, FfmpegProgram program,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(tools.path(program).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The caller's error, for example "Failed to run ffprobe: " plus the system text, is built in
// advance; tool_start_error drops it when the code says that the executable does not exist.
ConvertError start_failure(const std::error_code& ec, const StartFailure& how, const FfmpegTools& tools,
                           FfmpegProgram program) {
    return tool_start_error(ec, ConvertError(how.kind, how.prefix + ec.message()), tools, program);
}

constexpr std::string_view kInstallAdvice =
    "Install FFmpeg (the Debian package ffmpeg) or set the FFmpeg path in the settings.";

// The places FFmpeg is looked for, in order, as a user can check them. `configured`: the
// settings' ffmpeg_path; `known` says whether the settings were seen at all.
std::string search_places(const std::optional<fs::path>& configured, bool known) {
    std::vector<std::string> places;
    if (!known) {
        // Without settings in view the text must not claim that the path is unset, so the place is
        // named without a value.
        places.emplace_back("at the ffmpeg_path setting");
    } else if (configured) {
        places.push_back(fmt::format("at the ffmpeg_path setting ({})", configured->string()));
    } else {
        places.emplace_back("at the ffmpeg_path setting (not set)");
    }
    // A relative path, joined below both to the program's folder and to the directory from the
    // environment variable.
    const fs::path own = fs::path("3rd") / "ffmpeg";
    if (auto exe = platform::executable_dir()) {
        places.push_back(fmt::format("in {} beside the program", (*exe / own).string()));
    } else {
        places.emplace_back("beside the program (its folder is unknown)");
    }
    // A variable that is set but empty counts as not set.
    if (const char* dev = std::getenv(model::kFfmpegDirEnv); dev && *dev) {
        places.push_back(fmt::format("in {} ({})", (fs::path(dev) / own).string(), model::kFfmpegDirEnv));
    } else {
        places.push_back(fmt::format("under {} (not set)", model::kFfmpegDirEnv));
    }
    const char* path = std::getenv("PATH");
    places.push_back(fmt::format("on PATH ({})", path && *path ? path : "empty"));
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) {
        // The last place is joined with " and ", the ones before it with commas: "a, b, c and d".
        if (i > 0) text += i + 1 == places.size() ? " and " : ", ";
        text += places[i];
    }
    return text;
}

// What a missing program is told as: the whole search for FFmpeg found by name, else the
// one path that was tried.
std::string not_found_text(const fs::path& tried, FfmpegProgram program, const std::optional<fs::path>& configured,
                           bool known) {
    // A bare name such as "ffmpeg" has no parent path and is searched on PATH; a path with a
    // folder was tried at that one place only.
    const bool by_name = !tried.has_parent_path();
    if (program == FfmpegProgram::Ffprobe) {
        if (by_name) {
            const char* path = std::getenv("PATH");
            return fmt::format("ffprobe not found on PATH ({}), where it is looked for when FFmpeg is taken "
                               "from PATH. {}",
                               path && *path ? path : "empty", kInstallAdvice);
        }
        return fmt::format("ffprobe not found: it is looked for beside the FFmpeg in use, at {}. {}", tried.string(),
                           kInstallAdvice);
    }
    if (by_name) {
        return fmt::format("FFmpeg not found: looked {}. {}", search_places(configured, known), kInstallAdvice);
    }
    // The error_code overload keeps exists from throwing; a path that cannot be examined is
    // reported as not existing.
    std::error_code ec;
    if (fs::exists(tried, ec)) {
        // The file is there: what is missing is the interpreter or loader it names.
        return fmt::format("FFmpeg could not be started: {} names a program or interpreter that does not exist. {}",
                           tried.string(), kInstallAdvice);
    }
    return fmt::format("FFmpeg not found: {} does not exist. {}", tried.string(), kInstallAdvice);
}

// Logs, once per path, that the configured FFmpeg is missing and which one is used instead.
void note_missing_configured(const fs::path& configured, const fs::path& used) {
    // Both statics live as long as the process; the mutex lets several threads locate tools at the
    // same time.
    static std::mutex mutex;
    static std::set<std::string> noted;
    std::lock_guard lock(mutex);
    // insert reports false for a path noted before. Only the configured path is the key, so a
    // later change of the FFmpeg used instead is not logged again.
    if (!noted.insert(configured.string()).second) return;
    log().warn("[FfmpegTool] The FFmpeg of the settings ({}) does not exist; using {}", configured.string(),
               used.has_parent_path() ? used.string() : used.string() + " from PATH");
}

// When the absolute form cannot be formed, the path comes back as given instead of an exception.
fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

}  // namespace

// at fills in the two executables; configured and located are added afterwards because
// not_found_text needs them to describe the search if a start fails later.
FfmpegTools FfmpegTools::locate(const model::AppSettings& settings) {
    FfmpegTools tools = at(model::resolve_ffmpeg_path(settings));
    tools.configured = settings.ffmpeg_path;
    tools.located = true;
    if (settings.ffmpeg_path && tools.ffmpeg != *settings.ffmpeg_path) {
        note_missing_configured(*settings.ffmpeg_path, tools.ffmpeg);
    }
    return tools;
}

// With located false, a later not-found message names the ffmpeg_path setting in general and does
// not say that it is unset.
FfmpegTools FfmpegTools::at(const fs::path& ffmpeg) {
    return {ffmpeg, model::ffprobe_path_for(ffmpeg), std::nullopt, false};
}

// The reference points into this object, so it must not be kept longer than the tools.
const fs::path& FfmpegTools::path(FfmpegProgram program) const {
    return program == FfmpegProgram::Ffprobe ? ffprobe : ffmpeg;
}

// The outer std::string copies the trimmed text while the converted temporary still exists.
std::string ToolRun::error_text() const { return std::string(swf::trim_blanks(swf::utf8_lossy(err))); }

std::string ToolRun::error_tail(std::size_t max_lines) const {
    return platform::tail_lines(swf::utf8_lossy(err), max_lines);
}

// An error result means that the run itself failed, normally at the start. A time limit, a stop or
// a bad exit status comes back as an ordinary ToolRun, so callers must check success() or the
// flags.
model::Result<ToolRun> run_tool(const FfmpegTools& tools, FfmpegProgram program, const std::vector<std::string>& args,
                                const StartFailure& on_start_failure, const ToolRunOptions& options) {
    platform::RunOptions run_options;
    run_options.timeout = options.timeout;
    run_options.max_stdout = options.max_stdout;
    run_options.max_stderr_tail = options.max_stderr_tail;
    run_options.own_group = true;
    run_options.stop = options.stop;
    // Registration goes through a callback because run_process returns only after the tool has
    // ended, too late to list it.
    if (options.registered) run_options.on_start = [](platform::ChildProcess& child) { register_child(child); };
    auto run = platform::run_process(command_line(tools, program, args), run_options);
    if (!run) return fail(start_failure(run.error(), on_start_failure, tools, program));
    if (run->timed_out) {
        log().warn("[FfmpegTool] {} gave no result within {} ms and was ended", tools.path(program).string(),
                   options.timeout ? options.timeout->count() : 0);
    }
    return ToolRun{run->status, std::move(run->out), std::move(run->err), run->timed_out, run->stopped};
}

// Returns while the tool is still running, so the caller takes over the child with its pipes and
// its end. Whatever group choice `spawn` holds is overridden.
model::Result<platform::ChildProcess> start_tool(const FfmpegTools& tools, FfmpegProgram program,
                                                 const std::vector<std::string>& args,
                                                 const platform::SpawnOptions& spawn, bool registered,
                                                 const StartFailure& on_start_failure) {
    platform::SpawnOptions options = spawn;
    options.own_group = true;  // ending it ends whatever it started
    auto child = platform::ChildProcess::spawn(command_line(tools, program, args), options);
    if (!child) return fail(start_failure(child.error(), on_start_failure, tools, program));
    if (registered) register_child(*child);
    return std::move(*child);
}

// For callers without an FfmpegTools: neither the tried path nor the settings are at hand, so the
// general search is described.
ConvertError tool_start_error(const std::error_code& ec, ConvertError otherwise) {
    if (ec != std::errc::no_such_file_or_directory) return otherwise;
    return ConvertError::ffmpeg_not_found(
        fmt::format("FFmpeg not found: looked {}. {}", search_places(std::nullopt, false), kInstallAdvice));
}

ConvertError tool_start_error(const std::error_code& ec, ConvertError otherwise, const FfmpegTools& tools,
                              FfmpegProgram program) {
    if (ec != std::errc::no_such_file_or_directory) return otherwise;
    // Tools given by path (not through settings) still name the settings' place in general.
    return ConvertError::ffmpeg_not_found(
        not_found_text(tools.path(program), program, tools.configured, tools.located));
}

// A relative "-a.swf" in /tmp becomes "file:/tmp/-a.swf".
std::string ffmpeg_input_arg(const fs::path& path) { return "file:" + absolute_or_same(path).string(); }

std::string ffmpeg_output_arg(const fs::path& path) { return absolute_or_same(path).string(); }

// Input that cannot be unpacked is an error; a stream that ends early is only logged, and the
// shorter movie is returned.
model::Result<std::vector<std::uint8_t>> uncompressed_swf(std::span<const std::uint8_t> swf) {
    auto copy = swf::to_uncompressed_swf(swf);
    if (!copy) return fail(ConvertError::swf_parse("Failed to decompress SWF: " + copy.error()));
    if (copy->stream_error) {
        log().warn("[FfmpegTool] SWF data ends early ({}); using what was decompressed", *copy->stream_error);
    }
    return std::move(copy->bytes);
}

model::Result<TempFile> uncompressed_swf_temp(std::span<const std::uint8_t> swf) {
    auto bytes = uncompressed_swf(swf);
    if (!bytes) return fail(bytes.error());
    return temp_file_with(*bytes, "swf");
}

// Empty input gives an empty file, since the loop then never runs.
model::Result<TempFile> temp_file_with(std::span<const std::uint8_t> bytes, std::string_view extension) {
    auto file = TempFile::create(extension);
    if (!file) return file;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each round continues behind the bytes
        // already stored.
        ssize_t n = ::write(file->fd(), bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before anything was written; the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in for it; going on instead could loop
        // forever.
        if (n <= 0) return fail(ConvertError::io_errno(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return file;
}

}  // namespace orvex::engine
