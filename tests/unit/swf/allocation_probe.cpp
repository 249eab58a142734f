// Replaces the global operator new of this test binary with one that notes the size of
// each request made by a probing thread and hands every request on to the next definition
// (the sanitizer's or the standard library's), so the allocator and its checks are the
// usual ones; operator delete is not replaced.
#include "allocation_probe.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include <new>

namespace {

thread_local bool t_probing = false;
thread_local std::size_t t_largest = 0;

using NewFunction = void* (*)(std::size_t);

NewFunction next_new(const char* symbol) {
    auto next = reinterpret_cast<NewFunction>(::dlsym(RTLD_NEXT, symbol));
    if (next == nullptr) std::abort();
    return next;
}

void note(std::size_t size) {
    if (t_probing && size > t_largest) t_largest = size;
}

}  // namespace

void* operator new(std::size_t size) {
    static const NewFunction next = next_new("_Znwm");
    note(size);
    return next(size);
}

void* operator new[](std::size_t size) {
    static const NewFunction next = next_new("_Znam");
    note(size);
    return next(size);
}

namespace orvex::test {

std::size_t largest_allocation_during(const std::function<void()>& run) {
    t_largest = 0;
    t_probing = true;
    try {
        run();
    } catch (...) {
        t_probing = false;
        throw;
    }
    t_probing = false;
    return t_largest;
}

}  // namespace orvex::test
