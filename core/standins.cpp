// Minimal stand-ins for core functions whose owners have not landed yet.
// Each is removed in the commit that brings the real function.
#include "core/gb.h"

// stand-in: replaced by cpu-exec
void gb_set_body_dispatch(void (*)(gb_context*, uint16_t), void (*)(gb_context*, uint16_t)) {}
