/* The one translation unit that compiles miniaudio. Its decoders serve WAV
   and MP3 only: FLAC and Ogg Vorbis go through libFLAC and libvorbisfile
   (core/decode), because miniaudio's FLAC code and stb_vorbis crash on
   damaged files. Compiled with -fwrapv (see CMakeLists.txt): its ADPCM step
   arithmetic overflows on hostile files. */
#define MA_NO_FLAC
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

/* Accessors for exact MP3 seeking (declared in core/decode). */
#include "../decode/miniaudio_mp3_access.h"

/* The vtable address tells which back end owns pBackend. The other vek_mp3_ accessors cast
   pBackend to ma_mp3 without asking, so a caller needs MA_TRUE from here before using them. A null
   decoder gives MA_FALSE. */
ma_bool32 vek_mp3_is_backend(const ma_decoder* decoder) {
  return decoder != NULL && decoder->pBackendVTable == &g_ma_decoding_backend_vtable_mp3;
}

/* Zero without a seek table, so a loop bounded by this count never makes vek_mp3_seek_point_at
   follow the null pointer. */
ma_uint32 vek_mp3_seek_point_count(const ma_decoder* decoder) {
  const ma_mp3* mp3 = (const ma_mp3*)decoder->pBackend;
  return mp3->dr.pSeekPoints != NULL ? mp3->dr.seekPointCount : 0;
}

/* The index must be below vek_mp3_seek_point_count; it goes straight into the table. The fields
   are copied one by one, so the caller gets a record of its own that does not depend on the
   decoder's table or its internal type. */
vek_mp3_seek_point vek_mp3_seek_point_at(const ma_decoder* decoder, ma_uint32 index) {
  const ma_dr_mp3_seek_point* point = &((const ma_mp3*)decoder->pBackend)->dr.pSeekPoints[index];
  vek_mp3_seek_point result;
  result.seekPosInBytes = point->seekPosInBytes;
  result.pcmFrameIndex = point->pcmFrameIndex;
  result.mp3FramesToDiscard = point->mp3FramesToDiscard;
  result.pcmFramesToDiscard = point->pcmFramesToDiscard;
  return result;
}

/* The decoder reads ahead into a buffer, so the byte where decoding goes on is the stream cursor
   less what is still buffered: a cursor of 16384 with 4000 bytes waiting gives 12384. The
   comparison keeps the unsigned subtraction from wrapping and yields 0 instead. */
void vek_mp3_stream_state(const ma_decoder* decoder, ma_uint64* nextFrameByte, ma_uint32* framesLeftInFrame) {
  const ma_dr_mp3* dr = &((const ma_mp3*)decoder->pBackend)->dr;
  *nextFrameByte = dr->streamCursor >= dr->dataSize ? dr->streamCursor - dr->dataSize : 0;
  *framesLeftInFrame = dr->pcmFramesRemainingInMP3Frame;
}

/* Changes the frame counter alone; the stream position and the decoder's buffers stay as they are.
   The caller has to have brought the decoder to that frame by other means, or later position
   reports will not fit the audio. */
void vek_mp3_set_cursor(ma_decoder* decoder, ma_uint64 pcmFrame) {
  ((ma_mp3*)decoder->pBackend)->dr.currentPCMFrame = pcmFrame;
}

/* Where the WAV back end's MS-ADPCM blocks lie (declared in core/decode). */
#include "../decode/miniaudio_wav_access.h"

/* Fills `layout` only when it returns MA_TRUE; on MA_FALSE the record is untouched. Unlike the MP3
   accessors it checks the back end itself, before the cast to ma_wav. */
ma_bool32 vek_wav_msadpcm_layout(const ma_decoder* decoder, vek_msadpcm_layout* layout) {
  const ma_dr_wav* dr;
  if (decoder == NULL || decoder->pBackendVTable != &g_ma_decoding_backend_vtable_wav) return MA_FALSE;
  dr = &((const ma_wav*)decoder->pBackend)->dr;
  /* The translated tag is compared, not the raw one from the header, because an extensible WAV
     file names its real format in a sub-format field. */
  if (dr->translatedFormatTag != MA_DR_WAVE_FORMAT_ADPCM) return MA_FALSE;
  layout->dataStart = dr->dataChunkDataPos;
  layout->blockBytes = dr->fmt.blockAlign;
  layout->channels = dr->channels;
  return MA_TRUE;
}

/* PulseAudio details miniaudio does not report (declared in core/audio_io). */
#include "miniaudio_pulse_access.h"

