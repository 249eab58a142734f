#pragma once
// The largest single allocation (operator new) the calling thread makes while a function
// runs: how a test shows that a hostile count did not turn into a large reservation.
#include <cstddef>
#include <functional>

namespace orvex::test {

std::size_t largest_allocation_during(const std::function<void()>& run);

}  // namespace orvex::test
