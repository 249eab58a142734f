// Files that appear whole or not at all, on a good folder, a missing one and a full disk.
#include "platform/whole_file.hpp"

#include "fixtures/small_disk.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    // The step 31 is odd, so the values 7, 38, 69 and so on repeat only after 256 bytes; data
    // shifted by less than that would compare unequal.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

TEST(WholeFile, AppearsCompleteWithTheUsualModeAndReplacesAnOlderFile) {
    TempDir dir;
    const fs::path target = dir / "out.wav";
    write_file(target, "old");
    // The umask belongs to the whole process: it is fixed so that the 0644 check below does not
    // depend on the caller's setting, and put back right after the write.
    const mode_t old_mask = ::umask(022);
    const auto data = bytes_of(300000);
    auto written = platform::write_whole_file(target, data);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_bytes(target), std::vector<unsigned char>(data.begin(), data.end()));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(files_under(dir.path()), std::vector<fs::path>{target});  // no temporary name left
}

TEST(WholeFile, AFailedWriteLeavesNothingAtTheTarget) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    SmallDisk disk(64 * 1024);
    // A full tmpfs reports ENOSPC, while the file-size limit used in its place reports EFBIG.
    const int expected = disk.is_tmpfs() ? ENOSPC : EFBIG;
    for (const auto& c : {Case{"fits.bin", 1000}, Case{"too-big.bin", 1u << 20}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = disk.path() / c.name;
        auto written = platform::write_whole_file(target, bytes_of(c.size));
        if (c.size < 64 * 1024) {
            EXPECT_TRUE(written);
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().value(), expected) << written.error().message();
        EXPECT_FALSE(fs::exists(target));
    }
    // Listing the whole folder also catches a temporary file left by the failed write, which the
    // check on the target alone would miss.
    EXPECT_EQ(files_under(disk.path()), std::vector<fs::path>{disk.path() / "fits.bin"});

    TempDir dir;
    // The parent folder does not exist: the write must report that and not create it.
    auto missing = platform::write_whole_file(dir / "gone" / "x.png", bytes_of(10));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);
    EXPECT_TRUE(files_under(dir.path()).empty());
}

}  // namespace
}  // namespace orvex::test
