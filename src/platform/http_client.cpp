/*
 * Performs blocking GET requests through libcurl, one new handle for each call. The two public
 * functions set up a Sink for a descriptor or a string and pass it to perform, which configures
 * the handle and runs the transfer. While it runs, libcurl calls on_body for the data and
 * on_progress for cancellation. The callbacks can only stop the transfer, so on_body leaves its
 * reason in the Sink, and perform turns that into a response or an error.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace orvex::platform {

namespace {

// State shared by perform and on_body for one transfer. `memory` wins when it is set, otherwise
// the bytes go to `fd`, which stays the caller's to close. The flags record why on_body stopped,
// since libcurl itself reports just a write error.
struct Sink {
    CURL* curl = nullptr;
    int fd = -1;              // stream here, or
    std::string* memory = nullptr;  // keep here
    std::uint64_t max_body = 0;
    std::uint64_t written = 0;
    bool too_large = false;
    bool write_failed = false;
    bool refused_status = false;
    std::string write_error;
};

// Asked by libcurl about once a second and whenever data moves; non-zero ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
    return cancelled() ? 1 : 0;
}

bool status_ok(long status) { return status >= 200 && status <= 299; }

// Called for each piece of the body. Returning a number other than `n` makes libcurl end the
// transfer, so each refusal sets its flag first and then returns 0.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!status_ok(status)) {
        sink.refused_status = true;  // an error page is never stored
        return 0;
    }
    // Tested before storing, so the output never passes the cap: with a cap of 100 and 90 bytes
    // written, a piece of 11 is refused whole. This also catches bodies that announce no length.
    if (sink.written + n > sink.max_body) {
        sink.too_large = true;
        return 0;
    }
    if (sink.memory != nullptr) {
        sink.memory->append(data, n);
    } else {
        size_t done = 0;
        // A write may take only part of the piece, so the loop goes on from `done`. After a
        // failure the descriptor can already hold the start of the body; nothing here truncates
        // it.
        while (done < n) {
            ssize_t w = ::write(sink.fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                sink.write_failed = true;
                sink.write_error = std::error_code(errno, std::system_category()).message();
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    }
    sink.written += n;
    return n;
}

// Global set-up runs once for the process; threads arriving meanwhile wait until it is done.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpError> perform(const std::string& url, Sink& sink, const HttpOptions& options) {
    init_curl_once();
    // The unique_ptr frees the handle on every return path below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(HttpError{HttpFailure::Client, "cannot create an HTTP handle"});
    CURL* c = curl.get();
    sink.curl = c;
    sink.max_body = options.max_body;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    // The same list governs the first request and redirects, so with "https" alone a redirect to
    // plain http fails.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Extra trust for private certificate authorities (and the tests' throw-away one).
    if (const char* ca = std::getenv(kCaBundleEnv); ca != nullptr && *ca != '\0') curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.min_speed);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
    // An empty std::function would throw when called, so the callback is installed only when there
    // is one. Progress calls are off by default and must be switched on. The pointer stays valid
    // because the transfer ends before this function returns.
    if (options.cancelled) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &options.cancelled);
    }
    // Lets libcurl refuse an announced length over the cap before any of the body arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpError{HttpFailure::Cancelled, "cancelled", status});
    // Must come before the general `rc` test: on_body stops an error page, so a 404 with a body
    // ends in a libcurl write error. It is still returned as a response with size 0, so callers
    // must check `status` even on success. The second condition covers error replies without a
    // body, for which on_body never runs.
    if (sink.refused_status || (rc == CURLE_OK && !status_ok(status))) return HttpResponse{status, 0, {}};
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(
            HttpError{HttpFailure::TooLarge, fmt::format("the body is larger than {} bytes", options.max_body), status});
    }
    if (sink.write_failed) return std::unexpected(HttpError{HttpFailure::Write, sink.write_error, status});
    if (rc != CURLE_OK) {
        // The buffer starts empty, so text in it is libcurl's detail on this failure; otherwise
        // its general text for the code is used.
        std::string message = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
        return std::unexpected(HttpError{HttpFailure::Request, message, status});
    }
    return HttpResponse{status, sink.written, {}};
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get_to_fd(const std::string& url, int fd, const HttpOptions& options) {
    Sink sink;
    sink.fd = fd;
    return perform(url, sink, options);
}

std::expected<HttpResponse, HttpError> http_get_to_memory(const std::string& url, const HttpOptions& options) {
    std::string body;
    Sink sink;
    sink.memory = &body;
    auto r = perform(url, sink, options);
    // The body is handed over only on success; whatever arrived before a failure is dropped with
    // the local string.
    if (r) r->body = std::move(body);
    return r;
}

std::string http_status_text(long status) {
    static const std::map<long, const char*> kPhrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    auto it = kPhrases.find(status);
    // Pads to three digits, so status 0, which means that no response arrived, prints as "000
    // <unknown status code>".
    return fmt::format("{:03} {}", status, it == kPhrases.end() ? "<unknown status code>" : it->second);
}

}  // namespace orvex::platform
