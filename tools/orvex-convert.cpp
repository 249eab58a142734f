// orvex-convert INPUT OUTPUT_FORMAT [--settings JSON] [--out DIR] [--log DIR]
//
// One conversion through the conversion router and the real pipelines (SWF engine or FFmpeg by
// the input's kind), with progress on standard error and the output's path on standard output.
// The output is named as the window names it (NAME_1, NAME_2, ... beside an existing file).
// Ctrl-C cancels the run as the desktop program does: the unfinished output is removed.
// A wrong argument is named before the usage; --help lists the inputs and output formats.
// Exit status: 0 done, 1 failed, 2 bad arguments, 130 cancelled ("Cancelled").
#include "model/json.hpp"
#include "model/format_catalogue.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "model/settings_file.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/output_path.hpp"
#include "platform/logging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvex;

// The run's cancel cell, set from the signal handler itself: a Ctrl-C also reaches the FFmpeg
// children, and the run must know it was stopped before it sees them end.
std::atomic<std::atomic<bool>*> g_cancel{nullptr};
std::atomic<bool> g_interrupted{false};
extern "C" void on_interrupt(int) {
    if (auto* cancel = g_cancel.load()) cancel->store(true);
    g_interrupted.store(true);
}
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free);

struct Args {
    fs::path input;
    model::OutputFormat format = model::OutputFormat::Mp4;
    std::string settings_json = "{}";
    std::optional<fs::path> out_dir;
    std::optional<fs::path> log_dir;
};

constexpr int kCancelledStatus = 130;  // 128 + SIGINT, as a shell reports a Ctrl-C

constexpr const char* kUsage = "usage: orvex-convert INPUT OUTPUT_FORMAT [--settings JSON] [--out DIR] [--log DIR]\n";

// The full help: the usage, the inputs taken and the formats of the format catalogue.
std::string help_text() {
    std::string text = kUsage;
    text += "\nConverts one file: an SWF movie, a projector (.exe) or a video file through FFmpeg.\n"
            "  INPUT          a file ending in";
    for (auto ext : model::input_extensions()) text += fmt::format(" .{}", ext);
    text += "\n  OUTPUT_FORMAT  one of:\n";
    for (const auto& entry : model::output_format_catalogue())
        text += fmt::format("    {:<10} {:<22} .{}\n", model::to_name(entry.format), entry.name, entry.ext);
    text +=
        "  --settings JSON  conversion settings over a new job's, e.g. {\"width\":1280,\"height\":720}\n"
        "  --out DIR        output folder (default: the saved settings' output folder)\n"
        "  --log DIR        write the log file into DIR\n"
        "An existing file is never replaced: the output takes the next free name (NAME_1, ...).\n"
        "Exit status: 0 done, 1 failed, 2 bad arguments, 130 cancelled (Ctrl-C).\n";
    return text;
}

// What the command line asked for: a run, the help, or a mistake named in `error`.
struct Parsed {
    std::optional<Args> args;
    bool help = false;
    std::string error;
};

Parsed parse_args(int argc, char** argv) {
    Args a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return {.help = true};
        if (!arg.starts_with("-") || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        // --name VALUE or --name=VALUE; a following option is not taken as the value.
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (arg != "--settings" && arg != "--out" && arg != "--log") return {.error = "unknown option: " + arg};
        if (!value && i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) value = argv[++i];
        if (!value || value->empty()) return {.error = arg + " needs a value"};
        if (arg == "--settings") a.settings_json = *value;
        if (arg == "--out") a.out_dir = fs::path(*value);
        if (arg == "--log") a.log_dir = fs::path(*value);
    }
    if (positional.empty()) return {.error = "missing INPUT and OUTPUT_FORMAT"};
    if (positional.size() == 1) return {.error = "missing OUTPUT_FORMAT after " + positional[0]};
    if (positional.size() > 2) return {.error = "unexpected argument: " + positional[2]};
    a.input = positional[0];
    auto format = model::output_format_from_name(positional[1]);
    if (!format) return {.error = "unknown output format: " + positional[1] + " (orvex-convert --help lists them)"};
    a.format = *format;
    return {.args = std::move(a)};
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

int convert(const Args& a) {
    auto settings = settings_from(a);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().message().c_str());
        return 2;
    }
    const auto kind = model::detect_input_format(a.input);
    if (!kind) {
        std::fprintf(stderr, "not a convertible input (by its extension): %s\n", a.input.string().c_str());
        return 2;
    }
    model::AppSettings app = model::load_settings();
    if (a.out_dir) app.output_dir = fs::absolute(*a.out_dir);
    // Named as the window names a job's output: an existing file is never replaced, the
    // next free NAME_1, NAME_2, ... is taken instead.
    const fs::path folder = settings->output_dir ? *settings->output_dir : app.output_dir;
    const fs::path output = pipeline::choose_output_path(folder, a.input, a.format, {});

    auto jobs = std::make_shared<pipeline::JobList>();
    model::ConversionJob job;
    job.id = "orvex-convert";
    job.status = model::JobStatus::Running;
    jobs->jobs.push_back(job);
    // Routed as the job manager routes a job: SWF and projector files through the SWF
    // engine, every other kind through FFmpeg.
    auto routed = pipeline::route_job(pipeline::RunRecord{.input_path = fs::absolute(a.input),
                                                          .settings = *settings,
                                                          .app_settings = app,
                                                          .output_path = output,
                                                          .ctx = {job.id, jobs},
                                                          .control = nullptr},
                                      pipeline::pipeline_entries());
    if (!routed) {
        std::fprintf(stderr, "%s\n", routed.error().message().c_str());
        return 1;
    }
    const auto control = routed->control.control;

    std::optional<model::Result<fs::path>> result;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    g_cancel.store(control->cancel.get());
    if (g_interrupted.load()) control->cancel->store(true);
    std::thread worker([&] {
        auto r = routed->worker.join();
        std::lock_guard lock(done_mutex);
        result = std::move(r);
        done = true;
        done_changed.notify_one();
    });
    const auto started = std::chrono::steady_clock::now();
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    std::uint32_t shown = UINT32_MAX;
    while (true) {
        // Woken at once when the run ends, else every 200 ms for progress and interrupts.
        {
            std::unique_lock lock(done_mutex);
            if (done_changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; })) break;
        }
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
    g_cancel.store(nullptr);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (tty) std::fprintf(stderr, "\n");
    if (!*result) {
        // A stop asked for with Ctrl-C is not a failure: said as such, with its own status.
        if (result->error().is_cancelled()) {
            std::fprintf(stderr, "Cancelled\n");
            return kCancelledStatus;
        }
        std::fprintf(stderr, "%s\n", result->error().message().c_str());
        return 1;
    }
    std::fprintf(stderr, "done in %.2f s\n", secs);
    std::printf("%s\n", (*result)->string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed parsed = parse_args(argc, argv);
    if (parsed.help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (!parsed.args) {
        std::fprintf(stderr, "orvex-convert: %s\n%s", parsed.error.c_str(), kUsage);
        return 2;
    }
    const auto& args = parsed.args;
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
