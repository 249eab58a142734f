#pragma once
// The records that describe input files, jobs and preview images, and their JSON forms.
#include "model/convert_error.hpp"
#include "model/json_fwd.hpp"
#include "model/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::model {

struct SwfInfo {
    std::string id;  // fresh UUID v4 text
    std::filesystem::path file_path;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
    std::uint32_t total_frames = 0;
    std::uint8_t version = 0;  // 0 for every medium that is not SWF
    bool has_audio = false;
    double duration_secs = 0.0;
};

enum class InputFormat : std::uint8_t { Swf, Flv, Avi, Mp4, WebM, Mkv, Mov, Wmv };

// The kind of an input file from its lower-cased extension; none for any other.
std::optional<InputFormat> detect_input_format(const std::filesystem::path& path);
// The extensions detect_input_format knows (lower case, without the dot), "swf" first.
std::span<const std::string_view> input_extensions();
std::string_view to_log_text(InputFormat f);
// The refusal of a path without an input kind: Job error "Unsupported input format: EXT
// (PATH)", the extension as written ("unknown" without one).
ConvertError unsupported_input(const std::filesystem::path& path);
// Kind label shown for non-SWF inputs ("AVI", "Matroska (MKV)", ...); "Unknown" for none.
std::string_view kind_label(std::optional<InputFormat> f);

enum class JobStatus : std::uint8_t { Pending, Running, Paused, Completed, Failed, Cancelled };
std::string_view to_name(JobStatus s);
inline bool is_active(JobStatus s) { return s == JobStatus::Running || s == JobStatus::Paused; }
inline bool is_finished(JobStatus s) { return static_cast<int>(s) >= 3; }

struct ConversionJob {
    std::string id;
    SwfInfo swf_info;
    ConvertSettings settings;
    std::filesystem::path output_path;
    JobStatus status = JobStatus::Pending;
    std::uint32_t progress = 0;
    std::uint32_t current_frame = 0;
    std::uint32_t total_frames = 0;
    std::optional<std::string> error;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::uint8_t compat_score = 100;
    bool is_convertible = true;
    std::string content_type;
    std::string compat_summary;
};

struct JobSummary {
    std::string job_id;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
    JobStatus status = JobStatus::Pending;
    std::uint32_t progress = 0;
    std::uint32_t current_frame = 0;
    std::uint32_t total_frames = 0;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> output_path;
    std::uint8_t compat_score = 0;
    bool is_convertible = false;
    std::string content_type;
    std::string compat_summary;

    static JobSummary from_job(const ConversionJob& job);
};

// The pixels of one picture, shared by whoever shows or sends it and never changed once
// shared: a new picture gets new pixels.
using FramePixels = std::shared_ptr<const std::vector<std::uint8_t>>;

struct PreviewFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame = 0;
    FramePixels rgba;  // width x height x 4 bytes (none when the frame is empty)
    // The number under which the preview keeps these pixels for the page's frame route;
    // 0 when they are not kept.
    std::uint64_t serial = 0;

    std::span<const std::uint8_t> bytes() const {
        return rgba ? std::span<const std::uint8_t>(*rgba) : std::span<const std::uint8_t>();
    }
};

// Pixels that are already one picture's own.
inline FramePixels share_pixels(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Batch entry states; Failed carries the entry's error text.
enum class BatchJobStatusKind : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };
struct BatchJobStatus {
    BatchJobStatusKind kind = BatchJobStatusKind::Pending;
    std::string error;  // for Failed
};
// "Pending", ..., or Failed("<escaped error>").
std::string to_text(const BatchJobStatus& s);

Json to_json(const SwfInfo& v);
Json to_json(const ConversionJob& v);
Json to_json(const JobSummary& v);
// A preview frame's compact JSON text, written directly (its rgba array is large).
std::string preview_frame_json(const PreviewFrame& v);

}  // namespace orvex::model
