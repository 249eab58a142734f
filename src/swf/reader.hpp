#pragma once
// Parsing the decompressed tag stream into typed tag records.
//
//   auto d = swf::decompress(bytes);          // header + tag stream
//   auto tags = swf::parse_tags(d->tag_data, d->header.version);
//
// Every count and length comes from the file and is checked before use. A tag whose
// body is malformed is kept as UnknownTag (logged); a tag header that runs past the end
// of its list is an error (a lenient parse keeps the tags before it).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "swf/decompress.hpp"
#include "swf/tags.hpp"

namespace orvex::swf {

// Sprites nested deeper than this are kept as raw UnknownTag data (code 39).
inline constexpr int kMaxSpriteDepth = 10;

// Bounds on what one parse may decode. A record or tag takes tens to hundreds of bytes in
// memory but only a few bits or bytes in the file, so a small hostile file could otherwise
// expand into gigabytes. Real movies stay far below both.
struct ParseLimits {
    std::size_t max_tags = std::size_t{1} << 21;     // all tags, sprites' tags included
    std::size_t max_records = std::size_t{1} << 22;  // shape, glyph and text records, styles
};

struct TagList {
    std::vector<Tag> tags;
    // Why the list ended before its data did (a tag header or length running past the
    // end); `tags` then holds the tags read before that point.
    std::optional<std::string> error;
};

// Parses a tag list up to and including its End tag (or to the end of the data).
// Reaching a limit ends the list like a broken tag header does. Shape records keep
// pointing into the data: `owner` must hold `tag_data` (the forms without an owner copy
// the data once into a buffer of their own).
TagList parse_tags_lenient(SharedBytes owner, std::span<const std::uint8_t> tag_data, std::uint8_t swf_version,
                           const ParseLimits& limits = {});
TagList parse_tags_lenient(std::span<const std::uint8_t> tag_data, std::uint8_t swf_version,
                           const ParseLimits& limits = {});
std::expected<std::vector<Tag>, std::string> parse_tags(SharedBytes owner, std::span<const std::uint8_t> tag_data,
                                                        std::uint8_t swf_version, const ParseLimits& limits = {});
std::expected<std::vector<Tag>, std::string> parse_tags(std::span<const std::uint8_t> tag_data,
                                                        std::uint8_t swf_version, const ParseLimits& limits = {});

// Parses one tag body; a malformed body gives an error text.
std::expected<TagBody, std::string> parse_tag_body(std::uint16_t code, std::span<const std::uint8_t> body,
                                                   std::uint8_t swf_version, int sprite_depth = 0);

// An opened stream's tag data in a shared buffer that parsed records may point into: the
// decompressed bytes themselves, or for a plain file `file` (which must hold the bytes the
// stream was opened on), or without it one copy of the tags.
struct SharedTagData {
    SharedBytes owner;
    std::span<const std::uint8_t> tags;  // within *owner
};
SharedTagData share_tag_data(TagStream&& stream, SharedBytes file = nullptr);

struct Movie {
    Header header;
    std::vector<Tag> tags;
    SharedBytes data;  // the decompressed tag data the records point into
};

// Decompresses and parses a whole file (a projector's appended SWF included). A
// truncated compressed stream or a broken tag list fails.
std::expected<Movie, std::string> read_movie(std::span<const std::uint8_t> file);

}  // namespace orvex::swf
