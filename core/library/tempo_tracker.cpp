#include "core/library/tempo_tracker.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vek::core::library {
namespace {

// The folders the dynamic loader searches for the program's own libraries
// (LD_LIBRARY_PATH, the program's run path, the system's), in its order.
// Asked of the program itself: a dlopen of a bare name searches the caller's
// run path, and where a sanitizer's run-time stands between (it intercepts
// dlopen), the caller is the run-time, which has none.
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

// The module by its path, or, for a bare name, in the program's search
// folders and then wherever the loader itself looks.
void* openModule(const std::string& file) {
  if (file.find('/') == std::string::npos) {
    for (const std::string& folder : programSearchFolders()) {
      if (void* module = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::expected<TempoTracker, std::string> TempoTracker::load(const std::string& file) {
  const auto failed = [&file](const char* reason) {
    return std::unexpected("cannot load the tempo tracker " + file + ": " +
                           (reason != nullptr ? reason : "unknown reason"));
  };
  // Kept for the rest of the run: detectors may outlive any one caller.
  void* module = openModule(file);
  if (module == nullptr) return failed(dlerror());
  TempoTracker tracker;
  const auto find = [module](const char* name) { return dlsym(module, name); };
  tracker.newDetector = reinterpret_cast<decltype(tracker.newDetector)>(find("vekOnsetDetectorNew"));
  tracker.process = reinterpret_cast<decltype(tracker.process)>(find("vekOnsetDetectorProcess"));
  tracker.deleteDetector = reinterpret_cast<decltype(tracker.deleteDetector)>(find("vekOnsetDetectorDelete"));
  tracker.trackBeats = reinterpret_cast<decltype(tracker.trackBeats)>(find("vekTrackBeats"));
  if (tracker.newDetector == nullptr || tracker.process == nullptr || tracker.deleteDetector == nullptr ||
      tracker.trackBeats == nullptr) {
    dlclose(module);
    return failed("it lacks the tracker's functions");
  }
  return tracker;
}

std::expected<const TempoTracker*, std::string> TempoTracker::get() {
  static const std::expected<TempoTracker, std::string> loaded = load(moduleName);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace vek::core::library
