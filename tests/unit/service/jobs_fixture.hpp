#pragma once
// A job manager over a fake router, with short waits, and helpers to add jobs and wait
// for their states.
#include "fake_router.hpp"
#include "fixtures/test_support.hpp"
#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "service/job_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orvex::test {

using model::JobStatus;
using namespace std::chrono_literals;

inline service::JobManagerOptions fast_options() {
    service::JobManagerOptions o;
    o.inactive_wait_checks = 50;
    o.inactive_wait_step = 100ms;
    o.slot_poll = 20ms;
    return o;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::init_logging_in(dir_.path() / "logs"));
        model::AppSettings app;
        app.output_dir = dir_.path() / "out";
        app.max_concurrent_jobs = 4;
        settings_ = service::make_shared_settings(app);
        router_ = std::make_shared<FakeRouter>();
        jm_ = std::make_unique<service::JobManager>(settings_, router_, fast_options());
    }
    void TearDown() override {
        jm_.reset();
        (void)platform::init_logging_in(dir_.path() / "after");
    }

    void set_limit(std::uint64_t n) {
        std::lock_guard lock(settings_->mutex);
        settings_->settings.max_concurrent_jobs = n;
    }

    // Adds a job for a (not necessarily existing) input file of that name.
    std::string add(const std::string& name, model::ConvertSettings s = {}) {
        model::SwfInfo info;
        info.id = platform::uuid_v4();
        info.file_path = dir_.path() / "in" / name;
        info.file_name = name;
        info.total_frames = 10;
        return jm_->add_job(info.file_path, info, std::move(s));
    }

    model::ConversionJob job(const std::string& id) {
        auto j = jm_->get_job_detail(id);
        EXPECT_TRUE(j.has_value()) << id;
        return j ? *j : model::ConversionJob{};
    }

    JobStatus status(const std::string& id) { return job(id).status; }

    // Waits until the job shows the status and its run is no longer under way.
    bool settle(const std::string& id, JobStatus want, std::chrono::milliseconds limit = 10s) {
        return wait_until([&] { return status(id) == want && !jm_->run_active(id); }, limit);
    }

    std::string log_text() const { return read_file(dir_.path() / "logs" / "orvexconverter.log"); }

    TempDir dir_;
    service::SharedSettings settings_;
    std::shared_ptr<FakeRouter> router_;
    std::unique_ptr<service::JobManager> jm_;
};

}  // namespace orvex::test
