#include "commands/file_import.hpp"

#include "engine/media/media_probe.hpp"
#include "engine/movie/swf_runtime.hpp"
#include "platform/files.hpp"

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

model::Status scan(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found,
                   std::set<FolderId>& entered) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0 && !entered.insert({st.st_dev, st.st_ino}).second) return {};
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return model::fail(model::ConvertError::io(ec));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return model::fail(model::ConvertError::io(ec));
        const std::filesystem::path path = it->path();
        std::error_code kind_ec;
        if (std::filesystem::is_directory(path, kind_ec)) {
            if (auto sub = scan(path, found, entered); !sub) return sub;
        } else if (importable_extension(path)) {
            found.push_back(path);
        }
    }
    if (ec) return model::fail(model::ConvertError::io(ec));
    return {};
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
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

model::Status scan_media_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found) {
    std::set<FolderId> entered;
    return scan(folder, found, entered);
}

void sort_import_paths(std::vector<std::filesystem::path>& paths) { std::stable_sort(paths.begin(), paths.end(), path_less); }

ImportOutcome analyze_import_file(std::filesystem::path path, const model::AppSettings& settings) {
    if (auto refused = platform::non_regular_file_refusal(path)) {
        return {std::move(path), model::fail(model::ConvertError::io_text(*refused))};
    }
    const std::string ext = lower_extension(path);
    auto info = (ext == "swf" || ext == "exe") ? engine::read_swf_info(path) : engine::probe_media(path, settings);
    return {std::move(path), std::move(info)};
}

std::vector<ImportOutcome> analyze_import_files(const std::vector<std::filesystem::path>& paths,
                                                const model::AppSettings& settings) {
    std::vector<std::optional<ImportOutcome>> slots(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) slots[i] = analyze_import_file(paths[i], settings);
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min(paths.size(), kImportThreads);
    for (std::size_t t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones running (and this one) take the rest
        }
    }
    work();
    for (auto& t : threads) t.join();
    std::vector<ImportOutcome> outcomes;
    outcomes.reserve(paths.size());
    for (auto& slot : slots) outcomes.push_back(std::move(*slot));
    return outcomes;
}

}  // namespace orvex::commands
