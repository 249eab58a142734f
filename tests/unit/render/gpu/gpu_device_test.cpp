// Finding a GL device and the limits checked before a renderer is handed out: every
// failure is a Render error the set-up turns into the CPU fallback.
#include "gpu_test_support.hpp"

#include "fixtures/test_support.hpp"

#include "render/gpu/gpu_device.hpp"
#include "render/gpu/gpu_gl.hpp"

#include <string>

namespace orvex::render {
namespace {

using orvex::test::ScopedEnv;

TEST(GpuDevice, SoftwareRenderersAreRecognised) {
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa Software Rasterizer",
                             "Google SwiftShader"})
        EXPECT_TRUE(is_software_renderer(name)) << name;
    // Hardware names can also contain "LLVM" and "Mesa", so neither word alone may mark a renderer
    // as software.
    for (const char* name : {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
                             "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2"})
        EXPECT_FALSE(is_software_renderer(name)) << name;
}

TEST(GpuDevice, MissingLibrariesAreAnErrorNotACrash) {
    gl::Api api;
    std::string error;
    EXPECT_FALSE(gl::load_api(api, "libEGL-not-here.so.1", "libGLESv2.so.2", error));
    EXPECT_NE(error.find("EGL library not available"), std::string::npos) << error;
    // The EGL name is now an ordinary one and only the second library is missing, so the message
    // must name OpenGL ES.
    EXPECT_FALSE(gl::load_api(api, "libEGL.so.1", "libGLESv2-not-here.so.2", error));
    EXPECT_NE(error.find("OpenGL ES library not available"), std::string::npos) << error;
}

TEST(GpuDevice, UnavailablePlatformFindsNoAdapter) {
    ScopedEnv env("EGL_PLATFORM", "no-such-platform");
    // Software GL is allowed here (true), so a refusal cannot be put down to the renderer being a
    // software one.
    auto r = SwfGpuRenderer::create(16, 16, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), model::ErrorKind::Render);
    EXPECT_TRUE(r.error().detail().starts_with("No suitable GPU adapter found") ||
                r.error().detail().starts_with("GPU device creation failed: "))
        << r.error().message();
}

TEST(GpuDevice, SoftwareGlCountsAsNoGpuUnlessAllowed) {
    ORVEX_GPU_OR_SKIP(any, 4, 4);
    auto strict = SwfGpuRenderer::create(4, 4, false);
    // Which half runs depends on the machine: a software device must be refused by the strict
    // call, a hardware one accepted and reported as such.
    if (any->device_info().software) {
        ASSERT_FALSE(strict);
        // rfind from position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(strict.error().message().rfind("Render error: No suitable GPU adapter found", 0), 0u)
            << strict.error().message();
    } else {
        ASSERT_TRUE(strict);
        EXPECT_FALSE((*strict)->device_info().software);
    }
}

TEST(GpuDevice, SizesTheDeviceCannotDrawFailAtCreation) {
    ORVEX_GPU_OR_SKIP(any, 4, 4);
    const auto limit = static_cast<std::uint32_t>(any->device_info().max_renderbuffer_size);
    // Zero in either dimension, one past the device's own limit, and the largest 32-bit value,
    // which would turn negative if narrowed to a signed int before the check.
    for (auto [w, h] : {std::pair{0u, 16u}, {16u, 0u}, {limit + 1, 16u}, {16u, 0xFFFFFFFFu}}) {
        auto r = SwfGpuRenderer::create(w, h, true);
        ASSERT_FALSE(r) << w << "x" << h;
        EXPECT_EQ(r.error().kind(), model::ErrorKind::Render);
    }
}

TEST(GpuDevice, RenderersOnOneDisplayLiveAndDieIndependently) {
    ORVEX_GPU_OR_SKIP(first, 8, 8);
    {
        // The second renderer lives only to the end of this block, so its teardown comes before
        // the first one draws again.
        ORVEX_GPU_OR_SKIP(second, 8, 8);
        ASSERT_TRUE(second->render(0xFFFFFFFFu, DrawList{}));
    }
    DrawList list;
    list.push_mesh(test::rect(0, 0, 8, 8, test::solid(1, 0, 0)));
    auto frame = first->render(0xFFFFFFFFu, list);  // the display survived the other's end
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(test::pixel(*frame, 4, 4), (std::array{255, 0, 0, 255}));
}

}  // namespace
}  // namespace orvex::render
