#pragma once
// The one HTTP client of the program (libcurl): GET only, http and https only (redirects
// too, or https only), TLS verified, a connect limit, a stall limit (too few bytes for too
// long), an optional limit on the whole transfer, a cancel, and a cap on the body, which is
// streamed to a file descriptor or kept in memory.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvex::platform {

// A PEM file of certificate authorities to trust instead of the system's.
inline constexpr const char* kCaBundleEnv = "ORVEX_CA_BUNDLE";

struct HttpOptions {
    std::string user_agent = "OrvexVideoConverter/1.0";
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{30};   // fewer than min_speed bytes a second for this long ends it
    long min_speed = 1;                        // bytes a second
    std::chrono::seconds total_timeout{0};    // the whole transfer, 0 for no limit
    std::function<bool()> cancelled;          // asked about once a second; true ends the transfer
    std::uint64_t max_body = 64u << 20;       // larger bodies fail with TooLarge
    long max_redirects = 10;
    std::string protocols = "http,https";     // allowed schemes, for the request and redirects
};

enum class HttpFailure { Client, Request, TooLarge, Write, Cancelled };

struct HttpError {
    HttpFailure kind = HttpFailure::Request;
    std::string message;
    long status = 0;  // the last response's status when one had arrived (a 2xx: the body failed)
};

struct HttpResponse {
    long status = 0;
    std::uint64_t body_size = 0;
    std::string body;  // only for http_get_to_memory
};

// Streams the body into `fd` (nothing is written for a status outside 200-299).
std::expected<HttpResponse, HttpError> http_get_to_fd(const std::string& url, int fd, const HttpOptions& options);
std::expected<HttpResponse, HttpError> http_get_to_memory(const std::string& url, const HttpOptions& options);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace orvex::platform
