/*
 * Checks how the output folder of an image sequence is named and claimed on a real temporary file
 * system. A name comes from the input stem or the job's output path, and a number is added while
 * the name is taken. Since each successful call creates its folder, earlier calls change what
 * later ones get, and several tests rely on that. The rest covers simultaneous claims and the two
 * error texts.
 */
#include "engine/frames/image_sequence.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

using orvex::engine::create_image_sequence_folder;
using orvex::model::OutputFormat;
using orvex::test::TempDir;

namespace fs = std::filesystem;

TEST(ImageSequenceFolder, NamedAfterTheStemAndNumberedWhenTaken) {
    TempDir out;
    // The same call is made three times, and each folder it creates takes the name from the next.
    for (const char* expected : {"clip_png", "clip_png_1", "clip_png_2"}) {
        const auto folder = create_image_sequence_folder(out.path(), std::nullopt, "clip", OutputFormat::PngSeq);
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_EQ(*folder, out / expected);
        EXPECT_TRUE(fs::is_directory(*folder));
    }
    // A file holding the name moves the folder to a numbered name as well.
    orvex::test::write_file(out / "other_bmp", "x");
    const auto folder = create_image_sequence_folder(out.path(), std::nullopt, "other", OutputFormat::BmpSeq);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, out / "other_bmp_1");
}

TEST(ImageSequenceFolder, FollowsTheJobsOutputPath) {
    TempDir out;
    TempDir elsewhere;
    struct Case {
        fs::path output_path;
        OutputFormat format;
        fs::path expected;
    };
    // The order matters because the cases share one directory: the second "frames" gets a number
    // only because the first created the folder. The suffix follows the format and not the path,
    // so movie.mp4 with JpgSeq gives movie_jpg. The stem "input" shows up in none of the results,
    // since an output path takes precedence.
    const Case cases[] = {
        {elsewhere / "movie.mp4", OutputFormat::JpgSeq, elsewhere / "movie_jpg"},        // a file: stem + extension
        {elsewhere / "frames", OutputFormat::PngSeq, elsewhere / "frames"},               // no extension: the path itself
        {elsewhere / "frames", OutputFormat::PngSeq, elsewhere / "frames_1"},             // ... taken now
        {elsewhere / "deep" / "er" / "x.mov", OutputFormat::TiffSeq, elsewhere / "deep" / "er" / "x_tiff"},
        {fs::path("movie.mpg"), OutputFormat::Mpeg, out / "movie_mpg"},                   // no parent: the output folder
        {elsewhere / "seq" / "", OutputFormat::PngSeq, elsewhere / "seq"},                // trailing separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output_path.string());
        const auto folder = create_image_sequence_folder(out.path(), c.output_path, "input", c.format);
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_EQ(*folder, c.expected);
        EXPECT_TRUE(fs::is_directory(*folder));
    }
}

TEST(ImageSequenceFolder, AnExistingFolderIsNeverWrittenInto) {
    TempDir out;
    fs::create_directories(out / "frames");
    orvex::test::write_file(out / "frames" / "frame_000000.png", "keep");
    const auto folder = create_image_sequence_folder(out.path(), out / "frames", "input", OutputFormat::PngSeq);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, out / "frames_1");
    // An empty folder shows that the earlier frame was neither moved nor copied along.
    EXPECT_TRUE(fs::is_empty(*folder));
}

TEST(ImageSequenceFolder, ConcurrentClaimsNeverShareAFolder) {
    TempDir out;
    constexpr int kJobs = 8;
    std::vector<fs::path> got(kJobs);
    // Releases all threads at once, so that they compete for the same first name.
    std::barrier start(kJobs);
    std::vector<std::thread> threads;
    for (int i = 0; i < kJobs; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto folder = create_image_sequence_folder(out.path(), std::nullopt, "clip", OutputFormat::PngSeq);
            // Each thread writes only its own element, so no lock is needed. A failure leaves an
            // empty path, which the check after the join catches.
            if (folder) got[i] = *folder;
        });
    }
    for (auto& t : threads) t.join();
    // A set drops duplicates, so a shared folder would bring the size below 8. Starting from an
    // empty directory, the claims run from clip_png to clip_png_7.
    const std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kJobs));
    EXPECT_FALSE(distinct.contains(fs::path{}));
    EXPECT_TRUE(distinct.contains(out / "clip_png"));
    EXPECT_TRUE(distinct.contains(out / ("clip_png_" + std::to_string(kJobs - 1))));
}

TEST(ImageSequenceFolder, FailuresAreEncoderErrors) {
    TempDir out;
    orvex::test::write_file(out / "plain-file", "x");
    // A regular file stands where the parent folder should be, so creation fails. Only the start
    // of the message is compared, as the system's reason follows the last colon.
    const auto blocked = create_image_sequence_folder(out / "plain-file", std::nullopt, "clip", OutputFormat::PngSeq);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("Encoder error: Failed to create image sequence folder " +
                                                      (out / "plain-file" / "clip_png").string() + ": "))
        << blocked.error().message();

    fs::create_directories(out / "full");
    fs::create_directories(out / "full" / "c_png");
    // With the plain name and the numbers 1 to 10000 all taken, the search must give up with an
    // error instead of trying further numbers.
    for (int i = 1; i <= 10000; ++i) fs::create_directory(out / "full" / ("c_png_" + std::to_string(i)));
    const auto exhausted = create_image_sequence_folder(out / "full", std::nullopt, "c", OutputFormat::PngSeq);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().message(), "Encoder error: Could not allocate a unique image-sequence folder");
}
