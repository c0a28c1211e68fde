/*
 * Fills a table of typed pointers to the tempo module's functions. `load` opens the module it is
 * given and returns its own table or the reason for failure; `get` calls `load` once with the
 * default name and hands out a pointer to that one result.
 */
#include "core/library/tempo_tracker.h"

#include "core/api/runtime_module.h"

namespace vek::core::library {

std::expected<TempoTracker, std::string> TempoTracker::load(const std::string& file) {
  // Kept for the rest of the run: detectors may outlive any one caller.
  const auto functions = api::openRuntimeModuleFunctions(
      "tempo tracker", file,
      {"vekOnsetDetectorNew", "vekOnsetDetectorProcess", "vekOnsetDetectorDelete", "vekTrackBeats"},
      "it lacks the tracker's functions");
  if (!functions) return std::unexpected(functions.error());
  TempoTracker tracker;
  // The indexes follow the order of the names passed above. Both lists must change together, or a
  // function is called through the wrong type.
  tracker.newDetector = reinterpret_cast<decltype(tracker.newDetector)>((*functions)[0]);
  tracker.process = reinterpret_cast<decltype(tracker.process)>((*functions)[1]);
  tracker.deleteDetector = reinterpret_cast<decltype(tracker.deleteDetector)>((*functions)[2]);
  tracker.trackBeats = reinterpret_cast<decltype(tracker.trackBeats)>((*functions)[3]);
  return tracker;
}

std::expected<const TempoTracker*, std::string> TempoTracker::get() {
  // A failure is kept as well, so later calls return the same error without another attempt.
  static const std::expected<TempoTracker, std::string> loaded = load(moduleName);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace vek::core::library
