// Minimal stand-ins for operations whose owners have not landed yet. Each is
// replaced (and deleted here) by the module named in its marker.
#include "core/gb.h"

// stand-in: replaced by cpu-exec
uint8_t gb_pack_flags(gb_context* ctx) {
    ctx->f = static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                  (ctx->f_c ? 0x10 : 0));
    return ctx->f;
}
