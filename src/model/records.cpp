/*
 * Turns input paths, jobs and preview frames into the labels, refusals and JSON that the rest of
 * the program shows or sends. One table of extensions drives both the recognition of an input file
 * and the list of known extensions, so the two stay in step. A ConversionJob is either written
 * whole, with its SwfInfo and settings nested, or first reduced by from_job to a JobSummary and
 * written flat. Status and log texts come from tables indexed by enum value, which ties their
 * order to the enum declarations. Preview frames bypass the Json type and are assembled as text in
 * one buffer.
 */
#include "model/records.hpp"
#include "model/json.hpp"

#include "platform/utf8.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvex::model {

namespace {

// JSON has no form for NaN or infinity, so such a rate or duration becomes null in the value
// itself.
Json f64_value(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// Unicode lower case of an extension; the known extensions are ASCII, so any other
// character only has to stay different from them.
std::string ascii_lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte can be
    // where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct InputRow {
    std::string_view ext;
    InputFormat format;
};
// Extensions must be in lower case, because the lookup lowers the file's extension and then
// compares exactly. Several extensions may share a format: "exe" is taken as Swf and "m4v" as Mp4.
constexpr InputRow kInputRows[] = {
    {"swf", InputFormat::Swf}, {"exe", InputFormat::Swf}, {"flv", InputFormat::Flv},
    {"avi", InputFormat::Avi}, {"mp4", InputFormat::Mp4}, {"m4v", InputFormat::Mp4},
    {"webm", InputFormat::WebM}, {"mkv", InputFormat::Mkv}, {"mov", InputFormat::Mov},
    {"wmv", InputFormat::Wmv},
};
// Derived from the rows at compile time, so a new row shows up in input_extensions without a
// second edit. The views point at string literals and stay valid for the whole run.
constexpr auto kInputExtensions = [] {
    std::array<std::string_view, std::size(kInputRows)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kInputRows[i].ext;
    return names;
}();

}  // namespace

std::span<const std::string_view> input_extensions() { return kInputExtensions; }

// Works on the text after the last slash, once trailing slashes are gone: "/in/Clip.MP4/" becomes
// "Clip.MP4", then "mp4", then Mp4. The file itself is not opened, so the answer rests on the name
// alone.
std::optional<InputFormat> detect_input_format(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    // The root "/" keeps its one slash above and leaves an empty name here.
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so ".swf" has no format. With
    // several dots the last one counts: "a.swf.avi" is Avi.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    for (const auto& r : kInputRows) {
        if (r.ext == ext) return r.format;
    }
    return std::nullopt;
}

ConvertError unsupported_input(const std::filesystem::path& path) {
    // `auto` makes a copy here, which is needed because the path returned by extension() is a
    // temporary.
    const auto ext = path.extension().native();
    // The extension still has its dot, so a size of 1 means a name such as "clip." and is shown as
    // "unknown", like a name without a dot.
    const std::string shown = ext.size() > 1 ? platform::utf8_lossy(std::string_view(ext).substr(1)) : "unknown";
    return ConvertError::job("Unsupported input format: " + shown + " (" + platform::path_text(path) + ")");
}

std::string_view to_log_text(InputFormat f) {
    static constexpr std::string_view texts[] = {"Swf", "Flv", "Avi", "Mp4", "WebM", "Mkv", "Mov", "Wmv"};
    // Entries follow the declaration order of InputFormat; a format added there needs its text at
    // the same position here.
    return texts[static_cast<std::size_t>(f)];
}

std::string_view kind_label(std::optional<InputFormat> f) {
    if (!f) return "Unknown";
    switch (*f) {
        case InputFormat::Flv: return "FLV (Flash Video)";
        case InputFormat::Avi: return "AVI";
        case InputFormat::Mp4: return "MP4";
        case InputFormat::WebM: return "WebM";
        case InputFormat::Mkv: return "Matroska (MKV)";
        case InputFormat::Mov: return "MOV (QuickTime)";
        case InputFormat::Wmv: return "WMV";
        // Swf has its own case although it shares the fallback's text: the labels are meant for
        // the other formats.
        case InputFormat::Swf: return "Unknown";
    }
    return "Unknown";
}

std::string_view to_name(JobStatus s) {
    static constexpr std::string_view names[] = {"Pending", "Running", "Paused", "Completed", "Failed", "Cancelled"};
    // Same order as JobStatus. These names are also the "status" values in the JSON of jobs and
    // summaries.
    return names[static_cast<std::size_t>(s)];
}

JobSummary JobSummary::from_job(const ConversionJob& job) {
    JobSummary s;
    s.job_id = job.id;
    s.file_name = job.swf_info.file_name;
    s.file_size = job.swf_info.file_size;
    s.width = job.swf_info.width;
    s.height = job.swf_info.height;
    s.fps = job.swf_info.fps;
    s.status = job.status;
    const bool completed = job.status == JobStatus::Completed;
    // A completed job reports 100 even if its own counter stopped earlier, say at 98.
    s.progress = completed ? 100 : job.progress;
    s.current_frame = job.current_frame;
    s.total_frames = job.total_frames;
    s.error = job.error;
    // Left unset for any other status, so a reader of the summary gets null rather than the path
    // of an output that is not finished.
    if (completed) s.output_path = job.output_path;
    s.compat_score = job.compat_score;
    s.is_convertible = job.is_convertible;
    s.content_type = job.content_type;
    s.compat_summary = job.compat_summary;
    return s;
}

