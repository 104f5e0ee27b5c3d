#pragma once
// Lets the program's installer and uninstaller see that the program runs, so that they never
// replace or remove a program file in use.

namespace Platform {

// Marks this process as running until it ends; the system takes the mark away with the process,
// however it ends. Windows: a named mutex in the global namespace (so that a
// copy running in another session counts too), its handle left open. Elsewhere nothing: no
// installer there replaces a running program's files in place. Call once, on the main thread.
void MarkProgramRunning();

} // namespace Platform
