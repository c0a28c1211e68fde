// Engine::process costs, and what making the engine and its decks costs.
//
// Creation: the engine with background priming and its decks, as the
// program starts before its first frame (two decks by default; four as a
// larger set). Reported first for fresh processes (this program runs itself
// again with --create-once, once per round, so that nothing the process has
// already touched helps), then as the steady benchmark
// BM_CreateEngineWithDecks. "thread_ms" is the creating
// thread's CPU time for the engine and its decks; "process_ms" is the whole
// process's CPU time until the engine is gone again (the primer's thread
// included); "faults" counts the creating thread's page faults, which do not
// depend on the machine's load.
//
// Callbacks: one 256-frame callback per deck in each rendering
// mode, eight key-locked decks at once, and the worst callback of the 24
// after 1, 2, 4 and 8 key-locked decks seek in the same callback, with and
// without the primer's thread.
//
// First a report (printed before the benchmarks run): the largest step from
// one output sample to the next around a seek of a playing deck through a
// 1 kHz sine, for each way of playing, against the sine's own largest step.
//
// The device period these compare against is 256 frames at 48 kHz, 5.33 ms.
// Times are the thread's CPU time, so other programs on a shared machine
// count only where they push the work out of the caches.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/api/engine_command.h"
#include "core/engine/deck_slot.h"
#include "core/engine/engine.h"
#include "tests/support/thread_page_faults.h"

namespace {

using vek::core::api::CommandRing;
using vek::core::api::DeckId;
using vek::core::api::EngineCommand;
using vek::core::api::StretcherKind;
using vek::core::engine::AudioSource;
using vek::core::engine::Engine;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr double kPeriodSeconds = static_cast<double>(kBlock) / kRate;

// Music-like test signal: a chord with a slow level wobble, ten seconds that
// repeat without end (the length is reported as a very long track in memory,
// so scratching and seeking work anywhere).
class LoopingTrack final : public AudioSource {
 public:
  LoopingTrack() : samples_(2 * kLoopFrames) {
    for (std::uint64_t i = 0; i < kLoopFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double wobble = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
      const double v = 0.2 * (std::sin(2 * std::numbers::pi * 220.0 * t) + std::sin(2 * std::numbers::pi * 277.2 * t) +
                              std::sin(2 * std::numbers::pi * 329.6 * t));
      samples_[2 * i] = static_cast<float>(v * wobble);
      samples_[2 * i + 1] = static_cast<float>(v * (1.0 - 0.3 * wobble));
    }
  }
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t frames = sampleCount / 2;
    for (std::uint64_t done = 0; done < frames;) {
      const std::uint64_t at = position_ % kLoopFrames;
      const std::uint64_t n = std::min(frames - done, kLoopFrames - at);
      std::memcpy(out + 2 * done, samples_.data() + 2 * at, 2 * n * sizeof(float));
      done += n;
      position_ += n;
    }
    return frames;
  }
  void seek(std::uint64_t frame) override { position_ = frame; }
  std::uint64_t totalFrames() const override { return std::uint64_t{1} << 40; }
  bool atEnd() const override { return false; }
  bool inMemory() const override { return true; }

 private:
  static constexpr std::uint64_t kLoopFrames = 10 * kRate;
  std::vector<float> samples_;
  std::uint64_t position_ = 0;
};

double clockSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
double threadSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double wallSeconds() { return clockSeconds(CLOCK_MONOTONIC); }

// The q-quantile (0..1) of the recorded durations.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// ---- creation ----

struct CreationCost {
  double threadMs = 0.0;   // the creating thread: engine and decks
  double wallMs = 0.0;     // the same in wall time
  double processMs = 0.0;  // the process, until the engine is destroyed
  double faults = 0.0;     // page faults of the creating thread (engine and decks)
};

CreationCost createEngineWithDecks(int decks) {
  const std::int64_t faults0 = vek::test::threadPageFaults();
  const double process0 = processSeconds();
  const double wall0 = wallSeconds();
  const double thread0 = threadSeconds();
  CreationCost cost;
  {
    Engine engine(kRate, kBlock, 2, StretcherKind::vocoder);
    engine.enableBackgroundPriming();
    for (int i = 0; i < decks; ++i) benchmark::DoNotOptimize(engine.addDeck());
    cost.threadMs = (threadSeconds() - thread0) * 1e3;
    cost.wallMs = (wallSeconds() - wall0) * 1e3;
    cost.faults = static_cast<double>(vek::test::threadPageFaults() - faults0);
  }
  cost.processMs = (processSeconds() - process0) * 1e3;
  return cost;
}

