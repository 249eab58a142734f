// Container decompression: FWS is copied, CWS inflated with zlib, ZWS decoded as raw
// LZMA1. The header's uncompressed length is only a hint: output is bounded by a cap, and
// a stream that stops early yields what was decoded with `stream_error` set.
#include "swf/decompress.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <fmt/format.h>

#include "swf/bit_reader.hpp"

namespace orvex::swf {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Larger outputs grow from here by doubling, so a lying header costs no more than this.
constexpr std::size_t kMaxInitialCapacity = std::size_t{32} << 20;

// A first allocation from the stated length, bounded by the cap and by what the input
// could expand to, so a lying header cannot force a large allocation.
std::size_t initial_capacity(std::uint32_t declared_total, std::size_t input_size, std::size_t max_output,
                             std::size_t max_ratio) {
    std::size_t want = declared_total > 8 ? declared_total - 8 : kChunk;
    want = std::min({want, max_output, kMaxInitialCapacity, std::max(input_size, std::size_t{1}) * max_ratio});
    return std::max<std::size_t>(want, 64);
}

std::string too_large(std::size_t max_output) {
    return fmt::format("decompressed data exceeds {} MiB", max_output >> 20);
}

// Makes room for more output when the buffer is full; false when the cap is reached. The
// buffer doubles, but stops first a little past `expected` (the size the header states, 0
// when unknown): a stream that fills its first buffer usually ends there, and a buffer cut
// to size is not held twice over (the slack lets the stream end without another step).
bool grow_output(Bytes& out, std::size_t produced, std::size_t max_output, std::size_t expected = 0) {
    if (produced < out.size()) return true;
    if (out.size() >= max_output) return false;
    std::size_t next = std::max(out.size() * 2, out.size() + kChunk);
    if (expected >= out.size()) next = std::min(next, expected + kChunk);
    next = std::min(max_output, next);
    out.reserve(next);  // exactly: resize alone may take twice what it was
    out.resize(next);
    return true;
}

}  // namespace

std::expected<Inflated, std::string> inflate_zlib(std::span<const std::uint8_t> in, std::size_t capacity,
                                                  std::size_t max_output, bool stop_at_cap) {
    Inflated out;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("zlib initialisation failed"));
    out.data.resize(capacity);
    zs.next_in = const_cast<Bytef*>(in.data());
    std::size_t in_left = in.size();
    std::size_t produced = 0;
    int rc = Z_OK;
    while (true) {
        if (!grow_output(out.data, produced, max_output)) {
            if (stop_at_cap) break;
            inflateEnd(&zs);
            return std::unexpected(too_large(max_output));
        }
        const auto in_step = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        const auto out_step = static_cast<uInt>(std::min<std::size_t>(out.data.size() - produced, 1u << 30));
        zs.avail_in = in_step;
        zs.next_out = out.data.data() + produced;
        zs.avail_out = out_step;
        rc = inflate(&zs, Z_NO_FLUSH);
        in_left -= in_step - zs.avail_in;
        produced += out_step - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_out != 0 && in_left == 0) {
            out.stream_error = "compressed data ends before the end of its stream";
            break;
        }
        if (rc == Z_BUF_ERROR) continue;
        const char* msg = zs.msg != nullptr ? zs.msg : "corrupt data";
        // Some encoders wrote a wrong checksum after complete data; players accept it.
        if (rc == Z_DATA_ERROR && std::string_view(msg) == "incorrect data check") break;
        if (produced == 0) {
            inflateEnd(&zs);
            return std::unexpected(fmt::format("not a zlib stream: {}", msg));
        }
        out.stream_error = fmt::format("zlib stream corrupt after {} bytes: {}", produced, msg);
        break;
    }
    inflateEnd(&zs);
    out.data.resize(produced);
    return out;
}

namespace {

std::expected<Inflated, std::string> decode_lzma(std::span<const std::uint8_t> props,
                                                 std::span<const std::uint8_t> in, std::size_t capacity,
                                                 std::size_t max_output, std::size_t expected) {
    Inflated out;
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[0].options = nullptr;
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    if (lzma_properties_decode(&filters[0], nullptr, props.data(), props.size()) != LZMA_OK)
        return std::unexpected(std::string("invalid LZMA properties"));
    // The decoder allocates the whole dictionary up front; one larger than the output may
    // be is never used beyond that size, so it is cut to the cap.
    auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
    opts->dict_size = static_cast<std::uint32_t>(
        std::max<std::size_t>(LZMA_DICT_SIZE_MIN, std::min<std::size_t>(opts->dict_size, max_output)));
    lzma_stream zs = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&zs, filters);
    free(opts);  // allocated by liblzma with the default allocator
    if (init != LZMA_OK) return std::unexpected(std::string("LZMA initialisation failed"));
    out.data.resize(capacity);
    zs.next_in = in.data();
    zs.avail_in = in.size();
    std::size_t produced = 0;
    while (true) {
        if (!grow_output(out.data, produced, max_output, expected)) {
            lzma_end(&zs);
            return std::unexpected(too_large(max_output));
        }
        zs.next_out = out.data.data() + produced;
        zs.avail_out = out.data.size() - produced;
        const std::size_t before = zs.avail_out;
        const lzma_ret rc = lzma_code(&zs, zs.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        produced += before - zs.avail_out;
        if (rc == LZMA_STREAM_END) break;
        if (rc == LZMA_OK) {
            if (zs.avail_in == 0 && zs.avail_out != 0) break;  // all input decoded; no end marker
            continue;
        }
        if (rc == LZMA_BUF_ERROR) break;  // input ended without an end marker: the usual ZWS form
        if (produced == 0) {
            lzma_end(&zs);
            return std::unexpected(std::string("not an LZMA stream"));
        }
        out.stream_error = fmt::format("LZMA stream corrupt after {} bytes", produced);
        break;
    }
    lzma_end(&zs);
    out.data.resize(produced);
    return out;
}

}  // namespace

