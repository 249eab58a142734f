#pragma once
// The x86 vector sets of span kernels (declared only where the target is x86-64).
#include "render/cpu/span_kernels.hpp"

namespace orvex::render {

#if defined(__x86_64__)
const SpanKernels& sse2_span_kernels();
// Only to be used where the processor reports AVX2.
const SpanKernels& avx2_span_kernels();
#endif

}  // namespace orvex::render
