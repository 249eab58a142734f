/*
 * Finds media files on disk and analyses them, giving import candidates. A folder can be taken
 * through scan_media_folder, sort_import_paths and analyze_import_files in that order, while
 * single paths are filtered by is_importable_file. The extension alone decides which files are
 * kept and which reader analyses them. The failure of one file travels as the error inside its
 * ImportOutcome and does not end the batch.
 */
#include "commands/file_import.hpp"

#include "engine/media/media_probe.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "platform/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

namespace orvex::commands {

namespace {

constexpr std::array<std::string_view, 10> kImportable = {"swf", "exe", "flv", "avi", "mp4",
                                                          "m4v", "mkv", "mov", "wmv", "webm"};

// The last extension without its dot, in lower case: "Clip.SWF" gives "swf", while a name such as
// ".swf" has no extension at all and is not importable. tolower needs the unsigned char, since a
// negative char is outside its range.
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool importable_extension(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    return std::find(kImportable.begin(), kImportable.end(), ext) != kImportable.end();
}

using FolderId = std::pair<dev_t, ino_t>;

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::commands");
    return l;
}

struct Scan {
    std::vector<std::filesystem::path>& found;
    const std::function<bool()>& stopped;
    std::set<FolderId> entered;
    std::size_t skipped = 0;
};

// Appends what `folder` holds; the error of opening its listing, if any. A sub-folder that
// cannot be listed, or an entry that cannot be read, is skipped and logged; the scan goes on.
std::error_code scan_into(const std::filesystem::path& folder, Scan& scan) {
    struct stat st{};
    // stat follows links, so a link back to a folder has that folder's own device and inode and
    // the insert fails: with a/loop linked to a, the second arrival at a returns at once, without
    // an error. When stat itself fails, the listing below reports the trouble.
    if (::stat(folder.c_str(), &st) == 0 && !scan.entered.insert({st.st_dev, st.st_ino}).second) return {};
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return ec;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // A stop leaves ec clear, so it counts as a normal end and the files found so far stay in
        // found.
        if (ec || (scan.stopped && scan.stopped())) break;
        const std::filesystem::path path = it->path();
        std::error_code kind_ec;
        if (std::filesystem::is_directory(path, kind_ec)) {
            if (auto sub = scan_into(path, scan)) {
                ++scan.skipped;
                log().warn("[Import] Skipped unreadable folder {}: {}", platform::path_text(path), model::os_error_text(sub));
            }
        } else if (importable_extension(path)) {
            scan.found.push_back(path);
        }
    }
    // A failed increment moves the iterator to the end, so the loop stops by itself and the error
    // is seen only here.
    if (ec) {
        ++scan.skipped;
        log().warn("[Import] Skipped the rest of folder {}: {}", platform::path_text(folder), model::os_error_text(ec));
    }
    return {};
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Comparing whole texts would give another order: in "m/a/z.swf" and "m/a-b/c.swf" the '-'
    // sorts before the '/', putting a-b first, while by component "a" is a prefix of "a-b" and
    // comes first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const std::filesystem::path& x, const std::filesystem::path& y) {
                                            return x.native() < y.native();
                                        });
}

}  // namespace

std::optional<std::filesystem::path> is_importable_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || !importable_extension(path)) return std::nullopt;
    return path;
}

model::Status scan_media_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found,
                                const std::function<bool()>& stopped) {
    // The folder itself must be listable; below it, what cannot be read is skipped.
    Scan scan{found, stopped, {}, 0};
    if (auto ec = scan_into(folder, scan)) return model::fail(model::ConvertError::io_at("Cannot list folder", folder, ec));
    if (scan.skipped > 0) {
        log().warn("[Import] Scan of {} skipped {} unreadable folder(s); see the lines above",
                   platform::path_text(folder), scan.skipped);
    }
    return {};
}

void sort_import_paths(std::vector<std::filesystem::path>& paths) { std::stable_sort(paths.begin(), paths.end(), path_less); }

ImportOutcome analyze_import_file(std::filesystem::path path, const model::AppSettings& settings) {
    if (auto refused = platform::non_regular_file_refusal(path)) {
        return {std::move(path), model::fail(model::ConvertError::io_text(*refused))};
    }
    const std::string ext = lower_extension(path);
    // The path is copied, not moved: braces are evaluated left to right, so a move would empty it
    // before read_swf_info reads it.
    if (ext == "swf" || ext == "exe") return {path, engine::read_swf_info(path)};
    // Other media answer with version 0, as every record of a non-SWF input does.
    auto info = engine::probe_media(path, settings);
    if (info) *info = engine::swf_info_from_probe(*info);
    return {std::move(path), std::move(info)};
}

std::vector<ImportOutcome> analyze_import_files(const std::vector<std::filesystem::path>& paths,
                                                const model::AppSettings& settings) {
    std::vector<std::optional<ImportOutcome>> slots(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The shared counter hands each index to one thread, so the threads write different slots
        // and need no lock.
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            // A fault analysing one file fails that file, never the thread (and the program).
            try {
                slots[i] = analyze_import_file(paths[i], settings);
            } catch (const std::exception& e) {
                slots[i] = ImportOutcome{paths[i], model::fail(model::ConvertError::system(
                                                       std::string("Analysis failed: ") + e.what()))};
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is one of the workers: 20 paths give 8, so 7 threads are started; 3 paths
    // start 2; no paths start none and the result is empty.
    const std::size_t count = std::min(paths.size(), kImportThreads);
    for (std::size_t t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running (and this one) take the rest
        }
    }
    work();
    // Joining comes before the slots are read, and by then each index has been claimed and filled,
    // which the dereference below relies on.
    for (auto& t : threads) t.join();
    std::vector<ImportOutcome> outcomes;
    outcomes.reserve(paths.size());
    for (auto& slot : slots) outcomes.push_back(std::move(*slot));
    return outcomes;
}

}  // namespace orvex::commands
