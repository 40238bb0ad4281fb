// The SM83 interpreter: runs guest code that has no generated function (RAM,
// untranslated ROM sites, the boot ROM, the instruction after a HALT-bug
// HALT) on the same context, flag operations, bus and tick as generated code,
// with the same order of tick and memory access per instruction kind. Also
// the per-site statistics and hotspot table, interp_fallbacks.log, the exit
// report and three fast paths (control flow in the I/O page, the HRAM OAM-DMA
// wait routine, common RAM instructions).
//
// One decoder serves two loops: the bus loop (every byte through the bus,
// every switch read at every instruction) and the window loop (code in ROM
// and work RAM read through a pointer to the bank, switches read once per
// entry, one jump per opcode); gb_interp_direct_fetch chooses, and entries
// with read hooks, trace, an instruction limit or single steps take the bus
// loop.
#include <cstdio>
#include <cstdlib>

#include "core/bus_inline.h"
#include "core/gb.h"

bool interp_log_enabled = true;
uint8_t (*fetch_hook)(gb_context* ctx, uint8_t bank, uint16_t addr, uint8_t byte) = nullptr;

namespace {

constexpr uint8_t IRQ_MASK = 0x1F;
constexpr uint16_t REG_IF = 0xFF0F;
constexpr uint16_t REG_IE = 0xFFFF;
constexpr uint16_t REG_DMA = 0xFF46;

// Published cycle counts; conditional transfers at their not-taken count,
// the CB prefix and unused opcodes 4.
constexpr uint8_t kBaseCycles[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4,  12, 8,  8,  4,  4,  8,  4,  20, 8,  8,  8,  4,  4,  8,  4,   // 0x
    4,  12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8,  4,  4,  8,  4,   // 1x
    8,  12, 8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,   // 2x
    8,  12, 8,  8,  12, 12, 12, 4,  8,  8,  8,  8,  4,  4,  8,  4,   // 3x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 4x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 5x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 6x
    8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,   // 7x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 8x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 9x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // Ax
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // Bx
    8,  12, 12, 16, 12, 16, 8,  16, 8,  16, 12, 4,  12, 24, 8,  16,  // Cx
    8,  12, 12, 4,  12, 16, 8,  16, 8,  16, 12, 4,  12, 4,  8,  16,  // Dx
    12, 12, 8,  4,  4,  16, 8,  16, 16, 4,  16, 4,  4,  4,  8,  16,  // Ex
    12, 12, 8,  4,  4,  16, 8,  16, 12, 8,  16, 4,  4,  4,  8,  16,  // Fx
};

// When the instruction's memory access happens relative to its cycles.
enum Access : uint8_t {
    ACCESS_NONE = 0,    // execute, then tick (stack accesses included)
    ACCESS_READ = 1,    // tick, then read: the access sees the end of the instruction
    ACCESS_WRITE = 2,   // tick, then write
    ACCESS_MODIFY = 3,  // tick all but 4, read, compute, tick 4, write
};

constexpr Access access_kind(unsigned op) {
    switch (op) {
        case 0x0A: case 0x1A: case 0x2A: case 0x3A:
        case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x7E:
        case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE:
        case 0xF0: case 0xF2: case 0xFA:
            return ACCESS_READ;
        case 0x02: case 0x12: case 0x22: case 0x32: case 0x36:
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
        case 0xE0: case 0xE2: case 0xEA:
            return ACCESS_WRITE;
        case 0x34: case 0x35:
            return ACCESS_MODIFY;
        default:
            return ACCESS_NONE;
    }
}

struct AccessTable {
    Access kind[256];
    constexpr AccessTable() : kind() {
        for (unsigned i = 0; i < 256; ++i) kind[i] = access_kind(i);
    }
};
constexpr AccessTable kAccess;

// CB page: registers 8 cycles (execute, then tick); (HL) 16 as
// read-modify-write; BIT n,(HL) 12, read after the tick.
constexpr uint8_t cb_cycles(uint8_t cb) {
    if ((cb & 7) != 6) return 8;
    return (cb >> 6) == 1 ? 12 : 16;
}

// ---- process-wide interpreter state ------------------------------------
int g_entry_counter = 0;
FILE* g_log_file = nullptr;
bool g_log_registered = false;
constexpr uint32_t SITE_SLOTS = 8192;
uint32_t g_sites[SITE_SLOTS];
uint32_t g_sites_used = 0;

gb_context* g_report_ctx = nullptr;
unsigned g_report_rows = 0;
bool g_report_armed = false;

inline uint8_t bank_of(const gb_context* ctx, uint16_t addr) {
    return addr >= 0x4000 ? static_cast<uint8_t>(ctx->rom_bank) : 0;
}

inline uint16_t dispatch_bank_of(const gb_context* ctx, uint16_t addr) { return addr >= 0x4000 ? ctx->rom_bank : 0; }

// The decoder is written for any opcode and relies on forced inlining to fold
// each per-opcode instantiation down to its own case. Under AddressSanitizer
// the instrumented copies grow so large that this file no longer compiles in
// reasonable time (over ten minutes with Clang), so there the compiler decides.
#if defined(__SANITIZE_ADDRESS__)
#define KS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_SANITIZED 1
#endif
#endif
#ifdef KS_SANITIZED
#define KS_INLINE inline
#else
#define KS_INLINE inline __attribute__((always_inline))
#endif

// ---- memory policies --------------------------------------------------------
// The decoder and the fast paths reach code and data through a policy. `Bus`
// is the general one: every byte through the bus, every switch read when it
// is used. `Window` serves an entry that runs without read hooks: code comes
// from a pointer into the current ROM bank or work RAM bank (kept while the
// instruction's bytes lie in it and no write may have moved a bank), data
// through the bus's mapped fast cases, and the fetch hook read at the entry.
struct Bus {
    gb_context* ctx;
    KS_INLINE uint8_t code(uint16_t addr) const { return gb_read8_fast(ctx, addr); }
    KS_INLINE uint8_t read(uint16_t addr) const { return gb_read8_fast(ctx, addr); }
    KS_INLINE void write(uint16_t addr, uint8_t v) const { gb_write8_fast(ctx, addr, v); }
    KS_INLINE void write16(uint16_t addr, uint16_t v) const { gb_write16(ctx, addr, v); }
    KS_INLINE void push16(uint16_t v) const { gb_push16(ctx, v); }
    KS_INLINE uint16_t pop16() const { return gb_pop16(ctx); }
    KS_INLINE auto hook() const { return fetch_hook; }
};

struct Window {
    gb_context* ctx;
    uint8_t (*hooked_fetch)(gb_context* ctx, uint8_t bank, uint16_t addr, uint8_t byte);
    const uint8_t* mem = nullptr;  // the byte at `lo`
    uint16_t lo = 0;
    uint16_t usable = 0;  // pc - lo below this: the instruction's three bytes lie in the window

