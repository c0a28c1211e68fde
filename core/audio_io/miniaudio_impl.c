/* The one translation unit that compiles miniaudio. Ogg Vorbis goes through
   stb_vorbis, whose header must come before the implementation. */
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#undef STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
