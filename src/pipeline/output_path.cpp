/*
 * Settles where a run writes and guards the input against being overwritten. Two roads lead to an
 * output path: for a job, choose_output_path gathers the paths other jobs hold and counts up
 * through output_name until neither they nor the disk has the name; a run given no path takes the
 * rule's first name from run_output_path, with no search. Both build on the folder from
 * prepare_output_folder and a stem such as input_stem gives. Nothing here reserves a name: a path
 * is held once it stands in a job record or on disk.
 */
#include "pipeline/output_path.hpp"

#include "model/format_catalogue.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <system_error>

namespace orvex::pipeline {

namespace fs = std::filesystem;

model::Result<fs::path> prepare_output_folder(const model::ConvertSettings& settings,
                                              const model::AppSettings& app) {
    fs::path folder = settings.output_dir ? *settings.output_dir : app.output_dir;
    // The current directory already exists, whereas an empty path cannot be created.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return model::fail(model::ConvertError::io_at("Cannot create output folder", folder, ec));
    return folder;
}

std::string input_stem(const fs::path& input) {
    if (!input.has_filename()) return "output";
    // Only the last extension goes: "clip.final.swf" gives "clip.final", and ".swf" stays ".swf"
    // because a leading dot starts no extension.
    const auto stem = input.stem().native();
    return stem.empty() ? "output" : swf::utf8_lossy(stem);
}

namespace {

// Looks at the link itself, so a dangling link counts as an entry. A status that cannot be read
// counts as absent, which keeps the numbering loop from running on without end in an unreadable
// folder.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::string output_name(std::string_view stem, model::OutputFormat format, std::uint64_t n) {
    const std::string_view ext = model::extension_of(format);
    if (model::is_image_sequence(format)) {
        return n == 0 ? fmt::format("{}_{}", stem, ext) : fmt::format("{}_{}_{}", stem, ext, n);
    }
    // Stem "clip" with extension "mp4" gives "clip.mp4" for n = 0 and "clip_2.mp4" for n = 2.
    return n == 0 ? fmt::format("{}.{}", stem, ext) : fmt::format("{}_{}.{}", stem, n, ext);
}

fs::path first_free_output_path(const fs::path& folder, std::string_view stem, model::OutputFormat format,
                                std::span<const fs::path> held) {
    for (std::uint64_t n = 0;; ++n) {
        fs::path candidate = folder / output_name(stem, format, n);
        // A waiting job's file may not be on disk yet, so its path has to be compared as well.
        const bool taken = std::ranges::any_of(held, [&](const fs::path& h) { return h.compare(candidate) == 0; });
        if (!taken && !entry_exists(candidate)) return candidate;
    }
}

std::vector<fs::path> output_paths_of(std::span<const model::ConversionJob> jobs, const std::string* skip_id) {
    std::vector<fs::path> paths;
    paths.reserve(jobs.size());
    for (const auto& job : jobs) {
        if (skip_id == nullptr || job.id != *skip_id) paths.push_back(job.output_path);
    }
    return paths;
}

// Applies the same skip rule as output_paths_of but touches no disk, so it is cheap enough to run
// under the job list's lock.
bool output_path_held(std::span<const model::ConversionJob> jobs, const fs::path& path, const std::string* skip_id) {
    return std::ranges::any_of(jobs, [&](const model::ConversionJob& job) {
        return (skip_id == nullptr || job.id != *skip_id) && job.output_path.compare(path) == 0;
    });
}

fs::path choose_output_path(const fs::path& folder, const fs::path& stem_source, model::OutputFormat format,
                            std::span<const model::ConversionJob> jobs, const std::string* skip_id) {
    return first_free_output_path(folder, input_stem(stem_source), format, output_paths_of(jobs, skip_id));
}

fs::path run_output_path(const std::optional<fs::path>& given, const fs::path& folder, std::string_view stem,
                         model::OutputFormat format) {
    if (given && !given->empty()) return *given;
    // A file takes the rule's first name; an image sequence's folder is named after this
    // path when it is made ("stem_ext", numbered on while taken).
    if (!model::is_image_sequence(format)) return folder / output_name(stem, format);
    return folder / fmt::format("{}.{}", stem, model::extension_of(format));
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Comparing the files themselves sees through symbolic and hard links, which a comparison of
    // names would miss.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    // An output not yet written has no inode to compare. Its existing parent folders are resolved
    // and the rest is tidied as text; if that fails, the path is only normalised as text.
    auto norm = [](const fs::path& p) {
        std::error_code e;
        auto n = fs::weakly_canonical(fs::absolute(p, e), e);
        return e ? p.lexically_normal() : n;
    };
    return norm(a) == norm(b);
}

// Has to come before remove_old_output: if both paths were one file, that call would delete the
// input.
model::Status refuse_output_over_input(const fs::path& output, const fs::path& input) {
    if (!same_file(output, input)) return {};
    return model::fail(model::ConvertError::config("Output path is the input file: " + output.string() +
                                                   " (choose another output folder or format)"));
}

void remove_old_output(const fs::path& output) {
    std::error_code ec;
    // A folder at this path is left alone.
    if (fs::is_regular_file(output, ec)) fs::remove(output, ec);
}

}  // namespace orvex::pipeline
