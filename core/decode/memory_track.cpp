/*
 * Serves stereo float audio from one large buffer while a background loop fills it chunk by chunk.
 * read and seek do not wait for data: on an undecoded chunk they leave its number in wantedChunk_,
 * which runLoader checks before each decodeChunk. decodeChunk fills the samples, and its flag
 * store hands the chunk over to read. The decoder and the loader-only fields have no lock, so
 * decodeChunk must run on one thread at a time: first the constructing one, then the loader.
 */
#include "core/decode/memory_track.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/api/thread_name.h"

namespace vek::core::decode {

MemoryTrack::MemoryTrack(std::unique_ptr<Decoder> decoder, const Layout& layout, SampleBuffer samples)
    : decoder_(std::move(decoder)),
      // Never address more frames than the caller's buffer holds.
      totalFrames_(std::min<std::uint64_t>(layout.totalFrames, samples.size() / 2)),
      chunkFrames_(layout.chunkFrames == 0 ? kChunkFrames : layout.chunkFrames),
      samples_(std::move(samples)),
      peaks_(std::make_shared<api::TrackPeaks>(totalFrames_, layout.sampleRate)),
      chunkFlags_(std::make_unique<std::atomic<std::uint8_t>[]>(chunkCount())),
      length_(totalFrames_) {
  for (std::uint64_t i = 0; i < chunkCount(); ++i) chunkFlags_[i].store(0, std::memory_order_relaxed);
  if (chunkCount() > 0) decodeChunk(0);
  try {
    // Started only once chunk 0 is done, because both would use the decoder and nextChunk_
    // unlocked.
    loader_ = std::thread([this] { runLoader(); });
  } catch (const std::system_error&) {
    runLoader();  // no thread to be had: finish loading here rather than play silence
  }
}

MemoryTrack::~MemoryTrack() {
  // Set before the join, which would otherwise wait for the whole track to load.
  stop_.store(true, std::memory_order_release);
  if (loader_.joinable()) loader_.join();
}

// Rounds up: 150,000 frames in chunks of 65,536 give 3, the last holding 18,928; 0 frames give 0.
std::uint64_t MemoryTrack::chunkCount() const noexcept { return (totalFrames_ + chunkFrames_ - 1) / chunkFrames_; }

// Takes a count of samples but returns frames. A short count means the end or a chunk not yet
// decoded; atEnd tells which.
std::uint64_t MemoryTrack::read(float* out, std::uint64_t sampleCount) {
  const std::uint64_t wanted = sampleCount / 2;
  std::uint64_t delivered = 0;
  std::uint64_t position = readPosition_.load(std::memory_order_relaxed);
  const std::uint64_t length = length_.load(std::memory_order_acquire);
  while (position < length && delivered < wanted) {
    const std::uint64_t chunk = position / chunkFrames_;
    if (chunkFlags_[chunk].load(std::memory_order_acquire) == 0) {
      wantedChunk_.store(chunk, std::memory_order_release);
      break;
    }
    const std::uint64_t chunkEnd = std::min((chunk + 1) * chunkFrames_, length);
    // With 1,000 frames wanted at position 65,000, the first pass copies 536 up to the chunk's
    // edge and the second 464, if chunk 1 is flagged.
    const std::uint64_t n = std::min(chunkEnd - position, wanted - delivered);
    std::memcpy(out + 2 * delivered, samples_.data() + 2 * position, n * 2 * sizeof(float));
    position += n;
    delivered += n;
  }
  readPosition_.store(position, std::memory_order_relaxed);
  return delivered;
}

void MemoryTrack::seek(std::uint64_t frame) {
  const std::uint64_t length = length_.load(std::memory_order_acquire);
  const std::uint64_t position = std::min(frame, length);
  readPosition_.store(position, std::memory_order_relaxed);
  // A position equal to the length may have no chunk: frame 131,072 of as many would index flag 2
  // of 2.
  if (position < length) {
    const std::uint64_t chunk = position / chunkFrames_;
    if (chunkFlags_[chunk].load(std::memory_order_acquire) == 0) {
      wantedChunk_.store(chunk, std::memory_order_release);
    }
  }
}

bool MemoryTrack::atEnd() const {
  return readPosition_.load(std::memory_order_relaxed) >= length_.load(std::memory_order_acquire);
}

float MemoryTrack::loadProgress() const {
  const std::uint64_t chunks = chunkCount();
  if (chunks == 0) return 1.0F;
  return static_cast<float>(loadedChunks_.load(std::memory_order_acquire)) / static_cast<float>(chunks);
}

void MemoryTrack::decodeChunk(std::uint64_t chunk) {
  const std::uint64_t first = chunk * chunkFrames_;
  const std::uint64_t count = std::min(chunkFrames_, totalFrames_ - first);
  float* const base = samples_.data() + 2 * first;
  std::uint64_t done = 0;
  if (first >= length_.load(std::memory_order_relaxed)) {
    // Past the end of a damaged file: nothing to decode, the chunk stays silent.
    chunkFlags_[chunk].store(1, std::memory_order_release);
    loadedChunks_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // After a failed seek or read the decoder's position is unknown, so the
  // next chunk seeks too; otherwise its audio would come from the wrong place.
  bool positioned = true;
  if (chunk != nextChunk_ || mustSeek_) positioned = decoder_->seek(first).has_value();
  mustSeek_ = !positioned;
  while (positioned && done < count) {
    const auto got = decoder_->read(base + 2 * done, (count - done) * 2);
    if (!got) {
      mustSeek_ = true;
      break;
    }
    if (*got == 0) {
      // The decoder's end before the stated length: the track ends here.
      if (first + done < length_.load(std::memory_order_relaxed)) {
        length_.store(first + done, std::memory_order_release);
        endedEarly_.store(true, std::memory_order_release);
      }
      break;
    }
    done += std::min(*got, count - done);
  }
  // Overwrites whatever a failed read may have left behind, or the whole chunk after a failed
  // seek.
  std::fill(base + 2 * done, base + 2 * count, 0.0F);
  if (count > 0) peaks_->fold(base, first, count);
  // Must follow the fill and the fold, as read may copy the chunk from here on.
  chunkFlags_[chunk].store(1, std::memory_order_release);
  loadedChunks_.fetch_add(1, std::memory_order_acq_rel);
  // Makes the loader carry on from a requested chunk: after 0 to 2, a request for 7 leads to 8, 9
  // and so on, then back to 3.
  nextChunk_ = chunk + 1;
}

void MemoryTrack::runLoader() {
  api::nameThisThread("vek-loader");
  const std::uint64_t chunks = chunkCount();
  auto decoded = [this](std::uint64_t chunk) { return chunkFlags_[chunk].load(std::memory_order_relaxed) != 0; };
  while (!stop_.load(std::memory_order_acquire)) {
    const std::uint64_t wanted = wantedChunk_.load(std::memory_order_acquire);
    // wantedChunk_ is never cleared; an old request drops out here once its chunk is flagged, and
    // kNoChunk fails the range test.
    if (wanted < chunks && !decoded(wanted)) {
      decodeChunk(wanted);
    } else if (nextChunk_ < chunks && !decoded(nextChunk_)) {
      decodeChunk(nextChunk_);
    } else {
      while (scanChunk_ < chunks && decoded(scanChunk_)) ++scanChunk_;
      if (scanChunk_ >= chunks) return;
      decodeChunk(scanChunk_);
    }
  }
}

}  // namespace vek::core::decode
