#pragma once
// Reading a whole file into memory, bounded: a file larger than the cap (or one that grows
// past it while being read) is refused rather than cut or allowed to exhaust memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::platform {

// The file's bytes, or the errno value of the failure: EISDIR for a folder, EFBIG for a
// file larger than `max_size` bytes.
std::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path, std::uint64_t max_size);

// "Not a regular file: PATH" when `path` (symbolic links followed) names a folder, a device,
// a FIFO or a socket; nullopt for a regular file and for a path that names nothing (the
// caller's own open reports that as it always has). One status call; the path is never
// opened, since opening a FIFO waits for a writer and a device never ends. Every command
// and run that opens an input by path asks this first.
std::optional<std::string> non_regular_file_refusal(const std::filesystem::path& path);

}  // namespace orvex::platform