    // Points the window at pc's ROM bank or work RAM bank; false where the
    // bus has to answer (boot ROM, an OAM DMA started or running, MBC1's
    // moved low bank, past the image, other areas, the last two bytes of a
    // bank). Only a write to FF46 starts a DMA, and that write drops the
    // window, so no DMA runs while one is in use.
    bool map(uint16_t pc) {
        usable = 0;
        if (ctx->boot_rom_mapped || ctx->dma.start_pending || ctx->dma.active) return false;
        uint32_t length;
        if (pc < 0x4000) {
            if (ctx->mbc_mode == 1 && ctx->mbc_type >= 0x01 && ctx->mbc_type <= 0x03) return false;
            mem = ctx->rom;
            lo = 0;
            length = ctx->rom_size < 0x4000 ? static_cast<uint32_t>(ctx->rom_size) : 0x4000;
        } else if (pc < 0x8000) {
            const uint64_t offset = uint64_t(ctx->rom_bank) * 0x4000;
            if (offset >= ctx->rom_size) return false;
            mem = ctx->rom + offset;
            lo = 0x4000;
            length = ctx->rom_size - offset < 0x4000 ? static_cast<uint32_t>(ctx->rom_size - offset) : 0x4000;
        } else if ((pc & 0xE000) == 0xC000) {
            lo = static_cast<uint16_t>(pc & 0xF000);
            mem = gb_wram_ptr(ctx, lo);
            length = 0x1000;
        } else {
            return false;
        }
        if (length < 3 || static_cast<uint16_t>(pc - lo) >= length - 2) return false;
        usable = static_cast<uint16_t>(length - 2);
        return true;
    }