void BM_CreateEngineWithDecks(benchmark::State& state) {
  const auto decks = static_cast<int>(state.range(0));
  std::vector<double> process;
  std::vector<double> faults;
  for (auto _ : state) {
    const CreationCost cost = createEngineWithDecks(decks);
    state.SetIterationTime(cost.threadMs * 1e-3);
    process.push_back(cost.processMs);
    faults.push_back(cost.faults);
  }
  state.counters["process_ms"] = quantile(process, 0.5);
  state.counters["faults"] = quantile(faults, 0.5);
}
BENCHMARK(BM_CreateEngineWithDecks)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs this program with --create-once `decks` `rounds` times and prints the
// median of what those fresh processes report.
void reportFirstCreation(const char* self, int decks, int rounds) {
  std::vector<double> thread;
  std::vector<double> wall;
  std::vector<double> process;
  std::vector<double> faults;
  for (int r = 0; r < rounds; ++r) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = self;
    std::string flag = "--create-once";
    std::string count = std::to_string(decks);
    char* args[] = {path.data(), flag.data(), count.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (spawned != 0) return;
    int status = 0;
    waitpid(child, &status, 0);
    CreationCost c;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &c.threadMs, &c.wallMs, &c.processMs, &c.faults) != 4) return;
    thread.push_back(c.threadMs);
    wall.push_back(c.wallMs);
    process.push_back(c.processMs);
    faults.push_back(c.faults);
  }
  std::printf("Engine with background priming and %d vocoder decks, first in a fresh process\n"
              "(median of %d processes): thread CPU %.1f ms, wall %.1f ms, process CPU until destroyed %.1f ms,\n"
              "%.0f page faults on the creating thread\n\n",
              decks, rounds, quantile(thread, 0.5), quantile(wall, 0.5), quantile(process, 0.5), quantile(faults, 0.5));
}

// ---- callbacks ----

struct Rig {
  Rig(int decks, StretcherKind kind, bool primer = true)
      : engine(kRate, kBlock, 2, kind), ring(engine.addCommandRing()), out(2 * kBlock) {
    if (primer) engine.enableBackgroundPriming();  // as the runtime runs it
    for (int i = 0; i < decks; ++i) {
      const DeckId d = engine.addDeck();
      auto track = std::make_unique<LoopingTrack>();
      track->startFrame = 48000 + static_cast<std::uint64_t>(i) * 12345;
      engine.publishSource(d, std::move(track));
      ids.push_back(d);
    }
    process();
  }
  void send(const EngineCommand& c) { ring->push(c); }
  void process() { engine.process(out.data(), out.size()); }
  void settle(int callbacks) {
    for (int i = 0; i < callbacks; ++i) process();
  }

  Engine engine;
  CommandRing* ring;
  std::vector<float> out;
  std::vector<DeckId> ids;
};

// Runs the timed loop and reports the share of one core the callbacks take
// in real time ("core_pct": CPU time per callback over the 5.33 ms period)
// and the slow callbacks (the work of a stretcher comes in bursts): "p99_us"
// and "max_us".
template <typename Body>
void timedLoop(benchmark::State& state, Body body) {
  std::vector<double> times;
  times.reserve(1 << 20);
  for (auto _ : state) {
    const double start = threadSeconds();
    body();
    times.push_back(threadSeconds() - start);
  }
  double total = 0.0;
  for (double t : times) total += t;
  const double perCallback = total / static_cast<double>(std::max<std::size_t>(times.size(), 1));
  state.counters["core_pct"] = 100.0 * perCallback / kPeriodSeconds;
  state.counters["p99_us"] = quantile(times, 0.99) * 1e6;
  state.counters["max_us"] = quantile(times, 1.0) * 1e6;
}

enum class Mode { plain, soundTouchKeylock, vocoderKeylock, scratch, preview };

void BM_OneDeck(benchmark::State& state, Mode mode) {
  const StretcherKind kind = mode == Mode::vocoderKeylock ? StretcherKind::vocoder : StretcherKind::soundTouch;
  Rig rig(1, kind);
  const DeckId d = rig.ids[0];
  rig.send(EngineCommand::pitch(d, 3.0F));  // a tempo change, so no path is trivial
  switch (mode) {
    case Mode::plain:
      rig.send(EngineCommand::play(d));
      break;
    case Mode::soundTouchKeylock:
    case Mode::vocoderKeylock:
      rig.send(EngineCommand::keylock(d, true));
      rig.send(EngineCommand::play(d));
      break;
    case Mode::scratch:
      rig.send(EngineCommand::play(d));
      rig.send(EngineCommand::scratch(d, -2.5F, true));
      break;
    case Mode::preview:
      rig.send(EngineCommand::preview(d, 3.0, true));
      break;
  }
  rig.settle(50);
  int flip = 0;
  timedLoop(state, [&] {
    // The jog changes direction now and then, as under a hand.
    if (mode == Mode::scratch && ++flip % 64 == 0) rig.send(EngineCommand::scratch(d, (flip & 64) ? 2.5F : -2.5F, true));
    rig.process();
    benchmark::DoNotOptimize(rig.out.data());
  });
}
BENCHMARK_CAPTURE(BM_OneDeck, plain, Mode::plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneDeck, soundtouch_keylock, Mode::soundTouchKeylock)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneDeck, vocoder_keylock, Mode::vocoderKeylock)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneDeck, scratch, Mode::scratch)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneDeck, preview, Mode::preview)->Unit(benchmark::kMicrosecond);

