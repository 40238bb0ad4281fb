// SM83 flag, ALU, stack and control operations shared by generated code and
// the interpreter. They work on the context's registers and the four live
// flag bytes (f_z, f_n, f_h, f_c, each 0 or 1) and consume no cycles unless
// said otherwise: the caller ticks. The hot ones are inline so that generated
// code and the interpreter's decoder pay no call for them; the rest (RET,
// STOP, the STOP wake test) live in core/cpu_ops.cpp.
//
// Included through core/cpu_ops.h (and so core/gb.h).
#pragma once

#include "core/gb_context.h"
#include "core/tick_inline.h"

uint8_t gb_read8(gb_context* ctx, uint16_t addr);
uint16_t gb_read16(gb_context* ctx, uint16_t addr);
void gb_write16(gb_context* ctx, uint16_t addr, uint16_t value);

inline uint16_t gb_hl(const gb_context* ctx) { return static_cast<uint16_t>(ctx->h << 8 | ctx->l); }
inline void gb_set_hl(gb_context* ctx, uint16_t v) {
    ctx->h = static_cast<uint8_t>(v >> 8);
    ctx->l = static_cast<uint8_t>(v);
}

// ---- 8-bit arithmetic and logic on A --------------------------------------
inline void gb_alu_add8(gb_context* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    const unsigned r = a + v;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 0;
    ctx->f_h = (a & 0x0F) + (v & 0x0F) > 0x0F;
    ctx->f_c = r > 0xFF;
    ctx->a = static_cast<uint8_t>(r);
}

inline void gb_alu_adc8(gb_context* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    const unsigned c = ctx->f_c ? 1u : 0u;
    const unsigned r = a + v + c;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 0;
    ctx->f_h = (a & 0x0F) + (v & 0x0F) + c > 0x0F;
    ctx->f_c = r > 0xFF;
    ctx->a = static_cast<uint8_t>(r);
}

inline void gb_alu_sub8(gb_context* ctx, uint8_t v) {
    const uint8_t a = ctx->a;
    ctx->f_z = a == v;
    ctx->f_n = 1;
    ctx->f_h = (a & 0x0F) < (v & 0x0F);
    ctx->f_c = a < v;
    ctx->a = static_cast<uint8_t>(a - v);
}

inline void gb_alu_sbc8(gb_context* ctx, uint8_t v) {
    const int a = ctx->a;
    const int c = ctx->f_c ? 1 : 0;
    const int r = a - v - c;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 1;
    ctx->f_h = (a & 0x0F) - (v & 0x0F) - c < 0;
    ctx->f_c = r < 0;
    ctx->a = static_cast<uint8_t>(r);
}

inline void gb_alu_and8(gb_context* ctx, uint8_t v) {
    ctx->a &= v;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

inline void gb_alu_or8(gb_context* ctx, uint8_t v) {
    ctx->a |= v;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = ctx->f_h = ctx->f_c = 0;
}

inline void gb_alu_xor8(gb_context* ctx, uint8_t v) {
    ctx->a ^= v;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = ctx->f_h = ctx->f_c = 0;
}

inline uint8_t gb_alu_cp8(gb_context* ctx, uint8_t v) {
    const uint8_t a = ctx->a;
    gb_alu_sub8(ctx, v);
    ctx->a = a;
    return a;
}

inline uint8_t gb_alu_inc8(gb_context* ctx, uint8_t v) {
    ctx->f_z = v == 0xFF;
    ctx->f_n = 0;
    ctx->f_h = (v & 0x0F) == 0x0F;
    return static_cast<uint8_t>(v + 1);
}

inline uint8_t gb_alu_dec8(gb_context* ctx, uint8_t v) {
    ctx->f_z = v == 1;
    ctx->f_n = 1;
    ctx->f_h = (v & 0x0F) == 0;
    return static_cast<uint8_t>(v - 1);
}

// ---- 16-bit arithmetic -----------------------------------------------------
inline void gb_alu_add16_hl(gb_context* ctx, uint16_t rr) {
    const unsigned hl = gb_hl(ctx);
    const unsigned r = hl + rr;
    ctx->f_n = 0;
    ctx->f_h = (hl & 0x0FFF) + (rr & 0x0FFF) > 0x0FFF;
    ctx->f_c = r > 0xFFFF;
    gb_set_hl(ctx, static_cast<uint16_t>(r));
}

// SP + e with the flags of an unsigned add of e's low byte to SP's low byte.
inline uint16_t gb_alu_sp_offset(gb_context* ctx, int8_t e) {
    const unsigned sp = ctx->sp;
    const unsigned u = static_cast<uint8_t>(e);
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = (sp & 0x0F) + (u & 0x0F) > 0x0F;
    ctx->f_c = (sp & 0xFF) + u > 0xFF;
    return static_cast<uint16_t>(sp + e);
}

inline void gb_alu_add_sp(gb_context* ctx, int8_t e) { ctx->sp = gb_alu_sp_offset(ctx, e); }
inline void gb_alu_ld_hl_sp(gb_context* ctx, int8_t e) { gb_set_hl(ctx, gb_alu_sp_offset(ctx, e)); }

inline void gb_alu_daa(gb_context* ctx) {
    unsigned v = ctx->a;
    if (!ctx->f_n) {
        if (ctx->f_h || (v & 0x0F) > 9) v += 0x06;
        if (ctx->f_c || v > 0x9F) v += 0x60;
    } else {
        if (ctx->f_h) v = (v - 0x06) & 0xFF;
        if (ctx->f_c) v -= 0x60;
    }
    ctx->f_h = 0;
    if (v & 0x100) ctx->f_c = 1;
    ctx->a = static_cast<uint8_t>(v);
    ctx->f_z = ctx->a == 0;
}

// ---- rotates, shifts and bits ---------------------------------------------
inline uint8_t gb_alu_rlc(gb_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v << 1 | v >> 7);
    ctx->f_c = v >> 7;
    ctx->f_z = r == 0;
    ctx->f_n = ctx->f_h = 0;
    return r;
}