    KS_INLINE uint8_t code(uint16_t addr) const { return mem[static_cast<uint16_t>(addr - lo)]; }
    KS_INLINE uint8_t read(uint16_t addr) const {
        uint8_t v;
        return gb_read8_try_mapped(ctx, addr, &v) ? v : gb_read8(ctx, addr);
    }
    KS_INLINE void write(uint16_t addr, uint8_t v) {
        if (gb_write8_try_fast(ctx, addr, v)) return;
        gb_write8(ctx, addr, v);
        // Bank and boot ROM switches live in the ROM area and the I/O page.
        if (addr < 0x8000 || addr >= 0xFF00) usable = 0;
    }
    KS_INLINE void write16(uint16_t addr, uint16_t v) {
        write(addr, static_cast<uint8_t>(v));
        write(static_cast<uint16_t>(addr + 1), static_cast<uint8_t>(v >> 8));
    }
    KS_INLINE void push16(uint16_t v) {
        ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
        write16(ctx->sp, v);
    }
    KS_INLINE uint16_t pop16() {
        const uint8_t lo_byte = read(ctx->sp);
        const uint16_t v = static_cast<uint16_t>(lo_byte | read(static_cast<uint16_t>(ctx->sp + 1)) << 8);
        ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
        return v;
    }
    KS_INLINE auto hook() const { return hooked_fetch; }
};

template <class M>
KS_INLINE uint8_t fetch8(M& m) {
    return m.code(m.ctx->pc++);
}

template <class M>
KS_INLINE uint16_t fetch16(M& m) {
    const uint8_t lo = fetch8(m);
    const uint8_t hi = fetch8(m);
    return static_cast<uint16_t>(hi << 8 | lo);
}

// Immediate operands of LD r,n and ADD/ADC/SUB/SBC A,n may be replaced by a
// game layer's fetch hook.
template <class M>
KS_INLINE uint8_t fetch_hooked(M& m, uint16_t op_addr) {
    const uint8_t v = fetch8(m);
    const auto hook = m.hook();
    return hook ? hook(m.ctx, bank_of(m.ctx, op_addr), op_addr, v) : v;
}

KS_INLINE uint8_t* reg_ptr(gb_context* ctx, unsigned r) {
    switch (r) {
        case 0: return &ctx->b;
        case 1: return &ctx->c;
        case 2: return &ctx->d;
        case 3: return &ctx->e;
        case 4: return &ctx->h;
        case 5: return &ctx->l;
        default: return &ctx->a;  // 7; 6 is (HL) and never asked for
    }
}

inline uint16_t pair(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
inline void set_pair(uint8_t& hi, uint8_t& lo, uint16_t v) {
    hi = static_cast<uint8_t>(v >> 8);
    lo = static_cast<uint8_t>(v);
}

KS_INLINE void alu_op(gb_context* ctx, unsigned op, uint8_t v) {
    switch (op & 7) {
        case 0: gb_alu_add8(ctx, v); break;
        case 1: gb_alu_adc8(ctx, v); break;
        case 2: gb_alu_sub8(ctx, v); break;
        case 3: gb_alu_sbc8(ctx, v); break;
        case 4: gb_alu_and8(ctx, v); break;
        case 5: gb_alu_xor8(ctx, v); break;
        case 6: gb_alu_or8(ctx, v); break;
        default: gb_alu_cp8(ctx, v); break;
    }
}

KS_INLINE uint8_t cb_op(gb_context* ctx, uint8_t cb, uint8_t v) {
    const unsigned bit = (cb >> 3) & 7;
    switch (cb >> 6) {
        case 0:
            switch (bit) {
                case 0: return gb_alu_rlc(ctx, v);
                case 1: return gb_alu_rrc(ctx, v);
                case 2: return gb_alu_rl(ctx, v);
                case 3: return gb_alu_rr(ctx, v);
                case 4: return gb_alu_sla(ctx, v);
                case 5: return gb_alu_sra(ctx, v);
                case 6: return gb_alu_swap(ctx, v);
                default: return gb_alu_srl(ctx, v);
            }
        case 1: gb_alu_bit(ctx, static_cast<uint8_t>(bit), v); return v;
        case 2: return static_cast<uint8_t>(v & ~(1u << bit));
        default: return static_cast<uint8_t>(v | (1u << bit));
    }
}

// A transfer the interpreter takes: recorded in the dispatch history.
inline void jump_to(gb_context* ctx, uint16_t target) {
    gb_record_dispatch(ctx, dispatch_bank_of(ctx, target), target);
    ctx->pc = target;
}

template <class M>
inline void halt_instruction(M& m) {
    gb_context* ctx = m.ctx;
    if (ctx->ime) {
        gb_halt(ctx);
    } else if (m.read(REG_IE) & m.read(REG_IF) & IRQ_MASK) {
        ctx->halt_bug = 1;  // no halt; the next opcode byte is fetched twice
    } else {
        gb_halt(ctx);
    }
}

void unused_opcode(uint16_t op_addr, uint8_t op) {
    std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", op_addr, op);
}

enum Flow { FLOW_NEXT, FLOW_END };

// Executes the CB-prefixed instruction whose prefix has been fetched.
template <class M>
KS_INLINE void exec_cb(M& m) {
    gb_context* ctx = m.ctx;
    const uint8_t cb = fetch8(m);
    const unsigned r = cb & 7;
    if (r != 6) {
        uint8_t* reg = reg_ptr(ctx, r);
        *reg = cb_op(ctx, cb, *reg);
        gb_tick(ctx, 8);
        return;
    }
    const uint16_t hl = gb_hl(ctx);
    if ((cb >> 6) == 1) {
        gb_tick(ctx, 12);
        gb_alu_bit(ctx, (cb >> 3) & 7, m.read(hl));
        return;
    }
    gb_tick(ctx, cb_cycles(cb) - 4);
    const uint8_t v = cb_op(ctx, cb, m.read(hl));
    gb_tick(ctx, 4);
    m.write(hl, v);
}

// One instruction whose opcode has been fetched (pc is past it). Written for
// any opcode; with a constant one everything but its own case folds away.
template <class M>
KS_INLINE Flow exec(M& m, uint8_t op, uint16_t op_addr) {
    gb_context* ctx = m.ctx;
    const uint8_t cycles = kBaseCycles[op];
    const Access kind = kAccess.kind[op];
    if (kind == ACCESS_READ || kind == ACCESS_WRITE) gb_tick(ctx, cycles);

    // LD r,r' / LD r,(HL) / LD (HL),r
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        const unsigned dst = (op >> 3) & 7, src = op & 7;
        if (src == 6)
            *reg_ptr(ctx, dst) = m.read(gb_hl(ctx));
        else if (dst == 6)
            m.write(gb_hl(ctx), *reg_ptr(ctx, src));
        else
            *reg_ptr(ctx, dst) = *reg_ptr(ctx, src);
        if (kind == ACCESS_NONE) gb_tick(ctx, cycles);
        return FLOW_NEXT;
    }
    // ALU A,r / A,(HL)
    if (op >= 0x80 && op < 0xC0) {
        const unsigned src = op & 7;
        alu_op(ctx, op >> 3, src == 6 ? m.read(gb_hl(ctx)) : *reg_ptr(ctx, src));
        if (kind == ACCESS_NONE) gb_tick(ctx, cycles);
        return FLOW_NEXT;
    }

    switch (op) {
        case 0x00: break;
        case 0x01: set_pair(ctx->b, ctx->c, fetch16(m)); break;
        case 0x11: set_pair(ctx->d, ctx->e, fetch16(m)); break;
        case 0x21: set_pair(ctx->h, ctx->l, fetch16(m)); break;
        case 0x31: ctx->sp = fetch16(m); break;
        case 0x02: m.write(pair(ctx->b, ctx->c), ctx->a); return FLOW_NEXT;
        case 0x12: m.write(pair(ctx->d, ctx->e), ctx->a); return FLOW_NEXT;
        case 0x22: case 0x32: {
            const uint16_t hl = gb_hl(ctx);
            m.write(hl, ctx->a);
            gb_set_hl(ctx, static_cast<uint16_t>(op == 0x22 ? hl + 1 : hl - 1));
            return FLOW_NEXT;
        }
        case 0x0A: ctx->a = m.read(pair(ctx->b, ctx->c)); return FLOW_NEXT;
        case 0x1A: ctx->a = m.read(pair(ctx->d, ctx->e)); return FLOW_NEXT;
        case 0x2A: case 0x3A: {
            const uint16_t hl = gb_hl(ctx);
            ctx->a = m.read(hl);
            gb_set_hl(ctx, static_cast<uint16_t>(op == 0x2A ? hl + 1 : hl - 1));
            return FLOW_NEXT;
        }
        case 0x03: set_pair(ctx->b, ctx->c, static_cast<uint16_t>(pair(ctx->b, ctx->c) + 1)); break;
        case 0x13: set_pair(ctx->d, ctx->e, static_cast<uint16_t>(pair(ctx->d, ctx->e) + 1)); break;
        case 0x23: gb_set_hl(ctx, static_cast<uint16_t>(gb_hl(ctx) + 1)); break;
        case 0x33: ctx->sp = static_cast<uint16_t>(ctx->sp + 1); break;
        case 0x0B: set_pair(ctx->b, ctx->c, static_cast<uint16_t>(pair(ctx->b, ctx->c) - 1)); break;
        case 0x1B: set_pair(ctx->d, ctx->e, static_cast<uint16_t>(pair(ctx->d, ctx->e) - 1)); break;
        case 0x2B: gb_set_hl(ctx, static_cast<uint16_t>(gb_hl(ctx) - 1)); break;
        case 0x3B: ctx->sp = static_cast<uint16_t>(ctx->sp - 1); break;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = reg_ptr(ctx, (op >> 3) & 7);
            *r = gb_alu_inc8(ctx, *r);
            break;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = reg_ptr(ctx, (op >> 3) & 7);
            *r = gb_alu_dec8(ctx, *r);
            break;
        }
        case 0x34: case 0x35: {
            const uint16_t hl = gb_hl(ctx);
            gb_tick(ctx, cycles - 4);
            uint8_t v = m.read(hl);
            v = op == 0x34 ? gb_alu_inc8(ctx, v) : gb_alu_dec8(ctx, v);
            gb_tick(ctx, 4);
            m.write(hl, v);
            return FLOW_NEXT;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *reg_ptr(ctx, (op >> 3) & 7) = fetch_hooked(m, op_addr);
            break;
        case 0x36: m.write(gb_hl(ctx), fetch8(m)); return FLOW_NEXT;
        case 0x07: gb_alu_rlca(ctx); break;
        case 0x0F: gb_alu_rrca(ctx); break;
        case 0x17: gb_alu_rla(ctx); break;
        case 0x1F: gb_alu_rra(ctx); break;
        case 0x08: {
            const uint16_t nn = fetch16(m);
            m.write16(nn, ctx->sp);
            break;
        }
        case 0x09: gb_alu_add16_hl(ctx, pair(ctx->b, ctx->c)); break;
        case 0x19: gb_alu_add16_hl(ctx, pair(ctx->d, ctx->e)); break;
        case 0x29: gb_alu_add16_hl(ctx, gb_hl(ctx)); break;
        case 0x39: gb_alu_add16_hl(ctx, ctx->sp); break;
        case 0x10:
            gb_stop(ctx);
            ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
            break;
        case 0x18: {
            const int8_t e = static_cast<int8_t>(fetch8(m));
            jump_to(ctx, static_cast<uint16_t>(ctx->pc + e));
            gb_tick(ctx, 12);
            return FLOW_END;
        }
        case 0x20: case 0x28: case 0x30: case 0x38: {
            const int8_t e = static_cast<int8_t>(fetch8(m));
            if (!gb_condition_holds(ctx, (op >> 3) & 3)) break;
            jump_to(ctx, static_cast<uint16_t>(ctx->pc + e));
            gb_tick(ctx, 12);
            return FLOW_END;
        }
        case 0x27: gb_alu_daa(ctx); break;
        case 0x2F:
            ctx->a = static_cast<uint8_t>(~ctx->a);
            ctx->f_n = 1;
            ctx->f_h = 1;
            break;
        case 0x37:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = 1;
            break;
        case 0x3F:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = !ctx->f_c;
            break;
        case 0x76:
            halt_instruction(m);
            gb_tick(ctx, 4);
            return FLOW_END;

        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (!gb_condition_holds(ctx, (op >> 3) & 3)) break;
            gb_ret(ctx, true, false);
            return FLOW_END;
        case 0xC9: gb_ret(ctx, false, false); return FLOW_END;
        case 0xD9: gb_ret(ctx, false, true); return FLOW_END;
        case 0xC1: set_pair(ctx->b, ctx->c, m.pop16()); break;
        case 0xD1: set_pair(ctx->d, ctx->e, m.pop16()); break;
        case 0xE1: gb_set_hl(ctx, m.pop16()); break;
        case 0xF1: {
            const uint16_t v = m.pop16() & 0xFFF0;
            ctx->a = static_cast<uint8_t>(v >> 8);
            ctx->f = static_cast<uint8_t>(v);
            gb_unpack_flags(ctx);
            break;
        }
        case 0xC5: m.push16(pair(ctx->b, ctx->c)); break;
        case 0xD5: m.push16(pair(ctx->d, ctx->e)); break;
        case 0xE5: m.push16(gb_hl(ctx)); break;
        case 0xF5: m.push16(static_cast<uint16_t>(ctx->a << 8 | (gb_pack_flags(ctx) & 0xF0))); break;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            const uint16_t nn = fetch16(m);
            if (!gb_condition_holds(ctx, (op >> 3) & 3)) break;
            jump_to(ctx, nn);
            gb_tick(ctx, 16);
            return FLOW_END;
        }
        case 0xC3:
            jump_to(ctx, fetch16(m));
            gb_tick(ctx, 16);
            return FLOW_END;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: {
            const uint16_t nn = fetch16(m);
            if (op != 0xCD && !gb_condition_holds(ctx, (op >> 3) & 3)) break;
            const uint16_t ret = ctx->pc;
            gb_record_dispatch(ctx, dispatch_bank_of(ctx, nn), nn);
            m.push16(ret);
            ctx->pc = nn;
            gb_tick(ctx, 24);
            return FLOW_END;
        }
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            m.push16(ctx->pc);
            ctx->pc = op & 0x38;
            gb_tick(ctx, 16);
            return FLOW_END;
        case 0xE9:
            jump_to(ctx, gb_hl(ctx));
            gb_tick(ctx, 4);
            return FLOW_END;
        case 0xC6: case 0xCE: case 0xD6: case 0xDE:
            alu_op(ctx, op >> 3, fetch_hooked(m, op_addr));
            break;
        case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu_op(ctx, op >> 3, fetch8(m));
            break;
        case 0xCB: exec_cb(m); return FLOW_NEXT;
        case 0xE0: {
            const uint8_t n = fetch8(m);
            m.write(static_cast<uint16_t>(0xFF00 + n), ctx->a);
            return FLOW_NEXT;
        }
        case 0xE2: m.write(static_cast<uint16_t>(0xFF00 + ctx->c), ctx->a); return FLOW_NEXT;
        case 0xEA: {
            const uint16_t nn = fetch16(m);
            m.write(nn, ctx->a);
            return FLOW_NEXT;
        }
        case 0xF0: {
            const uint8_t n = fetch8(m);
            ctx->a = m.read(static_cast<uint16_t>(0xFF00 + n));
            return FLOW_NEXT;
        }
        case 0xF2: ctx->a = m.read(static_cast<uint16_t>(0xFF00 + ctx->c)); return FLOW_NEXT;
        case 0xFA: {
            const uint16_t nn = fetch16(m);
            ctx->a = m.read(nn);
            return FLOW_NEXT;
        }
        case 0xE8: gb_alu_add_sp(ctx, static_cast<int8_t>(fetch8(m))); break;
        case 0xF8: gb_alu_ld_hl_sp(ctx, static_cast<int8_t>(fetch8(m))); break;
        case 0xF9: ctx->sp = gb_hl(ctx); break;
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;
            break;
        case 0xFB: gb_ei(ctx); break;
        default:  // D3 DB DD E3 E4 EB EC ED F4 FC FD
            unused_opcode(op_addr, op);
            break;
    }
    gb_tick(ctx, cycles);
    return FLOW_NEXT;
}

