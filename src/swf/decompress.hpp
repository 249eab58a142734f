#pragma once
// The SWF container: signature, header, and the three container forms FWS (plain),
// CWS (zlib) and ZWS (LZMA). Projector executables carrying an appended SWF are
// recognised too.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "swf/types.hpp"

namespace orvex::swf {

enum class Compression : std::uint8_t { None = 0, Zlib = 1, Lzma = 2 };

// Decompressed data beyond this size is refused, whatever the header says.
inline constexpr std::size_t kMaxDecompressedSize = std::size_t{512} << 20;
// No larger file can hold an SWF within that cap, a projector included; a whole-file read
// of an SWF refuses anything larger.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;
inline constexpr const char* kFileTooLargeText = "file larger than 1 GiB";

struct Header {
    Compression compression = Compression::None;
    std::uint8_t version = 0;
    std::uint32_t declared_length = 0;  // file length the header states (not trusted)
    Rect stage;                         // twips
    std::uint16_t frame_rate_raw = 0;   // unsigned 8.8 fixed point
    std::uint16_t frame_count = 0;      // as stated, not a count of ShowFrame tags

    double frame_rate() const { return frame_rate_raw / 256.0; }
    // Stage size in whole pixels; 0 when the rectangle is inverted.
    std::uint32_t width_px() const;
    std::uint32_t height_px() const;
};

struct Decompressed {
    Header header;
    Bytes tag_data;  // the bytes after the header's frame count
    // Set when the compressed stream ended early or was corrupt part-way: `tag_data`
    // holds what was decoded before that point. Callers that need a whole file treat it
    // as an error; others may use the partial data.
    std::optional<std::string> stream_error;
};

// The output of a zlib or LZMA stream; `stream_error` is set when the stream ended early or
// was corrupt part-way (`data` then holds what was decoded before that point).
struct Inflated {
    Bytes data;
    std::optional<std::string> stream_error;
};

// Inflates a zlib stream into at most `max_output` bytes, starting with room for
// `capacity`. A stream that would produce more fails, or with `stop_at_cap` ends there
// keeping the bytes so far. A stream that is not zlib at all fails.
std::expected<Inflated, std::string> inflate_zlib(std::span<const std::uint8_t> in, std::size_t capacity,
                                                  std::size_t max_output, bool stop_at_cap = false);

// The tag stream of a file without copying what needs no decompression: `tags` points
// into the file for FWS, into `owned` (the decompressed bytes) for CWS and ZWS. Fails as
// decompress does; `stream_error` as in Decompressed.
struct TagStream {
    Header header;
    Bytes owned;
    std::span<const std::uint8_t> tags;
    std::optional<std::string> stream_error;
};
std::expected<TagStream, std::string> open_tag_stream(std::span<const std::uint8_t> file,
                                                      std::size_t max_output = kMaxDecompressedSize);

// Recognises the signature ("FWS", "CWS", "ZWS") and undoes the container compression.
// Fails when the signature is unknown, the header cannot be read, the data is not a
// stream of the stated form at all, or the output would exceed `max_output` bytes.
std::expected<Decompressed, std::string> decompress(std::span<const std::uint8_t> file,
                                                    std::size_t max_output = kMaxDecompressedSize);

// True when the bytes start with one of the three signatures.
bool has_swf_signature(std::span<const std::uint8_t> file);

// A projector executable ends with an 8-byte trailer: the magic 0xFA123456 and the length
// of the SWF stored right before the trailer (both little-endian u32). Returns that SWF,
// or nothing when the bytes carry no such trailer or the stated SWF does not start with a
// signature.
std::optional<std::span<const std::uint8_t>> find_projector_swf(std::span<const std::uint8_t> file);

// The SWF inside `file`: the file itself when it starts with a signature, else the SWF
// appended to a projector, else the file unchanged (so the caller's errors name it).
std::span<const std::uint8_t> swf_payload(std::span<const std::uint8_t> file);

}  // namespace orvex::swf
