// Counting of heap allocations and lock acquisitions, to prove that code
// meant for the audio thread neither allocates nor locks.
//
// Opt in from exactly one source file of a test program:
//   #define VEK_COUNTING_ALLOCATOR_MAIN
//   #include "tests/support/counting_allocator.h"
// That file then replaces every form of the global operator new/delete
// (plain, array, aligned, nothrow) and wraps the pthread mutex, rwlock,
// spin-lock and semaphore acquisitions. (Kept opt-in so that programs that do
// not count keep the sanitizers' own operator new.) Other files include the
// header without the define.
//
// While a CountingScope is open on a thread, each of those calls made by that
// thread is counted; other threads and code outside a scope are not.
// Allocations go on to malloc, so AddressSanitizer still checks them. Lock
// counting is not available under ThreadSanitizer (its interceptors own those
// calls); lockCountingAvailable() says so and the lock count stays 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek::test {

struct AllocationCounts {
  std::uint64_t allocations = 0;
  std::uint64_t locks = 0;
};

class CountingScope {
 public:
  CountingScope();
  ~CountingScope();
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;

  // Counted so far in this scope.
  AllocationCounts counts() const;

 private:
  AllocationCounts start_;
};

// True when the program replaced the allocation functions (see above).
bool allocationCountingInstalled();
bool lockCountingAvailable();

namespace detail {
void* countedAllocate(std::size_t size) noexcept;
void* countedAllocateAligned(std::size_t size, std::size_t alignment) noexcept;
void countedFree(void* p) noexcept;
void countLock() noexcept;
void* realFunction(const char* name) noexcept;
extern bool replacementsInstalled;
}  // namespace detail

}  // namespace vek::test

#ifdef VEK_COUNTING_ALLOCATOR_MAIN
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <new>

namespace vek::test::detail {
struct InstallMarker {
  InstallMarker() noexcept { replacementsInstalled = true; }
};
inline InstallMarker installMarker;
}  // namespace vek::test::detail

void* operator new(std::size_t size) {
  void* p = vek::test::detail::countedAllocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = vek::test::detail::countedAllocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vek::test::detail::countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vek::test::detail::countedAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  void* p = vek::test::detail::countedAllocateAligned(size, static_cast<std::size_t>(a));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t a) {
  void* p = vek::test::detail::countedAllocateAligned(size, static_cast<std::size_t>(a));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return vek::test::detail::countedAllocateAligned(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return vek::test::detail::countedAllocateAligned(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { vek::test::detail::countedFree(p); }
void operator delete[](void* p) noexcept { vek::test::detail::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vek::test::detail::countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vek::test::detail::countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { vek::test::detail::countedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  vek::test::detail::countedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  vek::test::detail::countedFree(p);
}

#if !defined(__SANITIZE_THREAD__)
#define VEK_COUNTED_LOCK(name, type)                                              \
  extern "C" int name(type* object) {                                             \
    static std::atomic<int (*)(type*)> real{nullptr};                             \
    vek::test::detail::countLock();                                               \
    int (*fn)(type*) = real.load(std::memory_order_acquire);                      \
    if (fn == nullptr) {                                                          \
      fn = reinterpret_cast<int (*)(type*)>(vek::test::detail::realFunction(#name)); \
      real.store(fn, std::memory_order_release);                                  \
    }                                                                             \
    return fn(object);                                                            \
  }
VEK_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
VEK_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
VEK_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
VEK_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
VEK_COUNTED_LOCK(pthread_rwlock_tryrdlock, pthread_rwlock_t)
VEK_COUNTED_LOCK(pthread_rwlock_trywrlock, pthread_rwlock_t)
VEK_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
VEK_COUNTED_LOCK(pthread_spin_trylock, pthread_spinlock_t)
VEK_COUNTED_LOCK(sem_wait, sem_t)
VEK_COUNTED_LOCK(sem_trywait, sem_t)
#undef VEK_COUNTED_LOCK
#endif
#endif  // VEK_COUNTING_ALLOCATOR_MAIN