void BM_EightDecksVocoderKeylock(benchmark::State& state) {
  Rig rig(8, StretcherKind::vocoder);
  for (std::size_t i = 0; i < rig.ids.size(); ++i) {
    rig.send(EngineCommand::keylock(rig.ids[i], true));
    rig.send(EngineCommand::pitch(rig.ids[i], static_cast<float>(i) - 4.0F));
    rig.send(EngineCommand::crossfaderSide(rig.ids[i], static_cast<std::uint8_t>(i % 3)));
    rig.send(EngineCommand::play(rig.ids[i]));
  }
  rig.settle(50);
  timedLoop(state, [&] {
    rig.process();
    benchmark::DoNotOptimize(rig.out.data());
  });
}
BENCHMARK(BM_EightDecksVocoderKeylock)->Unit(benchmark::kMicrosecond);

// Each iteration seeks `decks` key-locked decks in one callback and times
// every one of the kWindow callbacks that follow (the primings, the
// crossfades and the stretchers' first blocks from the new places all fall
// in them); the iteration time is the worst of them. The decks play at pitch
// +8 % and -8 % in turn, as beat-matched decks do. The callbacks are paced at
// the device period, as a device runs them, so that the primer's thread
// ("primer" 1, as the runtime runs the engine) has the time it has in use;
// "primer" 0 primes in the callbacks only. "p50_ms", "p99_ms" and "max_ms"
// are quantiles of that worst callback over the run; "all_p99_ms" is the
// 99th percentile of every callback of the windows. "blocks_p50" and
// "blocks_max" count, for each window, the most decks whose stretcher
// computes a block of its work in one callback (known before the callback
// from where each deck's next block falls; primings and the primer's work
// not counted): a count that a loaded machine does not blur.
constexpr int kWindow = 24;

// Decks whose stretcher starts a block in the next `frames` output frames.
int blocksAhead(Engine& engine, const std::vector<DeckId>& ids, std::uint64_t frames) {
  int n = 0;
  for (const DeckId d : ids) {
    const Engine::DeckSlot& slot = *engine.deckSlot(d);
    if (!slot.keylock || slot.stretcher->primingPending()) continue;
    const std::uint64_t head = slot.primedHeadLeft;
    if (head < frames && head + slot.stretcher->framesToBlock() < frames) ++n;
  }
  return n;
}

