/*
 * Carries browser requests over loopback HTTP to the command dispatcher, the preview and the page
 * files. A request must first show the token in its path; what is left of the path then picks a
 * command call, a preview frame or a page file, tried in that order. A command call holds its
 * server thread until the dispatcher's answer arrives. Callers bind first, which gives the port,
 * then listen, which blocks until another thread calls stop.
 */
#include "bridge_server.hpp"

#include "model/json.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_bridge.hpp"
#include "shell/preview_route.hpp"

#include <httplib.h>

#include <future>
#include <random>

namespace orvex::test_bridge {
namespace {

// 16 << 20 is 16,777,216 bytes (16 MiB), the largest request body the server accepts.
constexpr std::size_t kMaxBody = 16u << 20;

// Replies have the desktop bridge's answer form, so the page sees the same texts.
using shell::bridge_answer;
using shell::bridge_error;

// The path after "/<token>", or nullopt when the request does not carry the token.
std::optional<std::string> strip_token(const std::string& path, const std::string& token) {
    const std::string prefix = "/" + token;
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = path.substr(prefix.size());
    // The token must fill the whole first path segment. With token "ab", "/ab/app.js" gives
    // "/app.js" and "/ab" gives an empty rest, but "/abc" leaves "c" and is refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

}  // namespace

struct BridgeServer::Impl {
    Impl(commands::Dispatcher& d, const service::PreviewService& p, std::string t)
        : dispatcher(d), preview(p), token(std::move(t)) {}

    // Both are held by reference, so they must outlive the server.
    commands::Dispatcher& dispatcher;
    const service::PreviewService& preview;
    std::string token;
    httplib::Server server;

    // The window's frame route, over HTTP: the same answers for the same paths.
    static void serve_frame(shell::FrameRouteAnswer frame, httplib::Response& res) {
        res.status = frame.status;
        res.set_header("Cache-Control", "no-store");
        if (frame.status != 200 || !frame.body || frame.body->empty()) {
            res.set_content(frame.reason, std::string(frame.content_type));
            return;
        }
        // httplib calls the provider after this function has returned; the lambda's own copy of
        // the pointer keeps the frame bytes alive until the transfer ends.
        auto body = std::move(frame.body);
        const std::size_t size = body->size();
        res.set_content_provider(size, std::string(frame.content_type),
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(reinterpret_cast<const char*>(body->data()) + offset, length);
                                 });
    }

    void route(const httplib::Request& req, httplib::Response& res) {
        auto rest = strip_token(req.path, token);
        if (!rest) {
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return;
        }
        if (*rest == "/invoke") {
            if (req.method != "POST") {
                res.status = 405;
                return;
            }
            // Sent as is, as the desktop bridge hands replies to the page: the server
            // compresses only the bare type "application/json" (a preview frame is megabytes
            // of JSON, which would cost far more to compress than to carry).
            res.set_content(invoke_reply(dispatcher, req.body), "application/json; charset=utf-8");
            return;
        }
        // POST is registered for every path, so a POST to anything but /invoke ends here.
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            return;
        }
        if (auto frame = shell::answer_frame_route(preview, *rest)) {
            serve_frame(std::move(*frame), res);
            return;
        }
        auto asset = shell::serve_page_asset(*rest);
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(asset.bytes.begin(), asset.bytes.end()), std::string(asset.content_type));
    }
};

BridgeServer::BridgeServer(commands::Dispatcher& dispatcher, const service::PreviewService& preview, std::string token)
    : impl_(std::make_unique<Impl>(dispatcher, preview, std::move(token))) {
    impl_->server.set_payload_max_length(kMaxBody);
    // The handlers keep this pointer; it stays good because the class can be neither copied nor
    // moved.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->route(req, res); };
    // httplib hands HEAD requests to the Get handlers too, so route sees both methods.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    // Everything else (PUT, DELETE, OPTIONS, ...) still needs the token before it is refused.
    auto refuse = [this](const httplib::Request& req, httplib::Response& res) {
        res.status = strip_token(req.path, impl_->token) ? 405 : 403;
    };
    impl_->server.Put(".*", refuse);
    impl_->server.Delete(".*", refuse);
    impl_->server.Patch(".*", refuse);
    impl_->server.Options(".*", refuse);
}

BridgeServer::~BridgeServer() = default;

int BridgeServer::bind() { return impl_->server.bind_to_any_port("127.0.0.1"); }

bool BridgeServer::listen() { return impl_->server.listen_after_bind(); }

void BridgeServer::stop() { impl_->server.stop(); }

// Each of 8 random words gives four digits from its low 16 bits, lowest digit first: a word ending
// in hex abcd adds "dcba".
std::string random_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        auto word = rd();
        for (int j = 0; j < 4; ++j) out.push_back(kHex[(word >> (j * 4)) & 0xF]);
    }
    return out;
}

std::string invoke_reply(commands::Dispatcher& dispatcher, const std::string& body) {
    auto request = commands::parse_command_request(body);
    if (!request) return bridge_error(request.error());
    const std::string name = request->name;
    model::Json args = std::move(request->args);
    // A promise cannot be copied, so the callback shares it by pointer and can itself be copied
    // and kept beyond this call.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    commands::CommandCall call{name, std::move(args),
                               [done](bool ok, std::string json) { done->set_value(bridge_answer(ok, json)); }};
    // With no handler to fulfil the promise, get() would wait forever, so this case returns before
    // it.
    if (!dispatcher.invoke_handler(std::move(call))) return bridge_error("Unknown command: " + name);
    return answer.get();
}

}  // namespace orvex::test_bridge
