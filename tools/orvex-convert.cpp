// orvex-convert INPUT OUTPUT_FORMAT [--settings JSON] [--out DIR] [--log DIR]
//
// One conversion (SWF, projector or any supported video) through the real pipeline, with progress on standard error and the
// output's path on standard output. Ctrl-C cancels the run as the desktop program does.
// Exit status: 0 done, 1 failed, 2 bad arguments, 130 cancelled.
#include "model/format_catalogue.hpp"
#include "model/settings.hpp"
#include "model/settings_file.hpp"
#include "engine/media/media_probe.hpp"
#include "pipeline/generic_pipeline.hpp"
#include "pipeline/run_control.hpp"
#include "pipeline/swf_pipeline.hpp"
#include "platform/logging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvex;

std::atomic<bool> g_interrupted{false};
extern "C" void on_interrupt(int) { g_interrupted.store(true); }

struct Args {
    fs::path input;
    model::OutputFormat format = model::OutputFormat::Mp4;
    std::string settings_json = "{}";
    std::optional<fs::path> out_dir;
    std::optional<fs::path> log_dir;
};

constexpr const char* kUsage =
    "usage: orvex-convert INPUT OUTPUT_FORMAT [--settings JSON] [--out DIR] [--log DIR]\n"
    "  OUTPUT_FORMAT: mp4 avi avi_alpha mov flv wmv mkv gif webm png_seq bmp_seq jpg_seq tiff_seq\n"
    "                 mp3 wav mpeg 3gp\n"
    "  --settings JSON  conversion settings (keys of ConvertSettings, e.g. {\"width\":1280})\n"
    "  --out DIR        output folder (default: the one in the saved settings)\n"
    "  --log DIR        write the log file into DIR\n";

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--settings" || arg == "--out" || arg == "--log") {
            auto v = value();
            if (!v) return std::nullopt;
            if (arg == "--settings") a.settings_json = *v;
            if (arg == "--out") a.out_dir = fs::path(*v);
            if (arg == "--log") a.log_dir = fs::path(*v);
        } else if (arg == "-h" || arg == "--help") {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return std::nullopt;
    a.input = positional[0];
    auto format = model::output_format_from_name(positional[1]);
    if (!format) {
        std::fprintf(stderr, "unknown output format: %s\n", positional[1].c_str());
        return std::nullopt;
    }
    a.format = *format;
    return a;
}

// The settings of the run: the defaults of a new job, the given JSON over them, the format.
model::Result<model::ConvertSettings> settings_from(const Args& a) {
    auto given = model::Json::parse(a.settings_json, nullptr, false);
    if (!given.is_object()) return model::fail(model::ConvertError::config("--settings is not a JSON object"));
    auto merged = model::to_json(model::ConvertSettings::new_job());
    for (auto it = given.begin(); it != given.end(); ++it) merged[it.key()] = it.value();
    merged["output_format"] = std::string(model::to_name(a.format));
    auto s = model::convert_settings_from_json(merged);
    if (!s) return model::fail(model::ConvertError::config("--settings: " + s.error()));
    return *s;
}

model::Result<std::vector<std::uint8_t>> read_input(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return model::fail(model::ConvertError::io_text("not a file: " + path.string()));
    if (fs::file_size(path, ec) > (std::uintmax_t{1} << 30)) {
        return model::fail(model::ConvertError::io_text("file larger than 1 GiB: " + path.string()));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return model::fail(model::ConvertError::io_text("cannot open " + path.string()));
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool is_swf_input(const fs::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".swf" || ext == ".exe";
}

using Worker = std::function<model::Result<fs::path>()>;

// The run for the input's kind: SWF and projector files through the SWF pipeline, every
// other video through the generic pipeline after a probe.
model::Result<Worker> make_worker(const Args& a, model::ConvertSettings settings, const pipeline::JobContext& ctx,
                                  const std::shared_ptr<pipeline::PipelineControl>& control) {
    model::AppSettings app = model::load_settings();
    if (a.out_dir) app.output_dir = fs::absolute(*a.out_dir);
    if (!is_swf_input(a.input)) {
        auto probe = engine::probe_media(fs::absolute(a.input), app);
        if (!probe) return model::fail(probe.error());
        pipeline::GenericRunInput in{std::move(settings), fs::absolute(a.input), std::move(*probe), std::move(app),
                                     ctx, std::nullopt, control};
        return Worker([in = std::move(in)]() mutable { return pipeline::generic_pipeline_worker(std::move(in)); });
    }
    auto bytes = read_input(a.input);
    if (!bytes) return model::fail(bytes.error());
    pipeline::SwfRunInput in;
    in.settings = std::move(settings);
    in.swf_data = std::move(*bytes);
    in.stem = a.input.stem().string();
    in.input_path = fs::absolute(a.input);
    in.app_settings = std::move(app);
    in.ctx = ctx;
    in.control = control;
    return Worker([in = std::move(in)]() mutable { return pipeline::swf_pipeline_worker(std::move(in)); });
}

int convert(const Args& a) {
    auto settings = settings_from(a);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().message().c_str());
        return 2;
    }
    auto jobs = std::make_shared<pipeline::JobList>();
    model::ConversionJob job;
    job.id = "orvex-convert";
    job.status = model::JobStatus::Running;
    jobs->jobs.push_back(job);
    auto control = std::make_shared<pipeline::PipelineControl>();
    auto work = make_worker(a, std::move(*settings), {job.id, jobs}, control);
    if (!work) {
        std::fprintf(stderr, "%s\n", work.error().message().c_str());
        return 1;
    }

    std::optional<model::Result<fs::path>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = (*work)();
        done.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    std::uint32_t shown = UINT32_MAX;
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (g_interrupted.exchange(false)) {
            control->cancel->store(true);
            control->pause->store(false);
        }
        std::uint32_t frame = 0, progress = 0;
        {
            std::lock_guard lock(jobs->mutex);
            frame = jobs->jobs.front().current_frame;
            progress = jobs->jobs.front().progress;
        }
        // One line per change of the percentage; redrawn in place on a terminal.
        if (progress != shown) std::fprintf(stderr, tty ? "\rframe %u  %u%%" : "frame %u  %u%%\n", frame, progress);
        shown = progress;
    }
    worker.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (tty) std::fprintf(stderr, "\n");
    if (!*result) {
        std::fprintf(stderr, "%s\n", result->error().message().c_str());
        return result->error().is_cancelled() ? 130 : 1;
    }
    std::fprintf(stderr, "done in %.2f s\n", secs);
    std::printf("%s\n", (*result)->string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args->log_dir) {
        if (auto st = platform::init_logging_in(*args->log_dir); !st) {
            std::fprintf(stderr, "cannot open the log: %s\n", st.error().c_str());
            return 2;
        }
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    return convert(*args);
}
