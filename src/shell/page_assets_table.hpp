#pragma once
// The generated table behind page_assets.cpp (written at build time by embed_page_assets).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvex::shell::detail {

struct CompressedAsset {
    std::string_view key;                      // "/index.html"
    std::span<const std::uint8_t> compressed;  // Brotli stream
    std::size_t original_size;
};

std::span<const CompressedAsset> compressed_page_assets();

}  // namespace orvex::shell::detail
