// Minimal stand-ins for functions whose owners have not landed yet.
// Each is removed in the commit that brings the real function.
#include <cstdlib>

#include "core/gb.h"
#include "core/standins.h"

// stand-in: replaced by rewind
void rewind_free(gb_context*) {}
// stand-in: replaced by rewind
void rewind_clear(gb_context*) {}