// ---- fast paths ----------------------------------------------------------
// Control flow shared by the I/O-page and RAM fast paths: executed first,
// then one tick with the whole count. Returns the cycles, 0 when not handled.
template <class M>
KS_INLINE uint32_t fast_control(M& m, uint16_t addr, uint8_t op) {
    gb_context* ctx = m.ctx;
    const uint16_t next1 = static_cast<uint16_t>(addr + 1), next2 = static_cast<uint16_t>(addr + 2);
    switch (op) {
        case 0x00: ctx->pc = static_cast<uint16_t>(addr + 1); return 4;
        case 0x18:
            ctx->pc = static_cast<uint16_t>(addr + 2 + static_cast<int8_t>(m.code(next1)));
            return 12;
        case 0x20: case 0x28: case 0x30: case 0x38:
            if (gb_condition_holds(ctx, (op >> 3) & 3)) {
                ctx->pc = static_cast<uint16_t>(addr + 2 + static_cast<int8_t>(m.code(next1)));
                return 12;
            }
            ctx->pc = static_cast<uint16_t>(addr + 2);
            return 8;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (gb_condition_holds(ctx, (op >> 3) & 3)) {
                ctx->pc = m.pop16();
                return 20;
            }
            ctx->pc = static_cast<uint16_t>(addr + 1);
            return 8;
        case 0xC9: ctx->pc = m.pop16(); return 16;
        case 0xD9:
            ctx->ime = 1;
            ctx->ime_pending = 0;
            ctx->pc = m.pop16();
            return 16;
        case 0xE9: ctx->pc = gb_hl(ctx); return 4;
        default: break;
    }
    if (addr > 0xFFFD) return 0;  // three-byte forms must not wrap
    switch (op) {
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            if (gb_condition_holds(ctx, (op >> 3) & 3)) {
                ctx->pc = pair(m.code(next2), m.code(next1));
                return 16;
            }
            ctx->pc = static_cast<uint16_t>(addr + 3);
            return 12;
        case 0xC3: ctx->pc = pair(m.code(next2), m.code(next1)); return 16;
        default: break;
    }
    if (addr > 0xFFFC) return 0;
    switch (op) {
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: {
            const uint16_t nn = pair(m.code(next2), m.code(next1));
            if (op != 0xCD && !gb_condition_holds(ctx, (op >> 3) & 3)) {
                ctx->pc = static_cast<uint16_t>(addr + 3);
                return 12;
            }
            m.push16(static_cast<uint16_t>(addr + 3));
            ctx->pc = nn;
            return 24;
        }
        default: return 0;
    }
}

