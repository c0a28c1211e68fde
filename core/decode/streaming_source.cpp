#include "core/decode/streaming_source.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/api/thread_name.h"

namespace vek::core::decode {

StreamingSource::StreamingSource(std::unique_ptr<Decoder> decoder, std::uint64_t bufferFrames)
    : decoder_(std::move(decoder)),
      totalFrames_(decoder_->totalFrames()),
      ring_(std::bit_ceil(std::max<std::uint64_t>(2, 2 * std::min<std::uint64_t>(bufferFrames, 1ULL << 40))), 0.0F),
      mask_(ring_.size() - 1),
      staging_(2 * std::min<std::uint64_t>(4'096, std::max<std::uint64_t>(1, ring_.size() / 8)), 0.0F) {
  while (fillStep()) {
  }
  try {
    filler_ = std::thread([this] { runFill(); });
  } catch (const std::system_error&) {
    // Without a fill thread the track plays what is buffered, then ends.
    ended_.store(true, std::memory_order_release);
  }
}

StreamingSource::~StreamingSource() {
  stop_.store(true, std::memory_order_release);
  if (filler_.joinable()) filler_.join();
}

std::uint64_t StreamingSource::read(float* out, std::uint64_t sampleCount) {
  // The write position is loaded before the generation: a write position the
  // fill thread stored after applying the seek would make the generation
  // load see that seek, so a pending seek never drops audio decoded for it.
  const std::uint64_t write = writePosition_.load(std::memory_order_acquire);
  if (appliedGeneration_.load(std::memory_order_acquire) != readerGeneration_) {
    // A seek is pending: whatever arrives comes from the old position.
    readPosition_.store(write, std::memory_order_release);
    return 0;
  }
  std::uint64_t read = readPosition_.load(std::memory_order_relaxed);
  const std::uint64_t seekStart = seekStart_.load(std::memory_order_acquire);
  if (read < seekStart) {
    read = std::min(seekStart, write);
    readPosition_.store(read, std::memory_order_release);
    if (read < seekStart) return 0;
  }
  const std::uint64_t n = std::min(sampleCount & ~std::uint64_t{1}, write - read);
  const std::uint64_t index = read & mask_;
  const std::uint64_t first = std::min(n, ring_.size() - index);
  std::memcpy(out, ring_.data() + index, first * sizeof(float));
  std::memcpy(out + first, ring_.data(), (n - first) * sizeof(float));
  readPosition_.store(read + n, std::memory_order_release);
  return n / 2;
}

void StreamingSource::seek(std::uint64_t frame) {
  // Drop what is buffered before the request is published: once published,
  // the fill thread may already be writing audio of the new position.
  readPosition_.store(writePosition_.load(std::memory_order_acquire), std::memory_order_release);
  const std::uint64_t total = totalFrames_.load(std::memory_order_acquire);
  seekTarget_.store(total != 0 ? std::min(frame, total) : frame, std::memory_order_relaxed);
  ++readerGeneration_;
  requestedGeneration_.store(readerGeneration_, std::memory_order_release);
}

bool StreamingSource::atEnd() const {
  // Order matters: the fill thread stores `ended` after its last write
  // position, so seeing `ended` first guarantees the final write position.
  if (appliedGeneration_.load(std::memory_order_acquire) != readerGeneration_) return false;
  if (!ended_.load(std::memory_order_acquire)) return false;
  const std::uint64_t write = writePosition_.load(std::memory_order_acquire);
  return readPosition_.load(std::memory_order_relaxed) == write;
}

void StreamingSource::copyIn(const float* from, std::uint64_t count, std::uint64_t position) {
  const std::uint64_t index = position & mask_;
  const std::uint64_t first = std::min(count, ring_.size() - index);
  std::memcpy(ring_.data() + index, from, first * sizeof(float));
  std::memcpy(ring_.data(), from + first, (count - first) * sizeof(float));
}

bool StreamingSource::fillStep() {
  if (ended_.load(std::memory_order_relaxed)) return false;
  const std::uint64_t write = writePosition_.load(std::memory_order_relaxed);
  const std::uint64_t free = ring_.size() - (write - readPosition_.load(std::memory_order_acquire));
  if (free < staging_.size()) return false;
  const auto frames = decoder_->read(staging_.data(), staging_.size());
  if (!frames || *frames == 0) {
    const std::uint64_t total = totalFrames_.load(std::memory_order_relaxed);
    if (frames && decodedFrame_ < total) {
      totalFrames_.store(decodedFrame_, std::memory_order_release);
      endedEarly_.store(true, std::memory_order_release);
    }
    ended_.store(true, std::memory_order_release);
    return false;
  }
  decodedFrame_ += *frames;
  const std::uint64_t n = std::min(2 * *frames, free);
  copyIn(staging_.data(), n, write);
  writePosition_.store(write + n, std::memory_order_release);
  return true;
}

void StreamingSource::runFill() {
  api::nameThisThread("vek-fill");
  using namespace std::chrono_literals;
  while (!stop_.load(std::memory_order_acquire)) {
    const std::uint32_t requested = requestedGeneration_.load(std::memory_order_acquire);
    if (requested != fillerGeneration_) {
      const std::uint64_t target = seekTarget_.load(std::memory_order_relaxed);
      const bool failed = !decoder_->seek(target).has_value();
      decodedFrame_ = target;
      ended_.store(failed, std::memory_order_release);
      seekStart_.store(writePosition_.load(std::memory_order_relaxed), std::memory_order_release);
      fillerGeneration_ = requested;
      appliedGeneration_.store(requested, std::memory_order_release);
    }
    if (fillStep()) continue;
    std::this_thread::sleep_for(2ms);  // resumes after signals until the time is up
  }
}

}  // namespace vek::core::decode
