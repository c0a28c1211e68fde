#include "core/api/runtime_module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vek::core::api {
namespace {

// The folders the dynamic loader searches for the program's own libraries,
// in its order. Asked of the program itself: a dlopen of a bare name
// searches the caller's run path, and where a sanitizer's run-time stands
// between (it intercepts dlopen), the caller is the run-time, which has none.
std::vector<std::string> programSearchFolders() {
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return {};
  std::vector<std::string> folders;
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                                  &std::free);
    if (info != nullptr) {
      *info = size;
      if (dlinfo(program, RTLD_DI_SERINFO, info.get()) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
          if (info->dls_serpath[i].dls_name != nullptr) folders.emplace_back(info->dls_serpath[i].dls_name);
        }
      }
    }
  }
  dlclose(program);
  return folders;
}

}  // namespace

std::expected<void*, std::string> openRuntimeModule(const std::string& file) {
  if (file.find('/') == std::string::npos) {
    for (const std::string& folder : programSearchFolders()) {
      if (void* module = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
  }
  if (void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  const char* reason = dlerror();
  return std::unexpected(std::string(reason != nullptr ? reason : "unknown reason"));
}

std::expected<std::vector<void*>, std::string> openRuntimeModuleFunctions(std::string_view what,
                                                                          const std::string& file,
                                                                          std::initializer_list<const char*> names,
                                                                          std::string_view lacking) {
  const auto failed = [&](std::string_view reason) {
    return std::unexpected("cannot load the " + std::string(what) + " " + file + ": " + std::string(reason));
  };
  const auto module = openRuntimeModule(file);
  if (!module) return failed(module.error());
  std::vector<void*> functions;
  for (const char* name : names) {
    void* function = dlsym(*module, name);
    if (function == nullptr) {
      dlclose(*module);
      return failed(lacking);
    }
    functions.push_back(function);
  }
  return functions;
}

}  // namespace vek::core::api
