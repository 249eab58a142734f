// Starting runs under the limit, restarts and generations, and how a run's result lands.
#include "jobs_fixture.hpp"

namespace orvex::test {
namespace {

using model::ConvertError;
using model::ErrorKind;

// Follows a run from start_job to its recorded result. The fake router keeps each run's request
// and control, so a test can look at what was handed over and decide with finish when and how the
// run ends. Starting a run gives the job a new generation and cancel_job advances it too; a result
// that comes back under an older generation is logged and dropped. Results arrive from the run's
// own thread, so tests call settle or wait_until_idle before they look at the outcome.
TEST_F(JobsTest, LimitZeroActsAsOne) {
    set_limit(0);
    EXPECT_EQ(jm_->concurrency_limit(), 1u);
    const auto a = add("a.mp4"), b = add("b.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    auto refused = jm_->start_job(b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Job error: Max concurrent jobs (1) reached");
    EXPECT_EQ(status(b), JobStatus::Pending);
    EXPECT_FALSE(jm_->run_generation(b));
}

TEST_F(JobsTest, FifthStartIsRefusedAtLimitFourAndSoIsRestartingAnActiveOne) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add("clip" + std::to_string(i) + ".mp4"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(jm_->start_job(ids[i]));
    // The fixture's limit is four. ids[4] has never run and ids[0] is running, but both meet the
    // same refusal: a restart does not get credit for the slot its own old run would give up.
    for (const auto& id : {ids[4], ids[0]}) {
        auto refused = jm_->start_job(id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Job error: Max concurrent jobs (4) reached");
    }
    EXPECT_EQ(status(ids[4]), JobStatus::Pending);
    // The limit is checked before the old run is cancelled or a new one routed, so a refused
    // restart leaves the running one undisturbed.
    EXPECT_EQ(router_->runs_of(ids[0]), 1u);
    EXPECT_FALSE(router_->latest(ids[0])->control->cancelled());
}

TEST_F(JobsTest, UnknownIdIsNotFoundAndChangesNothing) {
    const auto a = add("a.mp4");
    auto refused = jm_->start_job("nope");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Job error: Job nope not found");
    EXPECT_FALSE(jm_->run_generation("nope"));
    EXPECT_EQ(status(a), JobStatus::Pending);
    EXPECT_EQ(router_->routed(), 0u);
}

// With one of four slots in use, the second start passes the limit check and replaces the active
// run.
TEST_F(JobsTest, RestartCancelsTheOldRunRecordsItAndStartsANewGeneration) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    // The first run is kept here because latest(a) returns the second one after the restart.
    const auto first = router_->latest(a);
    ASSERT_TRUE(jm_->start_job(a));
    EXPECT_TRUE(first->control->cancelled());
    // The old run has already ended when start_job returns, so two runs of one job do not write at
    // the same time.
    EXPECT_TRUE(first->ended);
    EXPECT_EQ(router_->runs_of(a), 2u);
    EXPECT_EQ(jm_->run_generation(a), 2u);
    const auto j = job(a);
    EXPECT_EQ(j.status, JobStatus::Running);
    EXPECT_EQ(j.progress, 0u);
    // The old run's cancellation must not remain on the job, which now describes the new run.
    EXPECT_FALSE(j.error);
    EXPECT_FALSE(j.completed_at);
    EXPECT_TRUE(j.started_at);
    EXPECT_FALSE(router_->latest(a)->control->cancelled());

    router_->finish(a, dir_.path() / "done.mp4");
    ASSERT_TRUE(settle(a, JobStatus::Completed));
    EXPECT_EQ(job(a).output_path, dir_.path() / "done.mp4");
}

TEST_F(JobsTest, ResultOfACancelledRunIsLoggedAsStaleAndTheJobStaysCancelled) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    ASSERT_TRUE(jm_->cancel_job(a));
    // The start gave generation 1 and the cancel moved it to 2. The run still carries 1, so its
    // result no longer matches when it arrives.
    EXPECT_EQ(jm_->run_generation(a), 2u);
    // The stale line is written when the old run ends, so the log is read only after every run is
    // over.
    ASSERT_TRUE(jm_->wait_until_idle(10s));
    const auto j = job(a);
    EXPECT_EQ(j.status, JobStatus::Cancelled);
    // cancel_job stores the bare text. A cancellation reported by the run itself is stored as the
    // error's message, with "Job error: " in front, as the table of results below shows.
    EXPECT_EQ(j.error, "Cancelled by user");
    EXPECT_NE(log_text().find("[JobManager] Ignoring stale run result for job " + a + " (gen 1 vs 2)"),
              std::string::npos);

