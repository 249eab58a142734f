#pragma once
// Page files read from the ui/ folder of the checkout, with the lookup rules of the embedded
// table: "", "/" and unknown paths give "/index.html".
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvex::shell {

struct PageAsset {
    std::string_view content_type;
    std::vector<std::uint8_t> bytes;
};

PageAsset serve_page_asset(std::string_view path);
std::span<const std::string_view> page_asset_keys();

}  // namespace orvex::shell
