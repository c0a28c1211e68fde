// The read-only tables of the stretch engine (FFT twiddles, windows), made
// once per size and shared by every stretcher of the process.
//
// Every deck has two phase-vocoder stretchers of the same sizes (its own and
// its primer's spare), and the tables are the same for all of them: sharing
// spares each new stretcher their computation and the memory it would fault
// in. An entry lives as long as the process (there is one per sample rate in
// use, a few hundred kilobytes each).
//
// Threads: stretchTable takes the cache's own mutex (one per table type), so
// stretchers may be built on any threads at once; never on the audio thread.
// A table is immutable once made, so its users read it without a lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vek::core::engine {

// The cache of one table type: one per T and Key, whoever asks.
template <typename T, typename Key>
struct StretchTables {
  static inline std::mutex mutex;
  static inline std::map<Key, std::shared_ptr<const T>> tables;
};

// The table of type T for `key`, made by make() (returning T) the first time.
template <typename T, typename Key, typename Make>
std::shared_ptr<const T> stretchTable(const Key& key, Make make) {
  using Cache = StretchTables<T, Key>;
  const std::lock_guard lock(Cache::mutex);
  auto& entry = Cache::tables[key];
  if (!entry) entry = std::make_shared<const T>(make());
  return entry;
}

}  // namespace vek::core::engine
