#pragma once
// Choosing the renderer for an output size: the GPU renderer when a real GPU can be had,
// else the CPU renderer. ORVEX_RENDERER=cpu|gpu forces one (gpu accepts a software GL).
#include "render/renderer.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace orvex::render {

// Never fails: every GPU problem ends in the CPU renderer with the warning
// "[RenderEngine] GPU renderer failed (...), falling back to CPU".
std::unique_ptr<SwfRenderer> create_renderer(std::uint32_t width, std::uint32_t height);

// The same choice with the forcing value given (empty: none); for tests.
std::unique_ptr<SwfRenderer> create_renderer_with(std::uint32_t width, std::uint32_t height,
                                                  std::string_view forced);

}  // namespace orvex::render
