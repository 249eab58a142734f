#include "engine/media/ffmpeg_tool.hpp"

#include "engine/media/encoder_args.hpp"
#include "model/settings_file.hpp"
#include "platform/logging.hpp"
#include "swf/uncompressed.hpp"
#include "swf/strings.hpp"

#include <unistd.h>

#include <cerrno>

namespace orvex::engine {

namespace fs = std::filesystem;
using model::ConvertError;
using model::fail;

namespace {

spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::ffmpeg_tool");
    return logger;
}

std::vector<std::string> command_line(const FfmpegTools& tools, FfmpegProgram program,
                                      const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(tools.path(program).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ConvertError start_failure(const std::error_code& ec, const StartFailure& how) {
    return tool_start_error(ec, ConvertError(how.kind, how.prefix + ec.message()));
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

}  // namespace

FfmpegTools FfmpegTools::locate(const model::AppSettings& settings) {
    return at(model::resolve_ffmpeg_path(settings));
}

FfmpegTools FfmpegTools::at(const fs::path& ffmpeg) { return {ffmpeg, model::ffprobe_path_for(ffmpeg)}; }

const fs::path& FfmpegTools::path(FfmpegProgram program) const {
    return program == FfmpegProgram::Ffprobe ? ffprobe : ffmpeg;
}

std::string ToolRun::error_text() const { return std::string(swf::trim_blanks(swf::utf8_lossy(err))); }

std::string ToolRun::error_tail(std::size_t max_lines) const {
    return platform::tail_lines(swf::utf8_lossy(err), max_lines);
}

model::Result<ToolRun> run_tool(const FfmpegTools& tools, FfmpegProgram program, const std::vector<std::string>& args,
                                const StartFailure& on_start_failure, const ToolRunOptions& options) {
    platform::RunOptions run_options;
    run_options.timeout = options.timeout;
    run_options.max_stdout = options.max_stdout;
    run_options.max_stderr_tail = options.max_stderr_tail;
    if (options.registered) run_options.on_start = [](platform::ChildProcess& child) { register_child(child); };
    auto run = platform::run_process(command_line(tools, program, args), run_options);
    if (!run) return fail(start_failure(run.error(), on_start_failure));
    if (run->timed_out) {
        log().warn("[FfmpegTool] {} gave no result within {} ms and was ended", tools.path(program).string(),
                   options.timeout ? options.timeout->count() : 0);
    }
    return ToolRun{run->status, std::move(run->out), std::move(run->err), run->timed_out};
}

model::Result<platform::ChildProcess> start_tool(const FfmpegTools& tools, FfmpegProgram program,
                                                 const std::vector<std::string>& args,
                                                 const platform::SpawnOptions& spawn, bool registered,
                                                 const StartFailure& on_start_failure) {
    auto child = platform::ChildProcess::spawn(command_line(tools, program, args), spawn);
    if (!child) return fail(start_failure(child.error(), on_start_failure));
    if (registered) register_child(*child);
    return std::move(*child);
}

ConvertError tool_start_error(const std::error_code& ec, ConvertError otherwise) {
    if (ec == std::errc::no_such_file_or_directory) return ConvertError::ffmpeg_not_found();
    return otherwise;
}

std::string ffmpeg_input_arg(const fs::path& path) { return "file:" + absolute_or_same(path).string(); }

std::string ffmpeg_output_arg(const fs::path& path) { return absolute_or_same(path).string(); }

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

model::Result<TempFile> temp_file_with(std::span<const std::uint8_t> bytes, std::string_view extension) {
    auto file = TempFile::create(extension);
    if (!file) return file;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file->fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(ConvertError::io_errno(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return file;
}

}  // namespace orvex::engine
