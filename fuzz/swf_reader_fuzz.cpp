// libFuzzer target over SWF decompression and tag parsing.
#include "swf_fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvex::fuzz::swf_fuzz_input({data, size});
    return 0;
}
