/*
 * Chooses the pipeline for an input file and runs it on a worker thread whose result can be
 * fetched once. Routing checks the path, then reads the movie or probes the media on the calling
 * thread, so those errors come back directly and not through the worker. The caller and the
 * pipeline share one control object. The worker's thread and its owner share a completion record,
 * whose mutex decides whether the result is stored for later or handed to a callback.
 */
#include "pipeline/conversion_router.hpp"
#include "pipeline/encoder_probe.hpp"
#include "pipeline/run_skeleton.hpp"

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "swf/decompress.hpp"

#include <cerrno>
#include <exception>
#include <system_error>

namespace orvex::pipeline {
namespace fs = std::filesystem;
using model::ConvertError;

model::Result<RunWorker> RunWorker::start(std::function<WorkerResult()> body) {
    RunWorker worker;
    // Shared with the thread, so the record outlives a RunWorker that is moved or detached while
    // the body still runs.
    worker.completion_ = std::make_shared<Completion>();
    try {
        worker.thread_ = std::thread([body = std::move(body), completion = worker.completion_]() mutable {
            WorkerResult result = [&]() -> WorkerResult {
                try {
                    return body();
                } catch (...) {
                    // A fault inside the worker fails its job instead of ending the program.
                    return model::fail(panic_error(std::current_exception()));
                }
            }();
            std::function<void(WorkerResult)> done;
            {
                std::lock_guard lock(completion->mutex);
                // No callback is registered yet, so the result waits here for join or when_done.
                if (!completion->done) {
                    completion->result = std::move(result);
                    return;
                }
                done = std::move(completion->done);
            }
            // Called after the lock is released, so the callback may use the completion again
            // without a deadlock. It runs on the worker thread and outside the try above: it must
            // not throw, nor join this worker.
            done(std::move(result));
        });
    } catch (const std::system_error& e) {
        return model::fail(ConvertError::system(std::string("failed to spawn thread: ") + e.what()));
    }
    return worker;
}

RunWorker& RunWorker::operator=(RunWorker&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would end the program, so the old run is waited
        // for first; the assignment can block that long.
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
        completion_ = std::move(other.completion_);
    }
    return *this;
}

RunWorker::~RunWorker() {
    // Waits for the body to return but does not ask it to stop; a caller in a hurry has to cancel
    // through the control first.
    if (thread_.joinable()) thread_.join();
}

WorkerResult RunWorker::join() {
    if (thread_.joinable()) thread_.join();
    if (completion_) {
        std::lock_guard lock(completion_->mutex);
        // The taken flag is shared with when_done, so the result goes out once. A second join, or
        // a join after a callback was registered, still waits for the thread and then gets the
        // error below.
        if (!completion_->taken && completion_->result) {
            completion_->taken = true;
            return std::move(*completion_->result);
        }
    }
    return model::fail(ConvertError::pipeline("Conversion thread result already taken"));
}

// Returns the result at once if the body has finished, in which case done is not called. An empty
// return means either that done will be called later or that the result was already claimed.
std::optional<WorkerResult> RunWorker::when_done(std::function<void(WorkerResult)> done) {
    if (!completion_) return std::nullopt;
    // The worker takes the same lock to publish its result, so either it finds the callback or
    // this call finds the result; neither can slip past the other.
    std::lock_guard lock(completion_->mutex);
    if (completion_->taken) return std::nullopt;
    completion_->taken = true;
    if (completion_->result) return std::move(*completion_->result);
    completion_->done = std::move(done);
    return std::nullopt;
}

void RunWorker::detach() {
    // The thread goes on with its own copy of the completion, so a registered callback is still
    // called.
    if (thread_.joinable()) thread_.detach();
}

namespace {

spdlog::logger& router_log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::conversion_router");
    return l;
}

model::Result<RoutedRun> start_run(RunKind kind, std::shared_ptr<PipelineControl> control,
                                   std::function<WorkerResult()> body) {
    auto worker = RunWorker::start(std::move(body));
    if (!worker) return model::fail(worker.error());
    return RoutedRun{RunControl{kind, std::move(control)}, std::move(*worker)};
}

}  // namespace

model::Result<RoutedRun> route_job(RouteRequest request, const PipelineEntries& entries) {
    const auto kind = route_input_kind(request.input_path);
    if (!kind) return model::fail(kind.error());
    if (auto st = check_input_file(request.input_path); !st) return model::fail(st.error());
    auto control = std::make_shared<PipelineControl>();
    // The pipeline sees this control through the request, and the caller gets the same one in the
    // RoutedRun.
    request.control = control;

    if (*kind == model::InputFormat::Swf) {
        router_log().info("[Router] SWF file detected, using SWF pipeline: {}", request.input_path.string());
        // The hardware-encoder probe overlaps reading and parsing the movie.
        auto encoders = probe_encoders_ahead(request.app_settings, request.settings);
        auto bytes = read_swf_input(request.input_path);
        if (!bytes) return model::fail(bytes.error());
        // Taken before the request is moved into the route, which would leave the path
        // unspecified.
        std::string stem = input_stem(request.input_path);
        SwfRoute route{.request = std::move(request), .swf_data = std::move(*bytes), .stem = std::move(stem)};
        // The pipeline function is copied into the body, so entries need not outlive this call.
        // Holding encoders there keeps the probe for as long as the body exists.
        return start_run(RunKind::Swf, control,
                         [swf = entries.swf, route = std::move(route), encoders]() mutable {
                             return swf(std::move(route));
                         });
    }

    router_log().info("[Router] {} file detected, using generic pipeline: {}", model::to_log_text(*kind),
                      request.input_path.string());
    // The hardware-encoder probe runs while the input is probed; the run keeps it alive.
    auto encoders = probe_encoders_ahead(request.app_settings, request.settings);
    auto probe = entries.probe(request.input_path, request.app_settings);
    if (!probe) return model::fail(probe.error());
    GenericRoute route{.request = std::move(request),
                       .probe = std::move(probe->info),
                       .video_decoder = std::move(probe->video_decoder)};
    return start_run(RunKind::Generic, control,
                     [generic = entries.generic, route = std::move(route), encoders]() mutable {
                         return generic(std::move(route));
                     });
}

model::Status check_input_file(const fs::path& input) {
    std::error_code ec;
    const auto status = fs::status(input, ec);
    if (ec || !fs::exists(status)) {
        // A missing file may be reported by its status alone, without an error code; the standard
        // "no such file" code then completes the message.
        return model::fail(ConvertError::io_at("Cannot read input file", input,
                                               ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    if (auto refused = platform::non_regular_file_refusal(input)) return model::fail(ConvertError::io_text(*refused));
    return {};
}

model::Result<model::InputFormat> route_input_kind(const fs::path& input) {
    if (auto kind = model::detect_input_format(input)) return *kind;
    return model::fail(model::unsupported_input(input));
}

model::Result<std::vector<std::uint8_t>> read_swf_input(const fs::path& input) {
    auto bytes = platform::read_file(input, kMaxSwfInputBytes);
    if (bytes) return std::move(*bytes);
    // A file over the size limit gets its own text; other read errors carry the system's message
    // and the path.
    if (bytes.error() == EFBIG) return model::fail(ConvertError::io_text(swf::kFileTooLargeText));
    return model::fail(
        ConvertError::io_at("Cannot read input file", input, std::error_code(bytes.error(), std::system_category())));
}

}  // namespace orvex::pipeline
