// Adding and listing jobs, output names, compatibility facts and settings changes.
#include "engine/movie/swf_analyzer.hpp"
#include "fixtures/swf_writer.hpp"
#include "jobs_fixture.hpp"
#include "pipeline/output_path.hpp"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using model::OutputFormat;

// Pins down what a job records around its runs: its output name, its compatibility facts and its
// settings. The first test calls the name chooser directly with a hand-made job list, for which
// the helper here fills in just an id and an output path. The others go through the fixture's job
// manager, whose fake router ends a run when the test calls finish. A settle has to follow finish
// before the job is changed again, because the result lands from another thread and an active job
// refuses new settings.
model::ConversionJob job_with_output(fs::path p) {
    model::ConversionJob j;
    j.id = platform::uuid_v4();
    j.output_path = std::move(p);
    return j;
}

TEST(OutputPath, NamesAreNumberedPastFilesFoldersAndOtherJobs) {
    TempDir d;
    const fs::path out = d / "out";
    fs::create_directories(out);
    write_file(out / "clip.mp4", "x");
    write_file(out / "clip_1.mp4", "x");
    fs::create_directories(out / "clip_png");
    // These names exist only in the job list, not on disk: a name counts as taken once a job holds
    // it, even before its file is written.
    const std::vector<model::ConversionJob> jobs{job_with_output(out / "clip.mkv"),
                                                 job_with_output(out.string() + "//taken.avi")};
    struct Case {
        fs::path input;
        OutputFormat format;
        std::string want;
    };
    // Only the last extension of the input is dropped, so movie.tar.swf keeps movie.tar. Sequence
    // formats give a folder name with a suffix such as _png instead of an extension, AviAlpha ends
    // in .avi like Avi, and an input with no file name falls back to output.
    const Case cases[] = {
        {"/a/clip.flv", OutputFormat::Mp4, "clip_2.mp4"},     // file and file_1 exist
        {"/a/clip.flv", OutputFormat::Mkv, "clip_1.mkv"},     // another job has clip.mkv
        {"/b/clip.mov", OutputFormat::PngSeq, "clip_png_1"},  // a folder is taken too
        {"/a/clip.flv", OutputFormat::TiffSeq, "clip_tiff"},
        {"/a/taken.wmv", OutputFormat::Avi, "taken_1.avi"},   // repeated separators compare equal
        {"/a/Clip.flv", OutputFormat::Mp4, "Clip.mp4"},       // letter case counts
        {"/a/movie.tar.swf", OutputFormat::Mpeg, "movie.tar.mpg"},
        {"/a/x.mp4", OutputFormat::AviAlpha, "x.avi"},
        {"/", OutputFormat::Gif, "output.gif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pipeline::choose_output_path(out, c.input, c.format, jobs), out / c.want) << c.input << " " << c.want;
    }
    // The job itself is left out when its own name is chosen again.
    EXPECT_EQ(pipeline::choose_output_path(out, "/a/clip.flv", OutputFormat::Mkv, jobs, &jobs[0].id), out / "clip.mkv");
}

// Neither output file exists here, so the second name comes from the first job's record alone: a
// takes clip.mp4, then b finds it held and takes clip_1.mp4.
TEST_F(JobsTest, TwoInputsNamedClipInDifferentFoldersGetTwoOutputs) {
    model::SwfInfo a, b;
    a.id = "a";
    a.file_path = "/x/clip.flv";
    b.id = "b";
    b.file_path = "/y/clip.avi";
    jm_->add_job(a.file_path, a, {});
    jm_->add_job(b.file_path, b, {});
    const auto out = dir_.path() / "out";
    EXPECT_EQ(job("a").output_path, out / "clip.mp4");
    EXPECT_EQ(job("b").output_path, out / "clip_1.mp4");
    // Updating either keeps them apart the same way.
    ASSERT_TRUE(jm_->update_job_settings("a", {}));
    // An update chooses the name again with the job's own name left out. Were it counted, a would
    // find clip.mp4 and clip_1.mp4 both held and move to clip_2.mp4.
    ASSERT_TRUE(jm_->update_job_settings("b", {}));
    EXPECT_EQ(job("a").output_path, out / "clip.mp4");
    EXPECT_EQ(job("b").output_path, out / "clip_1.mp4");
    // A folder given in the settings wins over the application's.
    model::ConvertSettings s;
    s.output_dir = dir_.path() / "elsewhere";
    ASSERT_TRUE(jm_->update_job_settings("b", s));
    // The name is built from the input's stem and not from the previous output, so the _1
    // disappears in a folder where clip.mp4 is free.
    EXPECT_EQ(job("b").output_path, dir_.path() / "elsewhere" / "clip.mp4");
}

TEST_F(JobsTest, NewJobsCarryCompatibilityFacts) {
    const auto in = dir_.path() / "in";
    fs::create_directories(in);
    SwfWriter w;
    w.show_frame();
    w.write(in / "good.swf");
    write_file(in / "bad.swf", "not an swf at all");

    struct Case {
        std::string name;
        std::uint8_t score;
        bool convertible;
        std::string type;
        std::string summary_prefix;
    };
    // The analyzer's own report supplies the expected values for good.swf, so the last case checks
    // that the job copies them and does not depend on how the score is worked out.
    auto report = engine::analyze_swf_file(in / "good.swf");
    ASSERT_TRUE(report);
    const Case cases[] = {
        {"movie.mkv", 100, true, "Matroska (MKV)", "Compatible"},
        {"movie.xyz", 100, true, "Unknown", "Compatible"},
        {"bad.swf", 0, false, "Unknown", "Analysis failed: "},
        {"missing.SWF", 0, false, "Unknown", "Analysis failed: Failed to read file: "},
        {"good.swf", report->score, report->is_convertible, std::string(engine::content_type_label(report->content_type)),
         report->summary},
    };
    for (const auto& c : cases) {
        // The two movie files are never created, yet they count as compatible: for them the name's
        // extension decides. An swf is really read, and missing.SWF shows that its extension is
        // matched in either letter case.
        const auto id = add(c.name);
        const auto j = job(id);
        EXPECT_EQ(j.status, JobStatus::Pending) << c.name;
        EXPECT_EQ(j.compat_score, c.score) << c.name;
        EXPECT_EQ(j.is_convertible, c.convertible) << c.name;
        EXPECT_EQ(j.content_type, c.type) << c.name;
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(j.compat_summary.rfind(c.summary_prefix, 0), 0u) << c.name << ": " << j.compat_summary;
        // The 10 is what add() puts into the SwfInfo, and it survives even when the analysis
        // fails.
        EXPECT_EQ(j.total_frames, 10u);
    }
    EXPECT_NE(log_text().find("[JobManager] Compatibility analysis failed for " + (in / "bad.swf").string()),
              std::string::npos);
}

TEST_F(JobsTest, AddingTheSameFileAgainResetsAFinishedJobInsteadOfAddingOne) {
    model::SwfInfo info;
    info.id = "same";
    info.file_path = "/x/clip.flv";
    jm_->add_job(info.file_path, info, {});
    ASSERT_TRUE(jm_->start_job("same"));
    router_->finish("same", model::fail(model::ConvertError::encoder("broken")));
    // The run must be out of the active set before the file is added again, since an active job is
    // left untouched by add_job.
    ASSERT_TRUE(settle("same", JobStatus::Failed));
    const auto output = job("same").output_path;

    EXPECT_EQ(jm_->add_job(info.file_path, info, {}), "same");
    ASSERT_EQ(jm_->list_jobs().size(), 1u);
    const auto j = job("same");
    EXPECT_EQ(j.status, JobStatus::Pending);
    EXPECT_EQ(j.progress, 0u);
    EXPECT_FALSE(j.error);
    EXPECT_FALSE(j.completed_at);
    // The reset keeps the job's earlier output name. Its own record does not push it on to a
    // numbered one.
    EXPECT_EQ(j.output_path, output);

    // An active job added again stays as it is.
    ASSERT_TRUE(jm_->start_job("same"));
    jm_->add_job(info.file_path, info, {});
    EXPECT_EQ(status("same"), JobStatus::Running);
}

TEST_F(JobsTest, SettingsChangeOnlyWhileInactiveAndRenameAroundExistingOutputs) {
    const auto a = add("clip.flv");
    ASSERT_TRUE(jm_->start_job(a));
    // A paused job still counts as active, so the change below is refused with the same message a
    // running job gets.
    ASSERT_TRUE(jm_->pause_job(a));
    const auto before = job(a);
    model::ConvertSettings s;
    s.output_format = OutputFormat::WebM;
    auto refused = jm_->update_job_settings(a, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Job error: Cannot change settings while a job is running");
    EXPECT_EQ(job(a).output_path, before.output_path);
    EXPECT_EQ(job(a).settings, before.settings);

    ASSERT_TRUE(jm_->resume_job(a));
    fs::create_directories(dir_.path() / "out");
    // The fake router writes no output, so the finished file is put on disk by hand. It is this
    // file, not the job's own record, that makes clip.mp4 taken and leads to clip_1.mp4 below.
    write_file(dir_.path() / "out" / "clip.mp4", "done");
    router_->finish(a, dir_.path() / "out" / "clip.mp4");
    ASSERT_TRUE(settle(a, JobStatus::Completed));
    ASSERT_TRUE(jm_->update_job_settings(a, {}));
    EXPECT_EQ(job(a).output_path, dir_.path() / "out" / "clip_1.mp4");
    // New settings alone do not put a finished job back to Pending; it takes a start or adding the
    // file again.
    EXPECT_EQ(status(a), JobStatus::Completed);
}

TEST_F(JobsTest, ListingShowsOutputAndFullProgressOnlyForCompletedJobs) {
    const auto ok = add("ok.mp4"), bad = add("bad.mp4");
    ASSERT_TRUE(jm_->start_job(ok));
    ASSERT_TRUE(jm_->start_job(bad));
    // 3 of 10 frames shows as 29, which fits 99 * 3 / 10 rounded down. The full 100 is left for a
    // completed run.
    pipeline::update_progress(router_->latest(bad)->request.ctx, 3, 10);
    router_->finish(ok, fs::path("/o/ok.mp4"));
    router_->finish(bad, model::fail(model::ConvertError::encoder("broken")));
    ASSERT_TRUE(settle(ok, JobStatus::Completed));
    ASSERT_TRUE(settle(bad, JobStatus::Failed));
    const auto rows = jm_->list_jobs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].progress, 100u);
    // The path is the one the run returned, which replaces the name chosen when the job was added.
    EXPECT_EQ(rows[0].output_path, fs::path("/o/ok.mp4"));
    EXPECT_EQ(rows[1].progress, 29u);
    // The job itself still has an output path after failing; the listing leaves it empty because
    // no finished file stands behind it.
    EXPECT_FALSE(rows[1].output_path);
    EXPECT_EQ(rows[1].error, "Encoder error: broken");
}

}  // namespace
}  // namespace orvex::test
