#include "pipeline/swf_render_workers.hpp"

#include "platform/logging.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace orvex::pipeline {

namespace {

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::pipeline");
    return l;
}

// Below this many pixels a frame renders faster than a second engine pays back.
constexpr std::uint64_t kMinParallelPixels = 320u * 240u;
constexpr std::uint32_t kMaxRenderWorkers = 4;

// What one worker renders: chunks k, k + N, k + 2N, ... of the range.
struct WorkerTask {
    std::uint32_t index = 0;
    std::uint32_t workers = 1;
    std::uint32_t chunk = kRenderChunkFrames;
    const RenderThreadInput* range = nullptr;  // the frames to render (count, frame_at)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    render::SharedMovie movie;
    std::shared_ptr<render::FrameBufferPool> frame_buffers;
    PipelineControl control;
    FrameSourceFactory sources;
    FrameSender out;
    std::unique_ptr<SwfFrameSource> source;  // built already, else built by the worker
};

model::Status render_chunks(WorkerTask& t) {
    if (auto st = ensure_source(t.source, t.sources, t.width, t.height); !st) return st;
    auto& source = *t.source;
    if (auto st = load_into(source, t.movie, t.frame_buffers); !st) {
        log().error("Failed to load SWF in render worker {}: {}", t.index, st.error().message());
        return st;
    }
    FrameCursor cursor(source);
    const RenderThreadInput& range = *t.range;
    const std::uint32_t count = range.count();
    const std::uint64_t stride = std::uint64_t{t.workers} * t.chunk;
    bool first = true;
    for (std::uint64_t c = std::uint64_t{t.index} * t.chunk; c < count; c += stride) {
        const auto from = static_cast<std::uint32_t>(c);
        const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(c + t.chunk, count));
        auto st = first ? cursor.position(range.frame_at(from)) : cursor.skip_to(range.frame_at(from));
        if (!st) return st;
        first = false;
        for (std::uint32_t j = from; j < to; ++j) {
            if (!wait_while_paused(t.control)) return {};
            const std::uint32_t i = range.frame_at(j);
            if (auto skipped = cursor.skip_to(i); !skipped) return skipped;
            auto frame = cursor.next(i);
            if (!frame) return model::fail(frame.error());
            if (!t.out.send(*frame)) return {};  // the run stopped taking frames
        }
    }
    return {};
}

// One worker thread's body: nothing escapes it, and its queue closes on every way out.
void run_worker(WorkerTask t, model::Status& result) {
    try {
        result = render_chunks(t);
    } catch (...) {
        result = model::fail(thread_fault_error(model::ErrorKind::Render, "Render worker", std::current_exception()));
    }
    t.out.reset();
}

struct Workers {
    std::vector<FrameReceiver> queues;
    std::vector<std::thread> threads;
    std::vector<model::Status> results;

    // Stops every worker (a blocked send fails once its queue is closed) and waits for them.
    void stop_and_join() {
        for (auto& q : queues) q.reset();
        for (auto& t : threads) t.join();
        threads.clear();
    }
    // The first failure in worker order, if any.
    model::Status outcome() const {
        for (const auto& r : results) {
            if (!r) return r;
        }
        return {};
    }
};

model::Status start_workers(RenderThreadInput& in, Workers& w, std::unique_ptr<SwfFrameSource> first) {
    const std::uint32_t n = in.workers;
    w.results.assign(n, model::Status{});
    for (std::uint32_t k = 0; k < n; ++k) {
        auto [tx, rx] = FrameChannel::create(in.chunk);
        w.queues.push_back(std::move(rx));
        WorkerTask task{.index = k,
                        .workers = n,
                        .chunk = in.chunk,
                        .range = &in,
                        .width = in.width,
                        .height = in.height,
                        .movie = in.movie,
                        .frame_buffers = in.frame_buffers,
                        .control = in.control,
                        .sources = in.sources,
                        .out = std::move(tx),
                        .source = k == 0 ? std::move(first) : nullptr};
        try {
            w.threads.emplace_back(
                [task = std::move(task), &result = w.results[k]]() mutable { run_worker(std::move(task), result); });
        } catch (const std::system_error& e) {
            w.stop_and_join();
            return model::fail(model::ConvertError::system(std::string("failed to spawn render worker: ") + e.what()));
        }
    }
    return {};
}

// Takes the chunks back in order and passes their frames on, until the range is done, a
// worker has ended early (failure, cancel) or the frame channel is closed.
void forward_in_order(RenderThreadInput& in, Workers& w, std::uint32_t& sent) {
    std::uint32_t chunk_no = 0;
    const std::uint32_t count = in.count();
    for (std::uint64_t c = 0; c < count; c += in.chunk, ++chunk_no) {
        auto& queue = w.queues[chunk_no % in.workers];
        const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(c + in.chunk, count));
        for (auto j = static_cast<std::uint32_t>(c); j < to; ++j) {
            const std::uint32_t i = in.frame_at(j);
            auto frame = queue.receive();
            if (!frame) return;
            if (!in.sender.send(*frame)) {
                log().warn("Frame channel closed, stopping render at frame {}", i);
                return;
            }
            ++sent;
        }
    }
}

}  // namespace

std::uint32_t render_worker_count(std::uint32_t width, std::uint32_t height, std::uint32_t frames, bool has_video,
                                  unsigned hardware_threads) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (has_video || pixels < kMinParallelPixels || frames < 2 * kRenderChunkFrames) return 1;
    return std::clamp<std::uint32_t>((hardware_threads + 2) / 3, 1, kMaxRenderWorkers);
}

model::Status render_ahead(RenderThreadInput& in, std::uint32_t& sent, std::unique_ptr<SwfFrameSource> first) {
    if (in.chunk == 0) in.chunk = kRenderChunkFrames;
    log().info("Rendering ahead on {} workers, {} frames per chunk", in.workers, in.chunk);
    Workers w;
    if (auto st = start_workers(in, w, std::move(first)); !st) return st;
    forward_in_order(in, w, sent);
    w.stop_and_join();
    return w.outcome();
}

}  // namespace orvex::pipeline
