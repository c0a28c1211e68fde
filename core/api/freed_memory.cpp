/*
 * Hands unused heap pages back through glibc's malloc_trim, keeping no state.
 */
#include "core/api/freed_memory.h"

#include <malloc.h>

namespace vek::core::api {

// Zero asks for no extra slack at the heap's top.
void giveBackFreedMemory() noexcept { (void)malloc_trim(0); }

}  // namespace vek::core::api
