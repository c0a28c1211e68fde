#include "core/engine/stretch_primer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/api/thread_name.h"

namespace vek::core::engine {
namespace {

// The gathered audio as a source: the priming reads it as it would read the
// deck's own source from the new place.
class BufferSource final : public AudioSource {
 public:
  BufferSource(const float* samples, std::uint64_t frames, bool endsThere)
      : samples_(samples), frames_(frames), endsThere_(endsThere) {}
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t n = std::min(sampleCount / 2, frames_ - position_);
    std::memcpy(out, samples_ + 2 * position_, 2 * n * sizeof(float));
    position_ += n;
    return n;
  }
  void seek(std::uint64_t frame) override { position_ = std::min(frame, frames_); }
  std::uint64_t totalFrames() const override { return 0; }
  bool atEnd() const override { return endsThere_ && position_ == frames_; }

 private:
  const float* samples_;
  std::uint64_t frames_;
  std::uint64_t position_ = 0;
  bool endsThere_;
};

}  // namespace

PrimeJob::PrimeJob(std::unique_ptr<TimeStretcher> spareStretcher)
    : spare(std::move(spareStretcher)), input(2 * framesWanted(2.0), 0.0F), head(2 * headCapacity, 0.0F) {}

std::uint64_t PrimeJob::framesWanted(double atRate) const noexcept {
  if (!spare) return 0;
  const double r = std::clamp(std::isnan(atRate) ? 1.0 : atRate, 0.5, 2.0);
  // The skip and the head read at most (interval + headCapacity) x rate
  // frames after the priming.
  const auto after = static_cast<double>(spare->blockInterval() + headCapacity) * r;
  return spare->primingFrames(r) + static_cast<std::uint64_t>(std::ceil(after)) + 2;
}

PrimerLatency nextPrimerLatency(PrimerLatency estimate, std::uint64_t took) noexcept {
  if (took >= estimate.callbacks) return PrimerLatency{took, 0};
  if (++estimate.quickAnswers >= PrimerLatency::quickAnswersToLower) return PrimerLatency{estimate.callbacks - 1, 0};
  return estimate;
}

StretchPrimer::StretchPrimer() { sem_init(&wake_, 0, 0); }

StretchPrimer::~StretchPrimer() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  sem_post(&wake_);
  if (thread_.joinable()) thread_.join();
  sem_destroy(&wake_);
}

void StretchPrimer::add(std::shared_ptr<PrimeJob> job) {
  job->primer = this;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Started with the first job: an engine whose stretchers never prime
  // (SoundTouch) pays for no thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void StretchPrimer::remove(const PrimeJob* job) {
  const std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [job](const auto& j) { return j.get() == job; });
}

void StretchPrimer::prime(PrimeJob& job) noexcept {
  BufferSource source(job.input.data(), job.frames, job.endsThere);
  std::array<float, 2> none{};
  job.spare->process(source, none.data(), 0, job.rate);
  dropOutput(*job.spare, source, job.skip, job.rate, job.head.data(), PrimeJob::headCapacity);
  job.headFrames = job.spare->process(source, job.head.data(), job.head.size(), job.rate);
  job.state.store(PrimeJob::ready, std::memory_order_release);
}

void StretchPrimer::run() {
  api::nameThisThread("vek-primer");
  // The jobs asked for, taken out of the registry under the lock and primed
  // outside it: remove() (the main thread) then waits for a few pointer
  // copies, never for a priming. A job removed meanwhile stays alive here
  // until its priming ends; nobody takes its result.
  std::vector<std::shared_ptr<PrimeJob>> asked;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    asked.clear();
    for (const auto& job : jobs_) {
      if (job->state.load(std::memory_order_acquire) == PrimeJob::requested) asked.push_back(job);
    }
    if (!asked.empty()) {
      lock.unlock();
      for (const auto& job : asked) prime(*job);
      asked.clear();  // a removed job is freed here, outside the lock
      lock.lock();
      continue;  // a job posted meanwhile has posted the semaphore too
    }
    lock.unlock();
    while (sem_wait(&wake_) != 0 && errno == EINTR) continue;
    lock.lock();
  }
}

}  // namespace vek::core::engine
