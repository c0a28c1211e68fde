/* Read access to miniaudio's MP3 back end, for exact MP3 seeking.

   miniaudio declares its MP3 decoder's types only inside its implementation,
   so these accessors are defined in the one unit that compiles it
   (core/audio_io/miniaudio_impl.c). C and C++. Same thread rules as the
   decoder they are given: one thread at a time. */
#ifndef VEK_MINIAUDIO_MP3_ACCESS_H
#define VEK_MINIAUDIO_MP3_ACCESS_H

#include <miniaudio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ma_uint64 seekPosInBytes;
  ma_uint64 pcmFrameIndex;
  ma_uint16 mp3FramesToDiscard;
  ma_uint16 pcmFramesToDiscard;
} vek_mp3_seek_point;

/* Whether the decoder's back end is miniaudio's MP3 decoder. */
ma_bool32 vek_mp3_is_backend(const ma_decoder* decoder);
/* The MP3 back end's seek table: its length (0 when it has none) and entries. */
ma_uint32 vek_mp3_seek_point_count(const ma_decoder* decoder);
vek_mp3_seek_point vek_mp3_seek_point_at(const ma_decoder* decoder, ma_uint32 index);
/* Byte offset of the first MP3 frame not yet decoded, and the PCM frames
   still waiting in the frame decoded last. */
void vek_mp3_stream_state(const ma_decoder* decoder, ma_uint64* nextFrameByte, ma_uint32* framesLeftInFrame);
/* Corrects the back end's idea of its PCM position. */
void vek_mp3_set_cursor(ma_decoder* decoder, ma_uint64 pcmFrame);

#ifdef __cplusplus
}
#endif

#endif
