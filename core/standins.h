// Declarations of operations that other areas own and that have no header on
// main yet. Each one is defined as a stand-in in core/standins.cpp; the owner
// moves the declaration into its own header when the real function lands.
#pragma once

#include "core/gb_context.h"

// Rewind history of a context.
void rewind_free(gb_context* ctx);
void rewind_clear(gb_context* ctx);
