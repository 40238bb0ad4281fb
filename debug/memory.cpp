// Guest memory as the debug commands reach it.
#include "debug/memory.h"

#include "core/gb.h"
#include "debug/debug_server.h"

uint8_t debug_read8(uint16_t addr) {
    gb_context* ctx = debug_context();
    return ctx ? gb_read8(ctx, addr) : 0;
}
