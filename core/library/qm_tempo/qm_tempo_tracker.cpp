// The tempo tracker's module (see core/library/tempo_tracker.h): the only
// code that calls qm-dsp, so that only this module links it.
#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/library/tempo_tracker.h"

struct VekOnsetDetector {
  explicit VekOnsetDetector(const DFConfig& config) : function(config) {}
  DetectionFunction function;
};

// Nothing may leave these functions as an exception: their callers are C.
extern "C" {

__attribute__((visibility("default"))) VekOnsetDetector* vekOnsetDetectorNew(unsigned step,
                                                                              unsigned frameLength) {
  DFConfig config{};
  config.stepSize = step;
  config.frameLength = frameLength;
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3.0;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = 0.9997;
  config.whiteningFloor = 0.01;
  try {
    return new VekOnsetDetector(config);
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) double vekOnsetDetectorProcess(VekOnsetDetector* detector,
                                                                      const double* frame) {
  return detector->function.processTimeDomain(frame);
}

__attribute__((visibility("default"))) void vekOnsetDetectorDelete(VekOnsetDetector* detector) { delete detector; }

__attribute__((visibility("default"))) long vekTrackBeats(float sampleRate, std::size_t step, const double* values,
                                                          std::size_t count, double* beats, std::size_t capacity) {
  try {
    const std::vector<double> df(values, values + count);
    TempoTrackV2 tracker(sampleRate, step);
    // The tracker writes its beat periods without sizing the vector.
    std::vector<double> beatPeriods(df.size(), 0.0);
    std::vector<double> tempi;
    tracker.calculateBeatPeriod(df, beatPeriods, tempi, 120.0, false);
    std::vector<double> found;
    tracker.calculateBeats(df, beatPeriods, found, 0.9, 4.0);
    const std::size_t written = std::min(found.size(), capacity);
    std::copy_n(found.begin(), written, beats);
    return static_cast<long>(found.size());
  } catch (...) {
    return -1;
  }
}
}
