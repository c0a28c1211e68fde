// Modules built beside the program and loaded when first needed: the parts
// of the program whose third-party libraries would otherwise load with every
// start, before main runs, for work only some runs do (the tempo analysis,
// the tags, the SoundTouch stretcher, the MIDI ports).
//
// Threads: any thread; the dynamic loader serialises the loading itself.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vek::core::api {

// The module by its path, or, for a bare file name, as the program's own
// libraries are found (LD_LIBRARY_PATH, the program's run path, the
// system's folders); the loader's reason when it cannot be loaded. It stays
// loaded for the rest of the run.
std::expected<void*, std::string> openRuntimeModule(const std::string& file);

// The module's functions `names`, in their order, from the module opened as
// openRuntimeModule opens it; else why not: "cannot load the " + what + " " +
// file + ": " + the loader's reason, or + `lacking` when one of them is
// missing (the module is then closed again).
std::expected<std::vector<void*>, std::string> openRuntimeModuleFunctions(std::string_view what,
                                                                          const std::string& file,
                                                                          std::initializer_list<const char*> names,
                                                                          std::string_view lacking);

}  // namespace vek::core::api
