#pragma once
// The GPU implementation of the renderer interface.
#include "model/convert_error.hpp"
#include "render/renderer.hpp"

#include <cstdint>
#include <memory>

namespace orvex::render {

// Sets up a GPU renderer of the given output size. `allow_software_gl`: accept a software
// GL implementation (llvmpipe, softpipe) as the device; otherwise such a device counts as
// no GPU. Fails with a Render error ("No suitable GPU adapter found", ...).
model::Result<std::unique_ptr<SwfRenderer>> create_gpu_renderer(std::uint32_t width, std::uint32_t height,
                                                                 bool allow_software_gl);

}  // namespace orvex::render
