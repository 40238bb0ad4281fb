// Guest memory as the debug commands reach it: the bus read and the direct
// resolver into the backing arrays.
#include "debug/memory.h"

#include <cctype>

#include "core/gb.h"
#include "debug/debug_server.h"

namespace {

enum : uint32_t {
    ROM_BANK_SIZE = 0x4000,
    ERAM_BANK_SIZE = 0x2000,
    WRAM_BANK_SIZE = 0x1000,
    WRAM_SIZE = 0x8000,
    VRAM_BANK_SIZE = 0x2000,
    OAM_SIZE = 160,
    HRAM_SIZE = 127,
};

// The byte `offset` into an array of `size` bytes, or null.
uint8_t* within(uint8_t* array, uint64_t size, uint64_t offset) {
    return array && offset < size ? array + offset : nullptr;
}

// The extension memory's byte at `offset`, or null past its end.
uint8_t* ext_byte(const gb_ext_memory& x, uint64_t offset) { return within(x.buffer, x.size, offset); }

// Cartridge RAM at A000-BFFF: the extension memory's window when WRAM bank
// `w` selects it, else external RAM bank `e`.
uint8_t* cart_ram(gb_context* ctx, uint16_t addr, int64_t e, int64_t w) {
    const gb_ext_memory& x = ctx->ext;
    const uint32_t off = addr - 0xA000u;
    if (x.buffer && w == x.window1_bank && off < x.eram_window_length)
        return ext_byte(x, uint64_t(x.eram_window_offset) + off);
    return within(ctx->eram, ctx->eram_size, uint64_t(e) * ERAM_BANK_SIZE + off);
}

// C000-DFFF with WRAM bank `w` at D000.
uint8_t* work_ram(gb_context* ctx, uint16_t addr, int64_t w) {
    if (addr < 0xD000) return within(ctx->wram, WRAM_SIZE, addr - 0xC000u);
    return within(ctx->wram, WRAM_SIZE, uint64_t(w & 7) * WRAM_BANK_SIZE + (addr - 0xD000u));
}

// E000-FDFF: the extension memory's windows as the bus tests them (window 1
// wins when its bank is selected), else the echo of C000-DDFF.
uint8_t* echo_area(gb_context* ctx, uint16_t addr, int64_t w) {
    const gb_ext_memory& x = ctx->ext;
    const uint32_t off = addr - 0xE000u;
    if (x.buffer) {
        if (w == x.window1_bank) {
            if (off < x.window1_length) return ext_byte(x, off);
        } else if (x.window2_bank && w == x.window2_bank) {
            if (off < x.window2_length) return ext_byte(x, uint64_t(x.window2_offset) + off);
        }
    }
    return work_ram(ctx, uint16_t(addr - 0x2000), w);
}

int digit_value(char c, int base) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return -1;
    return v < base ? v : -1;
}

}  // namespace

uint8_t debug_read8(uint16_t addr) {
    gb_context* ctx = debug_context();
    return ctx ? gb_read8(ctx, addr) : 0;
}

uint8_t* debug_guest_ptr_banked_in(gb_context* ctx, uint16_t addr, int32_t rom_bank, int32_t ram_bank,
                                   int32_t wram_bank, int32_t vram_bank) {
    if (!ctx) return nullptr;
    // 64-bit bank numbers: a bank the client names can never wrap an offset
    // back into range.
    const int64_t r = rom_bank < 0 ? ctx->rom_bank : rom_bank;
    const int64_t e = ram_bank < 0 ? ctx->ram_bank : ram_bank;
    int64_t w = wram_bank < 0 ? ctx->wram_bank : wram_bank;
    if (w == 0) w = 1;
    const int64_t v = vram_bank < 0 ? ctx->vram_bank : vram_bank;

    if (addr < 0x4000) return within(ctx->rom, ctx->rom_size, addr);
    if (addr < 0x8000) return within(ctx->rom, ctx->rom_size, uint64_t(r) * ROM_BANK_SIZE + (addr - 0x4000u));
    if (addr < 0xA000) return within(ctx->vram, 2 * VRAM_BANK_SIZE, uint64_t(v & 1) * VRAM_BANK_SIZE + (addr - 0x8000u));
    if (addr < 0xC000) return cart_ram(ctx, addr, e, w);
    if (addr < 0xE000) return work_ram(ctx, addr, w);
    if (addr < 0xFE00) return echo_area(ctx, addr, w);
    if (addr < 0xFEA0) return within(ctx->oam, OAM_SIZE, addr - 0xFE00u);
    if (addr < 0xFF00) return nullptr;
    if (addr < 0xFF80) return within(ctx->io, 0x80, addr - 0xFF00u);
    if (addr < 0xFFFF) return within(ctx->hram, HRAM_SIZE, addr - 0xFF80u);
    return nullptr;
}

uint8_t* debug_guest_ptr_banked(uint16_t addr, int32_t rom_bank, int32_t ram_bank, int32_t wram_bank,
                                int32_t vram_bank) {
    return debug_guest_ptr_banked_in(debug_context(), addr, rom_bank, ram_bank, wram_bank, vram_bank);
}

bool debug_parse_address(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    int base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (!*p) return false;  // "0x" alone is no number
    } else if (p[0] == '0' && p[1]) {
        base = 8;
        ++p;
    }
    uint32_t value = 0;
    for (; *p; ++p) {
        const int d = digit_value(*p, base);
        if (d < 0) return false;
        value = value * (uint32_t)base + (uint32_t)d;
        if (value > 0xFFFF) return false;
    }
    *out = value;
    return true;
}

bool debug_hex_text_valid(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p; ++p)
        if (!std::isxdigit((unsigned char)*p)) return false;
    return true;
}
