// The menu commands of the library view beyond the shell's own (tools,
// playlists, daylight, layouts), the openers of the language, sound and
// devices dialogs, and the end of a Mixxx mapping import.
//
// Until those commands exist here, the library view offers only the entries
// the shell installs itself (new deck, quit, and in one-window mode
// fullscreen and edit layout), and the dialog openers open nothing.
#include "player_ui/sdl/sdl_app.h"

namespace vek::player_ui::sdl {

void SdlApp::installCommandCallbacks() {}

void SdlApp::openLanguageDialog() {}

void SdlApp::openSoundDialog() {}

void SdlApp::openDevicesDialog() {}

void SdlApp::finishMappingImport(const std::filesystem::path&) {}

}  // namespace vek::player_ui::sdl
