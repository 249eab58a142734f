/*
 * Covers loading and saving the settings file and the lookup of folders and tools that depend on
 * it. Each test works in a private home, so the real user's settings are neither read nor changed.
 * A load answers a missing or unusable file with the defaults and leaves the disk alone; only a
 * save writes, through a temporary file that is renamed into place. The last tests follow the
 * order in which candidates for FFmpeg, the import folder and the output folder are tried.
 */
#include "model/json.hpp"
#include "model/settings_file.hpp"

#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace orvex::model;
using orvex::test::ScopedEnv;
using orvex::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A private home: the settings file, Videos and Documents live under it.
struct Home : orvex::test::PrivateHome {
    fs::path settings_file() const { return dir.path() / ".config" / "orvexconverter" / "orvexconverter.json"; }
};

// A complete file with each required member. Its values can be told from the defaults, so a test
// can see whether it was read.
const char* kValid =
    R"({"output_dir":"/o","default_format":"gif","default_quality":70,"max_concurrent_jobs":2,"recent_files":[]})";

}  // namespace

TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    Home h;
    auto s = load_settings();
    EXPECT_EQ(s, AppSettings::defaults());
    EXPECT_EQ(s.output_dir, h.dir.path() / "Videos" / "OrvexVideoConverter_Output");
    // Not even the configuration folder is made by a load.
    EXPECT_FALSE(fs::exists(h.settings_file().parent_path()));
}