// The common RAM instructions, whose opcode `op` at `addr` has been read;
// false when the general decoder has to run it. Loads and stores keep the
// general decoder's order: the access comes after the instruction's cycles,
// so a fast-path run and a stepped run see the devices at the same moment.
template <class M>
KS_INLINE bool fast_ram(M& m, uint16_t addr, uint8_t op) {
    gb_context* ctx = m.ctx;
    const uint16_t next1 = static_cast<uint16_t>(addr + 1);
    const uint16_t next2 = static_cast<uint16_t>(addr + 2);
    switch (op) {
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = reg_ptr(ctx, (op >> 3) & 7);
            *r = gb_alu_inc8(ctx, *r);
            ctx->pc = next1;
            gb_tick(ctx, 4);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = reg_ptr(ctx, (op >> 3) & 7);
            *r = gb_alu_dec8(ctx, *r);
            ctx->pc = next1;
            gb_tick(ctx, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *reg_ptr(ctx, (op >> 3) & 7) = m.code(next1);
            ctx->pc = next2;
            gb_tick(ctx, 8);
            return true;
        case 0x22: case 0x32: case 0x77: {
            const uint16_t hl = gb_hl(ctx);
            ctx->pc = next1;
            gb_tick(ctx, 8);
            m.write(hl, ctx->a);
            if (op != 0x77) gb_set_hl(ctx, static_cast<uint16_t>(op == 0x22 ? hl + 1 : hl - 1));
            return true;
        }
        case 0x2A: case 0x3A: case 0x7E: {
            const uint16_t hl = gb_hl(ctx);
            ctx->pc = next1;
            gb_tick(ctx, 8);
            ctx->a = m.read(hl);
            if (op != 0x7E) gb_set_hl(ctx, static_cast<uint16_t>(op == 0x2A ? hl + 1 : hl - 1));
            return true;
        }
        case 0xAF:
            gb_alu_xor8(ctx, ctx->a);
            ctx->pc = next1;
            gb_tick(ctx, 4);
            return true;
        case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
            const uint8_t n = m.code(next1);
            alu_op(ctx, op >> 3, n);
            ctx->pc = next2;
            gb_tick(ctx, 8);
            return true;
        }
        case 0xE0: {
            const uint8_t n = m.code(next1);
            ctx->pc = next2;
            gb_tick(ctx, 12);
            m.write(static_cast<uint16_t>(0xFF00 + n), ctx->a);
            return true;
        }
        case 0xF0: {
            const uint8_t n = m.code(next1);
            ctx->pc = next2;
            gb_tick(ctx, 12);
            ctx->a = m.read(static_cast<uint16_t>(0xFF00 + n));
            return true;
        }
        case 0xE2:
            ctx->pc = next1;
            gb_tick(ctx, 8);
            m.write(static_cast<uint16_t>(0xFF00 + ctx->c), ctx->a);
            return true;
        case 0xF2:
            ctx->pc = next1;
            gb_tick(ctx, 8);
            ctx->a = m.read(static_cast<uint16_t>(0xFF00 + ctx->c));
            return true;
        case 0xEA: case 0xFA: {
            if (addr > 0xFFFD) return false;
            const uint16_t nn = pair(m.code(next2), m.code(next1));
            ctx->pc = static_cast<uint16_t>(addr + 3);
            gb_tick(ctx, 16);
            if (op == 0xEA)
                m.write(nn, ctx->a);
            else
                ctx->a = m.read(nn);
            return true;
        }
        default: {
            const uint32_t cycles = fast_control(m, addr, op);
            if (!cycles) return false;
            gb_tick(ctx, cycles);
            return true;
        }
    }
}

