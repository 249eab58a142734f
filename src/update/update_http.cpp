/*
 * Builds options for HTTPS requests and runs a GET that returns the body or a single error text.
 * The caller's prefixes tell apart a failed fetch, a refused status and a failed read; a client
 * that could not be created has its own fixed text.
 */
#include "update/update_http.hpp"

namespace orvex::update {

platform::HttpOptions https_options(std::chrono::seconds connect, std::chrono::seconds stall, std::uint64_t max_body) {
    platform::HttpOptions options;
    options.protocols = "https";
    options.connect_timeout = connect;
    options.stall_timeout = stall;
    options.max_body = max_body;
    return options;
}

std::expected<std::string, std::string> https_get(const std::string& url, const platform::HttpOptions& options,
                                                  const HttpTexts& texts) {
    auto response = platform::http_get_to_memory(url, options);
    if (!response) {
        const auto& e = response.error();
        if (e.kind == platform::HttpFailure::Client) return std::unexpected("Failed to create HTTP client: " + e.message);
        // A failure after a 2xx response (or a body over the cap) is a failed read.
        bool body_failed = e.kind == platform::HttpFailure::TooLarge || (e.status >= 200 && e.status <= 299);
        return std::unexpected(std::string(body_failed ? texts.read : texts.fetch) + e.message);
    }
    // A completed request can still carry a refused status: 204 passes, 304 and 404 do not.
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(std::string(texts.status) + platform::http_status_text(response->status));
    }
    // Moves the body out, so a large one is not copied.
    return std::move(response->body);
}

}  // namespace orvex::update
