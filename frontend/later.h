// Operations of front-end parts that are not built yet (shader presets).
// The frame driver, the presenter and the settings menu call them by their
// final names; until each part lands, frontend/later_standins.cpp holds a
// stand-in that does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gb_context.h"

// The shader-preset section of the settings menu's Look section; the
// menu's "shaders" page asks for it expanded.
void slang_presets_window();
void slang_presets_window_request_open();

// Shader presets.
void slang_select_from_env();
void slang_request_history_clear();
void slang_test_gate();
bool slang_chain_loaded();
unsigned slang_chain_draw(unsigned texture, int src_w, int src_h, int out_w, int out_h);
void slang_unload_chain();
void shader_probe_run_if_requested();