// ---- one instruction through the bus --------------------------------------
// The instruction at pc with every byte through the bus: the I/O-page, HRAM
// DMA-wait and RAM fast paths where they apply (not while single-stepping or
// on the HALT bug's repeated fetch), else the general decoder, which counts
// it in `decoded`.
Flow bus_step(gb_context* ctx, uint64_t& decoded) {
    if (!ctx->single_step && !ctx->halt_bug) {
        const uint16_t p = ctx->pc;
        bool fast = false;
        if (p >= 0xFF00 && p <= 0xFF7F)
            fast = gb_interp_fast_io_page(ctx, p);
        else if (p >= 0xFF80 && p <= 0xFFFE)
            fast = gb_interp_fast_hram_dma(ctx, p);
        if (!fast && ((p >= 0xC000 && p <= 0xFDFF) || (p >= 0xFF80 && p <= 0xFFFE))) fast = gb_interp_fast_ram(ctx, p);
        if (fast) return FLOW_NEXT;
    }
    ++decoded;
    const uint16_t op_addr = ctx->pc;
    const uint8_t op = gb_read8_fast(ctx, op_addr);
    if (ctx->halt_bug)
        ctx->halt_bug = 0;
    else
        ctx->pc = static_cast<uint16_t>(op_addr + 1);
    Bus m{ctx};
    return exec(m, op, op_addr);
}

void trace_registers(const gb_context* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X "
                 "SP=%04X HL=%04X\n",
                 ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, gb_hl(ctx));
}

// The loop with every switch read at every instruction; returns the count
// of decoded instructions.
uint64_t run_through_bus(gb_context* ctx) {
    uint64_t decoded = 0;
    for (;;) {
        if (ctx->stopped) break;
        if (instruction_limit)
            gb_limit_check(true);
        else
            ++instruction_counter;
        if (trace_enabled) trace_registers(ctx);
        const Flow flow = bus_step(ctx, decoded);
        if (flow == FLOW_END || ctx->single_step) break;
    }
    return decoded;
}

// ---- one instruction through the window --------------------------------------
// Opcode `key & 0xFF` at pc; key bit 8 set in work RAM, where the RAM fast
// paths come first (they leave the instruction uncounted, like bus_step).
template <unsigned KEY>
KS_INLINE Flow window_op(Window& m, uint16_t p, uint64_t& decoded) {
    constexpr uint8_t op = KEY & 0xFF;
    if constexpr ((KEY & 0x100) != 0) {
        if (fast_ram(m, p, op)) return FLOW_NEXT;
    }
    ++decoded;
    m.ctx->pc = static_cast<uint16_t>(p + 1);
    return exec(m, op, p);
}

// Runs an entry without read hooks, trace, instruction limit or single
// step; the caller read those switches. Returns the count of decoded
// instructions, like run_through_bus.
uint64_t run_through_window(gb_context* ctx) {
    Window m{ctx, fetch_hook};
    uint64_t decoded = 0, steps = 0;
    for (;;) {
        if (ctx->stopped) break;
        ++steps;
        const uint16_t p = ctx->pc;
        Flow flow;
        // The window starts empty, so the HALT bug (only ever pending when
        // the entry begins: a HALT ends the entry) is seen here.
        if (static_cast<uint16_t>(p - m.lo) >= m.usable && (ctx->halt_bug || !m.map(p))) {
            // Another area, a DMA, the HALT bug: the bus answers, and
            // whatever the instruction switched is looked up again.
            flow = bus_step(ctx, decoded);
            m.usable = 0;
        } else {
            // Work RAM (the only window above 7FFF) takes the RAM fast paths.
            switch (m.mem[static_cast<uint16_t>(p - m.lo)] | (p >> 7 & 0x100)) {
#define KS_CASE(k) \
    case (k): flow = window_op<(k)>(m, p, decoded); break;
#define KS_CASE4(k) KS_CASE(k) KS_CASE((k) + 1) KS_CASE((k) + 2) KS_CASE((k) + 3)
#define KS_CASE16(k) KS_CASE4(k) KS_CASE4((k) + 4) KS_CASE4((k) + 8) KS_CASE4((k) + 12)
#define KS_CASE64(k) KS_CASE16(k) KS_CASE16((k) + 16) KS_CASE16((k) + 32) KS_CASE16((k) + 48)
                KS_CASE64(0x000) KS_CASE64(0x040) KS_CASE64(0x080) KS_CASE64(0x0C0)
                KS_CASE64(0x100) KS_CASE64(0x140) KS_CASE64(0x180) KS_CASE64(0x1C0)
#undef KS_CASE64
#undef KS_CASE16
#undef KS_CASE4
#undef KS_CASE
                default: __builtin_unreachable();
            }
        }
        if (flow == FLOW_END) break;
    }
    instruction_counter += steps;
    return decoded;
}

}  // namespace