std::uint32_t Header::width_px() const {
    const std::int64_t w = std::int64_t{stage.x_max} - stage.x_min;
    return w > 0 ? static_cast<std::uint32_t>(w / 20) : 0;
}

std::uint32_t Header::height_px() const {
    const std::int64_t h = std::int64_t{stage.y_max} - stage.y_min;
    return h > 0 ? static_cast<std::uint32_t>(h / 20) : 0;
}

bool has_swf_signature(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && (file[0] == 'F' || file[0] == 'C' || file[0] == 'Z') && file[1] == 'W' &&
           file[2] == 'S';
}

std::optional<std::span<const std::uint8_t>> find_projector_swf(std::span<const std::uint8_t> file) {
    if (file.size() < 8) return std::nullopt;
    const std::size_t trailer = file.size() - 8;
    if (le32(file, trailer) != 0xFA123456u) return std::nullopt;
    const std::uint32_t length = le32(file, trailer + 4);
    if (length < 8 || length > trailer) return std::nullopt;
    auto swf = file.subspan(trailer - length, length);
    if (!has_swf_signature(swf)) return std::nullopt;
    return swf;
}

std::span<const std::uint8_t> swf_payload(std::span<const std::uint8_t> file) {
    if (has_swf_signature(file)) return file;
    if (auto swf = find_projector_swf(file)) return *swf;
    return file;
}

std::expected<TagStream, std::string> open_tag_stream(std::span<const std::uint8_t> file, std::size_t max_output) {
    if (file.size() < 8) return std::unexpected(std::string("file shorter than the 8-byte SWF header"));
    if (!has_swf_signature(file)) return std::unexpected(std::string("not an SWF signature"));
    TagStream out;
    Header& h = out.header;
    h.compression = file[0] == 'F' ? Compression::None : file[0] == 'C' ? Compression::Zlib : Compression::Lzma;
    h.version = file[3];
    h.declared_length = le32(file, 4);

    std::span<const std::uint8_t> body;
    switch (h.compression) {
        case Compression::None:
            if (file.size() - 8 > max_output) return std::unexpected(too_large(max_output));
            body = file.subspan(8);
            break;
        case Compression::Zlib: {
            auto in = file.subspan(8);
            auto r = inflate_zlib(in, initial_capacity(h.declared_length, in.size(), max_output, 1032), max_output);
            if (!r) return std::unexpected(std::move(r.error()));
            out.owned = std::move(r->data);
            out.stream_error = std::move(r->stream_error);
            body = out.owned;
            break;
        }
        case Compression::Lzma: {
            // Bytes 8-11: compressed length (not needed), 12-16: LZMA properties.
            if (file.size() < 17) return std::unexpected(std::string("LZMA header cut off"));
            auto in = file.subspan(17);
            // One byte over the stated size lets a stream without an end marker (the usual
            // form) finish in place: a full buffer would be grown before the end is seen.
            auto r = decode_lzma(file.subspan(12, 5), in,
                                 std::min(initial_capacity(h.declared_length, in.size(), max_output, 64) + 1, max_output), max_output,
                                 h.declared_length > 8 ? h.declared_length - 8 : 0);
            if (!r) return std::unexpected(std::move(r.error()));
            out.owned = std::move(r->data);
            out.stream_error = std::move(r->stream_error);
            body = out.owned;
            break;
        }
    }

    BitReader r(body);
    h.stage = r.rect();
    h.frame_rate_raw = r.u16();
    h.frame_count = r.u16();
    if (!r.ok()) {
        if (out.stream_error) return std::unexpected(*out.stream_error);
        return std::unexpected(std::string("SWF header cut off"));
    }
    out.tags = body.subspan(r.pos());
    return out;
}

std::expected<Decompressed, std::string> decompress(std::span<const std::uint8_t> file, std::size_t max_output) {
    auto stream = open_tag_stream(file, max_output);
    if (!stream) return std::unexpected(std::move(stream.error()));
    Decompressed out;
    out.header = stream->header;
    out.stream_error = std::move(stream->stream_error);
    if (stream->owned.empty()) {
        out.tag_data.assign(stream->tags.begin(), stream->tags.end());
    } else {
        // The header fields in front of the tags are dropped in place.
        const auto head = static_cast<std::ptrdiff_t>(stream->tags.data() - stream->owned.data());
        out.tag_data = std::move(stream->owned);
        out.tag_data.erase(out.tag_data.begin(), out.tag_data.begin() + head);
    }
    return out;
}

}  // namespace orvex::swf
