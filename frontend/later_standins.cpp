// Stand-ins for front-end parts that are not built yet. Each keeps its final
// name and signature and does nothing (or the least that keeps the frame
// loop usable); whoever builds the real one deletes its stand-in here.
#include <SDL2/SDL.h>

#include "frontend/later.h"

// stand-in: replaced by the presets window (draws nothing)
void slang_presets_window() {}
// stand-in: replaced by the presets window
void slang_presets_window_request_open() {}

// stand-in: replaced by shader presets
void slang_select_from_env() {}
// stand-in: replaced by shader presets
void slang_request_history_clear() {}
// stand-in: replaced by shader presets
void slang_test_gate() {}
// stand-in: replaced by shader presets
bool slang_chain_loaded() { return false; }
// stand-in: replaced by shader presets
unsigned slang_chain_draw(unsigned, int, int, int, int) { return 0; }
// stand-in: replaced by shader presets
void slang_unload_chain() {}
// stand-in: replaced by shader presets (probe child)
void shader_probe_run_if_requested() {}
