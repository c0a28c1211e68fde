#include "core/api/core.h"
#include "core/api/library_track.h"
