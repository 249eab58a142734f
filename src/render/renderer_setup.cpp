/*
 * Picks the renderer for an output size and turns a GPU failure into a CPU renderer instead of an
 * error. create_renderer reads the environment on each call and hands the value to
 * create_renderer_with, which makes the whole decision.
 */
#include "render/renderer_setup.hpp"

#include "platform/logging.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/gpu/gpu_renderer.hpp"

#include <cstdlib>

namespace orvex::render {
namespace {

spdlog::logger& log() {
    static auto& l = platform::logger("orvexconverter_lib::engine::swf_render_engine");
    return l;
}

std::unique_ptr<SwfRenderer> cpu_fallback(std::uint32_t width, std::uint32_t height, const model::ConvertError& e) {
    log().warn("[RenderEngine] GPU renderer failed ({}), falling back to CPU", e.message());
    return std::make_unique<SwfCpuRenderer>(width, height);
}

}  // namespace

std::unique_ptr<SwfRenderer> create_renderer_with(std::uint32_t width, std::uint32_t height,
                                                  std::string_view forced) {
    if (forced == "cpu") {
        log().info("[RenderEngine] Using CPU renderer {}x{}", width, height);
        return std::make_unique<SwfCpuRenderer>(width, height);
    }
    // Forcing the GPU also accepts a software GL device.
    auto gpu = create_gpu_renderer(width, height, forced == "gpu");
    // gpu holds either a renderer or an error: the error is read here, and below this line *gpu is
    // valid.
    if (!gpu) return cpu_fallback(width, height, gpu.error());
    log().info("[RenderEngine] Using GPU renderer ({}) {}x{}", (*gpu)->name(), width, height);
    return std::move(*gpu);
}

std::unique_ptr<SwfRenderer> create_renderer(std::uint32_t width, std::uint32_t height) {
    // getenv gives null for an unset variable and a string_view must not be built from null, so
    // unset becomes an empty view, which forces nothing.
    const char* forced = std::getenv("ORVEX_RENDERER");
    return create_renderer_with(width, height, forced ? std::string_view(forced) : std::string_view());
}

}  // namespace orvex::render
