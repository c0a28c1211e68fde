/*
 * Serves stereo frames from a vector through a cursor that read advances and seek moves, while
 * separate counters record what the caller asked for and got. Positions and results are in frames,
 * but read's request is in samples, two per frame. The generators at the end build vectors in that
 * same interleaved layout.
 */
#include "tests/support/fake_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vek::test {

FakeSource::FakeSource(std::vector<float> samples) : FakeSource(std::move(samples), Options{}) {}

// The size is taken from samples_, which is initialised first, as the parameter has been moved
// from by then; an odd last sample is not counted.
FakeSource::FakeSource(std::vector<float> samples, Options options)
    : samples_(std::move(samples)), frames_(samples_.size() / 2), options_(options) {
  emptyReadsAfterSeek_.store(options.emptyReadsAfterSeek);
}

std::uint64_t FakeSource::read(float* out, std::uint64_t sampleCount) {
  reads_.fetch_add(1);
  readLog_[logged_++ % readLog_.size()] = sampleCount;
  std::uint64_t empty = emptyReadsLeft_.load();
  if (empty > 0) {
    emptyReadsLeft_.store(empty - 1);
    return 0;
  }
  const std::uint64_t pos = position_.load();
  const std::uint64_t limit = std::min(frames_, available_.load());
  if (pos >= limit) return 0;
  // With 10 frames, 8 available, position 6 and 8 samples requested, this is min(4, 2, cap), so 2
  // frames if the cap allows; the next read returns 0 although atEnd is false.
  const std::uint64_t n = std::min({sampleCount / 2, limit - pos, options_.maxFramesPerRead});
  std::memcpy(out, samples_.data() + 2 * pos, 2 * n * sizeof(float));
  position_.store(pos + n);
  delivered_.fetch_add(n);
  if (pos + n > furthest_.load()) furthest_.store(pos + n);
  return n;
}

void FakeSource::seek(std::uint64_t frame) {
  seeks_.fetch_add(1);
  lastSeek_.store(frame);
  // lastSeek_ keeps the unclamped request; the cursor stops at the end.
  position_.store(std::min(frame, frames_));
  emptyReadsLeft_.store(emptyReadsAfterSeek_.load());
}

std::uint64_t FakeSource::totalFrames() const { return options_.lengthKnown ? frames_ : 0; }

std::vector<std::uint64_t> FakeSource::recentReadRequests() const {
  std::vector<std::uint64_t> log;
  const std::uint64_t n = std::min<std::uint64_t>(logged_, readLog_.size());
  // After 70 reads this walks 6 to 69, so slots 6 to 63 come before the overwritten 0 to 5.
  for (std::uint64_t i = logged_ - n; i < logged_; ++i) log.push_back(readLog_[i % readLog_.size()]);
  return log;
}

bool FakeSource::atEnd() const { return emptyReadsLeft_.load() == 0 && position_.load() >= frames_; }

std::vector<float> rampSamples(std::uint64_t frames, float step, std::uint64_t first) {
  std::vector<float> s(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(first + i) * step;
    s[2 * i] = v;
    s[2 * i + 1] = -v;
  }
  return s;
}

std::vector<float> constantSamples(std::uint64_t frames, float left, float right) {
  std::vector<float> s(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    s[2 * i] = left;
    s[2 * i + 1] = right;
  }
  return s;
}

std::vector<float> squareSamples(std::uint64_t frames, std::uint64_t period, float amplitude) {
  std::vector<float> s(2 * frames);
  // A minimum of 2 prevents a modulo by zero and gives both halves a frame; a period of 5 yields
  // two high and three low frames.
  const std::uint64_t p = std::max<std::uint64_t>(period, 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float v = (i % p) < p / 2 ? amplitude : -amplitude;
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return s;
}

std::vector<float> sineSamples(std::uint64_t frames, double hertz, double rate, float amplitude) {
  std::vector<float> s(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return s;
}

}  // namespace vek::test
