#pragma once
// Validation of SWF files and their header facts, without rendering.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "swf/decompress.hpp"
#include "swf/tags.hpp"

namespace orvex::engine {

struct ParsedSwf;

// A validated SWF: the file's bytes (compression included) and its header facts.
struct SwfRuntime {
    swf::Payload data;
    double frame_rate = 0.0;  // unsigned 8.8 header word / 256
    std::uint32_t width = 0;  // stage pixels
    std::uint32_t height = 0;
    std::uint16_t frame_count = 0;  // as the header states
    bool has_audio = false;         // a top-level DefineSound or SoundStreamHead(2)
    std::uint8_t compression = 0;   // 0 FWS, 1 CWS, 2 ZWS
    std::uint8_t version = 0;

    // Validates the bytes completely (signature, decompression, full tag parse).
    // A projector executable is read through the SWF appended to it.
    static model::Result<SwfRuntime> load(std::span<const std::uint8_t> bytes);
    // The same validation over bytes it takes over (no copy), keeping the parsed top-level
    // tags for callers that go on to analyse or model the movie without parsing it again.
    static model::Result<ParsedSwf> load_parsed(std::vector<std::uint8_t> bytes);

    model::SwfInfo to_swf_info(std::string id, const std::filesystem::path& path,
                               std::uint64_t file_size) const;
};

// A validated SWF together with its header and parsed top-level tag list.
struct ParsedSwf {
    SwfRuntime runtime;
    swf::Header header;
    std::vector<swf::Tag> tags;
};

// The light path for imports: reads the file, decompresses it and scans at most 2000 raw
// tag headers for sound, without parsing any tag.
model::Result<model::SwfInfo> read_swf_info(const std::filesystem::path& path);

// The whole file, refused above the reader's 1 GiB cap; the error is the path, ": " and the
// system's text ("file larger than 1 GiB" above the cap).
std::expected<std::vector<std::uint8_t>, std::string> read_swf_file(const std::filesystem::path& path);

// The raw sound scan of `read_swf_info` over a decompressed tag stream.
bool scan_for_sound(std::span<const std::uint8_t> tag_data);

}  // namespace orvex::engine
