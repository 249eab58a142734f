#pragma once
// The uncompressed (FWS) form of an SWF file: the same header with the signature FWS and
// the stated length of the new file, followed by the decompressed tag data.
#include "swf/types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orvex::swf {

struct UncompressedSwf {
    Bytes bytes;
    // Set when the compressed stream broke off: `bytes` then holds the tags before the break.
    std::optional<std::string> stream_error;
};

// Rewrites any of the three container forms (or a projector's appended SWF) as FWS.
// Fails with the reader's reason when the file cannot be decompressed at all.
std::expected<UncompressedSwf, std::string> to_uncompressed_swf(std::span<const std::uint8_t> file);

}  // namespace orvex::swf