ma_bool32 vek_pulse_stream_sink(ma_device* device, char* name, size_t capacity) {
  const char* sink;
  if (capacity == 0) return MA_FALSE;
  /* Emptied before the checks, so every later failure still leaves a terminated string. With a
     capacity of 0 there is no room even for the terminator, hence the earlier return. */
  name[0] = '\0';
  /* The back end is checked before any `pulse` member is read: miniaudio keeps the back ends' data
     in unions, so under another back end those bytes mean something else. */
  if (device == NULL || device->pContext == NULL || device->pContext->backend != ma_backend_pulseaudio ||
      device->pulse.pStreamPlayback == NULL) {
    return MA_FALSE;
  }
  /* The context stores its loaded entry points under one generic function type, so each has to be
     cast to its real signature before the call. */
  sink = ((ma_pa_stream_get_device_name_proc)device->pContext->pulse.pa_stream_get_device_name)(
      (ma_pa_stream*)device->pulse.pStreamPlayback);
  if (sink == NULL || sink[0] == '\0') return MA_FALSE;
  /* A count of -1 asks for truncation, not an error, when the name is too long: a capacity of 8
     keeps 7 bytes and the terminator. */
  ma_strncpy_s(name, capacity, sink, (size_t)-1);
  return MA_TRUE;
}

ma_bool32 vek_pulse_context_alive(ma_context* context) {
  ma_pa_context_state_t state;
  int i;
  if (context == NULL || context->backend != ma_backend_pulseaudio) return MA_TRUE;
  /* A few rounds at most: each handles what is waiting now and never blocks. */
  for (i = 0; i < 8; ++i) {
    /* The 0 means do not block. The result is the number of events dispatched, so 0 ends the
       rounds early, and a negative value means the loop itself failed or was told to quit. */
    const int handled = ((ma_pa_mainloop_iterate_proc)context->pulse.pa_mainloop_iterate)(
        (ma_pa_mainloop*)context->pulse.pMainLoop, 0, NULL);
    if (handled < 0) return MA_FALSE;
    if (handled == 0) break;
  }
  state = ((ma_pa_context_get_state_proc)context->pulse.pa_context_get_state)(
      (ma_pa_context*)context->pulse.pPulseContext);
  /* States on the way to being ready count as alive; only the two final ones do not. */
  return state != MA_PA_CONTEXT_FAILED && state != MA_PA_CONTEXT_TERMINATED;
}

ma_bool32 vek_pulse_set_stream_buffer(ma_device* device, ma_uint32* targetFrames, ma_uint32* requestFrames) {
  ma_context* context;
  ma_pa_stream* stream;
  ma_pa_buffer_attr attr;
  const ma_pa_buffer_attr* current;
  ma_pa_operation* operation;
  ma_uint32 frameBytes;
  if (device == NULL || device->pContext == NULL || device->pContext->backend != ma_backend_pulseaudio ||
      device->pulse.pStreamPlayback == NULL || targetFrames == NULL || requestFrames == NULL) {
    return MA_FALSE;
  }
  context = device->pContext;
  stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
  /* The server counts in bytes of the stream's own format, so the internal format and channels are
     used, not those the client asked for. */
  frameBytes = ma_get_bytes_per_frame(device->playback.internalFormat, device->playback.internalChannels);
  current = ((ma_pa_stream_get_buffer_attr_proc)context->pulse.pa_stream_get_buffer_attr)(stream);
  if (current == NULL || frameBytes == 0) return MA_FALSE;
  /* Starting from the current attributes keeps the fields not set below at their present values. */
  attr = *current;
  /* For example, 480 frames of stereo 32-bit float take 480 * 8 = 3840 bytes. */
  attr.tlength = *targetFrames * frameBytes;
  attr.minreq = *requestFrames * frameBytes;
  /* The buffer's upper limit must not lie below the target just set. */
  if (attr.maxlength < attr.tlength) attr.maxlength = attr.tlength;
  /* The value -1 leaves the prebuffering threshold to the server, so a figure copied from the old
     target does not survive. */
  attr.prebuf = (ma_uint32)-1;
  operation = ((ma_pa_stream_set_buffer_attr_proc)context->pulse.pa_stream_set_buffer_attr)(stream, &attr, NULL, NULL);
  if (operation == NULL) return MA_FALSE;
  if (ma_wait_for_operation_and_unref__pulse(context, device->pulse.pMainLoop, operation) != MA_SUCCESS) {
    return MA_FALSE;
  }
  /* Fetched again after the wait because the server may grant other sizes than asked; these are
     what the caller gets back, in whole frames. */
  current = ((ma_pa_stream_get_buffer_attr_proc)context->pulse.pa_stream_get_buffer_attr)(stream);
  if (current == NULL) return MA_FALSE;
  *targetFrames = current->tlength / frameBytes;
  *requestFrames = current->minreq / frameBytes;
  return MA_TRUE;
}

/* libpulse's pa_timing_info, whose layout is part of its stable interface;
   miniaudio neither loads the calls that fill it nor declares it. */
