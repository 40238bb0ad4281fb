// The one header that generated guest code includes: the core operations it
// calls (core/gb.h, which also brings gb_hl and gb_set_hl), the inline bus
// fast paths its loads and stores use (core/bus_inline.h) and the BC and DE
// accessors. Pairs are kept in the context as their two byte registers.
// Region functions also test, once on entry, whether the loaded image changed
// the bytes they were translated from (guest/code_fingerprints.h).
#pragma once

#include "core/bus_inline.h"
#include "core/gb.h"

inline uint16_t kt_bc(const gb_context* ctx) { return static_cast<uint16_t>(ctx->b << 8 | ctx->c); }
inline uint16_t kt_de(const gb_context* ctx) { return static_cast<uint16_t>(ctx->d << 8 | ctx->e); }

inline void kt_set_bc(gb_context* ctx, uint16_t v) {
    ctx->b = static_cast<uint8_t>(v >> 8);
    ctx->c = static_cast<uint8_t>(v);
}
inline void kt_set_de(gb_context* ctx, uint16_t v) {
    ctx->d = static_cast<uint8_t>(v >> 8);
    ctx->e = static_cast<uint8_t>(v);
}

// Whether region `index` of the translation whose table is `table` must run
// in the interpreter: the loaded image changed its bytes. With the image the
// translation was made from there is no mask, and this is one test.
inline bool kt_region_changed(const gb_context* ctx, const gb_code_fingerprints* table, uint32_t index) {
    const gb_region_mask* mask = ctx->region_mask;
    if (__builtin_expect(mask == nullptr, 1)) return false;
    return mask->table == table && mask->changed[index];
}
