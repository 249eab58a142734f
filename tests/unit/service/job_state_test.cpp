// Pause, resume, cancel, remove and clearing, and the cancel-all operations.
#include "engine/media/process_registry.hpp"
#include "jobs_fixture.hpp"
#include "platform/process.hpp"

#include <csignal>

namespace orvex::test {
namespace {

// Checks the two places where a job's state lives: the status in the manager's list and the
// control cells shared with its run. Pausing, resuming and cancelling have to change both
// together, while removing and clearing must leave the other jobs tied to their own controls.
// Tests fetch the control from the fake router before the operation and then compare it with the
// listed status. Cancelling one job advances its generation, cancelling all does not, so late
// results are turned away in different ways.
TEST_F(JobsTest, PauseAndResumeFollowTheStatusAndSteerTheRunCells) {
    const auto pending = add("p.mp4"), running = add("r.mp4");
    ASSERT_TRUE(jm_->pause_job(pending));
    EXPECT_EQ(status(pending), JobStatus::Pending);

    ASSERT_TRUE(jm_->start_job(running));
    const auto control = router_->latest(running)->control;
    ASSERT_TRUE(jm_->resume_job(running));  // resuming a running job changes nothing visible
    EXPECT_EQ(status(running), JobStatus::Running);
    ASSERT_TRUE(jm_->pause_job(running));
    ASSERT_TRUE(jm_->pause_job(running));
    EXPECT_EQ(status(running), JobStatus::Paused);
    EXPECT_TRUE(control->paused());
    EXPECT_EQ(control->get_state(), pipeline::PipelineState::Paused);
    ASSERT_TRUE(jm_->resume_job(running));
    EXPECT_EQ(status(running), JobStatus::Running);
    EXPECT_FALSE(control->paused());
    EXPECT_EQ(control->get_state(), pipeline::PipelineState::Running);
}

TEST_F(JobsTest, UnknownIdsAreNotFoundExceptForRemove) {
    // The three operations share one signature, so a loop over member pointers can cover them.
    for (auto op : {&service::JobManager::pause_job, &service::JobManager::resume_job, &service::JobManager::cancel_job}) {
        auto r = ((*jm_).*op)("ghost");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Job error: Job ghost not found");
    }
    // Removing an unknown id counts as success, unlike the other calls, so removing a job twice
    // does no harm.
    EXPECT_TRUE(jm_->remove_job("ghost"));
    EXPECT_FALSE(jm_->update_job_settings("ghost", {}));
    EXPECT_FALSE(jm_->get_job_detail("ghost"));
}

TEST_F(JobsTest, CancelOnlyChangesActiveJobsButAlwaysSignalsAndAdvances) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->cancel_job(a));  // Pending: nothing visible, no generation yet
    EXPECT_EQ(status(a), JobStatus::Pending);
    EXPECT_FALSE(job(a).error);
    EXPECT_FALSE(jm_->run_generation(a));

    ASSERT_TRUE(jm_->start_job(a));
    const auto control = router_->latest(a)->control;
    ASSERT_TRUE(jm_->pause_job(a));
    ASSERT_TRUE(jm_->cancel_job(a));  // a paused run wakes and stops
    EXPECT_TRUE(control->cancelled());
    EXPECT_FALSE(control->paused());
    const auto first = job(a);
    EXPECT_EQ(first.status, JobStatus::Cancelled);
    EXPECT_EQ(first.error, "Cancelled by user");
    // The run has to be over before the second cancel, so that the completion time compared below
    // can no longer be touched by its result.
    ASSERT_TRUE(jm_->wait_until_idle(10s));

    ASSERT_TRUE(jm_->cancel_job(a));  // again: unchanged, generation moves on
    EXPECT_EQ(job(a).completed_at, first.completed_at);
    // The start gave 1, the first cancel 2 and this one 3. The cancel before the start added
    // nothing, as there was no generation to advance.
    EXPECT_EQ(jm_->run_generation(a), 3u);
}

TEST_F(JobsTest, ActiveJobsCannotBeRemoved) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    // Pausing first shows that the refusal covers both active states and not only Running.
    ASSERT_TRUE(jm_->pause_job(a));
    auto refused = jm_->remove_job(a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Job error: Cannot remove a running job. Cancel it first.");
    ASSERT_TRUE(jm_->resume_job(a));
    EXPECT_EQ(status(a), JobStatus::Running);
}

TEST_F(JobsTest, SlotsFollowTheirJobsWhenEarlierJobsLeave) {
    const auto first = add("1.mp4"), second = add("2.mp4"), third = add("3.mp4");
    ASSERT_TRUE(jm_->start_job(third));
    const auto control = router_->latest(third)->control;
    // The started job moves from the third place to the second. Its control must move with it, or
    // the pause below would reach the wrong run or none.
    ASSERT_TRUE(jm_->remove_job(first));
    ASSERT_TRUE(jm_->pause_job(third));
    EXPECT_TRUE(control->paused());
    ASSERT_TRUE(jm_->cancel_job(third));
    EXPECT_TRUE(control->cancelled());
    EXPECT_EQ(status(second), JobStatus::Pending);
    // The job that never ran has no control, and must not pick one up from its neighbour when the
    // places shift.
    EXPECT_FALSE(jm_->run_control(second));
}

