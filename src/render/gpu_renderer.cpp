#include "render/gpu_renderer.hpp"

namespace orvex::render {

// No GPU back end is built yet: every set-up falls back to the CPU renderer.
model::Result<std::unique_ptr<SwfRenderer>> create_gpu_renderer(std::uint32_t, std::uint32_t, bool) {
    return model::fail(model::ConvertError::render("No suitable GPU adapter found"));
}

}  // namespace orvex::render