inline uint8_t gb_alu_rl(gb_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v << 1 | (ctx->f_c ? 1 : 0));
    ctx->f_c = v >> 7;
    ctx->f_z = r == 0;
    ctx->f_n = ctx->f_h = 0;
    return r;
}

inline uint8_t gb_alu_rrc(gb_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v << 7 | v >> 1);
    ctx->f_c = v & 1;
    ctx->f_z = r == 0;
    ctx->f_n = ctx->f_h = 0;
    return r;
}

inline uint8_t gb_alu_rr(gb_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>((ctx->f_c ? 0x80 : 0) | v >> 1);
    ctx->f_c = v & 1;
    ctx->f_z = r == 0;
    ctx->f_n = ctx->f_h = 0;
    return r;
}

// The accumulator forms always clear Z.
inline void gb_alu_rlca(gb_context* ctx) {
    ctx->a = gb_alu_rlc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_alu_rla(gb_context* ctx) {
    ctx->a = gb_alu_rl(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_alu_rrca(gb_context* ctx) {
    ctx->a = gb_alu_rrc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_alu_rra(gb_context* ctx) {
    ctx->a = gb_alu_rr(ctx, ctx->a);
    ctx->f_z = 0;
}

inline uint8_t gb_alu_sla(gb_context* ctx, uint8_t v) {
    ctx->f_c = v >> 7;
    ctx->f_z = (v & 0x7F) == 0;
    ctx->f_n = ctx->f_h = 0;
    return static_cast<uint8_t>(v << 1);
}

inline uint8_t gb_alu_sra(gb_context* ctx, uint8_t v) {
    ctx->f_c = v & 1;
    ctx->f_z = (v & 0xFE) == 0;
    ctx->f_n = ctx->f_h = 0;
    return static_cast<uint8_t>((v & 0x80) | v >> 1);
}

inline uint8_t gb_alu_srl(gb_context* ctx, uint8_t v) {
    ctx->f_c = v & 1;
    ctx->f_z = (v & 0xFE) == 0;
    ctx->f_n = ctx->f_h = 0;
    return static_cast<uint8_t>(v >> 1);
}

inline uint8_t gb_alu_swap(gb_context* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v << 4 | v >> 4);
    ctx->f_z = r == 0;
    ctx->f_n = ctx->f_h = ctx->f_c = 0;
    return r;
}

inline uint8_t gb_alu_bit(gb_context* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = ((v >> (n & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
    return ctx->f_z;
}

// ---- flags -----------------------------------------------------------------
inline uint8_t gb_pack_flags(gb_context* ctx) {
    ctx->f = static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                  (ctx->f_c ? 0x10 : 0));
    return ctx->f;
}

inline void gb_unpack_flags(gb_context* ctx) {
    ctx->f_z = (ctx->f >> 7) & 1;
    ctx->f_n = (ctx->f >> 6) & 1;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;
}

// ---- stack and control ------------------------------------------------------
inline void gb_push16(gb_context* ctx, uint16_t value) {
    ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
    gb_write16(ctx, ctx->sp, value);
}

inline uint16_t gb_pop16(gb_context* ctx) {
    const uint16_t v = gb_read16(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
    return v;
}

inline void gb_pop_pc(gb_context* ctx) { ctx->pc = gb_pop16(ctx); }

inline void gb_rst(gb_context* ctx, uint16_t vector) {
    gb_push16(ctx, ctx->pc);
    ctx->pc = vector;
}

inline void gb_jp_hl(gb_context* ctx) { ctx->pc = gb_hl(ctx); }

// cc 0 NZ, 1 Z, 2 NC, 3 C; anything else never holds.
inline bool gb_condition_holds(const gb_context* ctx, int cc) {
    switch (cc) {
        case 0: return !ctx->f_z;
        case 1: return ctx->f_z != 0;
        case 2: return !ctx->f_c;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

inline void gb_halt(gb_context* ctx) { ctx->halted = 1; }

// EI: interrupts are enabled after the next instruction. An EI while that
// delay is already running does not restart it, so EI; EI enables them after
// the second EI (mooneye ei_sequence) and a run of EIs cannot hold them off.
// The delay is counted down by full ticks, so a quiet stretch ends here.
inline void gb_ei(gb_context* ctx) {
    if (ctx->ime_pending == 0) {
        gb_tick_invalidate(ctx);
        ctx->ime_pending = 2;
    }
}
