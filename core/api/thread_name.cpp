#include "core/api/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace vek::core::api {

void nameThisThread(std::string_view name) noexcept {
  char buffer[16];  // the kernel's limit, terminator included
  const std::size_t length = std::min(name.size(), sizeof buffer - 1);
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace vek::core::api
