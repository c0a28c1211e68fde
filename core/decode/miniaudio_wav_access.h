/* Read access to miniaudio's WAV back end: where its MS-ADPCM blocks lie, so
   that they can be checked before miniaudio decodes them (its MS-ADPCM
   decoder indexes its coefficient table with a block's predictor byte
   unchecked once a block has started).

   miniaudio declares its WAV back end's types only inside its
   implementation, so the accessor is defined in the one unit that compiles
   it (core/audio_io/miniaudio_impl.c). C and C++. Same thread rules as the
   decoder it is given: one thread at a time. */
#ifndef VEK_MINIAUDIO_WAV_ACCESS_H
#define VEK_MINIAUDIO_WAV_ACCESS_H

#include <miniaudio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ma_uint64 dataStart;   /* file offset of the first block */
  ma_uint32 blockBytes;  /* every block's size (the format's block align) */
  ma_uint32 channels;
} vek_msadpcm_layout;

/* True, with the layout, when the decoder's back end is miniaudio's WAV
   decoder reading MS-ADPCM data. */
ma_bool32 vek_wav_msadpcm_layout(const ma_decoder* decoder, vek_msadpcm_layout* layout);

#ifdef __cplusplus
}
#endif

#endif
