#pragma once
// A stand-in for the conversion router: each routed run gets a worker that waits until the
// test finishes it or its cancel cell is set, so a test decides every run's timing.
#include "fixtures/test_support.hpp"
#include "pipeline/conversion_router.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

// Threads of this process.
inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class FakeRouter final : public pipeline::RunRouter {
public:
    struct Run {
        pipeline::RouteRequest request;  // ctx and settings as routed
        std::shared_ptr<pipeline::PipelineControl> control;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<pipeline::WorkerResult> result;
        bool ended = false;
    };

    // Called while a run is being routed, before its worker starts.
    std::function<void(const pipeline::RouteRequest&)> on_route;
    // When set, routing fails with this error.
    std::optional<model::ConvertError> route_error;
    // Workers end on their own after this long with the path "<input>.out" (stress runs).
    std::optional<std::chrono::microseconds> auto_finish;
    // Routing returns only once the worker's thread has ended (needs auto_finish; one run at a time).
    bool ended_before_return = false;

    model::Result<pipeline::RoutedRun> route(pipeline::RouteRequest request) override {
        if (on_route) on_route(request);
        if (route_error) return model::fail(*route_error);
        auto run = std::make_shared<Run>();
        run->control = std::make_shared<pipeline::PipelineControl>();
        {
            std::lock_guard lock(mutex_);
            run->request = request;
            runs_[request.ctx.job_id].push_back(run);
            ++routed_;
        }
        cv_.notify_all();
        const auto auto_finish_after = auto_finish;
        const std::size_t threads_before = thread_count();
        auto worker = pipeline::RunWorker::start([run, auto_finish_after]() -> pipeline::WorkerResult {
            const auto deadline = std::chrono::steady_clock::now() +
                                  auto_finish_after.value_or(std::chrono::microseconds(std::chrono::hours(1)));
            std::unique_lock lock(run->mutex);
            for (;;) {
                if (run->result) return end(*run, std::move(*run->result));
                if (run->control->cancelled())
                    return end(*run, model::fail(model::ConvertError::cancelled(model::ErrorKind::Job, "Cancelled by user")));
                if (std::chrono::steady_clock::now() >= deadline)
                    return end(*run, run->request.input_path.string() + ".out");
                run->cv.wait_for(lock, std::chrono::milliseconds(2));
            }
        });
        if (!worker) return model::fail(worker.error());
        if (ended_before_return && !wait_until([&] { return thread_count() <= threads_before; }, std::chrono::seconds(10))) {
            return model::fail(model::ConvertError::pipeline("worker did not end"));
        }
        return pipeline::RoutedRun{pipeline::RunControl{pipeline::RunKind::Generic, run->control}, std::move(*worker)};
    }

    // Ends the job's latest run with this result.
    void finish(const std::string& job_id, pipeline::WorkerResult result) {
        auto run = latest(job_id);
        if (!run) return;
        std::lock_guard lock(run->mutex);
        run->result = std::move(result);
        run->cv.notify_all();
    }

    std::shared_ptr<Run> latest(const std::string& job_id) {
        std::lock_guard lock(mutex_);
        auto it = runs_.find(job_id);
        return it == runs_.end() || it->second.empty() ? nullptr : it->second.back();
    }

    std::size_t runs_of(const std::string& job_id) {
        std::lock_guard lock(mutex_);
        auto it = runs_.find(job_id);
        return it == runs_.end() ? 0 : it->second.size();
    }

    // Waits until `n` runs have been routed in all.
    bool wait_routed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return routed_ >= n; });
    }

    std::size_t routed() {
        std::lock_guard lock(mutex_);
        return routed_;
    }

private:
    static pipeline::WorkerResult end(Run& run, pipeline::WorkerResult r) {
        run.ended = true;
        return r;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<std::shared_ptr<Run>>> runs_;
    std::size_t routed_ = 0;
};

}  // namespace orvex::test
