// The launcher's own switches and the command-line tail that it hands on.
#pragma once

namespace zu {

// Applies one entry of the argument vector: "/T:<folder>" (the folder of at most
// 259 bytes goes into tempRoot, whose 260 bytes it replaces whole), "/W" (wait = 1),
// "/~DBG" in any case (debug = 1). Anything else, and an empty or too long /T:
// folder, changes nothing.
void ApplySwitch(const char* entry, int* wait, int* debug, char* tempRoot);

// Clears all 2048 bytes of commandLine and copies the tail in when it is shorter
// than 2048 bytes. Returns whether the tail was taken.
bool TakeTail(char* commandLine, const char* tail);

} // namespace zu
