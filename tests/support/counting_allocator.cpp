/*
 * Keeps running totals of allocations and locks for each thread, which go up only while that
 * thread has a CountingScope open. A scope saves the totals at its start and reports the
 * difference, so calls made in an inner scope count in the outer one too.
 */
#include "tests/support/counting_allocator.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vek::test {
namespace {

constinit thread_local int scopeDepth = 0;
constinit thread_local std::uint64_t allocationCount = 0;
constinit thread_local std::uint64_t lockCount = 0;

}  // namespace

namespace detail {

bool replacementsInstalled = false;

void* countedAllocate(std::size_t size) noexcept {
  if (scopeDepth > 0) ++allocationCount;
  // malloc(0) may return null, which operator new would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* countedAllocateAligned(std::size_t size, std::size_t alignment) noexcept {
  if (scopeDepth > 0) ++allocationCount;
  // posix_memalign rejects alignments below the pointer size, so 4 becomes 8 on a 64-bit system.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size == 0 ? alignment : size) != 0) return nullptr;
  return p;
}

void countedFree(void* p) noexcept { std::free(p); }

void countLock() noexcept {
  if (scopeDepth > 0) ++lockCount;
}

// RTLD_NEXT skips the wrapper's own definition, which would otherwise call itself.
void* realFunction(const char* name) noexcept { return dlsym(RTLD_NEXT, name); }

}  // namespace detail

CountingScope::CountingScope() : start_{allocationCount, lockCount} { ++scopeDepth; }

CountingScope::~CountingScope() { --scopeDepth; }

AllocationCounts CountingScope::counts() const {
  return {allocationCount - start_.allocations, lockCount - start_.locks};
}

bool allocationCountingInstalled() { return detail::replacementsInstalled; }

#if defined(__SANITIZE_THREAD__)
bool lockCountingAvailable() { return false; }
#else
bool lockCountingAvailable() { return true; }
#endif

}  // namespace vek::test