void BM_SeekKeylock(benchmark::State& state) {
  const auto decks = static_cast<int>(state.range(0));
  const auto kind = static_cast<StretcherKind>(state.range(1));  // the settings' numbers
  Rig rig(decks, kind, state.range(2) != 0);
  for (std::size_t i = 0; i < rig.ids.size(); ++i) {
    rig.send(EngineCommand::pitch(rig.ids[i], i % 2 == 0 ? 8.0F : -8.0F));
    rig.send(EngineCommand::keylock(rig.ids[i], true));
    rig.send(EngineCommand::play(rig.ids[i]));
  }
  rig.settle(50);
  std::vector<double> worst;
  std::vector<double> every;
  std::vector<double> mostBlocks;
  worst.reserve(1 << 12);
  mostBlocks.reserve(1 << 12);
  every.reserve(kWindow << 12);
  double seekTo = 20.0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  auto pace = [&] {
    next.tv_nsec += static_cast<long>(kPeriodSeconds * 1e9);
    if (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  };
  for (auto _ : state) {
    seekTo = seekTo > 150.0 ? 20.0 : seekTo + 7.3;
    for (const DeckId d : rig.ids) rig.send(EngineCommand::seek(d, seekTo));
    double iterationWorst = 0.0;
    int iterationBlocks = 0;
    for (int i = 0; i < kWindow; ++i) {
      pace();
      iterationBlocks = std::max(iterationBlocks, blocksAhead(rig.engine, rig.ids, kBlock));
      const double start = threadSeconds();
      rig.process();
      const double took = threadSeconds() - start;
      every.push_back(took);
      iterationWorst = std::max(iterationWorst, took);
    }
    benchmark::DoNotOptimize(rig.out.data());
    worst.push_back(iterationWorst);
    mostBlocks.push_back(iterationBlocks);
    state.SetIterationTime(iterationWorst);
  }
  state.counters["p50_ms"] = quantile(worst, 0.5) * 1e3;
  state.counters["p99_ms"] = quantile(worst, 0.99) * 1e3;
  state.counters["max_ms"] = quantile(worst, 1.0) * 1e3;
  state.counters["all_p99_ms"] = quantile(every, 0.99) * 1e3;
  state.counters["blocks_p50"] = quantile(mostBlocks, 0.5);
  state.counters["blocks_max"] = quantile(mostBlocks, 1.0);
}
BENCHMARK(BM_SeekKeylock)
    ->ArgNames({"decks", "kind", "primer"})
    ->ArgsProduct({{1, 2, 4, 8}, {1}, {1}})
    ->Args({4, 1, 0})
    ->Args({4, 0, 1})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A sine that runs without end, for the seek report.
class SineTrack final : public AudioSource {
 public:
  std::uint64_t read(float* out, std::uint64_t sampleCount) override {
    const std::uint64_t frames = sampleCount / 2;
    for (std::uint64_t i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(
          kAmplitude * std::sin(2 * std::numbers::pi * kHertz * static_cast<double>(position_ + i) / kRate));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
    position_ += frames;
    return frames;
  }
  void seek(std::uint64_t frame) override { position_ = frame; }
  std::uint64_t totalFrames() const override { return std::uint64_t{1} << 40; }
  bool atEnd() const override { return false; }
  bool inMemory() const override { return true; }

  static constexpr double kHertz = 1'000.0;
  static constexpr double kAmplitude = 0.5;

 private:
  std::uint64_t position_ = 0;
};

// The largest sample step of the master's left channel over 40 callbacks that
// start 20 callbacks before `change` is sent to a playing deck.
double largestStepAround(StretcherKind kind, bool keylock, const EngineCommand& change) {
  Engine engine(kRate, kBlock, 2, kind);
  CommandRing* const ring = engine.addCommandRing();
  const DeckId d = engine.addDeck();
  engine.publishSource(d, std::make_unique<SineTrack>());
  std::vector<float> out(2 * kBlock);
  engine.process(out.data(), out.size());
  if (keylock) ring->push(EngineCommand::keylock(d, true));
  ring->push(EngineCommand::play(d));
  for (int i = 0; i < 60; ++i) engine.process(out.data(), out.size());
  double worst = 0.0;
  float last = out[2 * (kBlock - 1)];
  for (int i = 0; i < 40; ++i) {
    if (i == 20) {
      EngineCommand c = change;
      c.deck = d;
      ring->push(c);
    }
    engine.process(out.data(), out.size());
    for (std::uint32_t j = 0; j < kBlock; ++j) {
      worst = std::max(worst, static_cast<double>(std::fabs(out[2 * j] - last)));
      last = out[2 * j];
    }
  }
  return worst;
}

void reportSeekSteps() {
  const double own = 2 * std::numbers::pi * SineTrack::kHertz / kRate * SineTrack::kAmplitude;
  std::printf("Largest output sample step around a change on a playing deck (1 kHz sine, amplitude %.1f;\n"
              "the sine's own largest step is %.4f)\n",
              SineTrack::kAmplitude, own);
  std::printf("%-22s %10s %10s\n", "playing through", "seek", "key lock");
  struct Way {
    const char* name;
    StretcherKind kind;
    bool keylock;
  };
  for (const Way w : {Way{"resampler", StretcherKind::soundTouch, false},
                      Way{"soundtouch key lock", StretcherKind::soundTouch, true},
                      Way{"vocoder key lock", StretcherKind::vocoder, true}}) {
    // 60.1 s into the sine is a quarter period away from where it plays.
    const double seek = largestStepAround(w.kind, w.keylock, EngineCommand::seek(0, 60.00025));
    const double lock = largestStepAround(w.kind, w.keylock, EngineCommand::keylock(0, !w.keylock));
    std::printf("%-22s %10.4f %10.4f\n", w.name, seek, lock);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--create-once") == 0) {
    const CreationCost c = createEngineWithDecks(std::atoi(argv[2]));
    std::printf("%f %f %f %f\n", c.threadMs, c.wallMs, c.processMs, c.faults);
    return 0;
  }
  for (const int decks : {2, 4}) reportFirstCreation(argv[0], decks, 9);
  reportSeekSteps();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
