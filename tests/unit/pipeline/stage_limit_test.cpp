// The largest stages the frame limit admits convert; a larger one is refused at once with
// the reason, before anything of its size is allocated and before the output is touched.
#include "fixtures/small_disk.hpp"
#include "fixtures/swf_writer.hpp"
#include "fixtures/test_support.hpp"
#include "engine/media/encoder.hpp"
#include "pipeline/conversion_router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each case writes a three-frame SWF of its stage size, routes it as an MP4 job and joins the
// worker, whose result decides the case. The first three cases sit on either side of the side
// limit, 16383 against 16384, with far fewer pixels than the area limit. Refused stages must fail
// within two seconds with the exact message and without creating the output folder.
TEST(StageLimit, TheLargestStagesConvertAndLargerOnesAreRefusedAtOnce) {
    engine::ensure_hw_encoders_probed("/bin/true");  // libx264 at once
    struct Case {
        std::uint32_t width, height;
        bool converts;
    };
    TempDir dir;
    for (const auto& c : {Case{16383, 64, true}, Case{64, 16383, true}, Case{16384, 64, false},
                          Case{65535, 65535, false}, Case{100000, 100000, false}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        SwfWriter w(10, c.width, c.height, 25.0);
        ShapeBuilder s;
        // SWF coordinates are in twips, 20 to the pixel, so this is a 40 x 40 pixel square that
        // fits even the 64-pixel side.
        s.rect(0, 0, 20 * 40, 20 * 40, s.add_fill(solid_fill({200, 30, 30, 255})));
        w.define_shape(1, s);
        w.place(1, 1);
        for (int i = 0; i < 3; ++i) w.show_frame();
        const fs::path input = dir / (size + ".swf");
        w.write(input);

        auto jobs = std::make_shared<pipeline::JobList>();
        model::ConversionJob job;
        job.id = size;
        job.status = model::JobStatus::Running;
        jobs->jobs.push_back(job);
        model::AppSettings app = model::AppSettings::defaults();
        // Each case has its own folder, so an earlier conversion cannot upset the check that a
        // refused job created none.
        app.output_dir = dir / ("out-" + size);
        model::ConvertSettings settings;
        settings.output_format = model::OutputFormat::Mp4;
        const auto started = std::chrono::steady_clock::now();
        auto routed = pipeline::route_job(
            pipeline::RunRecord{.input_path = input, .settings = settings, .app_settings = app, .ctx = {job.id, jobs}},
            pipeline::pipeline_entries());
        // Routing succeeds even for a stage that is too large; the refusal comes out of the
        // worker's join.
        ASSERT_TRUE(routed) << routed.error().message();
        const auto result = routed->worker.join();
        if (c.converts) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_TRUE(media_plays(*result));
            continue;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "Render error: Stage " + size +
                      " is too large: the converter takes at most 16383 pixels a side and 35389440 pixels in all "
                      "(8192x4320)");
        EXPECT_FALSE(fs::exists(app.output_dir));
    }
}

}  // namespace
}  // namespace orvex::test
