// Starting several jobs, and the races between starts, cancels and removals.
#include "jobs_fixture.hpp"

#include <atomic>
#include <filesystem>
#include <random>

namespace orvex::test {
namespace {

TEST_F(JobsTest, StartAllResetsFinishedJobsAndStartsPendingOnesInListOrderUnderTheLimit) {
    set_limit(2);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add("j" + std::to_string(i) + ".mp4"));
    // The last job is run and failed beforehand, so the batch has a finished job to reset. This
    // run also counts as the first one routed.
    ASSERT_TRUE(jm_->start_job(ids[4]));
    router_->finish(ids[4], model::fail(model::ConvertError::encoder("broken")));
    ASSERT_TRUE(settle(ids[4], JobStatus::Failed));

    std::vector<std::string> order;
    std::size_t most_active = 0;
    std::mutex seen;
    // Set after that first run, so order records the batch's starts only. It is filled on the
    // batch thread while this one reads it, hence the mutex.
    router_->on_route = [&](const pipeline::RouteRequest& r) {
        std::lock_guard lock(seen);
        order.push_back(r.ctx.job_id);
    };
    // start_all_jobs blocks while it waits for free slots, and those are freed below, so it needs
    // a thread of its own.
    std::thread batch([&] { jm_->start_all_jobs(); });
    // End the runs one at a time, oldest first, as slots are needed.
    for (std::size_t done = 0; done < ids.size(); ++done) {
        // Counts the failed run plus the batch's starts so far: done = 0 waits for 3 routed runs,
        // done = 1 for 4, and from done = 3 on for 6, as all five have started by then.
        ASSERT_TRUE(router_->wait_routed(std::min<std::size_t>(done + 2, ids.size()) + 1));
        std::size_t active = 0;
        for (const auto& row : jm_->list_jobs()) active += model::is_active(row.status) ? 1 : 0;
        most_active = std::max(most_active, active);
        std::string next;
        {
            std::lock_guard lock(seen);
            // The router calls on_route before it counts a run, so this entry exists once
            // wait_routed returns. All earlier entries have been finished, which makes it the
            // oldest run.
            next = order[done];
        }
        router_->finish(next, std::filesystem::path("/o/" + next));
        ASSERT_TRUE(settle(next, JobStatus::Completed));
    }
    batch.join();
    EXPECT_EQ(order, ids);  // the reset Failed job takes its place in list order
    // Exactly 2 shows both that the limit held and that both slots were really in use.
    EXPECT_EQ(most_active, 2u);
}

TEST_F(JobsTest, StartAllLeavesActiveJobsAloneAndStartJobsSkipsFailures) {
    // Room for all jobs, so no start has to wait for a slot.
    set_limit(10);
    const auto running = add("r.mp4"), paused = add("p.mp4"), pending = add("n.mp4");
    ASSERT_TRUE(jm_->start_job(running));
    ASSERT_TRUE(jm_->start_job(paused));
    ASSERT_TRUE(jm_->pause_job(paused));
    jm_->start_all_jobs();
    EXPECT_EQ(router_->runs_of(running), 1u);
    EXPECT_EQ(router_->runs_of(paused), 1u);
    EXPECT_EQ(status(paused), JobStatus::Paused);
    EXPECT_EQ(status(pending), JobStatus::Running);

    const auto later = add("l.mp4");
    // The unknown id comes first, so the second job can start only if the batch goes on after a
    // failure.
    jm_->start_jobs({"ghost", later});
    EXPECT_EQ(status(later), JobStatus::Running);
    EXPECT_NE(log_text().find("[JobManager] Failed to start job ghost (continuing batch): Job error: Job ghost not found"),
              std::string::npos);
}

TEST_F(JobsTest, CancelAllStopsStartsStillWaitingForASlot) {
    set_limit(1);
    const auto a = add("a.mp4"), b = add("b.mp4"), c = add("c.mp4");
    std::thread batch([&] { jm_->start_all_jobs(); });
    // With one slot, a is now running and the batch cannot start b.
    ASSERT_TRUE(router_->wait_routed(1));
    // Cancelling a frees the slot that b is waiting for. The waiting starts must be called off as
    // well, or b would take it.
    jm_->cancel_all_jobs();
    batch.join();
    EXPECT_EQ(status(a), JobStatus::Cancelled);
    EXPECT_EQ(status(b), JobStatus::Pending);
    EXPECT_EQ(status(c), JobStatus::Pending);
    // The count stays at a's single run, so neither b nor c was started and then cancelled.
    EXPECT_EQ(router_->routed(), 1u);
}

TEST_F(JobsTest, CancelOrPauseWhileARunIsRoutedReachesTheNewRun) {
    const auto a = add("a.mp4"), b = add("b.mp4");
    // The hook runs inside start_job, before the router has made the run's control. The manager
    // has to remember the request and pass it to the new run, and must not hold a lock across
    // routing that cancel_job or pause_job needs.
    router_->on_route = [&](const pipeline::RouteRequest& r) {
        if (r.ctx.job_id == a) {
            ASSERT_TRUE(jm_->cancel_job(a));
        }
        if (r.ctx.job_id == b) {
            ASSERT_TRUE(jm_->pause_job(b));
        }
    };
    ASSERT_TRUE(jm_->start_job(a));
    ASSERT_TRUE(jm_->start_job(b));
    EXPECT_TRUE(router_->latest(a)->control->cancelled());
    EXPECT_TRUE(settle(a, JobStatus::Cancelled));
    EXPECT_TRUE(router_->latest(b)->control->paused());
    EXPECT_EQ(status(b), JobStatus::Paused);
}

TEST_F(JobsTest, JobsLeavingTheListWhileARunIsRoutedDoNotShiftItsSlot) {
    const auto gone = add("gone.mp4"), a = add("a.mp4"), other = add("o.mp4");
    // The list is gone, a, o at 0, 1, 2. Removing the first while a is being routed moves a to 0
    // and o to 1, so a run stored by the old position would land on o.
    router_->on_route = [&](const pipeline::RouteRequest&) { ASSERT_TRUE(jm_->remove_job(gone)); };
    ASSERT_TRUE(jm_->start_job(a));
    ASSERT_TRUE(jm_->run_control(a));
    EXPECT_EQ(jm_->run_control(a)->control, router_->latest(a)->control);
    EXPECT_FALSE(jm_->run_control(other));

    // Cleared away entirely while routed: the new run is stopped, not left running.
    const auto b = add("b.mp4");
    router_->on_route = [&](const pipeline::RouteRequest&) { jm_->clear_all_jobs(); };
    ASSERT_TRUE(jm_->start_job(b));
    // The job is no longer there to hold the run, so the cancel flag is the only way its worker
    // learns to stop.
    EXPECT_TRUE(router_->latest(b)->control->cancelled());
    EXPECT_TRUE(jm_->wait_until_idle(10s));
    EXPECT_EQ(jm_->active_run_count(), 0u);
}

TEST_F(JobsTest, ConcurrentStartsNeverPassTheLimitTogether) {
    set_limit(1);
    // The pause stretches the time between the check for a free slot and the run being in place,
    // which gives the second start a chance to slip through.
    router_->on_route = [](const pipeline::RouteRequest&) { std::this_thread::sleep_for(5ms); };
    for (int round = 0; round < 10; ++round) {
        const auto a = add("a" + std::to_string(round) + ".mp4"), b = add("b" + std::to_string(round) + ".mp4");
        std::atomic<int> ok{0};
        std::thread ta([&] { ok += jm_->start_job(a) ? 1 : 0; });
        std::thread tb([&] { ok += jm_->start_job(b) ? 1 : 0; });
        ta.join();
        tb.join();
        // Outside a batch, a start without a free slot fails instead of waiting, so one of the two
        // must succeed and the other must not.
        EXPECT_EQ(ok.load(), 1) << round;
        std::size_t active = 0;
        for (const auto& row : jm_->list_jobs()) active += model::is_active(row.status) ? 1 : 0;
        EXPECT_EQ(active, 1u) << round;
        jm_->cancel_all_jobs();
        // The slot has to be free again before the next round, or neither start would succeed
        // there.
        ASSERT_TRUE(jm_->wait_until_idle(10s));
    }
}

TEST_F(JobsTest, StressLeavesEveryJobConsistentAndNoThreadBehind) {
    // Taken after the fixture's setup, so threads that already exist then are part of the
    // baseline.
    const std::size_t threads_before = thread_count();
    set_limit(3);
    // Runs end by themselves after half a millisecond, so that natural ends fall among the calls
    // made below.
    router_->auto_finish = std::chrono::microseconds(500);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(add("s" + std::to_string(i) + ".mp4"));

    std::atomic<bool> broken{false};
    auto check_invariants = [&] {
        auto list = jm_->job_list();
        // The list stays locked during the comparison so that no status changes between reading it
        // and asking for the run. run_active must therefore not take this mutex itself.
        std::lock_guard lock(list->mutex);
        for (const auto& j : list->jobs) {
            if (model::is_active(j.status) && !jm_->run_active(j.id)) broken = true;
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            // Fixed seeds give each thread the same sequence of draws every time. How the threads
            // interleave still varies.
            std::mt19937 rng(1234 + t);
            for (int i = 0; i < 250; ++i) {
                const auto& id = ids[rng() % ids.size()];
                switch (rng() % 12) {
                    case 0: case 1: case 2: (void)jm_->start_job(id); break;
                    case 3: (void)jm_->pause_job(id); break;
                    case 4: (void)jm_->resume_job(id); break;
                    case 5: case 6: (void)jm_->cancel_job(id); break;
                    case 7: (void)jm_->remove_job(id); break;
                    case 8: jm_->clear_finished_jobs(); break;
                    case 9: jm_->start_jobs({id, ids[rng() % ids.size()]}); break;
                    // The second draw makes this about 1 call in 96, since stopping all jobs often
                    // would leave little else to race.
                    case 10: if (rng() % 8 == 0) jm_->cancel_all_jobs(); break;
                    default: check_invariants(); break;
                }
                // Removed jobs come back, so the list never runs dry.
                if (i % 25 == 0) {
                    model::SwfInfo info;
                    info.id = id;
                    // The path is derived from the id, so an output stored on the wrong job shows
                    // in the comparison at the end.
                    info.file_path = dir_.path() / "in" / (id + ".mp4");
                    jm_->add_job(info.file_path, info, {});
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(broken.load()) << "a job was active without its run";
    // Guards against a stress run in which almost no start got through and the other checks would
    // prove little.
    EXPECT_GT(router_->routed(), 50u);

    // Paused runs still end on their own; then nothing is active and no thread is left.
    ASSERT_TRUE(jm_->wait_until_idle(20s));
    EXPECT_EQ(jm_->active_run_count(), 0u);
    for (const auto& row : jm_->list_jobs()) {
        EXPECT_FALSE(model::is_active(row.status)) << row.job_id;
        const auto j = job(row.job_id);
        if (j.status == JobStatus::Completed) {
            // The router's worker returns its input path with ".out" added, so a completed job
            // must carry the output of its own input.
            EXPECT_EQ(j.output_path, j.swf_info.file_path.string() + ".out");
        }
        if (j.status == JobStatus::Cancelled) {
            EXPECT_EQ(j.error, "Cancelled by user");
        }
        if (model::is_finished(j.status)) {
            EXPECT_TRUE(j.completed_at);
        }
    }
    // Covers runs whose jobs were removed or cleared as well, which no longer show in the list
    // checked above.
    EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace orvex::test
