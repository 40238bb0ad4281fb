// Paths a debug client names (state files, screenshots, window shots). Any
// local program can reach the loopback port, so a client's path must not
// name the player's other files: only a relative path of plain components is
// taken, inside the state directory, in a folder that already exists.
#pragma once

#include <cstddef>

// Checks `text` and joins it to the state directory into `out` (`size`
// bytes). Refused (false, `out` empty) for an empty text, a leading "/", an
// empty, "." or ".." component, a backslash, a control byte (below 0x20, or
// 0x7F), a joined path that does not fit, or a folder part that is not an
// existing folder.
bool debug_client_path(const char* text, char* out, size_t size);
