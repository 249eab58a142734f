// SWF validation and header facts: the full check used before preview and conversion,
// and the light import path that only decompresses and scans raw tag headers for sound.
#include "engine/movie/swf_runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/clock.hpp"
#include "swf/decompress.hpp"
#include "swf/reader.hpp"
#include "swf/strings.hpp"

namespace orvex::engine {
namespace {

using model::ConvertError;

// Nothing larger can hold an SWF within the decompression cap, a projector included.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;

bool is_sound_code(std::uint16_t c) {
    return c == swf::code::DefineSound || c == swf::code::SoundStreamHead || c == swf::code::SoundStreamHead2;
}

std::string file_name_of(const std::filesystem::path& path) { return swf::utf8_lossy(path.filename().native()); }

double duration_of(std::uint16_t frames, double fps) { return fps > 0.0 ? frames / fps : 0.0; }

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_error(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error(EISDIR));
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        return std::unexpected(std::string("file larger than 1 GiB"));
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // The stated size first, then whatever follows (a file that grew, or a pipe).
    std::uint8_t probe[65536];
    while (true) {
        const bool into_data = got < data.size();
        const ssize_t n = into_data ? ::read(fd, data.data() + got, data.size() - got) : ::read(fd, probe, sizeof probe);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        if (!into_data) {
            if (got + static_cast<std::size_t>(n) > kMaxFileSize) {
                ::close(fd);
                return std::unexpected(std::string("file larger than 1 GiB"));
            }
            data.insert(data.end(), probe, probe + n);
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

}  // namespace

bool scan_for_sound(std::span<const std::uint8_t> tag_data) {
    const std::size_t len = tag_data.size();
    std::size_t p = 0;
    for (int headers = 0; headers < 2000; ++headers) {
        if (p >= len || len - p < 2) return false;
        const std::uint16_t header = static_cast<std::uint16_t>(tag_data[p] | (tag_data[p + 1] << 8));
        const std::uint16_t code = header >> 6;
        std::uint64_t length = header & 0x3F;
        std::size_t body = p + 2;
        if (length == 0x3F) {
            if (len - p < 6) return false;
            length = static_cast<std::uint64_t>(tag_data[p + 2]) | (static_cast<std::uint64_t>(tag_data[p + 3]) << 8) |
                     (static_cast<std::uint64_t>(tag_data[p + 4]) << 16) |
                     (static_cast<std::uint64_t>(tag_data[p + 5]) << 24);
            body = p + 6;
        }
        if (is_sound_code(code)) return true;
        // A length past the end ends the scan at the next test.
        if (length > len - body) return false;
        p = body + static_cast<std::size_t>(length);
    }
    return false;
}

model::Result<SwfRuntime> SwfRuntime::load(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return model::fail(ConvertError::swf_parse("File too small to be a valid SWF"));
    // A projector executable is read through the SWF appended to it.
    const auto swf_bytes = swf::swf_payload(bytes);
    if (!swf::has_swf_signature(swf_bytes)) return model::fail(ConvertError::swf_parse("Invalid SWF signature"));

    auto d = swf::decompress(swf_bytes);
    if (!d) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + d.error()));
    if (d->stream_error) return model::fail(ConvertError::swf_parse("Failed to decompress SWF: " + *d->stream_error));

    auto tags = swf::parse_tags(d->tag_data, d->header.version);
    if (!tags) return model::fail(ConvertError::swf_parse("Failed to parse SWF: " + tags.error()));

    SwfRuntime rt;
    for (const auto& t : *tags) {
        if (is_sound_code(t.code)) {
            rt.has_audio = true;
            break;
        }
    }
    const auto& h = d->header;
    rt.data.assign(swf_bytes.begin(), swf_bytes.end());
    rt.frame_rate = h.frame_rate();
    rt.width = h.width_px();
    rt.height = h.height_px();
    rt.frame_count = h.frame_count;
    rt.compression = static_cast<std::uint8_t>(h.compression);
    rt.version = h.version;
    return rt;
}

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

model::Result<model::SwfInfo> read_swf_info(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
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
