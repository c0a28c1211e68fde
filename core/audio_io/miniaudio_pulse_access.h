/* What miniaudio's PulseAudio back end knows but does not report: the sink a
   playback stream really plays to, and whether a context's connection to the
   sound server still stands.

   miniaudio keeps the PulseAudio entry points it loaded at run time inside
   its context, typed only inside its implementation, so these accessors are
   defined in the one unit that compiles it (core/audio_io/miniaudio_impl.c).
   C and C++. Thread rules: vek_pulse_stream_sink on the main thread while the
   device is not started, or on the device thread from inside one of its
   notifications; vek_pulse_context_alive on the thread that uses the context
   (the main thread); vek_pulse_watch_stream on the main thread while the
   device is not started. None allocates. */
#ifndef VEK_MINIAUDIO_PULSE_ACCESS_H
#define VEK_MINIAUDIO_PULSE_ACCESS_H

#include <stddef.h>

#include <miniaudio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the name of the sink the device's playback stream is connected to
   into `name` (terminated, cut to `capacity`); MA_FALSE when the device is
   not on PulseAudio or the stream cannot tell. */
ma_bool32 vek_pulse_stream_sink(ma_device* device, char* name, size_t capacity);

/* Handles the context's pending server events without waiting; MA_FALSE
   when its connection to the server has failed or ended. MA_TRUE for a
   context of another back end. */
ma_bool32 vek_pulse_context_alive(ma_context* context);

/* Asks the sound server to keep `targetFrames` queued for the device's
   playback stream and to ask for more in pieces of `requestFrames`; reads the
   granted figures back into the two. MA_FALSE when the device is not on
   PulseAudio or the server refused. Main thread, while the device is not
   started (the stream's main loop is iterated here). */
ma_bool32 vek_pulse_set_stream_buffer(ma_device* device, ma_uint32* targetFrames, ma_uint32* requestFrames);

/* The latency the sound server configured its sink with for the device's
   playback stream, in frames at the stream's rate: the part of what a
   listener hears that lies beyond the stream's own queue. MA_FALSE when the
   device is not on PulseAudio or the server could not be asked. Main
   thread, while the device is not started. */
ma_bool32 vek_pulse_sink_latency(ma_device* device, ma_uint32* sinkFrames);

/* Who hears that the server ended a playback stream (its sink was unloaded,
   or it failed): `ended` (user) runs on the thread handling the stream's
   events, the device thread while the device is started. The record must
   not move while it is watched. */
typedef struct vek_pulse_stream_watch {
  void (*ended)(void* user);
  void* user;
  ma_context* context; /* set by vek_pulse_watch_stream */
} vek_pulse_stream_watch;

/* Starts watching the device's playback stream with `watch`, or stops with
   null (before the device is uninitialised). MA_FALSE when the device is not
   on PulseAudio or the library lacks the call. */
ma_bool32 vek_pulse_watch_stream(ma_device* device, vek_pulse_stream_watch* watch);

#ifdef __cplusplus
}
#endif

#endif
