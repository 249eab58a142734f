#pragma once
// Reading a whole file into memory, bounded: a file larger than the cap (or one that grows
// past it while being read) is refused rather than cut or allowed to exhaust memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace orvex::platform {

// The file's bytes, or the errno value of the failure: EISDIR for a folder, EFBIG for a
// file larger than `max_size` bytes.
std::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path, std::uint64_t max_size);

}  // namespace orvex::platform
