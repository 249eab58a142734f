/*
 * Runs preview work on a thread of its own. A service call packs its arguments and a promise into
 * a request, queues it and blocks on the matching future, while unloads are queued without waiting
 * for an answer. Only the worker touches the session, so requests never overlap. Pictures also go
 * into a frame store shared with the callers' side, which is read without passing through the
 * queue.
 */
#include "service/preview.hpp"

#include "pipeline/bounded_queue.hpp"
#include "service/preview_session.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>
#include <variant>

namespace orvex::service {

using model::ConvertError;

namespace {

// The promise travels inside the request, so a request destroyed unanswered breaks it and wakes
// the waiting caller.
struct LoadSwf {
    std::filesystem::path path;
    std::promise<model::Result<model::SwfInfo>> reply;
};
struct LoadMedia {
    std::filesystem::path path;
    std::promise<model::Result<model::SwfInfo>> reply;
};
struct CurrentFrame {
    std::promise<model::Result<model::PreviewFrame>> reply;
};
struct Advance {
    std::promise<model::Result<model::PreviewFrame>> reply;
};
struct Seek {
    std::uint32_t frame = 0;
    std::promise<model::Status> reply;
};
struct Unload {};
// Whether one of the files is shown is decided when the request's turn comes, so loads queued
// before it are taken into account.
struct UnloadFiles {
    std::vector<std::filesystem::path> files;
};

using PreviewRequest = std::variant<LoadSwf, LoadMedia, CurrentFrame, Advance, Seek, Unload, UnloadFiles>;

// What the preview thread owns: the session, and the store it shows its pictures through.
struct PreviewWorker {
    PreviewSession session;
    std::shared_ptr<PreviewFrameStore> store;
    SharedSettings settings;

    // A new file (or none) is shown: the pictures of the old one are no longer served.
    template <class T>
    T loaded(T result) {
        // A failed load leaves the stored pictures in place.
        if (result) store->clear();
        return result;
    }
    model::Result<model::PreviewFrame> shown(model::Result<model::PreviewFrame> frame) {
        // Published before the reply is set, so the store has been given the frame by the time the
        // caller receives it. Errors pass through unpublished.
        if (frame) store->publish(*frame);
        return frame;
    }
    void unload() {
        session.unload();
        store->clear();
    }

    void handle(PreviewRequest& request) {
        std::visit(
            [&](auto& r) {
                using R = std::decay_t<decltype(r)>;
                // The settings are copied when the request is handled, not when it is queued, so a
                // change made in between still applies.
                if constexpr (std::is_same_v<R, LoadSwf>) r.reply.set_value(loaded(session.load_swf(r.path, settings->copy())));
                if constexpr (std::is_same_v<R, LoadMedia>) r.reply.set_value(loaded(session.load_media(r.path, settings->copy())));
                if constexpr (std::is_same_v<R, CurrentFrame>) r.reply.set_value(shown(session.current_frame()));
                if constexpr (std::is_same_v<R, Advance>) r.reply.set_value(shown(session.advance()));
                if constexpr (std::is_same_v<R, Seek>) r.reply.set_value(session.seek(r.frame));
                if constexpr (std::is_same_v<R, Unload>) unload();
                if constexpr (std::is_same_v<R, UnloadFiles>) {
                    if (session.shows_one_of(r.files)) unload();
                }
            },
            request);
    }
};

// The preview thread's loop: one request at a time, in arrival order, until every handle
// is gone. A request whose handling throws is dropped unanswered.
void preview_worker(pipeline::Receiver<PreviewRequest> requests, std::shared_ptr<PreviewFrameStore> store,
                    SharedSettings settings) {
    // Built here rather than in create, so the session is constructed, used and destroyed on this
    // one thread.
    PreviewWorker worker{{}, std::move(store), std::move(settings)};
    while (auto request = requests.receive()) {
        // An exception leaving the thread function would terminate the program. Once caught, the
        // request is destroyed at the end of this pass, and its broken promise makes ask return
        // "Preview thread did not respond".
        try {
            worker.handle(*request);
        } catch (...) {
        }
    }
}

}  // namespace

struct PreviewCore {
    pipeline::Sender<PreviewRequest> sender;
    std::shared_ptr<PreviewFrameStore> store = std::make_shared<PreviewFrameStore>();
    std::thread thread;

    // The sender must go before the join: while it exists the worker keeps waiting for requests
    // and the join would never return. Requests already queued are still handled first.
    ~PreviewCore() {
        sender.reset();  // the worker ends once the queue is drained
        if (thread.joinable()) thread.join();
    }

    // The caller takes the future before moving the request in, since the promise leaves with it.
    // The wait has no time limit.
    template <class Req, class T>
    T ask(Req request, std::future<T> answer) {
        if (!sender.send(PreviewRequest(std::move(request)))) {
            return model::fail(ConvertError::swf_runtime("Preview thread unavailable"));
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return model::fail(ConvertError::swf_runtime("Preview thread did not respond"));
        }
    }
};

PreviewService PreviewService::create(SharedSettings settings) {
    auto [sender, receiver] = pipeline::make_channel<PreviewRequest>(kPreviewQueueCapacity);
    auto core = std::make_shared<PreviewCore>();
    core->sender = std::move(sender);
    // The thread gets the store but not the core: a core reference held by the worker would keep
    // the sender alive, and the loop would never end.
    core->thread = std::thread(preview_worker, std::move(receiver), core->store, std::move(settings));
    pthread_setname_np(core->thread.native_handle(), "swf-preview");
    return PreviewService(std::move(core));
}

model::Result<model::SwfInfo> PreviewService::load(const std::filesystem::path& path) const {
    std::string ext = path.extension().string();
    // Lower-cased so that ".SWF" also goes to load_swf; unsigned char because tolower is undefined
    // for negative values. A path without an extension goes to load_media.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return (ext == ".swf" || ext == ".exe") ? load_swf(path) : load_media(path);
}

model::Result<model::SwfInfo> PreviewService::load_swf(const std::filesystem::path& path) const {
    LoadSwf r{path, {}};
    auto answer = r.reply.get_future();
    return core_->ask(std::move(r), std::move(answer));
}

model::Result<model::SwfInfo> PreviewService::load_media(const std::filesystem::path& path) const {
    LoadMedia r{path, {}};
    auto answer = r.reply.get_future();
    return core_->ask(std::move(r), std::move(answer));
}

model::Result<model::PreviewFrame> PreviewService::current_frame() const {
    CurrentFrame r;
    auto answer = r.reply.get_future();
    return core_->ask(std::move(r), std::move(answer));
}

model::Result<model::PreviewFrame> PreviewService::advance() const {
    Advance r;
    auto answer = r.reply.get_future();
    return core_->ask(std::move(r), std::move(answer));
}

model::Status PreviewService::seek(std::uint32_t frame) const {
    Seek r{frame, {}};
    auto answer = r.reply.get_future();
    return core_->ask(std::move(r), std::move(answer));
}

// Returns before the unload has happened; a later request from the same caller is handled after
// it.
void PreviewService::unload() const { core_->sender.send(PreviewRequest(Unload{})); }

void PreviewService::unload_files(std::vector<std::filesystem::path> files) const {
    if (files.empty()) return;
    core_->sender.send(PreviewRequest(UnloadFiles{std::move(files)}));
}

// Bypasses the queue, so a lookup does not wait behind a slow load, nor does it reflect requests
// still queued.
std::optional<StoredFrame> PreviewService::kept_frame(std::uint64_t serial) const { return core_->store->find(serial); }

}  // namespace orvex::service
