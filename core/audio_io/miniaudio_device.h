// The playback device on miniaudio, and how start-up opens it.
//
// openOutput is the one call start-up (and a reopen after a lost output)
// makes: it fills a MiniaudioHandles with initializeContext and
// openPlaybackDevice (four channels with headphoneChannelMap first in
// headphone mode, two when the device the stream really plays to has fewer)
// and hands it to a MiniaudioDevice, which the runtime core owns from then
// on. The two steps stay public for tests that need a device opened in a
// particular way.
//
// Threads: everything here runs on the main thread except the data and
// notification callbacks, which miniaudio runs on its device thread. The
// device thread reads the current callback pointer once per period
// (acquire); start stores it (release) before starting the device, stop
// clears it after the device has stopped. A period delivered without a
// callback is filled with silence. When the sound server moves the stream,
// the device thread copies the new sink's name into the handles, raises
// `moved` (release) and tells the callback; the main thread takes the flag
// and asks the server about that sink.
//
// A lost output: the device stopped on its own, the sound server's
// connection failed, the server ended the stream (PulseAudio; raised on the
// device thread), or no period has come for two seconds while the main
// thread was watching (a server may drop a stream without a word, and a
// stuck device thread is as good as gone). The stall limit is that long
// because a sound server starved on a loaded machine holds the periods back
// for well over half a second (1.3 s was seen) and then goes on: a shorter
// limit paused playing decks for nothing. A sink unloaded under PulseAudio
// ends the stream, which is noticed at once. The device thread counts its
// periods (one relaxed atomic add, no lock); lost() compares the count.
//
// Opening the device names miniaudio's device thread "vek-audio" and asks
// for real-time scheduling for it (SCHED_FIFO); where the system refuses,
// the thread plays on time-shared and realtimeProblem() says why. Back ends
// that call from a thread of their own (JACK) keep that thread as it is.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <miniaudio.h>

#include "core/audio_io/audio_config.h"
#include "core/audio_io/audio_device.h"
#include "core/audio_io/miniaudio_pulse_access.h"

namespace vek::core::audio_io {

// Master on front left/right, headphones on back left/right.
inline constexpr std::array<ma_channel, 4> headphoneChannelMap{
    MA_CHANNEL_FRONT_LEFT, MA_CHANNEL_FRONT_RIGHT, MA_CHANNEL_BACK_LEFT, MA_CHANNEL_BACK_RIGHT};

// What a MiniaudioDevice owns. Create it value-initialised (zero-filled)
// with std::make_unique; it must not move once the device is initialised,
// since miniaudio keeps its address as the callback's user data. Destroying
// it uninitialises the device, then the context, when they are ready.
struct MiniaudioHandles {
  MiniaudioHandles() = default;
  MiniaudioHandles(const MiniaudioHandles&) = delete;
  MiniaudioHandles& operator=(const MiniaudioHandles&) = delete;
  ~MiniaudioHandles();

