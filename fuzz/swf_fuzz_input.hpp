#pragma once
// One fuzz input through every reader path: the container (with a projector trailer
// check), the tag list of the decompressed data, the raw bytes as a tag list, and the
// import path's sound scan. Shared by the libFuzzer target and the regression replay.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/movie/swf_runtime.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"

namespace orvex::fuzz {

// A smaller output cap than the product's keeps each run fast; the capping code is the same.
inline constexpr std::size_t kFuzzOutputCap = std::size_t{64} << 20;

inline void swf_fuzz_input(std::span<const std::uint8_t> in) {
    if (auto d = swf::decompress(swf::swf_payload(in), kFuzzOutputCap)) {
        auto list = swf::parse_tags_lenient(d->tag_data, d->header.version);
        (void)list;
        (void)engine::scan_for_sound(d->tag_data);
    }
    // The bytes as a bare tag list reach the tag parsers without a container around them.
    auto bare = swf::parse_tags_lenient(in, 10);
    (void)bare;
}

}  // namespace orvex::fuzz
