#pragma once
// The single entry from the job manager into the conversion engine: it decides by the
// input's kind which pipeline converts the file, prepares what that pipeline needs before
// any thread starts (the SWF bytes, or the media probe), creates the run's control cells,
// starts the hardware-encoder probe and starts the pipeline's worker on a thread of its own.
#include "engine/media/media_probe.hpp"
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/run_record.hpp"
#include "swf/decompress.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::pipeline {

// What a worker hands back: the produced output path, or why there is none.
using WorkerResult = model::Result<std::filesystem::path>;

// The worker thread of one run; joining it yields the worker's result, unless a completion
// step took it (when_done).
class RunWorker {
public:
    // Starts `body` on a new thread. A thread that cannot be started is a System error.
    // A body that throws yields the Pipeline error "Conversion thread panicked: ...".
    static model::Result<RunWorker> start(std::function<WorkerResult()> body);

    RunWorker(RunWorker&&) noexcept = default;
    RunWorker& operator=(RunWorker&&) noexcept;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;
    // A worker nobody joined is joined here, never left to end the program.
    ~RunWorker();

    // Waits for the thread to end and takes its result (once).
    WorkerResult join();
    // Lets the thread finish on its own; its result is dropped.
    void detach();
    // Has `done` called with the result on the worker's thread, as its last step. When the
    // worker has already ended, its result comes back here instead and `done` is never
    // called, so the caller may hold locks that `done` takes. Once per worker.
    std::optional<WorkerResult> when_done(std::function<void(WorkerResult)> done);

private:
    // The result, or the step that takes it, whichever comes first.
    struct Completion {
        std::mutex mutex;
        std::optional<WorkerResult> result;
        std::function<void(WorkerResult)> done;
        bool taken = false;
    };

    RunWorker() = default;
    std::thread thread_;
    std::shared_ptr<Completion> completion_;
};

// A started run: its control (for the job's slot) and its worker.
struct RoutedRun {
    RunControl control;
    RunWorker worker;
};

// How the job manager starts runs: the conversion router, or a test's stand-in.
class RunRouter {
public:
    virtual ~RunRouter() = default;
    virtual model::Result<RoutedRun> route(RouteRequest request) = 0;
};

// The pipelines behind the router and the media probe; tests put stand-ins here.
struct PipelineEntries {
    std::function<model::Result<engine::MediaProbe>(const std::filesystem::path&, const model::AppSettings&)> probe;
    std::function<WorkerResult(SwfRoute)> swf;
    std::function<WorkerResult(GenericRoute)> generic;
};

// Routes one run: an SWF (or projector) input is read whole, any other known video kind
// is probed, and the pipeline's worker starts on a new thread with a fresh control. The
// hardware-encoder probe starts here, for every road, and lives as long as the worker.
// Fails before any thread starts when the kind is unknown, the file cannot be read or
// the probe fails.
model::Result<RoutedRun> route_job(RouteRequest request, const PipelineEntries& entries);

// The SWF and generic pipelines and the media probe.
PipelineEntries pipeline_entries();

// The router over the real pipelines.
class ConversionRouter final : public RunRouter {
public:
    ConversionRouter() : entries_(pipeline_entries()) {}
    explicit ConversionRouter(PipelineEntries entries) : entries_(std::move(entries)) {}
    model::Result<RoutedRun> route(RouteRequest request) override { return route_job(std::move(request), entries_); }

private:
    PipelineEntries entries_;
};

// The input's kind by its lower-cased extension; model::unsupported_input for any other.
model::Result<model::InputFormat> route_input_kind(const std::filesystem::path& input);

// The file name without its last extension, as UTF-8 (invalid bytes replaced);
// "output" when the path has no file name.
std::string input_stem(const std::filesystem::path& input);

// The most an SWF input may hold (what the SWF reader accepts).
inline constexpr std::uint64_t kMaxSwfInputBytes = swf::kMaxFileSize;

// The whole input file; Io error when it cannot be read or holds more than the cap.
model::Result<std::vector<std::uint8_t>> read_swf_input(const std::filesystem::path& input);

}  // namespace orvex::pipeline