  ma_context context;
  ma_device device;
  bool contextReady = false;
  bool deviceReady = false;
  // The callback the device thread runs; null while stopped.
  std::atomic<AudioCallback*> callback{nullptr};
  // Raised by the device thread when the stream moved to another sink,
  // taken by the main thread.
  std::atomic<bool> moved{false};
  // The name of the sink the stream plays to (PulseAudio only; empty
  // otherwise): written on opening by the main thread, on a move by the
  // device thread before `moved` is raised. Atomic characters, since a
  // second move may rewrite it while the main thread reads; that move raises
  // `moved` again.
  std::array<std::atomic<char>, 256> sink{};
  // Periods the device thread has delivered (relaxed; only ever grows).
  std::atomic<std::uint64_t> periods{0};
  // Raised when the sound server ended the playback stream; cleared on
  // opening.
  std::atomic<bool> streamEnded{false};
  vek_pulse_stream_watch streamWatch{};
  // Started by the main thread and not stopped since (main thread only).
  bool running = false;
  // The watch on the periods (main thread): the count last seen, when it
  // last moved and when lost() last looked.
  std::uint64_t watchedPeriods = 0;
  std::chrono::steady_clock::time_point lastProgress{};
  std::chrono::steady_clock::time_point lastCheck{};
  // Why the device thread got no real-time scheduling; empty when it did or
  // the back end runs its own thread (main thread).
  std::string realtimeProblem;
  // What the sound server granted the playback stream on opening: frames it
  // keeps queued in the stream itself (the rest of the latency asked for lies
  // in its sink) and frames it asks for at a time (PulseAudio only; 0
  // otherwise). Main thread.
  std::uint32_t streamTargetFrames = 0;
  std::uint32_t streamRequestFrames = 0;
  // The latency heard with each of bufferChoices on this output, in
  // seconds, 0 where it cannot be told; measured on opening (main thread).
  std::array<double, bufferChoices.size()> heardLatency{};
};

// What the server is asked to keep queued for a period of `periodFrames`
// (PulseAudio): eight periods, asked for a quarter of the queue at a time.
struct StreamQueue {
  std::uint32_t targetFrames;
  std::uint32_t requestFrames;
};
StreamQueue streamQueueFor(std::uint32_t periodFrames);

// What a PulseAudio server granted a playback stream: the frames it keeps
// queued in the stream itself, the frames it asks for at a time, and the
// latency it configured the stream's sink with (the rest of the queue).
struct GrantedQueue {
  std::uint32_t streamFrames = 0;
  std::uint32_t requestFrames = 0;
  std::uint32_t sinkFrames = 0;
};

// The latency PULSE_LATENCY_MSEC (`value`, null when unset) makes libpulse
// ask for in place of whatever a client asks for, for every stream: none
// when libpulse ignores the value.
std::optional<std::uint32_t> clientLatencyOverrideMs(const char* value);

// What a listener hears with `granted`, in frames. The server's own
// readings (its buffer and sink latency) run from a quarter request short of
// the whole queue, while client and server answer at once, down to a request
// and a half short of it, when a busy machine holds back the refills. The
// figure is the middle of the two in proportion (their geometric mean),
// within a fifth of the median heard on a quiet machine and on a loaded one.
// A grant with no room for it gives 0 (not known).
double heardFrames(const GrantedQueue& granted);

// The latency heard with each of bufferChoices, in frames (0: not known),
// on a stream opened with a period of `periodFrames` that was granted
// `granted`. Where the server granted the queue asked for, it grants every
// choice its own and splits it alike, so the figures scale with the queues.
// `clientOverride` (PULSE_LATENCY_MSEC is in force): every choice is given
// the same queue, so every figure is this one. A queue other than the one
// asked for without it (the server's own settings, a sink whose latency is
// fixed) says nothing about what another choice would be granted: only the
// choice in use gets a figure.
std::array<double, bufferChoices.size()> pulseHeardFrames(std::uint32_t periodFrames, const GrantedQueue& granted,
                                                          bool clientOverride);

// message + ": " + miniaudio's description of `result`.
std::string resultText(std::string_view message, ma_result result);

// Initialises the context: miniaudio's default back-end order, only the null
// back end when config.nullBackend, else only `backend` when given. Sets
// contextReady on success.
ma_result initializeContext(MiniaudioHandles& handles, const AudioConfig& config,
                            std::optional<ma_backend> backend = std::nullopt);

// Opens the playback device: 32-bit float, `channels` channels with
// `channelMap` (null for miniaudio's default), config.sampleRate and a period
// of config.bufferFrames frames, on the first playback device whose name
// contains config.deviceName in any letter case (ASCII), else the default
// device. On PulseAudio the stream then asks the server for the queue of
// streamQueueFor (see streamTargetFrames): the server's own main thread,
// which every piece of data passes through, is time-shared and is held back
// on a busy machine. Opening also measures the latency heard with each of
// bufferChoices (heardLatency): on PulseAudio from what the server grants
// for the configured queue (pulseHeardFrames). Sets deviceReady on success.
// A device already open in `handles` is closed first.
ma_result openPlaybackDevice(MiniaudioHandles& handles, const AudioConfig& config,
                             std::uint32_t channels, const ma_channel* channelMap);

// The channels of the device a stream of `streamChannels` (miniaudio's
// internal playback channels after opening, the hardware side) really plays
// to. On PulseAudio the stream takes any count and the server mixes it down
// to its sink: `sink` describes that sink (null when it could not be
// asked). Other back ends open the hardware with the channels it really has,
// so the stream's count stands whatever formats the device also accepts.
std::uint32_t playedChannels(ma_backend backend, std::uint32_t streamChannels,
                             const ma_device_info* sink);

// Uninitialises the device of `handles` (when open) and clears deviceReady;
// the context stays.
void closePlaybackDevice(MiniaudioHandles& handles);

// The names of the playback devices, in the order the audio library lists
// them, from a temporary context with the default back-end order (only the
// null back end when `nullBackendOnly`). Empty when no context can be made.
std::vector<std::string> playbackDeviceNames(bool nullBackendOnly = false);

class MiniaudioDevice;

// Opens the output as start-up does: initializeContext (error "cannot
// initialize audio: " + reason), then openPlaybackDevice (error "cannot open
// audio output: " + reason). `channels` 0: in headphone mode (fourChannels)
// four channels with headphoneChannelMap first, closed again when that fails
// or the device the stream plays to has fewer than four channels (not
// checked on the null back end); then, when nothing is open, two channels.
// `channels` 2 or 4 opens exactly that many, as a reopen does for an engine
// built for them. `backend`: only that back end (a reopen stays on the one
// the lost output used).
std::expected<std::unique_ptr<MiniaudioDevice>, std::string> openOutput(
    const AudioConfig& config, std::uint32_t channels = 0,
    std::optional<ma_backend> backend = std::nullopt);

class MiniaudioDevice final : public AudioDevice {
 public:
  explicit MiniaudioDevice(std::unique_ptr<MiniaudioHandles> handles);
  MiniaudioDevice(const MiniaudioDevice&) = delete;
  MiniaudioDevice& operator=(const MiniaudioDevice&) = delete;
  ~MiniaudioDevice() override;

