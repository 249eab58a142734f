// Output names chosen while other calls add or change jobs at the same time.
#include "jobs_fixture.hpp"

#include <atomic>
#include <set>
#include <thread>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// Three calls that want one name, started together, many times: two jobs added for inputs
// of that stem and a job of that stem whose format changes to theirs. The folder is looked
// at with no lock held, so all may find the same name free; each must end with its own.
TEST_F(JobsTest, JobsAddedOrChangedAtOnceNeverShareAnOutput) {
    constexpr int kRounds = 40;
    model::ConvertSettings mp4;
    mp4.output_format = model::OutputFormat::Mp4;
    model::ConvertSettings mkv;
    mkv.output_format = model::OutputFormat::Mkv;
    for (int round = 0; round < kRounds; ++round) {
        const std::string stem = "clip" + std::to_string(round);
        const std::string changed = add(stem + ".avi", mkv);
        std::atomic<int> ready{0};
        auto together = [&] {
            ++ready;
            while (ready.load() < 3) std::this_thread::yield();
        };
        std::string added[2];
        std::thread a([&] {
            together();
            added[0] = add(stem + ".flv", mp4);
        });
        std::thread b([&] {
            together();
            added[1] = add(stem + ".wmv", mp4);
        });
        model::Status change;
        std::thread c([&] {
            together();
            change = jm_->update_job_settings(changed, mp4);
        });
        a.join();
        b.join();
        c.join();
        ASSERT_TRUE(change) << change.error().message();
        std::set<std::string> names;
        for (const auto& id : {added[0], added[1], changed}) names.insert(job(id).output_path.filename().string());
        EXPECT_EQ(names, (std::set<std::string>{stem + ".mp4", stem + "_1.mp4", stem + "_2.mp4"})) << "round " << round;
    }
}

}  // namespace
}  // namespace orvex::test