TEST_F(JobsTest, ClearFinishedKeepsActiveAndPendingJobsWithTheirOwnSlots) {
    // Jobs to keep and jobs to clear alternate, so both survivors change place: running goes from
    // index 1 to 0 and pending from 3 to 1.
    const auto done = add("done.mp4"), running = add("run.mp4"), failed = add("fail.mp4"), pending = add("wait.mp4");
    ASSERT_TRUE(jm_->start_job(done));
    router_->finish(done, std::filesystem::path("/o/done.mp4"));
    ASSERT_TRUE(settle(done, JobStatus::Completed));
    ASSERT_TRUE(jm_->start_job(failed));
    router_->finish(failed, model::fail(model::ConvertError::encoder("broken")));
    ASSERT_TRUE(settle(failed, JobStatus::Failed));
    ASSERT_TRUE(jm_->start_job(running));
    const auto control = router_->latest(running)->control;

    jm_->clear_finished_jobs();
    const auto rows = jm_->list_jobs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].job_id, running);
    EXPECT_EQ(rows[1].job_id, pending);
    ASSERT_TRUE(jm_->run_control(running));
    // The same control object must still be attached; a fresh one would leave the worker deaf to
    // the pause below.
    EXPECT_EQ(jm_->run_control(running)->control, control);
    EXPECT_FALSE(jm_->run_control(pending));
    ASSERT_TRUE(jm_->pause_job(running));
    EXPECT_TRUE(control->paused());
}

TEST_F(JobsTest, CancelAllCancelsActiveJobsWithoutNewGenerations) {
    const auto a = add("a.mp4"), b = add("b.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    // The job is paused so that the cancel must also clear the pause, or the run would stay asleep
    // and not see it.
    ASSERT_TRUE(jm_->pause_job(a));
    const auto control = router_->latest(a)->control;
    jm_->cancel_all_jobs();
    EXPECT_EQ(status(a), JobStatus::Cancelled);
    EXPECT_EQ(job(a).error, "Cancelled by user");
    EXPECT_TRUE(control->cancelled());
    EXPECT_FALSE(control->paused());
    EXPECT_EQ(status(b), JobStatus::Pending);
    // Since the generation stays at 1, the run's result is not stale. The Cancelled status already
    // on the job is what keeps it from changing anything.
    EXPECT_EQ(jm_->run_generation(a), 1u);
    ASSERT_TRUE(jm_->wait_until_idle(10s));
    EXPECT_EQ(status(a), JobStatus::Cancelled);
    EXPECT_EQ(log_text().find("Ignoring stale"), std::string::npos);
    EXPECT_NE(log_text().find("[JobManager] All running jobs cancelled"), std::string::npos);
}

TEST_F(JobsTest, ClearAllEmptiesTheListEndsRegisteredChildrenAndTheRunsEndQuietly) {
    const auto a = add("a.mp4");
    add("b.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    // The child would sleep for 30 seconds but is waited for only 10, so the wait succeeds only if
    // clearing ends it.
    auto child = platform::ChildProcess::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    // Registering is what makes the child known to the clearing call; the job's run did not start
    // it.
    engine::register_child(*child);

    jm_->clear_all_jobs();
    EXPECT_TRUE(jm_->list_jobs().empty());
    auto exit = child->wait(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGKILL);
    ASSERT_TRUE(jm_->wait_until_idle(10s));
    EXPECT_EQ(jm_->active_run_count(), 0u);
    const auto log = log_text();
    const auto cancelled = log.find("[JobManager] All running jobs cancelled");
    const auto cleared = log.find("[JobManager] All jobs cleared, FFmpeg processes killed");
    ASSERT_NE(cancelled, std::string::npos);
    ASSERT_NE(cleared, std::string::npos);
    // Runs are cancelled before the children are killed, and the order of the two log lines shows
    // it.
    EXPECT_LT(cancelled, cleared);
}

TEST_F(JobsTest, ExitCancelNeverWaitsForABusyList) {
    const auto a = add("a.mp4");
    ASSERT_TRUE(jm_->start_job(a));
    {
        auto list = jm_->job_list();
        // This thread holds the list's lock itself, so an exit cancel that waited for it would
        // hang here for good.
        std::lock_guard held(list->mutex);
        jm_->cancel_all_for_exit();
        // The status is read from the held list, not through status(), which would go back into
        // the manager. It is still Running because the list could not be changed.
        EXPECT_EQ(list->find(a)->status, JobStatus::Running);
    }
    EXPECT_NE(log_text().find("[JobManager] All jobs cancelled and FFmpeg processes killed"), std::string::npos);
    // With the lock free again, the same call can also mark the job as Cancelled.
    jm_->cancel_all_for_exit();
    EXPECT_EQ(status(a), JobStatus::Cancelled);
    EXPECT_TRUE(router_->latest(a)->control->cancelled());
}

}  // namespace
}  // namespace orvex::test