  std::expected<void, std::string> start(AudioCallback* callback) override;
  void stop() override;
  std::uint32_t sampleRate() override;
  std::uint32_t channels() override;
  std::string name() override;
  // Started, and the device has stopped on its own, (PulseAudio) the
  // context's connection to the server failed or the server ended the
  // stream, or no period came for longer than the stall limit while lost()
  // was being asked. A pause of the asker itself longer than four limits (a
  // suspended machine) starts the watch afresh.
  bool lost() override;
  // How long the periods may stop before the output counts as lost (two
  // seconds).
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
  bool takeMoved() override;
  // The channel count of the device the stream plays to (playedChannels):
  // for PulseAudio the sink the stream is connected to now (not the default
  // sink); for other back ends internalChannels().
  std::uint32_t outputChannels() override;
  // As measured on opening (MiniaudioHandles::heardLatency).
  std::optional<double> heardLatency(std::uint32_t bufferFrames) override;

  // The hardware side's channel count (miniaudio converts to it), 0 when no
  // device is open.
  std::uint32_t internalChannels() const;
  // The back end the context uses (null back end when none is ready).
  ma_backend backend() const;
  // Why the device thread runs without real-time scheduling (start-up says
  // it once); empty when it got it.
  const std::string& realtimeProblem() const { return handles_->realtimeProblem; }

 private:
  std::unique_ptr<MiniaudioHandles> handles_;
  std::chrono::milliseconds stallLimit_{2000};
};

}  // namespace vek::core::audio_io
