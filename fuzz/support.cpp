#include "fuzz/support.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "protocol/errors.h"

namespace zq::fuzz {

namespace {

// Bytes held on the heap now and at most since the last reset. The hooks run
// on every allocation of the process; the targets are single-threaded, the
// atomics only keep a stray thread from tearing the counts.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void onMalloc(const volatile void*, std::size_t size) {
  const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t top = peak.load(std::memory_order_relaxed);
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
}

void onFree(const volatile void* p) {
  if (p == nullptr || !__sanitizer_get_ownership(const_cast<const void*>(p))) return;
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
  held.fetch_sub(std::min(size, held.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

bool boundsWanted() {
  const char* v = std::getenv("ZQ_FUZZ_BOUNDS");
  return v == nullptr || std::string_view(v) != "0";
}

}  // namespace

void fail(const std::string& what) {
  std::fprintf(stderr, "\n*** zq fuzz property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string_view FuzzSource::take(std::size_t n, int) {
  if (n > data_.size() - pos_) throw protocol::TruncatedError();
  // Every value uses a byte at least, so reads of nothing cannot outnumber
  // the bytes used.
  if (n == 0 && ++emptyTakes_ > pos_ + 1) fail("reads that consume no input keep coming");
  const std::string_view piece = data_.substr(pos_, n);
  pos_ += n;
  return piece;
}

void FuzzSource::advance(std::size_t n) {
  check(n <= inPlace().size(), "advance past the bytes shown in place");
  pos_ += n;
}

std::size_t windowFrom(std::uint8_t config) {
  switch (config & 3) {
    case 0:
      return 0;
    case 1:
      return std::numeric_limits<std::size_t>::max();
    default:
      return 1 + (config >> 2);
  }
}

}  // namespace zq::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (zq::fuzz::boundsWanted())
    __sanitizer_install_malloc_and_free_hooks(zq::fuzz::onMalloc, zq::fuzz::onFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zq::fuzz;
  const std::size_t before = held.load(std::memory_order_relaxed);
  peak.store(before, std::memory_order_relaxed);
  fuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t used = peak.load(std::memory_order_relaxed) - before;
  const std::size_t allowed = kBounds.perByte * size + kBounds.fixed;
  if (boundsWanted() && used > allowed)
    fail("held " + std::to_string(used) + " bytes at once for " + std::to_string(size) +
         " bytes of input (allowed " + std::to_string(allowed) + ")");
  return 0;
}
