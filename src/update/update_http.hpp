#pragma once
// The update's HTTPS requests: HTTPS only (redirects too), the body kept in memory under a
// cap, and failures worded with the caller's texts.
#include "platform/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvex::update {

// The starts of the failure texts: no response, a status outside 200-299 (followed by the
// status and its phrase), a body that could not be read (each followed by the client's
// description).
struct HttpTexts {
    std::string_view fetch;
    std::string_view status;
    std::string_view read;
};

platform::HttpOptions https_options(std::chrono::seconds connect, std::chrono::seconds stall, std::uint64_t max_body);

std::expected<std::string, std::string> https_get(const std::string& url, const platform::HttpOptions& options,
                                                  const HttpTexts& texts);

}  // namespace orvex::update
