#pragma once
// What a console program needs of the system: whether its output goes to a terminal, the
// terminal's interrupt key, and a line typed at the terminal without stopping the program.

#include <string>

namespace Platform {

enum class ConsoleStream { Input, Output, Error };

// True when the stream is a terminal (a console window on Windows).
bool IsTerminal(ConsoleStream stream);

// From now on the interrupt key (Ctrl+C) and a termination request only count: each adds one to
// what TakeInterrupts returns, and the program goes on. Call once, before any thread starts.
void CatchInterrupts();
// How many interrupts came since the last call; any thread.
int TakeInterrupts();

// One line typed on the input so far, without its line end, when a whole one waits; never
// blocks. False while none is complete, and at the end of the input.
bool ReadWaitingLine(std::string& line);

} // namespace Platform
