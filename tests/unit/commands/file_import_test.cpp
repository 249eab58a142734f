/*
 * Covers the three stages of an import: choosing files by extension, scanning a folder and sorting
 * what was found, and analysing the files on several threads. The scan tests build small trees in
 * a temporary folder, with links and locked folders among them. The analysis tests replace ffmpeg
 * and ffprobe by shell scripts that always fail, so they check order, count and parallelism
 * without decoding any video.
 */
#include "commands/file_import.hpp"

#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace orvex;
using orvex::test::TempDir;
using orvex::test::write_file;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the input, because the callers compare order as well as names.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::relative(p, base).string());
    return out;
}

}  // namespace

TEST(FileImport, ImportableFilesByExtensionInAnyCase) {
    TempDir dir;
    // ".mp4" is a trap: std::filesystem treats a name that only starts with a dot as having no
    // extension, so it must be refused although it looks like a match.
    for (const char* name : {"a.MP4", "b.WebM", "c.swf", "d.txt", "e.mpg", ".mp4"}) write_file(dir / name, "x");
    fs::create_directories(dir / "folder.mp4");
    EXPECT_TRUE(commands::is_importable_file(dir / "a.MP4"));
    EXPECT_TRUE(commands::is_importable_file(dir / "b.WebM"));
    EXPECT_TRUE(commands::is_importable_file(dir / "c.swf"));
    EXPECT_TRUE(commands::is_importable_file(dir / "folder.mp4"));  // exists; its analysis fails later
    EXPECT_FALSE(commands::is_importable_file(dir / "d.txt"));
    EXPECT_FALSE(commands::is_importable_file(dir / "e.mpg"));
    EXPECT_FALSE(commands::is_importable_file(dir / ".mp4"));
    EXPECT_FALSE(commands::is_importable_file(dir / "missing.mp4"));
}

// The folder c.mp4 has a matching name but is not a file, and a/loop leads back to the top, so a
// scan that followed links would find the same files again and again.
TEST(FileImport, FolderScanOrderSkipsFoldersAndSurvivesLinkLoops) {
    TempDir dir;
    for (const char* name : {"a.mp4", "B.mp4", "a.b.mp4", "a/z.mp4", "a/deep/er/Q.FLV", "notes.txt"}) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, "x");
    }
    fs::create_directories(dir / "c.mp4");
    fs::create_directory_symlink(dir.path(), dir / "a" / "loop");
    std::vector<fs::path> found;
    ASSERT_TRUE(commands::scan_media_folder(dir.path(), found));
    commands::sort_import_paths(found);
    // Paths sort by component and by byte value. 'B' (66) comes before 'a' (97), and the folder
    // "a" before "a.b.mp4", of which it is a prefix; compared as plain text, '.' (46) would come
    // before '/' (47) and put a.b.mp4 ahead of the folder's files.
    EXPECT_EQ(relative(found, dir.path()),
              (std::vector<std::string>{"B.mp4", "a/deep/er/Q.FLV", "a/z.mp4", "a.b.mp4", "a.mp4"}));
}

TEST(FileImport, UnlistableFolderIsAnIoErrorNamingIt) {
    std::vector<fs::path> found;
    auto r = commands::scan_media_folder("/no/such/folder", found);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IO error: Cannot list folder /no/such/folder: No such file or directory (os error 2)");
}

// A sub-folder that cannot be listed is skipped and the scan goes on; only the folder asked
// for must be listable.
TEST(FileImport, ScanGoesOnPastUnreadableFolders) {
    TempDir dir;
    for (const char* name : {"a/locked/x.mp4", "b/clip.mp4", "top.mp4"}) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, "x");
    }
    // Root is not held back by permission bits, so the body runs as an ordinary user. It reports
    // by return code, and the message below tells what each one means.
    const int result = test::as_ordinary_user(dir.path(), [&] {
        fs::permissions(dir / "a" / "locked", fs::perms::none);
        std::vector<fs::path> found;
        if (!commands::scan_media_folder(dir.path(), found)) return 2;
        commands::sort_import_paths(found);
        if (relative(found, dir.path()) != std::vector<std::string>{"b/clip.mp4", "top.mp4"}) return 3;
        // Now the top folder itself is locked; unlike a locked sub-folder, this has to fail the
        // scan.
        fs::permissions(dir.path(), fs::perms::none);
        auto refused = commands::scan_media_folder(dir.path(), found);
        const bool named = !refused && refused.error().message().starts_with("IO error: Cannot list folder " +
                                                                             dir.path().string() + ": ");
        // The top folder is opened first, since nothing inside it can be reached while it is
        // locked; the temporary tree can be removed only once both are open again.
        fs::permissions(dir.path(), fs::perms::owner_all);
        fs::permissions(dir / "a" / "locked", fs::perms::owner_all);
        return named ? 0 : 4;
    });
    EXPECT_EQ(result, 0) << "2: the scan failed, 3: wrong files found, 4: the unlistable top folder was not refused "
                            "by name, 100 and up: could not become nobody";
}

namespace {

// Stand-in FFmpeg tools in `tools`: ffmpeg fails at once; ffprobe records how many copies
// run at the same time (when `count` is set), then fails.
model::AppSettings fake_tools(const fs::path& tools, bool count) {
    fs::create_directories(tools / "running");
    write_file(tools / "ffmpeg", "#!/bin/sh\nexit 1\n");
    // Each copy leaves a file named after its process id, appends the number of such files to
    // `counts` and removes its own: three copies at once can write up to 3. The path stands
    // unquoted in the script, so it must hold no space.
    write_file(tools / "ffprobe", count ? "#!/bin/sh\nd=" + tools.string() +
                                              "\ntouch $d/running/$$\nls $d/running | wc -l >> $d/counts\n"
                                              "rm -f $d/running/$$\nexit 1\n"
                                        : "#!/bin/sh\nexit 1\n");
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    fs::permissions(tools / "ffprobe", fs::perms::owner_all);
    model::AppSettings settings = model::AppSettings::defaults();
    settings.ffmpeg_path = tools / "ffmpeg";
    return settings;
}

// Files with an importable name and no usable content, numbered from 0.
std::vector<fs::path> clips(const fs::path& dir, int n) {
    std::vector<fs::path> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back(dir / ("clip" + std::to_string(i) + ".mp4"));
        write_file(paths.back(), "not a video");
    }
    return paths;
}

}  // namespace

// Outcomes must come back in input order however the threads finish, and a failed file keeps its
// place with an empty info. Sorting by name would not pass, as clip10 would then come before
// clip2.
TEST(FileImport, ThousandFilesAnalysedInOrder) {
    TempDir dir;
    auto paths = clips(dir.path(), 1000);
    auto outcomes = commands::analyze_import_files(paths, fake_tools(dir / "tools", false));
    ASSERT_EQ(outcomes.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(outcomes[i].path, paths[i]);
        EXPECT_FALSE(outcomes[i].info);
    }
}

TEST(FileImport, AnalysisRunsOnBoundedThreads) {
    TempDir dir;
    fs::path tools = dir / "tools";
    auto outcomes = commands::analyze_import_files(clips(dir.path(), 64), fake_tools(tools, true));
    EXPECT_EQ(outcomes.size(), 64u);
    std::istringstream counts(test::read_file(tools / "counts"));
    int most = 0;
    for (int n = 0; counts >> n;) most = std::max(most, n);
    // Shows that the script ran at all: a copy counts itself, so one run gives at least 1. Without
    // this the upper bound would also hold for an empty record.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, static_cast<int>(commands::kImportThreads));
}
