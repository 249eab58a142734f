// Renderer set-up with the GPU: the forced GPU on a software GL, and the CPU fallback with
// its warning line when no EGL platform can be had.
#include "gpu_test_support.hpp"

#include "fixtures/test_support.hpp"
#include "platform/logging.hpp"
#include "render/renderer_setup.hpp"

namespace orvex::render {
namespace {

using orvex::test::ScopedEnv;
using orvex::test::TempDir;

class GpuSetup : public ::testing::Test {
protected:
    // Asserting here keeps a test body from running when logging cannot start, since the bodies
    // search the log file in this directory.
    void SetUp() override { ASSERT_TRUE(platform::init_logging_in(dir_.path())); }
    void TearDown() override { (void)platform::init_logging_in(dir_.path() / "after"); }
    std::string log_text() const { return orvex::test::read_file(dir_ / "orvexconverter.log"); }
    TempDir dir_;
};

TEST_F(GpuSetup, ForcedGpuAcceptsASoftwareGlAndSaysSo) {
    // This 4x4 renderer only probes for a device and is gone again before the variable is set and
    // the renderer under test is created.
    if (!test::try_gpu(4, 4)) GTEST_SKIP() << "no EGL device on this machine: GPU tests skipped";
    ScopedEnv forced("ORVEX_RENDERER", "gpu");
    auto r = create_renderer(48, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name(), "OpenGL ES");
    EXPECT_TRUE(r->wants_triangles());
    EXPECT_EQ(r->size(), (std::pair<std::uint32_t, std::uint32_t>{48, 20}));
    EXPECT_NE(log_text().find("[RenderEngine] Using GPU renderer (OpenGL ES) 48x20"), std::string::npos) << log_text();
}

TEST_F(GpuSetup, WithoutEglTheCpuRendererTakesOverWithTheWarningLine) {
    ScopedEnv forced("ORVEX_RENDERER", "gpu");
    // With the GPU forced above and a platform name that EGL cannot resolve, GPU creation has to
    // fail, so this test needs no device and no skip.
    ScopedEnv platform("EGL_PLATFORM", "no-such-platform");
    auto r = create_renderer(48, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name(), "CPU");
    const std::string log = log_text();
    EXPECT_NE(log.find("[RenderEngine] GPU renderer failed (Render error: "), std::string::npos) << log;
    EXPECT_NE(log.find("), falling back to CPU"), std::string::npos) << log;
    // The fallback must also draw: an opaque green rectangle covers the whole 48x20 frame, and
    // (24, 10) lies far from its edges, so the exact colour is expected.
    DrawList list;
    list.push_mesh(test::rect(0, 0, 48, 20, test::solid(0, 1, 0)));
    auto frame = r->render(pack_rgba(0, 0, 0, 255), list);
    ASSERT_TRUE(frame);
    EXPECT_EQ(test::pixel(*frame, 24, 10), (std::array{0, 255, 0, 255}));
}

}  // namespace
}  // namespace orvex::render
