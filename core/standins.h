// Declarations of operations that other areas own and that have no header on
// main yet. Each one is defined as a stand-in in core/standins.cpp; the owner
// moves the declaration into its own header when the real function lands.
#pragma once

#include "core/gb_context.h"

// Rewind history of a context.
void rewind_free(gb_context* ctx);
void rewind_clear(gb_context* ctx);

// Speed, pause and background state of the front end's pacing and platform.
int runtime_effective_speed_percent();
double runtime_speed_ratio();
bool runtime_paused();
bool ui_menu_pauses_emulation();
bool platform_background_paused();
