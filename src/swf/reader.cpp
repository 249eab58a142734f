// The tag list: tag headers, dispatch of tag bodies to their parsers, sprites with their
// own lists (nesting bounded), and the whole-file entry point.
#include "swf/reader.hpp"

#include <fmt/format.h>

#include "platform/logging.hpp"
#include "swf/parse_internal.hpp"

namespace orvex::swf {
namespace {

using detail::ParseContext;

// The logger is looked up on the first call only; the static reference serves the later ones.
spdlog::logger& log() {
    static auto& logger = platform::logger("orvexconverter_lib::swf::reader");
    return logger;
}

// Malformed tags logged one by one per parse; the rest only counted.
constexpr int kMalformedLogLimit = 10;

// Declared ahead because sprites and lists call each other: parse_list goes through make_tag and
// parse_body to parse_sprite, which comes back here for the sprite's own tags.
TagList parse_list(std::span<const std::uint8_t> data, ParseContext& ctx, int& malformed);

// A sprite fails as a whole only when its id and frame count are cut short or it sits too deep. A
// broken list inside it is logged and the tags read so far are kept, so the caller sees a normal
// sprite.
std::expected<TagBody, std::string> parse_sprite(BitReader& r, ParseContext& ctx, int& malformed) {
    DefineSpriteTag t;
    t.id = r.u16();
    t.num_frames = r.u16();
    if (!r.ok()) return std::unexpected(r.error());
    // Tested before the counter goes up, so this return leaves the depth balanced. Starting from
    // depth 0, ten nested levels are parsed; the eleventh gives this error and make_tag keeps it
    // as raw data.
    if (ctx.sprite_depth + 1 > kMaxSpriteDepth)
        return std::unexpected(fmt::format("sprites nested deeper than {}", kMaxSpriteDepth));
    ++ctx.sprite_depth;
    TagList list = parse_list(r.rest(), ctx, malformed);
    --ctx.sprite_depth;
    // The count rises only for a list with an error, since && stops before the increment
    // otherwise. `malformed` is shared by the whole parse, so nested sprites use up the same log
    // allowance.
    if (list.error && ++malformed <= kMalformedLogLimit) {
        log().warn("[SwfReader] DefineSprite id={}: {}; keeping the {} tags before it", t.id, *list.error,
                   list.tags.size());
    }
    t.tags = std::move(list.tags);
    return t;
}

// Picks the parser by tag code; the number passed last is the tag's version, which lets one parser
// serve several codes. `body` must lie within *ctx.owner, because raw and media payloads are made
// as views that share that buffer.
std::expected<TagBody, std::string> parse_body(std::uint16_t c, std::span<const std::uint8_t> body,
                                               ParseContext& ctx, int& malformed) {
    BitReader r(body);
    TagBody out;
    switch (c) {
        case code::End: return EndTag{};
        case code::ShowFrame: return ShowFrameTag{};
        case code::DefineShape: out = detail::parse_define_shape(r, ctx, 1); break;
        case code::DefineShape2: out = detail::parse_define_shape(r, ctx, 2); break;
        case code::DefineShape3: out = detail::parse_define_shape(r, ctx, 3); break;
        case code::DefineShape4: out = detail::parse_define_shape(r, ctx, 4); break;
        case code::DefineMorphShape: out = detail::parse_define_morph_shape(r, ctx, 1); break;
        case code::DefineMorphShape2: out = detail::parse_define_morph_shape(r, ctx, 2); break;
        case code::PlaceObject: out = detail::parse_place_object(r, 1); break;
        case code::PlaceObject2: out = detail::parse_place_object(r, 2); break;
        case code::PlaceObject3: out = detail::parse_place_object(r, 3); break;
        case code::PlaceObject4: out = detail::parse_place_object(r, 4); break;
        case code::RemoveObject: out = detail::parse_remove_object(r, 1); break;
        case code::RemoveObject2: out = detail::parse_remove_object(r, 2); break;
        case code::DefineButton: out = detail::parse_define_button(r, ctx.owner, 1); break;
        case code::DefineButton2: out = detail::parse_define_button(r, ctx.owner, 2); break;
        case code::DefineFont: out = detail::parse_define_font1(r, ctx); break;
        case code::DefineFont2: out = detail::parse_define_font2(r, ctx, 2); break;
        case code::DefineFont3: out = detail::parse_define_font2(r, ctx, 3); break;
        case code::DefineFontInfo: out = detail::parse_define_font_info(r, 1); break;
        case code::DefineFontInfo2: out = detail::parse_define_font_info(r, 2); break;
        case code::DefineFontAlignZones: out = detail::parse_define_font_align_zones(r); break;
        case code::DefineText: out = detail::parse_define_text(r, ctx, 1); break;
        case code::DefineText2: out = detail::parse_define_text(r, ctx, 2); break;
        case code::DefineEditText: out = detail::parse_define_edit_text(r); break;
        // Returns directly, past the shared error check: parse_sprite has tested its own header
        // fields, and its nested list reports problems through TagList instead of this reader.
        case code::DefineSprite: return parse_sprite(r, ctx, malformed);
        default: {
            bool handled = false;
            // parse_media_tag sets `handled` when it knows the code. A code that nobody handles is
            // not an error: it becomes an UnknownTag holding the whole body.
            out = detail::parse_media_tag(r, ctx.owner, c, handled);
            if (!handled) return UnknownTag{c, Payload(ctx.owner, body)};
        }
    }
    // The parsers above report short or bad data through the reader's error state, so one test
    // here covers them all and drops the half-filled `out`.
    if (!r.ok()) return std::unexpected(r.error());
    return out;
}

Tag make_tag(std::uint16_t c, std::span<const std::uint8_t> body, std::size_t offset, ParseContext& ctx,
             int& malformed) {
    // A failed body costs just this tag. The header has already given the length, so parse_list
    // can go on at the next tag whatever happened inside this one.
    auto parsed = parse_body(c, body, ctx, malformed);
    if (parsed) return Tag{c, std::move(*parsed)};
    if (++malformed <= kMalformedLogLimit) {
        log().warn("[SwfReader] {} tag (code {}) at offset {}: {}; kept as raw data", code_name(c), c, offset,
                   parsed.error());
    }
    return Tag{c, UnknownTag{c, Payload(ctx.owner, body)}};
}

// The number of tag headers in a list up to its End tag, hopping over the bodies, so the
// list is allocated once (a tag record is a few hundred bytes). Stops where a header or
// length runs past the data, as the parse does.
std::size_t count_tags(std::span<const std::uint8_t> data, std::size_t most) {
    // `most` is the remaining tag budget, so the reservation can't exceed what the parse may add.
    // `at` never passes data.size(), which keeps the unsigned subtractions below from wrapping.
    std::size_t n = 0;
    std::size_t at = 0;
    while (n < most && data.size() - at >= 2) {
        const unsigned header = data[at] | (data[at + 1] << 8);
        at += 2;
        std::size_t length = header & 0x3F;
        if (length == 0x3F) {
            if (data.size() - at < 4) break;
            // The top byte is widened before the shift: as a plain int, a value of 0x80 or more
            // shifted by 24 would turn negative and spread its sign into the upper half of a
            // 64-bit length.
            length = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (std::size_t{data[at + 3]} << 24);
            at += 4;
        }
        if (length > data.size() - at) break;
        at += length;
        ++n;
        if ((header >> 6) == code::End) break;
    }
    return n;
}

TagList parse_list(std::span<const std::uint8_t> data, ParseContext& ctx, int& malformed) {
    TagList out;
    out.tags.reserve(count_tags(data, ctx.tag_budget));
    BitReader r(data);
    // Running out of data exactly at a tag boundary ends the list without an error, even when no
    // End tag came. Each call has a reader of its own, so offsets in messages count from the start
    // of that list, also within a sprite.
    while (!r.at_end()) {
        const std::size_t at = r.pos();
        if (r.remaining() < 2) {
            out.error = fmt::format("tag header at offset {} cut off by the end of the data", at);
            break;
        }
        const std::uint16_t header = r.u16();
        // The upper 10 bits are the code and the lower 6 the length. Header 0x0085 is code 2 with
        // 5 body bytes; 0x00BF is code 2 with length 0x3F, which says that the real length follows
        // in 32 bits.
        const std::uint16_t c = header >> 6;
        std::size_t length = header & 0x3F;
        if (length == 0x3F) {
            if (r.remaining() < 4) {
                out.error = fmt::format("tag header at offset {} cut off by the end of the data", at);
                break;
            }
            length = r.u32();
        }
        // Must come before r.bytes(length), so that the body handed on is complete.
        if (length > r.remaining()) {
            out.error = fmt::format("tag {} at offset {} runs past the end of the data (length {}, {} bytes left)",
                                    c, at, length, r.remaining());
            break;
        }
        // The budget is one counter for all nesting levels. If it runs out within a sprite, that
        // sprite keeps its tags so far, and the enclosing list stops here at its next tag.
        if (ctx.tag_budget == 0) {
            out.error = fmt::format("tag limit reached at offset {}", at);
            break;
        }
        // Taken before the body is parsed, so a sprite is charged for itself before its children.
        --ctx.tag_budget;
        out.tags.push_back(make_tag(c, r.bytes(length), at, ctx, malformed));
        if (c == code::End) break;
    }
    return out;
}

SharedBytes copy_shared(std::span<const std::uint8_t> data) {
    return std::make_shared<const Bytes>(data.begin(), data.end());
}

}  // namespace

// Sets up the context that all nested lists share: the owning buffer, the version, both budgets
// and the malformed count.
TagList parse_tags_lenient(SharedBytes owner, std::span<const std::uint8_t> tag_data, std::uint8_t swf_version,
                           const ParseLimits& limits) {
    ParseContext ctx;
    ctx.owner = std::move(owner);
    ctx.swf_version = swf_version;
    ctx.tag_budget = limits.max_tags;
    ctx.record_budget = limits.max_records;
    int malformed = 0;
    TagList list = parse_list(tag_data, ctx, malformed);
    // With 13 malformed items, 10 were logged one by one and this line reports the other 3.
    if (malformed > kMalformedLogLimit)
        log().warn("[SwfReader] {} more malformed tags or sprites not logged", malformed - kMalformedLogLimit);
    return list;
}

TagList parse_tags_lenient(std::span<const std::uint8_t> tag_data, std::uint8_t swf_version,
                           const ParseLimits& limits) {
    auto owner = copy_shared(tag_data);
    // The span is taken from the copy, not from `tag_data`, so that records point into the buffer
    // they keep alive. `owner` is passed without a move because *owner is read in the same call.
    return parse_tags_lenient(owner, *owner, swf_version, limits);
}

std::expected<std::vector<Tag>, std::string> parse_tags(SharedBytes owner, std::span<const std::uint8_t> tag_data,
                                                        std::uint8_t swf_version, const ParseLimits& limits) {
    TagList list = parse_tags_lenient(std::move(owner), tag_data, swf_version, limits);
    // Only an error of the outermost list fails the strict form; broken lists within sprites were
    // already reduced to warnings.
    if (list.error) return std::unexpected(std::move(*list.error));
    return std::move(list.tags);
}

std::expected<std::vector<Tag>, std::string> parse_tags(std::span<const std::uint8_t> tag_data,
                                                        std::uint8_t swf_version, const ParseLimits& limits) {
    auto owner = copy_shared(tag_data);
    return parse_tags(owner, *owner, swf_version, limits);
}

std::expected<TagBody, std::string> parse_tag_body(std::uint16_t c, std::span<const std::uint8_t> body,
                                                   std::uint8_t swf_version, int sprite_depth) {
    ParseContext ctx;
    ctx.swf_version = swf_version;
    ctx.sprite_depth = sprite_depth;
    ctx.owner = copy_shared(body);
    int malformed = 0;
    // The body is parsed from the context's copy, as payloads must lie within ctx.owner; the
    // caller may drop `body` afterwards.
    return parse_body(c, *ctx.owner, ctx, malformed);
}

SharedTagData share_tag_data(TagStream&& stream, SharedBytes file) {
    // A moved vector keeps its buffer, so the span into it stays valid.
    if (stream.owned.empty()) {
        // Nothing was decompressed, so the tags still lie in the caller's bytes. They can be
        // shared only when `file` owns those bytes; otherwise they are copied.
        if (file) return {std::move(file), stream.tags};
        auto owner = copy_shared(stream.tags);
        return {owner, *owner};
    }
    const auto tags = stream.tags;
    return {std::make_shared<const Bytes>(std::move(stream.owned)), tags};
}

std::expected<Movie, std::string> read_movie(std::span<const std::uint8_t> file) {
    auto d = open_tag_stream(swf_payload(file));
    if (!d) return std::unexpected(std::move(d.error()));
    if (d->stream_error) return std::unexpected(std::move(*d->stream_error));
    // share_tag_data moves just the `owned` bytes out of the stream, so d->header can still be
    // read below. No `file` is given, so the movie doesn't depend on the caller's span.
    auto shared = share_tag_data(std::move(*d));
    auto tags = parse_tags(shared.owner, shared.tags, d->header.version);
    if (!tags) return std::unexpected(std::move(tags.error()));
    // The owner moves last; parse_tags above was given its own reference to it.
    return Movie{d->header, std::move(*tags), std::move(shared.owner)};
}

}  // namespace orvex::swf
