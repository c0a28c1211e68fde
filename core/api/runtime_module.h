// Modules built beside the program and loaded when first needed: the parts
// of the program whose third-party libraries would otherwise load with every
// start, before main runs, for work only some runs do (the tempo analysis,
// the tags, the SoundTouch stretcher).
//
// Threads: any thread; the dynamic loader serialises the loading itself.
#pragma once

#include <expected>
#include <string>

namespace vek::core::api {

// The module by its path, or, for a bare file name, as the program's own
// libraries are found (LD_LIBRARY_PATH, the program's run path, the
// system's folders); the loader's reason when it cannot be loaded. It stays
// loaded for the rest of the run.
std::expected<void*, std::string> openRuntimeModule(const std::string& file);

}  // namespace vek::core::api
