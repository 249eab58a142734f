#pragma once
// Turning files on disk into import candidates: the importable extensions, the recursive
// folder scan (links followed, loops cut), the sorted order of a folder import, and the
// analysis of every kept file on a small pool of threads, results in input order.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace orvex::commands {

// Threads analysing the files of one import at a time.
inline constexpr std::size_t kImportThreads = 8;

struct ImportOutcome {
    std::filesystem::path path;
    model::Result<model::SwfInfo> info;
};

// The path, when something exists there (links followed) and its extension is importable:
// swf, exe, flv, avi, mp4, m4v, mkv, mov, wmv, webm, in any letter case.
std::optional<std::filesystem::path> is_importable_file(const std::filesystem::path& path);

// Appends every importable non-folder path under `folder`, recursively. A folder reached
// again through a link (a loop) is not entered twice. Io error naming the folder when
// `folder` itself cannot be listed; a sub-folder or entry that cannot be read is skipped and
// logged. `stopped`, when given, ends the scan early once it turns true.
model::Status scan_media_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found,
                                const std::function<bool()>& stopped = {});

// Ascending path order: component by component, each compared byte by byte.
void sort_import_paths(std::vector<std::filesystem::path>& paths);

// read_swf_info for swf/exe, probe_media for the rest.
ImportOutcome analyze_import_file(std::filesystem::path path, const model::AppSettings& settings);

// Analyses every path on at most kImportThreads threads; outcomes in the order of `paths`.
std::vector<ImportOutcome> analyze_import_files(const std::vector<std::filesystem::path>& paths,
                                                const model::AppSettings& settings);

}  // namespace orvex::commands
