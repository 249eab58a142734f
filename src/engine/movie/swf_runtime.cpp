// SWF validation and header facts: the full check used before preview and conversion,
// and the light import path that only decompresses and scans raw tag headers for sound.
#include "engine/movie/swf_runtime.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"
#include "swf/strings.hpp"

namespace orvex::engine {
namespace {

using model::ConvertError;

// Shared by the full load and the raw scan, so both judge audio by the same three tag codes.
bool is_sound_code(std::uint16_t c) {
    return c == swf::code::DefineSound || c == swf::code::SoundStreamHead || c == swf::code::SoundStreamHead2;
}

// The native name is the system's own string and need not be valid UTF-8, hence the lossy
// conversion.
std::string file_name_of(const std::filesystem::path& path) { return swf::utf8_lossy(path.filename().native()); }

// A frame rate of 0 gives 0 seconds instead of a division by zero; 50 frames at 25 fps give 2.0.
double duration_of(std::uint16_t frames, double fps) { return fps > 0.0 ? frames / fps : 0.0; }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_swf_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file(path, swf::kMaxFileSize);
    if (!bytes) {
        const int err = bytes.error();
        return std::unexpected(platform::path_text(path) + ": " +
                               (err == EFBIG ? std::string(swf::kFileTooLargeText)
                                             : model::os_error_text(std::error_code(err, std::system_category()))));
    }
    // Without the move the whole file would be copied out of the expected.
    return std::move(*bytes);
}

// Steps from tag header to tag header by the stated lengths and never looks into a body, so a
// sound stream inside a sprite is not seen. Running out of data or a broken length gives false,
// not an error.
bool scan_for_sound(std::span<const std::uint8_t> tag_data) {
    const std::size_t len = tag_data.size();
    std::size_t p = 0;
    for (int headers = 0; headers < 2000; ++headers) {
        if (p >= len || len - p < 2) return false;
        // A little-endian word with the code in the upper 10 bits and the length in the lower 6:
        // bytes 0x85 0x03 give 0x0385, which is code 14 and length 5.
        const std::uint16_t header = static_cast<std::uint16_t>(tag_data[p] | (tag_data[p + 1] << 8));
        const std::uint16_t code = header >> 6;
        std::uint64_t length = header & 0x3F;
        std::size_t body = p + 2;
        // A length field of 63 says that the real length follows as 32 bits, so this header takes
        // 6 bytes instead of 2.
        if (length == 0x3F) {
            if (len - p < 6) return false;
            length = static_cast<std::uint64_t>(tag_data[p + 2]) | (static_cast<std::uint64_t>(tag_data[p + 3]) << 8) |
                     (static_cast<std::uint64_t>(tag_data[p + 4]) << 16) |
                     (static_cast<std::uint64_t>(tag_data[p + 5]) << 24);
            body = p + 6;
        }
        // The code is tested before the length, so a sound tag counts even when its body is cut
        // short.
        if (is_sound_code(code)) return true;
        // A length past the end ends the scan at the next test.
        if (length > len - body) return false;
        // The length is at most len - body here, so p can reach the end but neither pass it nor
        // wrap.
        p = body + static_cast<std::size_t>(length);
    }
    return false;
}

model::Result<SwfRuntime> SwfRuntime::load(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return model::fail(ConvertError::swf_parse("File too small to be a valid SWF"));
    // A projector executable is read through the SWF appended to it.
    const auto swf_bytes = swf::swf_payload(bytes);
    // load_parsed takes ownership of a vector, so the caller's span has to be copied; for a
    // projector that is the SWF part alone.
    auto parsed = load_parsed(std::vector<std::uint8_t>(swf_bytes.begin(), swf_bytes.end()));
    if (!parsed) return model::fail(std::move(parsed.error()));
    return std::move(parsed->runtime);
}

model::Result<ParsedSwf> SwfRuntime::load_parsed(std::vector<std::uint8_t> bytes) {
    if (bytes.size() < 8) return model::fail(ConvertError::swf_parse("File too small to be a valid SWF"));
    if (!swf::has_swf_signature(bytes)) {
        // A projector executable: only the SWF appended to it is kept.
        const auto payload = swf::find_projector_swf(bytes);
        if (!payload) return model::fail(ConvertError::swf_parse("Invalid SWF signature"));
        // The new vector is complete before bytes is replaced, so a payload that points into bytes
        // stays readable while it is copied.
        bytes = std::vector<std::uint8_t>(payload->begin(), payload->end());
    }

    // The file's bytes are shared with the records of a plain file's tags.
    auto file = std::make_shared<const swf::Bytes>(std::move(bytes));
    auto d = swf::open_tag_stream(*file);
    if (!d) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + d.error()));
    // A stream error arrives inside an otherwise successful result and needs its own test; no tag
    // of such a stream is parsed.
    if (d->stream_error) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + *d->stream_error));

    auto shared = swf::share_tag_data(std::move(*d), file);
    auto tags = swf::parse_tags(shared.owner, shared.tags, d->header.version);
    if (!tags) return model::fail(ConvertError::swf_parse("Failed to parse SWF: " + tags.error()));

    ParsedSwf out;
    SwfRuntime& rt = out.runtime;
    // This has to run before the tags are moved into the result below.
    rt.has_audio = std::any_of(tags->begin(), tags->end(), [](const swf::Tag& t) { return is_sound_code(t.code); });
    const auto& h = d->header;
    rt.data = swf::Payload(file, *file);
    rt.frame_rate = h.frame_rate();
    rt.width = h.width_px();
    rt.height = h.height_px();
    rt.frame_count = h.frame_count;
    rt.compression = static_cast<std::uint8_t>(h.compression);
    rt.version = h.version;
    out.header = h;
    out.tags = std::move(*tags);
    return out;
}

