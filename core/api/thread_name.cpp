/*
 * Copies a thread's name into a fixed local buffer and hands it to pthreads.
 */
#include "core/api/thread_name.h"

#include <algorithm>
#include <cstring>

namespace vek::core::api {

void nameThread(pthread_t thread, std::string_view name) noexcept {
  char buffer[16];  // the kernel's limit, terminator included
  const std::size_t length = std::min(name.size(), sizeof buffer - 1);
  std::memcpy(buffer, name.data(), length);
  // A string_view need not end in a null, which pthread_setname_np relies on.
  buffer[length] = '\0';
  pthread_setname_np(thread, buffer);
}

void nameThisThread(std::string_view name) noexcept { nameThread(pthread_self(), name); }

}  // namespace vek::core::api
