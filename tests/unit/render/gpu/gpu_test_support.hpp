#pragma once
// Helpers of the GPU tests: a renderer on whatever GL the machine has (a software GL
// included), meshes for simple scenes, and pixel access.
#include "render/gpu/gpu_renderer.hpp"
#include "render/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace orvex::render::test {

// A renderer of the size, or null when the machine has no EGL device at all.
std::unique_ptr<SwfGpuRenderer> try_gpu(std::uint32_t width, std::uint32_t height);

// Skips the test (with the reason) when no EGL device can be created.
#define ORVEX_GPU_OR_SKIP(var, w, h)                                          \
    auto var = ::orvex::render::test::try_gpu(w, h);                          \
    if (!var) GTEST_SKIP() << "no EGL device on this machine: GPU tests skipped"

Paint solid(float r, float g, float b, float a = 1.0f);
// Rectangle (x0, y0)-(x1, y1) as contour and two triangles.
MeshRef rect(float x0, float y0, float x1, float y1, Paint paint);
// Triangle as contour and one triangle.
MeshRef triangle(Point a, Point b, Point c, Paint paint);

std::array<int, 4> pixel(const RenderedFrame& f, std::uint32_t x, std::uint32_t y);

// PSNR over R, G, B of two frames of one size (infinity when equal).
double psnr_rgb(const RenderedFrame& a, const RenderedFrame& b);

}  // namespace orvex::render::test
