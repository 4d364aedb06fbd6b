#pragma once
// The one monotonic clock of the tree: milliseconds since an arbitrary start,
// never set back. Code with periods takes it through an injectable function
// (see the timing structures of the driver, the protocol and the service).

#include <cstdint>

namespace zq {

std::int64_t monotonicMs();

}  // namespace zq
