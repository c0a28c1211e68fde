/*
 * Serves samples from memory under rules the test can change while another thread reads. Each
 * decoder keeps its own position and passes it to the shared control, whose one mutex guards the
 * gate, the failure points and the logs. A gated read announces itself, sleeps until a permit or
 * an open gate lets it on, and only then is logged and carried out.
 */
#include "tests/support/fake_decoder.h"

#include <algorithm>
#include <cstring>

#include "tests/support/deadline.h"

namespace vek::test {

FakeDecoderControl::FakeDecoderControl(std::vector<float> samples)
    : samples_(std::move(samples)), reportedLength_(samples_.size() / 2) {}

void FakeDecoderControl::setGated(bool gated) {
  std::lock_guard lock(mutex_);
  gated_ = gated;
  changed_.notify_all();
}

void FakeDecoderControl::allowReads(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  // Permits add up and are kept, so those granted while the gate is open serve reads after it
  // closes.
  permits_ += count;
  changed_.notify_all();
}

bool FakeDecoderControl::waitForBlockedRead(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, scaled(timeout), [&] { return waiting_ > 0; });
}

bool FakeDecoderControl::waitForReads(std::uint64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, scaled(timeout), [&] { return readStarts_.size() >= count; });
}

void FakeDecoderControl::setReportedLength(std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  reportedLength_ = frames;
}

void FakeDecoderControl::setMaxFramesPerRead(std::uint64_t frames) {
  std::lock_guard lock(mutex_);
  // Zero is raised to 1, since a read that delivers no frames would look like the end of the
  // track.
  maxFramesPerRead_ = std::max<std::uint64_t>(frames, 1);
}

void FakeDecoderControl::failReadsFrom(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  failReadsFrom_ = frame;
}

void FakeDecoderControl::failOneReadAt(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  failOneReadAt_ = frame;
}

void FakeDecoderControl::failSeeksTo(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  failSeeksTo_ = frame;
}

void FakeDecoderControl::failSeeksFrom(std::uint64_t frame) {
  std::lock_guard lock(mutex_);
  failSeeksFrom_ = frame;
}

std::vector<std::uint64_t> FakeDecoderControl::readStarts() const {
  std::lock_guard lock(mutex_);
  return readStarts_;
}

std::vector<std::uint64_t> FakeDecoderControl::seeks() const {
  std::lock_guard lock(mutex_);
  return seeks_;
}

std::uint64_t FakeDecoderControl::readCount() const {
  std::lock_guard lock(mutex_);
  return readStarts_.size();
}

std::expected<std::uint64_t, std::string> FakeDecoderControl::read(std::uint64_t& position, float* out,
                                                                   std::uint64_t sampleCount) {
  std::unique_lock lock(mutex_);
  if (gated_) {
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !gated_ || permits_ > 0; });
    --waiting_;
    // A read released by opening the gate takes no permit; only one that passes a closed gate uses
    // one up.
    if (gated_) --permits_;
  }
  // Logged before any failure check, so failed reads count as well. The mutex stays held until the
  // read returns, so waitForReads sees the new count only when the read is over.
  readStarts_.push_back(position);
  changed_.notify_all();
  if (position >= failReadsFrom_) return std::unexpected("decoding failed: fake read error");
  if (position == failOneReadAt_) {
    // Disarmed before failing, so a retry at the same position succeeds.
    failOneReadAt_ = kNever;
    return std::unexpected("decoding failed: fake read error");
  }
  // Stops the read short of the next failure point so that the following read starts exactly
  // there. With failReadsFrom_ = 100, a read of 64 samples at frame 90 gives 10 frames, and the
  // next one fails.
  std::uint64_t end = std::min<std::uint64_t>(frames(), failReadsFrom_);
  if (failOneReadAt_ > position) end = std::min(end, failOneReadAt_);
  const std::uint64_t available = position < end ? end - position : 0;
  // sampleCount counts single floats, two to a frame. At the end of the samples n is 0, which is
  // returned as a success.
  const std::uint64_t n = std::min({sampleCount / 2, maxFramesPerRead_, available});
  std::memcpy(out, samples_.data() + 2 * position, n * 2 * sizeof(float));
  position += n;
  return n;
}

std::expected<std::uint64_t, std::string> FakeDecoder::read(float* out, std::uint64_t sampleCount) {
  return control_->read(position_, out, sampleCount);
}

std::expected<void, std::string> FakeDecoder::seek(std::uint64_t frame) {
  std::lock_guard lock(control_->mutex_);
  // Failed seeks are logged too, but leave position_ alone. With failSeeksFrom_ = 500, a seek to
  // 499 works and one to 500 fails.
  control_->seeks_.push_back(frame);
  if (frame >= control_->failSeeksFrom_ || frame == control_->failSeeksTo_) return std::unexpected("seeking failed: fake seek error");
  position_ = frame;
  return {};
}

std::uint64_t FakeDecoder::totalFrames() const {
  std::lock_guard lock(control_->mutex_);
  return control_->reportedLength_;
}

std::vector<float> numberedSamples(std::uint64_t frames) {
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<float>(i);
    // The extra -1 keeps the channels apart even in frame 0, which holds 0 and -1.
    samples[2 * i + 1] = -static_cast<float>(i) - 1.0F;
  }
  return samples;
}

}  // namespace vek::test
