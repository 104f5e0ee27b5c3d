#pragma once
// Where the program keeps what it writes for the owner between runs (the update journal).

#include <string>

namespace Platform {

// The program's state folder, UTF-8; it may not exist yet. Linux: $XDG_STATE_HOME/orla-tessa-update,
// by default ~/.local/state/orla-tessa-update. Windows: %LOCALAPPDATA%\Morvik\Orla Tessa Update.
// Empty when the system names no such place (no home folder). Any thread.
std::string UpdateStateFolder();

} // namespace Platform
