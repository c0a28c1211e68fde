// The tempo tracker: qm-dsp's complex spectral difference onset detector and
// its beat tracker, in a module of their own that the first analysis loads.
//
// qm-dsp brings the linear-algebra libraries (LAPACK, ATLAS, BLAS and the
// Fortran run-time) along, and loading them cost every start about 2 ms
// before main ran, for a part only the analysis thread uses. The calls into
// qm-dsp therefore live in libvek_tempo_qm.so, built beside the program and
// found through the program's run path; `TempoTracker::get` loads it once
// and hands out its functions, below as the module exports them.
//
// Threads: `get` may be called from any thread (the first call loads, the
// others wait for it and share the answer). A detector belongs to one thread
// at a time; the module's functions keep no other state and throw nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

extern "C" {
struct VekOnsetDetector;

// A detector over frames of `frameLength` mono samples taken every `step`
// samples (complex spectral difference, a rise of 3 dB, no adaptive
// whitening); null when it cannot be made.
VekOnsetDetector* vekOnsetDetectorNew(unsigned step, unsigned frameLength);
// The detection value of the next frame (frameLength samples).
double vekOnsetDetectorProcess(VekOnsetDetector* detector, const double* frame);
void vekOnsetDetectorDelete(VekOnsetDetector* detector);
// The beat positions (in detection values, ascending) that qm-dsp's beat
// tracker finds in `count` detection values, at most `capacity` of them
// written to `beats`; the number found, or -1 when the tracker failed.
long vekTrackBeats(float sampleRate, std::size_t step, const double* values, std::size_t count, double* beats,
                   std::size_t capacity);
}

namespace vek::core::library {

class TempoTracker {
 public:
  // The module's file name, as the program's run path finds it.
  static constexpr const char* moduleName = "libvek_tempo_qm.so";

  decltype(&vekOnsetDetectorNew) newDetector = nullptr;
  decltype(&vekOnsetDetectorProcess) process = nullptr;
  decltype(&vekOnsetDetectorDelete) deleteDetector = nullptr;
  decltype(&vekTrackBeats) trackBeats = nullptr;

  // The loaded module, or why it cannot be loaded ("cannot load the tempo
  // tracker " + the file + ": " + the loader's reason).
  static std::expected<const TempoTracker*, std::string> get();
  // The module at this path or name, loaded anew: for tests.
  static std::expected<TempoTracker, std::string> load(const std::string& file);
};

struct OnsetDetectorDeleter {
  const TempoTracker* tracker = nullptr;
  void operator()(VekOnsetDetector* detector) const noexcept {
    if (tracker != nullptr && detector != nullptr) tracker->deleteDetector(detector);
  }
};
using OnsetDetector = std::unique_ptr<VekOnsetDetector, OnsetDetectorDeleter>;

}  // namespace vek::core::library