std::string to_text(const BatchJobStatus& s) {
    switch (s.kind) {
        case BatchJobStatusKind::Pending: return "Pending";
        case BatchJobStatusKind::Running: return "Running";
        case BatchJobStatusKind::Completed: return "Completed";
        case BatchJobStatusKind::Cancelled: return "Cancelled";
        // Leaves the switch to build the quoted form below, the one state that carries a text.
        case BatchJobStatusKind::Failed: break;
    }
    std::string out = "Failed(\"";
    for (char c : s.error) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += "\")";
    return out;
}

Json to_json(const SwfInfo& v) {
    // Json is an ordered object, so the order of these assignments is the order of the keys in the
    // output.
    Json j = Json::object();
    j["id"] = v.id;
    j["file_path"] = json_path(v.file_path);
    j["file_name"] = v.file_name;
    j["file_size"] = v.file_size;
    j["width"] = v.width;
    j["height"] = v.height;
    j["fps"] = f64_value(v.fps);
    j["total_frames"] = v.total_frames;
    j["version"] = v.version;
    j["has_audio"] = v.has_audio;
    j["duration_secs"] = f64_value(v.duration_secs);
    return j;
}

Json to_json(const ConversionJob& v) {
    Json j = Json::object();
    j["id"] = v.id;
    j["swf_info"] = to_json(v.swf_info);
    j["settings"] = to_json(v.settings);
    j["output_path"] = json_path(v.output_path);
    j["status"] = to_name(v.status);
    j["progress"] = v.progress;
    j["current_frame"] = v.current_frame;
    j["total_frames"] = v.total_frames;
    j["error"] = json_opt(v.error);
    j["started_at"] = json_opt(v.started_at);
    j["completed_at"] = json_opt(v.completed_at);
    j["compat_score"] = v.compat_score;
    j["is_convertible"] = v.is_convertible;
    j["content_type"] = v.content_type;
    j["compat_summary"] = v.compat_summary;
    return j;
}

Json to_json(const JobSummary& v) {
    Json j = Json::object();
    j["job_id"] = v.job_id;
    j["file_name"] = v.file_name;
    j["file_size"] = v.file_size;
    j["width"] = v.width;
    j["height"] = v.height;
    j["fps"] = f64_value(v.fps);
    j["status"] = to_name(v.status);
    j["progress"] = v.progress;
    j["current_frame"] = v.current_frame;
    j["total_frames"] = v.total_frames;
    j["error"] = json_opt(v.error);
    // json_opt would not do here, since a path has to go through json_path to get the common text
    // form.
    j["output_path"] = v.output_path ? json_path(*v.output_path) : Json(nullptr);
    j["compat_score"] = v.compat_score;
    j["is_convertible"] = v.is_convertible;
    j["content_type"] = v.content_type;
    j["compat_summary"] = v.compat_summary;
    return j;
}

namespace {

// "0," to "255,": the text of every byte value with its separator, built once.
struct ByteTexts {
    // Four characters hold the longest entry, "255,"; no terminator is stored.
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> size{};
    ByteTexts() {
        for (int b = 0; b < 256; ++b) {
            // The limit of three characters is enough for 255 and leaves the fourth for the comma.
            auto [end, ec] = std::to_chars(text[b].data(), text[b].data() + 3, b);
            *end = ',';
            // Counts the comma too: 7 is stored as "7," with size 2, and 255 with size 4.
            size[b] = static_cast<std::uint8_t>(end - text[b].data() + 1);
        }
    }
};

}  // namespace

// Writes into a buffer of the largest possible size and trims it at the end. The frame's serial is
// not part of the text, and a frame without pixels gives an empty rgba array.
std::string preview_frame_json(const PreviewFrame& v) {
    static const ByteTexts bytes;
    std::string head = "{\"width\":" + std::to_string(v.width) + ",\"height\":" + std::to_string(v.height) +
                       ",\"frame\":" + std::to_string(v.frame) + ",\"rgba\":[";
    const auto rgba = v.bytes();
    // Four characters per byte value is the worst case, and the extra 2 are for the closing "]}".
    // The values 7 and 255 reserve 8 characters and use 6.
    std::string out(head.size() + rgba.size() * 4 + 2, '\0');
    char* p = out.data();
    p = std::copy(head.begin(), head.end(), p);
    for (std::uint8_t b : rgba) {
        // Copying a fixed 4 bytes stays inside the buffer, since no earlier value moved p by more
        // than the 4 reserved for it.
        std::memcpy(p, bytes.text[b].data(), 4);  // the spare bytes are overwritten by the next value
        p += bytes.size[b];
    }
    // Without the test an empty frame would step back over the opening bracket.
    if (!rgba.empty()) --p;  // no separator after the last value
    *p++ = ']';
    *p++ = '}';
    // Cuts off the reserved characters that shorter numbers did not use.
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

}  // namespace orvex::model
