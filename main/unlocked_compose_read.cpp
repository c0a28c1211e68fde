#include "main/unlocked_compose_read.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdio_ext.h>

#include <cerrno>
#include <string_view>

namespace vek::app {
namespace {

thread_local int scopes = 0;

using OpenFile = FILE* (*)(const char*, const char*);

OpenFile libraryFopen() {
  static const OpenFile next = reinterpret_cast<OpenFile>(dlsym(RTLD_NEXT, "fopen"));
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