typedef struct vek_pa_timing_info {
  /* Two longs, as in struct timeval where both its members are long. Only configured_sink_usec is
     read below, but each field before it must keep its place and width, or that read lands at the
     wrong offset. */
  struct vek_timeval { long tv_sec; long tv_usec; } timestamp;
  int synchronized_clocks;
  ma_uint64 sink_usec;
  ma_uint64 source_usec;
  ma_uint64 transport_usec;
  int playing;
  int write_index_corrupt;
  ma_int64 write_index;
  int read_index_corrupt;
  ma_int64 read_index;
  ma_uint64 configured_sink_usec;
  ma_uint64 configured_source_usec;
  ma_int64 since_underrun;
} vek_pa_timing_info;
typedef ma_pa_operation* (*vek_pa_stream_update_timing_info_proc)(ma_pa_stream* s, ma_pa_stream_success_cb_t cb, void* userdata);
typedef const vek_pa_timing_info* (*vek_pa_stream_get_timing_info_proc)(ma_pa_stream* s);

ma_bool32 vek_pulse_sink_latency(ma_device* device, ma_uint32* sinkFrames) {
  ma_context* context;
  ma_pa_stream* stream;
  const vek_pa_timing_info* timing;
  ma_pa_operation* operation;
  vek_pa_stream_update_timing_info_proc update;
  vek_pa_stream_get_timing_info_proc get;
  if (device == NULL || device->pContext == NULL || device->pContext->backend != ma_backend_pulseaudio ||
      device->pulse.pStreamPlayback == NULL || sinkFrames == NULL) {
    return MA_FALSE;
  }
  context = device->pContext;
  stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
  update = (vek_pa_stream_update_timing_info_proc)ma_dlsym(ma_context_get_log(context), context->pulse.pulseSO,
                                                           "pa_stream_update_timing_info");
  get = (vek_pa_stream_get_timing_info_proc)ma_dlsym(ma_context_get_log(context), context->pulse.pulseSO,
                                                     "pa_stream_get_timing_info");
  /* A rate of 0 would turn any latency into 0 frames and look like a real answer, so it counts as
     a failure. */
  if (update == NULL || get == NULL || device->playback.internalSampleRate == 0) return MA_FALSE;
  /* The update has to finish before the get: the get merely hands out the last timing the stream
     received. The wait iterates the main loop and releases the operation. */
  operation = update(stream, NULL, NULL);
  if (operation == NULL) return MA_FALSE;
  if (ma_wait_for_operation_and_unref__pulse(context, device->pulse.pMainLoop, operation) != MA_SUCCESS) {
    return MA_FALSE;
  }
  /* The record belongs to the stream. Multiplying in 64 bits before dividing keeps the fraction:
     20000 microseconds at 48000 Hz give 960 frames. */
  timing = get(stream);
  if (timing == NULL) return MA_FALSE;
  *sinkFrames = (ma_uint32)(timing->configured_sink_usec * device->playback.internalSampleRate / 1000000);
  return MA_TRUE;
}

typedef void (*vek_pa_stream_set_state_callback_proc)(ma_pa_stream* s, ma_pa_stream_notify_cb_t cb, void* userdata);

/* Runs for every state change of the stream, so it asks for the state and passes on the two final
   ones alone. */
static void vek_pulse_stream_state_changed(ma_pa_stream* stream, void* user) {
  vek_pulse_stream_watch* watch = (vek_pulse_stream_watch*)user;
  const ma_pa_stream_state_t state =
      ((ma_pa_stream_get_state_proc)watch->context->pulse.pa_stream_get_state)(stream);
  if ((state == MA_PA_STREAM_FAILED || state == MA_PA_STREAM_TERMINATED) && watch->ended != NULL) {
    watch->ended(watch->user);
  }
}

ma_bool32 vek_pulse_watch_stream(ma_device* device, vek_pulse_stream_watch* watch) {
  ma_context* context;
  vek_pa_stream_set_state_callback_proc setStateCallback;
  if (device == NULL || device->pContext == NULL || device->pContext->backend != ma_backend_pulseaudio ||
      device->pulse.pStreamPlayback == NULL) {
    return MA_FALSE;
  }
  context = device->pContext;
  /* miniaudio does not load this one: it waits for a stream by polling. */
  setStateCallback = (vek_pa_stream_set_state_callback_proc)ma_dlsym(
      ma_context_get_log(context), context->pulse.pulseSO, "pa_stream_set_state_callback");
  if (setStateCallback == NULL) return MA_FALSE;
  /* Set before the callback is registered, because the callback finds pa_stream_get_state through
     it. */
  if (watch != NULL) watch->context = context;
  /* The stream has one state callback, so a second watch replaces the first and null clears it.
     The library keeps the `watch` pointer, not a copy. */
  setStateCallback((ma_pa_stream*)device->pulse.pStreamPlayback,
                   watch != NULL ? vek_pulse_stream_state_changed : NULL, watch);
  return MA_TRUE;
}
