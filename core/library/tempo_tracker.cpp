#include "core/library/tempo_tracker.h"

#include <dlfcn.h>

#include "core/api/runtime_module.h"

namespace vek::core::library {

std::expected<TempoTracker, std::string> TempoTracker::load(const std::string& file) {
  const auto failed = [&file](const std::string& reason) {
    return std::unexpected("cannot load the tempo tracker " + file + ": " + reason);
  };
  // Kept for the rest of the run: detectors may outlive any one caller.
  const auto opened = api::openRuntimeModule(file);
  if (!opened) return failed(opened.error());
  void* module = *opened;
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