bool gb_interp_direct_fetch = true;

// ---- entry -----------------------------------------------------------------
void gb_interpret(gb_context* ctx, uint16_t addr) {
    if (!ctx) return;
    ctx->pc = addr;
    const uint8_t bank = bank_of(ctx, addr);
    gb_tick_catch_up(ctx);
    const uint32_t start = ctx->cycles;

    if (interp_log_enabled) {
        ++g_entry_counter;
        if (g_entry_counter <= 200)
            std::fprintf(stderr, "[INTERP] bank:%d addr:0x%04X (entry #%d)\n", bank, addr, g_entry_counter);
        else if (g_entry_counter == 201)
            std::fprintf(stderr, "[INTERP] (further entries suppressed on stderr, see interp_fallbacks.log)\n");
        if (!g_log_file) {
            g_log_file = std::fopen("interp_fallbacks.log", "w");
            if (g_log_file) {
                std::fputs("# Interpreter fallback log\n# bank addr count\n", g_log_file);
                gb_interp_log_register(g_log_file);
            }
        }
        if (g_log_file && gb_interp_site_is_new(bank, addr)) {
            std::fprintf(g_log_file, "%d 0x%04X %d\n", bank, addr, g_entry_counter);
            std::fflush(g_log_file);
        }
    }
    gb_record_dispatch(ctx, dispatch_bank_of(ctx, addr), addr);

    const bool direct = gb_interp_direct_fetch && !ctx->single_step && !trace_enabled && !instruction_limit &&
                        !read_watch_hook && !read_value_hook;
    const uint64_t n = direct ? run_through_window(ctx) : run_through_bus(ctx);
    gb_tick_catch_up(ctx);
    gb_interp_note_entry(ctx, bank, addr, n, ctx->cycles - start);
}

// ---- fast paths -------------------------------------------------------------
bool gb_interp_fast_io_page(gb_context* ctx, uint16_t addr) {
    if (!ctx || ctx->dma.active) return false;
    const uint8_t op = gb_read8_fast(ctx, addr);
    uint32_t cycles;
    switch (op) {
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            gb_push16(ctx, static_cast<uint16_t>(addr + 1));
            ctx->pc = op & 0x38;
            cycles = 16;
            break;
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;
            ctx->pc = static_cast<uint16_t>(addr + 1);
            cycles = 4;
            break;
        case 0xFB:
            gb_ei(ctx);
            ctx->pc = static_cast<uint16_t>(addr + 1);
            cycles = 4;
            break;
        default: {
            Bus m{ctx};
            cycles = fast_control(m, addr, op);
            if (!cycles) return false;
            break;
        }
    }
    gb_tick(ctx, cycles);
    return true;
}

bool gb_mem_matches(gb_context* ctx, uint16_t addr, const uint8_t* bytes, size_t length) {
    if (!ctx || !bytes || length == 0) return false;
    if (addr < 0xFF80 || addr > 0xFFFE || addr + length - 1 > 0xFFFE) return false;
    for (size_t i = 0; i < length; ++i)
        if (gb_read8_fast(ctx, static_cast<uint16_t>(addr + i)) != bytes[i]) return false;
    return true;
}

bool gb_run_hram_dma_routine(gb_context* ctx, uint16_t addr, bool with_write, bool with_load) {
    ctx->pc = addr;
    uint32_t cycles = 0;
    if (with_write) {
        gb_write8_fast(ctx, REG_DMA, ctx->a);
        ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
        cycles += 12;
    }
    if (with_load) {
        ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
        ctx->a = 0x28;
        cycles += 8;
    }
    // DEC A; JR NZ,-3: 16 cycles a round, 12 for the last.
    for (;;) {
        ctx->a = gb_alu_dec8(ctx, ctx->a);
        if (ctx->f_z) break;
        cycles += 16;
    }
    cycles += 12;
    ctx->pc = static_cast<uint16_t>(ctx->pc + 3);  // the RET
    gb_tick(ctx, cycles);
    if (!ctx->stopped) {
        gb_pop_pc(ctx);
        gb_tick(ctx, 16);
    }
    return true;
}

