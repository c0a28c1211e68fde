#include "main/unlocked_compose_read.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdio_ext.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace vek::app {
namespace {

thread_local int scopes = 0;

using OpenFile = FILE* (*)(const char*, const char*);

// Looked up at the first call, without a guarded static: a library's
// constructor may call fopen while the loader holds its lock for that
// library, and a guard held by another thread waiting in dlsym for that lock
// would never be released. Two threads looking it up alike store the same
// value; the loader's lock is recursive for the thread that holds it.
std::atomic<OpenFile> nextFopen{nullptr};

OpenFile libraryFopen() {
  OpenFile next = nextFopen.load(std::memory_order_relaxed);
  if (next == nullptr) {
    next = reinterpret_cast<OpenFile>(dlsym(RTLD_NEXT, "fopen"));
    nextFopen.store(next, std::memory_order_relaxed);
  }
  return next;
}

}  // namespace

UnlockedComposeRead::UnlockedComposeRead() { ++scopes; }
UnlockedComposeRead::~UnlockedComposeRead() { --scopes; }

}  // namespace vek::app

extern "C" FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  const vek::app::OpenFile next = vek::app::libraryFopen();
  if (next == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  FILE* file = next(path, mode);
  if (file != nullptr && vek::app::scopes > 0 && path != nullptr) {
    const std::string_view name(path);
    if (name == "Compose" || name.ends_with("/Compose")) __fsetlocking(file, FSETLOCKING_BYCALLER);
  }
  return file;
}