    // A restart runs again under the next generation.
    ASSERT_TRUE(jm_->start_job(a));
    EXPECT_EQ(jm_->run_generation(a), 3u);
    EXPECT_EQ(status(a), JobStatus::Running);
}

TEST_F(JobsTest, RunResultsLandAsCompletedCancelledOrFailed) {
    struct Case {
        const char* name;
        pipeline::WorkerResult result;
        JobStatus want;
        std::optional<std::string> error;
    };
    // The error's kind decides between Cancelled and Failed, not its text: both encoder errors
    // contain the word cancelled and still count as failures.
    const Case cases[] = {
        {"ok", std::filesystem::path("/x/out.mp4"), JobStatus::Completed, std::nullopt},
        {"cancel", model::fail(ConvertError::cancelled(ErrorKind::Job, "Cancelled by user")), JobStatus::Cancelled,
         "Job error: Cancelled by user"},
        {"word", model::fail(ConvertError::encoder("Cancelled frame write broke the pipe")), JobStatus::Failed,
         "Encoder error: Cancelled frame write broke the pipe"},
        {"lower", model::fail(ConvertError::encoder("ffmpeg exited: cancelled")), JobStatus::Failed,
         "Encoder error: ffmpeg exited: cancelled"},
    };
    for (const auto& c : cases) {
        const auto id = add(std::string(c.name) + ".mp4");
        ASSERT_TRUE(jm_->start_job(id));
        router_->finish(id, c.result);
        // Waiting for the run to leave the active set also frees its slot, so the cases never add
        // up towards the limit.
        ASSERT_TRUE(settle(id, c.want)) << c.name;
        const auto j = job(id);
        EXPECT_EQ(j.error, c.error) << c.name;
        EXPECT_TRUE(j.completed_at) << c.name;
        if (c.want == JobStatus::Completed) {
            EXPECT_EQ(j.progress, 100u);
            EXPECT_EQ(j.output_path, "/x/out.mp4");
        }
    }
}

TEST_F(JobsTest, RoutingFailureFailsTheJobAndLeavesNoActiveRun) {
    const auto a = add("a.txt");
    // The error is set after the job is added, because adding does not route anything. It reaches
    // both the caller and the job, and no slot stays in use.
    router_->route_error = ConvertError::job("Unsupported input format: txt");
    auto failed = jm_->start_job(a);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Job error: Unsupported input format: txt");
    const auto j = job(a);
    EXPECT_EQ(j.status, JobStatus::Failed);
    EXPECT_EQ(j.error, "Job error: Unsupported input format: txt");
    EXPECT_TRUE(j.completed_at);
    EXPECT_FALSE(jm_->run_active(a));
}

TEST_F(JobsTest, StartConvertsTheSettingsAndOutputOfTheJobItStarts) {
    model::ConvertSettings s;
    s.output_format = model::OutputFormat::Mkv;
    // The job to start is added second and has its own format, so taking the first job or the
    // default settings by mistake would show.
    const auto a = add("a.mp4"), b = add("b.mp4", s);
    ASSERT_TRUE(jm_->start_job(b));
    const auto& req = router_->latest(b)->request;
    EXPECT_EQ(req.input_path, dir_.path() / "in" / "b.mp4");
    EXPECT_EQ(req.settings.output_format, model::OutputFormat::Mkv);
    EXPECT_EQ(req.output_path, job(b).output_path);
    EXPECT_EQ(req.ctx.job_id, b);
    EXPECT_EQ(req.app_settings.output_dir, dir_.path() / "out");
    EXPECT_EQ(router_->runs_of(a), 0u);
}

TEST_F(JobsTest, ResultForARemovedJobChangesNothingAndTheRunLeavesTheActiveSet) {
    const auto a = add("a.mp4"), b = add("b.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    jm_->cancel_all_jobs();  // generations unchanged: the result finds the job Cancelled
    // Cancelled is not an active status, so the job can be removed even if its run is still
    // winding down. The result then finds no job, and the run must leave the active set all the
    // same.
    ASSERT_TRUE(jm_->remove_job(a));
    ASSERT_TRUE(jm_->wait_until_idle(10s));
    EXPECT_FALSE(jm_->run_active(a));
    EXPECT_EQ(jm_->list_jobs().size(), 1u);
    EXPECT_EQ(status(b), JobStatus::Pending);
}

TEST_F(JobsTest, ProgressWritesReachOnlyTheActiveJob) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    // The context is kept so that the test can write through it after the cancel, as a worker that
    // has not stopped yet would.
    const auto ctx = router_->latest(a)->request.ctx;
    pipeline::update_progress(ctx, 5, 10);
    EXPECT_EQ(job(a).progress, 49u);
    EXPECT_EQ(job(a).current_frame, 5u);
    ASSERT_TRUE(jm_->cancel_job(a));
    pipeline::update_progress(ctx, 9, 10);
    // The late write of frame 9 is dropped and the 5 from before the cancel stays.
    EXPECT_EQ(job(a).current_frame, 5u);
}

TEST_F(JobsTest, ARunIsOneThreadThatRecordsItsOwnResultAndIsJoinedAfterwards) {
    const std::size_t before = thread_count();
    const auto a = add("a.mp4"), b = add("b.mp4"), c = add("c.mp4");
    for (const auto& id : {a, b, c}) ASSERT_TRUE(jm_->start_job(id));
    EXPECT_EQ(thread_count(), before + 3);  // the workers, and nothing that waits beside them
    for (const auto& id : {a, b, c}) router_->finish(id, dir_.path() / (id + ".mp4"));
    for (const auto& id : {a, b, c}) {
        ASSERT_TRUE(settle(id, JobStatus::Completed));
        EXPECT_EQ(job(id).output_path, dir_.path() / (id + ".mp4"));
    }
    ASSERT_TRUE(jm_->wait_until_idle(10s));
    // Back to the starting count, so the ended threads are really gone and not just marked
    // inactive.
    EXPECT_EQ(thread_count(), before);
}

TEST_F(JobsTest, ARunThatEndsBeforeItsStartReturnsIsRecordedByTheStart) {
    // The run is over before the router hands it back, so start_job has to record the result
    // itself. That is why the checks below follow the start without a settle.
    router_->auto_finish = std::chrono::microseconds(0);
    router_->ended_before_return = true;
    const auto a = add("a.mp4");
    // The second pass restarts a completed job, which takes generation 2 and must not be confused
    // by the first result.
    for (std::uint64_t generation = 1; generation <= 2; ++generation) {
        ASSERT_TRUE(jm_->start_job(a));
        const auto j = job(a);
        EXPECT_EQ(j.status, JobStatus::Completed);
        EXPECT_EQ(j.output_path, j.swf_info.file_path.string() + ".out");
        EXPECT_FALSE(jm_->run_active(a));
        EXPECT_EQ(jm_->run_generation(a), generation);
    }
}

}  // namespace
}  // namespace orvex::test