// The id and the file size come from the caller. The size of data is no substitute for a
// projector, where data holds only the appended SWF.
model::SwfInfo SwfRuntime::to_swf_info(std::string id, const std::filesystem::path& path,
                                       std::uint64_t file_size) const {
    model::SwfInfo info;
    info.id = std::move(id);
    info.file_path = path;
    info.file_name = file_name_of(path);
    info.file_size = file_size;
    info.fps = frame_rate;
    info.duration_secs = duration_of(frame_count, frame_rate);
    info.width = width;
    info.height = height;
    info.total_frames = frame_count;
    info.has_audio = has_audio;
    info.version = version;
    return info;
}

// Fills the same fields as a full load followed by to_swf_info, with a fresh UUID as the id. Since
// the tags are not parsed, a file accepted here can still be refused by load_parsed.
model::Result<model::SwfInfo> read_swf_info(const std::filesystem::path& path) {
    auto bytes = read_swf_file(path);
    if (!bytes) return model::fail(ConvertError::swf_parse("Failed to read file: " + bytes.error()));
    if (bytes->size() < 8) return model::fail(ConvertError::swf_parse("File too small to be a valid SWF"));

    auto d = swf::decompress(swf::swf_payload(*bytes));
    if (!d) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + d.error()));
    if (d->stream_error) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + *d->stream_error));

    const auto& h = d->header;
    model::SwfInfo info;
    info.has_audio = scan_for_sound(d->tag_data);
    d->tag_data = {};
    info.id = platform::uuid_v4();
    info.file_path = path;
    info.file_name = file_name_of(path);
    // The size of the whole file as read, a projector's executable part included.
    info.file_size = bytes->size();
    info.fps = h.frame_rate();
    info.duration_secs = duration_of(h.frame_count, info.fps);
    info.width = h.width_px();
    info.height = h.height_px();
    info.total_frames = h.frame_count;
    info.version = h.version;
    return info;
}

}  // namespace orvex::engine