TEST(SettingsFile, SaveWritesIndentedJsonWithoutFinalNewlineAndLoadsBack) {
    Home h;
    AppSettings s = AppSettings::defaults();
    s.ffmpeg_path = "/opt/ff/ffmpeg";
    s.recent_files = {"/a/b.swf", "/c/ü.mp4"};
    s.max_concurrent_jobs = 3;
    ASSERT_TRUE(save_settings(s));
    const auto text = orvex::test::read_file(h.settings_file());
    // These 18 characters fix the two-space indent and output_dir as the first member.
    EXPECT_EQ(text.substr(0, 18), "{\n  \"output_dir\": ");
    EXPECT_NE(text.find("\"recent_files\": [\n    \"/a/b.swf\",\n    \"/c/ü.mp4\"\n  ],"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(load_settings(), s);
    // No temporary files are left beside it.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(h.settings_file().parent_path())) ++entries;
    // The settings file itself is the one entry expected.
    EXPECT_EQ(entries, 1);
}

TEST(SettingsFile, BadFilesGiveDefaultsAndAreNeverOverwrittenByALoad) {
    Home h;
    // Each text breaks one rule. Among them, "70" as a string shows that types are not converted,
    // and the text without recent_files shows that this member is required.
    const std::string cases[] = {
        "",
        "not json",
        std::string("\xEF\xBB\xBF") + kValid,                 // byte-order mark
        std::string(kValid) + " {}",                          // a second value
        std::string(kValid) + "x",                            // trailing text
        R"({"output_dir":"/o","output_dir":"/p","default_format":"gif","default_quality":70,)"
        R"("max_concurrent_jobs":2,"recent_files":[]})",      // duplicate member
        R"({"output_dir":"/o","default_format":"gif","default_quality":"70","max_concurrent_jobs":2,"recent_files":[]})",
        R"({"output_dir":"/o","default_format":"gif","default_quality":70,"max_concurrent_jobs":2})",
        std::string("{\"output_dir\":\"/o\xff\",\"default_format\":\"gif\",\"default_quality\":70,"
                    "\"max_concurrent_jobs\":2,\"recent_files\":[]}"),  // not UTF-8
    };
    fs::create_directories(h.settings_file().parent_path());
    for (const auto& text : cases) {
        orvex::test::write_file(h.settings_file(), text);
        EXPECT_EQ(load_settings(), AppSettings::defaults()) << text;
        // A load that wrote defaults back would destroy what the user could still repair by hand.
        EXPECT_EQ(orvex::test::read_file(h.settings_file()), text);
    }
}

// A file swollen by an old version or by hand (10,000 recent paths, 2 MB)
// loads with the list cut, and the next save writes the short list; a larger one is not read.
TEST(SettingsFile, SwollenRecentListLoadsCut) {
    Home h;
    Json recent = Json::array();
    // Each path is 1 + 194 + 5 = 200 characters. Counting from 10000 keeps the number at five
    // digits, so all entries are equally long and distinct.
    for (int i = 0; i < 10000; ++i) recent.push_back("/" + std::string(194, 'p') + std::to_string(10000 + i));
    Json file = {{"output_dir", "/o"}, {"default_format", "gif"}, {"default_quality", 70},
                 {"max_concurrent_jobs", 2}, {"recent_files", recent}};
    fs::create_directories(h.settings_file().parent_path());
    orvex::test::write_file(h.settings_file(), file.dump());
    auto s = load_settings();
    ASSERT_EQ(s.recent_files.size(), kMaxRecentFiles);
    // The cut keeps the front of the list and drops the tail.
    EXPECT_EQ(s.recent_files.front(), recent[0].get<std::string>());
    EXPECT_EQ(s.output_dir, "/o");
    ASSERT_TRUE(save_settings(s));
    // A saved entry is the 200-character path plus indent, quotes, comma and line break, well
    // under 300 bytes; the one extra share leaves room for the other members.
    EXPECT_LT(fs::file_size(h.settings_file()), (kMaxRecentFiles + 1) * 300);
    // Past the size cap the file is not read at all, valid or not.
    orvex::test::write_file(h.settings_file(), std::string(kMaxSettingsFileBytes, ' ') + kValid);
    // Blanks before the value are allowed, so only the size can be the reason for the defaults
    // here.
    EXPECT_EQ(load_settings(), AppSettings::defaults());
}

TEST(SettingsFile, BlanksAroundExtraMembersAndMissingOptionalsAreAccepted) {
    Home h;
    fs::create_directories(h.settings_file().parent_path());
    orvex::test::write_file(h.settings_file(),
                            "\r\n\t {\"extra\": {\"a\": 1},"
                            R"("output_dir":"/o","default_format":"gif","default_quality":70,"max_concurrent_jobs":2,)"
                            "\"recent_files\":[]} \n\n");
    auto s = load_settings();
    EXPECT_EQ(s.output_dir, "/o");
    EXPECT_EQ(s.default_format, OutputFormat::Gif);
    EXPECT_FALSE(s.ffmpeg_path);
    ASSERT_TRUE(save_settings(s));
    // Unknown members are accepted on loading but not kept, so the next save drops them.
    EXPECT_EQ(orvex::test::read_file(h.settings_file()).find("extra"), std::string::npos);
}

// Run as an ordinary user (root writes anywhere), owning the private home as its user would.
TEST(SettingsFile, SaveIntoUnwritableFolderIsAnIoError) {
    Home h;
    const fs::path folder = h.settings_file().parent_path();
    fs::create_directories(folder);
    const int result = orvex::test::as_ordinary_user(h.dir.path(), [&] {
        // Without write permission the folder can be entered and listed, but no temporary file can
        // be created in it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        auto r = save_settings(AppSettings::defaults());
        // The outcome leaves the callback as a number, which the check below explains.
        return r ? 2 : r.error().kind() == ErrorKind::Io ? 0 : 3;
    });
    EXPECT_EQ(result, 0) << "2: the save succeeded, 3: another error kind, 100 and up: could not become nobody";
}

TEST(SettingsFile, ConcurrentSavesAreSerialisedAndEachLandsWhole) {
    Home h;
    // Saves run one at a time: a watcher never sees two temporary files of the settings
    // file at once (each save writes one before it renames it into place).
    const fs::path folder = h.settings_file().parent_path();
    fs::create_directories(folder);
    std::atomic<bool> saving{true};
    // Needs no atomic: only the watcher touches it while running, and it is read after the join.
    std::size_t most_at_once = 0;
    std::thread watcher([&] {
        while (saving) {
            std::size_t now = 0;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                if (e.path().extension() == ".tmp") ++now;
            }
            most_at_once = std::max(most_at_once, now);
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([i] {
            AppSettings s = AppSettings::defaults();
            // The eight writers use 10 to 17, so the value loaded at the end must lie in that
            // range whichever save came last.
            s.max_concurrent_jobs = static_cast<std::uint64_t>(i + 10);
            // The long list makes each file bigger, and it exceeds kMaxRecentFiles so that the cut
            // on loading shows.
            for (int k = 0; k < 200; ++k) s.recent_files.push_back("/some/recent/file" + std::to_string(k) + ".swf");
            for (int k = 0; k < 25; ++k) ASSERT_TRUE(save_settings(s));
        });
    }
    for (auto& t : threads) t.join();
    // The flag drops only after the writers have finished, so the watcher covers the whole run; it
    // must be joined before its count is read.
    saving = false;
    watcher.join();
    EXPECT_LE(most_at_once, 1u);
    auto loaded = load_settings();
    EXPECT_GE(loaded.max_concurrent_jobs, 10u);
    EXPECT_EQ(loaded.recent_files.size(), kMaxRecentFiles);  // a whole file, its list cut on reading
    // The last kept entry has index kMaxRecentFiles - 1, so the list was cut at the end and its
    // order kept.
    EXPECT_EQ(loaded.recent_files.back(), "/some/recent/file" + std::to_string(kMaxRecentFiles - 1) + ".swf");
}

TEST(ToolLocations, FfmpegCandidatesInOrder) {
    Home h;
    AppSettings s = AppSettings::defaults();
    {
        // The variable is unset only within this block, so the case does not depend on the
        // environment the tests run in.
        ScopedEnv dev(kFfmpegDirEnv, std::nullopt);
        s.ffmpeg_path = h.dir / "missing-ffmpeg";
        // The bare name leaves the search to PATH.
        EXPECT_EQ(resolve_ffmpeg_path(s), "ffmpeg");  // missing path: next candidate, silently
        EXPECT_EQ(resolve_ffprobe_path(s), "ffprobe");
    }
    // The development folder comes next.
    const fs::path dev_ffmpeg = h.dir / "dev" / "3rd" / "ffmpeg" / "ffmpeg";
    fs::create_directories(dev_ffmpeg.parent_path());
    // An empty file is enough, because the lookup asks only whether the path exists and not
    // whether it can run.
    orvex::test::write_file(dev_ffmpeg, "");
    ScopedEnv dev(kFfmpegDirEnv, (h.dir / "dev").string());
    EXPECT_EQ(resolve_ffmpeg_path(s), dev_ffmpeg);
    // No ffprobe was created here: its path is derived from the folder of the ffmpeg that was
    // found, without a check that it exists.
    EXPECT_EQ(resolve_ffprobe_path(s), dev_ffmpeg.parent_path() / "ffprobe");
    // An existing settings path wins, even a folder.
    s.ffmpeg_path = h.dir.path();
    EXPECT_EQ(resolve_ffmpeg_path(s), h.dir.path());
    // The root path has no file name to replace, and the answer is then relative to the current
    // folder.
    EXPECT_EQ(ffprobe_path_for("/"), fs::path(".") / "ffprobe");
}

TEST(ToolLocations, ImportFolderFallsBackWhenTheRememberedOneIsGone) {
    Home h;
    AppSettings s = AppSettings::defaults();
    s.output_dir = "/some/output";
    s.last_import_dir = h.dir / "deleted";
    // The folders are created from the least to the most preferred, so each new one must take
    // over: output folder, Documents, Videos, then the remembered folder.
    EXPECT_EQ(resolve_import_dir(s), "/some/output");  // no Videos or Documents yet
    fs::create_directories(h.dir / "Documents");
    EXPECT_EQ(resolve_import_dir(s), h.dir / "Documents");
    fs::create_directories(h.dir / "Videos");
    EXPECT_EQ(resolve_import_dir(s), h.dir / "Videos");
    fs::create_directories(h.dir / "deleted");
    EXPECT_EQ(resolve_import_dir(s), h.dir / "deleted");
}

TEST(ToolLocations, UserDirsFileNamesTheVideosFolder) {
    Home h;
    fs::create_directories(h.dir / ".config");
    // $HOME in the entry must expand to the private home, and the named folder replaces the
    // default Videos without having to exist.
    orvex::test::write_file(h.dir / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(AppSettings::defaults().output_dir, h.dir / "Filme" / "OrvexVideoConverter_Output");
    // Without HOME neither the home folder nor its user-dirs file can be located, so the default
    // falls back to the current folder.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(AppSettings::defaults().output_dir, fs::path(".") / "OrvexVideoConverter_Output");
}