bool gb_interp_fast_hram_dma(gb_context* ctx, uint16_t addr) {
    static const uint8_t kFull[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    if (!ctx) return false;
    if (gb_mem_matches(ctx, addr, kFull, 8)) return gb_run_hram_dma_routine(ctx, addr, true, true);
    if (gb_mem_matches(ctx, addr, kFull + 2, 6)) return gb_run_hram_dma_routine(ctx, addr, false, true);
    if (gb_mem_matches(ctx, addr, kFull + 4, 4)) return gb_run_hram_dma_routine(ctx, addr, false, false);
    return false;
}

bool gb_interp_fast_ram(gb_context* ctx, uint16_t addr) {
    if (!ctx || ctx->dma.active) return false;
    if (!((addr >= 0xC000 && addr <= 0xFDFF) || (addr >= 0xFF80 && addr <= 0xFFFE))) return false;
    Bus m{ctx};
    return fast_ram(m, addr, gb_read8_fast(ctx, addr));
}

// ---- statistics -----------------------------------------------------------
int gb_hotspot_compare(const gb_interp_hotspot* a, const gb_interp_hotspot* b) {
    if (a->valid != b->valid) return a->valid ? -1 : 1;
    if (!a->valid) return 0;
    if (a->cycles != b->cycles) return a->cycles > b->cycles ? -1 : 1;
    if (a->entries != b->entries) return a->entries > b->entries ? -1 : 1;
    if (a->instructions != b->instructions) return a->instructions > b->instructions ? -1 : 1;
    if (a->bank != b->bank) return a->bank < b->bank ? -1 : 1;
    if (a->addr != b->addr) return a->addr < b->addr ? -1 : 1;
    return 0;
}

void gb_interp_note_entry(gb_context* ctx, uint8_t bank, uint16_t addr, uint64_t instructions, uint64_t cycles) {
    if (!ctx) return;
    ctx->total_entries += 1;
    ctx->total_instructions += instructions;
    ctx->frame_interp_instructions += instructions;
    ctx->total_cycles += cycles;
    ctx->frame_interp_cycles += cycles;

    gb_interp_hotspot* spots = ctx->hotspots;
    int at = -1;
    for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        if (!spots[i].valid) {
            spots[i] = gb_interp_hotspot{};
            spots[i].valid = 1;
            spots[i].bank = bank;
            spots[i].addr = addr;
            at = i;
            break;
        }
        if (spots[i].addr == addr && spots[i].bank == bank) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        at = 0;
        for (int i = 1; i < GB_HOTSPOT_COUNT; ++i)
            if (gb_hotspot_compare(&spots[i], &spots[at]) > 0) at = i;
        spots[at] = gb_interp_hotspot{};
        spots[at].valid = 1;
        spots[at].bank = bank;
        spots[at].addr = addr;
    }
    gb_interp_hotspot rec = spots[at];
    rec.entries += 1;
    rec.instructions += instructions;
    rec.cycles += cycles;
    rec.last_frame = ctx->guest_frame + 1;

    // The stable insertion sort of the table. The table was in order before
    // this entry and only this record changed: its counters grew, or it is
    // new in the first unused slot or in the place of the last record, so it
    // can only move toward the front and every other record keeps its order.
    // The sort then comes down to moving it past the records that now sort
    // after it.
    while (at > 0 && gb_hotspot_compare(&spots[at - 1], &rec) > 0) {
        spots[at] = spots[at - 1];
        --at;
    }
    spots[at] = rec;

    if (gb_strict_static()) {
        std::fprintf(stderr, "[STATIC] interpreter entered at %03X:%04X (%u instructions)\n", bank, addr,
                     static_cast<unsigned>(instructions));
        std::exit(1);
    }
}

bool gb_interp_site_is_new(uint8_t bank, uint16_t addr) {
    // Once the table is full no site counts as new: logging must not cost a
    // file write (and a full probe) at every later interpreter entry.
    if (g_sites_used >= SITE_SLOTS) return false;
    const uint32_t key = 0x80000000u | static_cast<uint32_t>(bank) << 16 | addr;
    const uint32_t h = key * 0x9E3779B1u;
    for (uint32_t i = 0; i < SITE_SLOTS; ++i) {
        uint32_t& slot = g_sites[(h + i) & (SITE_SLOTS - 1)];
        if (slot == key) return false;
        if (slot == 0) {
            slot = key;
            ++g_sites_used;
            return true;
        }
    }
    return false;
}

void gb_interp_note_gap(gb_context* ctx, uint8_t bank, uint16_t addr, uint8_t opcode) {
    if (!ctx) return;
    ctx->coverage_gap = 1;
    ctx->coverage_gap_opcode = opcode;
    ctx->coverage_gap_bank = bank;
    ctx->coverage_gap_addr = addr;
}

void gb_interp_report_arm(gb_context* ctx, unsigned rows) {
    g_report_ctx = ctx;
    g_report_rows = rows;
    g_report_armed = ctx != nullptr;
}

void gb_interp_report(void) {
    if (!g_report_armed || !g_report_ctx) return;
    const gb_context* ctx = g_report_ctx;
    if (ctx->total_fallbacks || ctx->total_entries || ctx->coverage_gap) {
        std::fprintf(stderr,
                     "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                     "interpreter_cycles=%llu\n",
                     static_cast<unsigned long long>(ctx->total_fallbacks),
                     static_cast<unsigned long long>(ctx->total_entries),
                     static_cast<unsigned long long>(ctx->total_instructions),
                     static_cast<unsigned long long>(ctx->total_cycles));
        unsigned shown = 0;
        for (int i = 0; i < GB_HOTSPOT_COUNT && shown < g_report_rows; ++i) {
            const gb_interp_hotspot& h = ctx->hotspots[i];
            if (!h.valid || !h.entries) continue;
            ++shown;
            std::fprintf(stderr, "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                         shown, h.bank, h.addr, static_cast<unsigned long long>(h.entries),
                         static_cast<unsigned long long>(h.instructions), static_cast<unsigned long long>(h.cycles),
                         static_cast<unsigned long long>(h.last_frame));
        }
        if (ctx->coverage_gap)
            std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", ctx->coverage_gap_opcode,
                         ctx->coverage_gap_bank, ctx->coverage_gap_addr);
    } else {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }
    g_report_armed = false;
    if (limit_hook == gb_interp_report) limit_hook = nullptr;
}

void gb_interp_log_flush(void) {
    if (g_log_file) std::fflush(g_log_file);
}

void gb_interp_log_register(FILE* file) {
    g_log_file = file;
    if (!g_log_registered) {
        g_log_registered = true;
        std::atexit(gb_interp_log_flush);
    }
}
