/*
 * Tries numbered names in turn, checking each against the file system and then against the paths
 * jobs hold. Nothing is created or reserved, so the answer holds only while `jobs` and the folder
 * stay unchanged.
 */
#include "service/job_manager_paths.hpp"

#include "model/format_catalogue.hpp"
#include "pipeline/conversion_router.hpp"

#include <fmt/format.h>

#include <system_error>

namespace orvex::service {
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
    // symlink_status looks at the link itself, not its target; with the error code, a failed query
    // does not throw and counts as no entry.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Paths are the same when their components are equal one by one (path comparison
// ignores repeated separators; letter case counts).
bool held_by_other_job(const fs::path& p, std::span<const model::ConversionJob> jobs, const std::string* skip_id) {
    for (const auto& job : jobs) {
        if (skip_id != nullptr && job.id == *skip_id) continue;
        if (job.output_path.compare(p) == 0) return true;
    }
    return false;
}

}  // namespace

fs::path choose_output_path(const fs::path& folder, const fs::path& stem_source, model::OutputFormat format,
                            std::span<const model::ConversionJob> jobs, const std::string* skip_id) {
    const std::string stem = pipeline::input_stem(stem_source);
    const std::string_view ext = model::extension_of(format);
    const bool sequence = model::is_image_sequence(format);
    auto name = [&](std::uint64_t n) {
        if (sequence) return n == 0 ? fmt::format("{}_{}", stem, ext) : fmt::format("{}_{}_{}", stem, ext, n);
        return n == 0 ? fmt::format("{}.{}", stem, ext) : fmt::format("{}_{}.{}", stem, n, ext);
    };
    // With clip.mp4 on disk and clip_1.mp4 held by another job, n = 0 and n = 1 are refused and n
    // = 2 gives clip_2.mp4.
    for (std::uint64_t n = 0;; ++n) {
        fs::path candidate = folder / name(n);
        if (!entry_exists(candidate) && !held_by_other_job(candidate, jobs, skip_id)) return candidate;
    }
}

}  // namespace orvex::service
