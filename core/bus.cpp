// The memory bus: the 64 KiB address space over the context's memories, the
// cartridge mappers, VRAM/OAM blocking, the echo area, the boot-ROM overlay,
// the extension windows and the I/O page.
//
// Every index into the cartridge image or external RAM is checked against its
// size: bank registers can hold anything a loaded state put there.
#include <cstddef>

#include "core/bus_inline.h"
#include "core/gb.h"
#include "devices/apu.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "devices/sgb.h"

// Observes an address read through gb_read8 once the fast path has declined it; it runs before the
// DMA block, so blocked reads are reported too.
void (*read_watch_hook)(gb_context* ctx, uint16_t addr) = nullptr;
// May replace the value of a memory read: what it returns is what the CPU gets. Null means values
// pass unchanged.
uint8_t (*read_value_hook)(gb_context* ctx, uint16_t addr, uint8_t value) = nullptr;

namespace {

// ---- cartridge types ---------------------------------------------------------
inline bool is_mbc1(uint8_t t) { return t >= 0x01 && t <= 0x03; }
inline bool is_mbc2(uint8_t t) { return t == 0x05 || t == 0x06; }
// battery.cpp ties the clock to types 0F and 10, while mapper_write accepts the clock selects for
// this whole range.
inline bool is_mbc3(uint8_t t) { return t >= 0x0F && t <= 0x13; }
inline bool is_mbc5(uint8_t t) { return t >= 0x19 && t <= 0x1E; }
constexpr uint8_t CAMERA = 0xFC;

inline uint8_t hooked(gb_context* ctx, uint16_t addr, uint8_t v) {
    return read_value_hook ? read_value_hook(ctx, addr, v) : v;
}

// Offsets past the end of the image read FF, as open bus would, so a bank number larger than the
// cartridge is harmless to look up.
inline uint8_t rom_at(const gb_context* ctx, uint64_t offset) {
    return offset < ctx->rom_size ? ctx->rom[offset] : 0xFF;
}

// Bank 5 at 4123 gives 5 * 4000 + 123 = 14123 (hex). The 64-bit result is left unbounded here;
// rom_at does the range check.
inline uint64_t banked_rom_offset(const gb_context* ctx, uint16_t addr) {
    return uint64_t(ctx->rom_bank) * 0x4000 + (addr - 0x4000u);
}

// Bank 2 at A010 gives 4010 (hex). Callers must compare the result with eram_size before indexing.
inline uint64_t eram_offset(const gb_context* ctx, uint16_t addr) {
    return uint64_t(ctx->ram_bank) * 0x2000 + (addr - 0xA000u);
}

// The bank is masked to one bit, so the offset stays within two 8 KiB banks whatever the field
// holds. Bank 1 at 9800 gives offset 3800 (hex).
inline uint8_t* vram_at(gb_context* ctx, uint16_t addr) {
    return ctx->vram + uint32_t(ctx->vram_bank & 1) * 0x2000 + (addr - 0x8000);
}

// The extension memory's cartridge-RAM window, or null.
inline uint8_t* ext_eram_ptr(gb_context* ctx, uint16_t addr) {
    const gb_ext_memory& x = ctx->ext;
    // The window is switched by the WRAM bank, not by the cartridge's RAM bank: it appears while
    // window1_bank is selected.
    if (!x.buffer || ctx->wram_bank != x.window1_bank) return nullptr;
    uint32_t off = addr - 0xA000u;
    if (off >= x.eram_window_length) return nullptr;
    // The sum is taken in 64 bits so that a large window offset cannot wrap around and pass the
    // size test.
    uint64_t at = uint64_t(x.eram_window_offset) + off;
    return at < x.size ? x.buffer + at : nullptr;
}

// ---- PPU view ----------------------------------------------------------------
// STAT mode bits; a context without a PPU never blocks VRAM or OAM.
inline uint8_t ppu_mode(const gb_context* ctx) { return ctx->ppu ? ctx->ppu->stat & 3 : 0; }

// Brings the PPU up to the present before reading, since LY and STAT change with time. Those two
// go through readback functions that take the context as well; the others come straight from the
// PPU's register file.
uint8_t lcd_register_read(gb_context* ctx, uint16_t addr) {
    gb_sync_ppu(ctx);
    if (!ctx->ppu) return 0xFF;
    if (addr == 0xFF44) return ppu_readback_ly(ctx->ppu, ctx);
    if (addr == 0xFF41) return ppu_readback_stat(ctx->ppu, ctx);
    return ppu_read_register(ctx->ppu, addr);
}

void lcd_register_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    // Syncing first lets the PPU finish the time already elapsed under the old register value.
    gb_sync_ppu(ctx);
    if (ctx->ppu) ppu_write_register(ctx->ppu, ctx, addr, value);
}

// ---- cartridge RAM -----------------------------------------------------------
uint8_t cart_ram_read(gb_context* ctx, uint16_t addr) {
    // The extension window comes ahead of the mapper, so it answers even while cartridge RAM is
    // disabled.
    if (uint8_t* p = ext_eram_ptr(ctx, addr)) return hooked(ctx, addr, *p);
    const uint8_t type = ctx->mbc_type;
    if (type == CAMERA) {
        // The camera skips the RAM-enable test for reads. Its bank select is five bits wide, and
        // 10-1F hex address the registers instead of RAM.
        if (ctx->ram_bank > 15) return 0x00;  // camera register bank
    } else if (!ctx->ram_enabled) {
        return 0xFF;
    }
    // Clock reads return the latched copies, so a time written through cart_ram_write shows up
    // after the next latch sequence.
    if (ctx->rtc_mode) {
        switch (ctx->rtc_reg) {
        case 8: return ctx->rtc.latched_s;
        case 9: return ctx->rtc.latched_m;
        case 10: return ctx->rtc.latched_h;
        case 11: return ctx->rtc.latched_dl;
        case 12: return ctx->rtc.latched_dh;
        default: return 0xFF;
        }
    }
    if (is_mbc2(type)) {
        // MBC2 has 512 half-bytes repeated through the whole window: A000 and A200 are the same
        // cell. The missing upper four bits read as ones.
        uint32_t i = addr & 0x1FF;
        return ctx->eram && i < ctx->eram_size ? uint8_t(ctx->eram[i] | 0xF0) : 0xFF;
    }
    uint64_t i = eram_offset(ctx, addr);
    if (!ctx->eram || i >= ctx->eram_size) return 0xFF;
    return hooked(ctx, addr, ctx->eram[i]);
}

void cart_ram_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    // A byte stored in the extension window leaves eram_dirty alone, because it does not land in
    // battery RAM.
    if (uint8_t* p = ext_eram_ptr(ctx, addr)) {
        *p = value;
        return;
    }
    const uint8_t type = ctx->mbc_type;
    if (type == CAMERA) {
        if (ctx->ram_bank > 15) {
            // Register bank: a capture request leaves a fixed test pattern
            // in place of a picture.
            if (addr == 0xA000 && (value & 1) && ctx->eram && ctx->eram_size >= 8192) {
                for (uint64_t i = 0x100; i < 0x1200 && i < ctx->eram_size; ++i) ctx->eram[i] = uint8_t(i);
                ctx->eram_dirty = 1;
            }
            return;
        }
    } else if (!ctx->ram_enabled) {
        return;
    }
    if (ctx->rtc_mode) {
        // Writes reach the running registers, unlike reads, and are reduced to their range: a
        // seconds value of 75 is stored as 15.
        gb_tick_invalidate(ctx);  // the clock may start or stop
        gb_rtc& r = ctx->rtc;
        switch (ctx->rtc_reg) {
        case 8: r.s = value % 60; break;
        case 9: r.m = value % 60; break;
        case 10: r.h = value % 24; break;
        case 11: r.dl = value; break;
        case 12:
            r.dh = value;
            // Bit 6 of DH halts the clock; active is its inverse and must be updated together with
            // it.
            r.active = (value & 0x40) ? 0 : 1;
            break;
        default: break;
        }
        return;
    }
    if (is_mbc2(type)) {
        uint32_t i = addr & 0x1FF;
        if (ctx->eram && i < ctx->eram_size) {
            ctx->eram[i] = value & 0x0F;
            // Marked dirty like every other cartridge RAM, so MBC2 saves are
            // flushed too.
            ctx->eram_dirty = 1;
        }
        return;
    }
    uint64_t i = eram_offset(ctx, addr);
    // A write beyond the RAM is dropped and does not mark it dirty.
    if (ctx->eram && i < ctx->eram_size) {
        ctx->eram[i] = value;
        ctx->eram_dirty = 1;
    }
}

// ---- mapper registers (0000-7FFF) ----------------------------------------------
inline void ram_enable(gb_context* ctx, uint8_t value) { ctx->ram_enabled = (value & 0x0F) == 0x0A; }

// Decodes the four 8 KiB register areas. The upper two bits are kept in rom_bank_upper as well,
// because the mode bit decides whether they act as a RAM bank or as bits 5-6 of the ROM bank.
void mbc1_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    switch (addr >> 13) {
    case 0: ram_enable(ctx, value); break;
    case 1: ctx->rom_bank = uint16_t((ctx->rom_bank & 0x60) | (value & 0x1F)); break;
    case 2:
        // In mode 0, value 2 with ROM bank 05 gives bank 45 (hex): 2 << 5 is 40, and the low five
        // bits stay.
        ctx->rom_bank_upper = value & 3;
        if (ctx->mbc_mode)
            ctx->ram_bank = value & 3;
        else
            ctx->rom_bank = uint16_t((value & 3) << 5 | (ctx->rom_bank & 0x1F));
        break;
    default:
        // Changing the mode applies the remembered upper bits again at once, without waiting for
        // the game to rewrite them.
        ctx->mbc_mode = value & 1;
        if (ctx->mbc_mode) {
            ctx->ram_bank = ctx->rom_bank_upper;
        } else {
            ctx->ram_bank = 0;
            ctx->rom_bank = uint16_t((ctx->rom_bank_upper & 3) << 5 | (ctx->rom_bank & 0x1F));
        }
        break;
    }
    // The zero test looks at the low five bits alone, so 00, 20, 40 and 60 become 01, 21, 41 and
    // 61.
    if ((ctx->rom_bank & 0x1F) == 0) ctx->rom_bank = uint16_t((ctx->rom_bank & 0x60) | 1);
}

// The clock is copied to the latched registers when a 0 is followed by a 1. Other values return
// latch_state to 0 and the sequence has to start over. Latching the five registers together keeps
// a game from reading a time that changes halfway.
void rtc_latch_write(gb_context* ctx, uint8_t value) {
    gb_rtc& r = ctx->rtc;
    if (r.latch_state == 0 && value == 0) {
        r.latch_state = 1;
        return;
    }
    if (r.latch_state == 1 && value == 1) {
        r.latched_s = r.s;
        r.latched_m = r.m;
        r.latched_h = r.h;
        r.latched_dl = r.dl;
        r.latched_dh = r.dh;
    }
    r.latch_state = 0;
}

// For mappers on which bank 0 cannot be selected at 4000-7FFF. MBC5 does not use it, since there
// bank 0 is a valid choice.
inline uint16_t nonzero_bank(unsigned bank) { return uint16_t(bank ? bank : 1); }

// Handles CPU writes to ROM addresses as mapper commands; the ROM image itself is not changed.
// Values are masked to the register width but not to the cartridge size, which is checked on
// access.
void mapper_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    const uint8_t type = ctx->mbc_type;
    const unsigned region = addr >> 13;  // 0: 0000, 1: 2000, 2: 4000, 3: 6000
    if (is_mbc1(type)) {
        mbc1_write(ctx, addr, value);
    } else if (is_mbc2(type)) {
        if (region > 1) return;
        // MBC2 has one register area, and address bit 8 tells the two functions apart: 2100 sets
        // the ROM bank, 0000 the RAM enable.
        if (addr & 0x100)
            ctx->rom_bank = nonzero_bank(value & 0x0F);
        else
            ram_enable(ctx, value);
    } else if (is_mbc3(type)) {
        switch (region) {
        case 0: ram_enable(ctx, value); break;
        case 1: ctx->rom_bank = nonzero_bank(value & 0x7F); break;
        case 2:
            // One register chooses between RAM banks 0-3 and clock registers 8-12, so selecting
            // one kind turns the other off. Other values leave the previous selection standing.
            if (value <= 3) {
                ctx->rtc_mode = 0;
                ctx->ram_bank = value;
            } else if (value >= 8 && value <= 12) {
                ctx->rtc_mode = 1;
                ctx->rtc_reg = value;
            }
            break;
        default: rtc_latch_write(ctx, value); break;
        }
    } else if (is_mbc5(type)) {
        switch (region) {
        case 0: ram_enable(ctx, value); break;
        case 1:
            // The nine-bit bank is written in two parts, each keeping the other: with bank 100
            // (hex) selected, writing 05 to 2000 gives 105.
            if (addr < 0x3000)
                ctx->rom_bank = uint16_t((ctx->rom_bank & 0x100) | value);
            else
                ctx->rom_bank = uint16_t((ctx->rom_bank & 0xFF) | (value & 1) << 8);
            break;
        case 2: ctx->ram_bank = value & 0x0F; break;
        default: break;
        }
    } else if (type == CAMERA) {
        switch (region) {
        case 0: ram_enable(ctx, value); break;
        case 1: ctx->rom_bank = nonzero_bank(value & 0x3F); break;
        case 2: ctx->ram_bank = value & 0x1F; break;
        default: break;
        }
    } else if (region == 1) {
        // Types without a branch of their own still get a simple five-bit ROM bank register at
        // 2000-3FFF.
        ctx->rom_bank = nonzero_bank(value & 0x1F);
    }
}

// ---- I/O page ------------------------------------------------------------------
uint8_t joypad_read(gb_context* ctx) {
    // Only select bits 4 and 5 survive from the stored byte. A selected group has its bit at 0,
    // and a pressed key pulls its line to 0: with directions selected, EF & FE gives EE. If both
    // groups are selected their lines are combined. The lines bytes need their upper four bits
    // set, or the AND would clear the select bits.
    uint8_t v = ctx->io[0x00] | 0xCF;
    const gb_joypad_lines& lines = ctx->joypad_override ? *ctx->joypad_override : gb_joypad_published;
    if (!(v & 0x10)) v &= lines.directions;
    if (!(v & 0x20)) v &= lines.buttons;
    return sgb_p1_read(ctx, v);
}

// Builds the value the CPU sees: device registers come from their device, and bits that do not
// exist read as ones. Some colour registers need colour mode, others just colour hardware; where
// the condition fails the read gives FF.
uint8_t io_read(gb_context* ctx, uint16_t addr) {
    const uint8_t reg = uint8_t(addr);
    const uint8_t io = ctx->io[reg];
    if (reg >= 0x10 && reg <= 0x3F) return apu_read(ctx, addr);
    if (reg >= 0x40 && reg <= 0x4B) return lcd_register_read(ctx, addr);
    switch (reg) {
    case 0x00: return joypad_read(ctx);
    case 0x01:
    case 0x05:
    case 0x06: return io;
    case 0x02: return io | 0x7E;
    // DIV is computed from the divider, not from the I/O page, whose copy is written at boot: a
    // counter of 1234 (hex) reads as 12.
    case 0x04: return uint8_t(ctx->div_counter >> 8);
    case 0x07: return io | 0xF8;
    case 0x0F: return io | 0xE0;
    case 0x4D:
        // Bit 0 is the requested speed switch and bit 7 the current speed, which lives in its own
        // field.
        return gb_is_cgb_mode(ctx) ? uint8_t(0x7E | (io & 1) | (ctx->cgb_double_speed ? 0x80 : 0)) : 0xFF;
    case 0x4F: return gb_is_cgb_mode(ctx) ? uint8_t(ctx->vram_bank | 0xFE) : 0xFF;
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54: return gb_is_cgb_mode(ctx) ? io : 0xFF;
    case 0x55: return gb_is_cgb_hardware(ctx) ? gb_hdma5_read(ctx) : 0xFF;
    case 0x56:
        if (!gb_is_cgb_mode(ctx)) return 0xFF;
        return ctx->ir ? ir_read_rp(ctx->ir) : 0x3E;
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B: return gb_is_cgb_hardware(ctx) ? lcd_register_read(ctx, addr) : 0xFF;
    case 0x6C: return gb_is_cgb_mode(ctx) && ctx->ppu ? uint8_t(ctx->ppu->opri | 0xFE) : 0xFF;
    case 0x70:
    case 0x74: return gb_is_cgb_mode(ctx) ? io : 0xFF;
    case 0x72:
    case 0x73: return gb_is_cgb_hardware(ctx) ? io : 0xFF;
    case 0x75: return gb_is_cgb_hardware(ctx) ? uint8_t(io | 0x8F) : 0xFF;
    case 0x76:
        if (!gb_is_cgb_hardware(ctx)) return 0xFF;
        return ctx->apu ? apu_read_pcm12(ctx->apu) : 0;
    case 0x77:
        if (!gb_is_cgb_hardware(ctx)) return 0xFF;
        return ctx->apu ? apu_read_pcm34(ctx->apu) : 0;
    default: return 0xFF;  // unused registers
    }
}

void io_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    // Any register may move a device event: the next tick runs in full.
    gb_tick_invalidate(ctx);
    const uint8_t reg = uint8_t(addr);
    uint8_t& io = ctx->io[reg];
    if (reg >= 0x10 && reg <= 0x3F) {
        apu_write(ctx, addr, value);
        return;
    }
    // FF46 is left out of the PPU range because writing it starts an OAM DMA, handled in the
    // switch below.
    if ((reg >= 0x40 && reg <= 0x4B && reg != 0x46) || (reg >= 0x68 && reg <= 0x6B)) {
        lcd_register_write(ctx, addr, value);
        return;
    }
    switch (reg) {
    case 0x00:
        // The game can change just the two select bits; the low four bits keep their stored value
        // and the key lines are merged in at read time. The SGB hook below gets the raw value.
        io = uint8_t((io & 0x0F) | (value & 0x30) | 0xC0);
        sgb_p1_write(ctx, value);
        return;
    case 0x02: gb_serial_control_write(ctx, value); return;
    case 0x04: gb_div_write(ctx); return;
    case 0x0F:
        io = value;
        // Setting a request bit by software can make an interrupt due at once, so it is evaluated
        // right after the store.
        gb_interrupt_check(ctx);
        return;
    case 0x46: gb_oam_dma_start(ctx, value); return;
    case 0x4D:
        if (gb_is_cgb_mode(ctx)) io = value & 1;
        return;
    case 0x4F:
        if (gb_is_cgb_mode(ctx)) {
            // vram_bank is what vram_at uses, and io holds the form with unused bits set; the two
            // must stay in step.
            ctx->vram_bank = value & 1;
            io = uint8_t(ctx->vram_bank | 0xFE);
        }
        return;
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
        if (gb_is_cgb_mode(ctx)) gb_hdma_write(ctx, addr, value);
        return;
    case 0x56:
        if (gb_is_cgb_mode(ctx)) {
            io = value | 0x3E;
            if (ctx->ir) ir_write_rp(ctx->ir, value);
        }
        return;
    case 0x6C:
        if (gb_is_cgb_mode(ctx) && ctx->ppu) {
            ctx->ppu->opri = value & 1;
            io = uint8_t(ctx->ppu->opri | 0xFE);
        }
        return;
    case 0x70:
        if (gb_is_cgb_mode(ctx)) {
            uint8_t bank = value & 7;
            // Bank 0 selects bank 1 here, so writing 00 leaves F9 in the register. wram_bank also
            // decides which extension window is visible.
            ctx->wram_bank = bank ? bank : 1;
            io = uint8_t(ctx->wram_bank | 0xF8);
        }
        return;
    case 0x72:
    case 0x73:
        if (gb_is_cgb_hardware(ctx)) io = value;
        return;
    case 0x74:
        if (gb_is_cgb_mode(ctx)) io = value;
        return;
    case 0x75:
        if (gb_is_cgb_hardware(ctx)) io = value & 0x70;
        return;
    case 0x76:
    // The two PCM registers are read-only; the write is dropped.
    case 0x77: return;
    default: io = value; return;
    }
}

// ---- the address space -----------------------------------------------------------
// Everything from the boot-ROM overlay on; the watch hook and the DMA block
// are the caller's.
uint8_t bus_read(gb_context* ctx, uint16_t addr) {
    if (ctx->boot_rom_mapped && ctx->boot_rom) {
        // The overlay hides cartridge ROM for reads alone. A write in the same range still reaches
        // the mapper through bus_write.
        if (addr < 0x100) return addr < ctx->boot_rom_size ? ctx->boot_rom[addr] : 0xFF;
        if (ctx->boot_rom_size == 2304 && addr >= 0x200 && addr < 0x900) return ctx->boot_rom[addr];
    }
    switch (addr >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
        // In MBC1 mode 1 the upper bits also move the lower window, in steps of 32 banks: value 1
        // shows bank 20 (hex), since 20 * 4000 is 80000.
        if (ctx->mbc_mode == 1 && is_mbc1(ctx->mbc_type))
            return rom_at(ctx, uint64_t(ctx->rom_bank_upper) * 0x80000 + addr);
        return rom_at(ctx, addr);
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: return hooked(ctx, addr, rom_at(ctx, banked_rom_offset(ctx, addr)));
    case 0x8:
    case 0x9:
        // The mode is tested after the sync, as an outdated PPU could block or allow the access
        // wrongly. Mode 3, in which the PPU draws from VRAM, returns FF.
        gb_sync_ppu(ctx);
        return ppu_mode(ctx) == 3 ? 0xFF : *vram_at(ctx, addr);
    case 0xA:
    case 0xB: return cart_ram_read(ctx, addr);
    case 0xC:
    case 0xD: return hooked(ctx, addr, *gb_wram_ptr(ctx, addr));
    case 0xE: break;
    default:
        if (addr < 0xFE00) break;
        if (addr < 0xFEA0) {
            gb_sync_ppu(ctx);
            // OAM is closed in mode 2 as well as mode 3, so it is blocked for longer than VRAM.
            return ppu_mode(ctx) >= 2 ? 0xFF : ctx->oam[addr - 0xFE00];
        }
        if (addr < 0xFF00) return 0xFF;
        if (addr < 0xFF80) return io_read(ctx, addr);
        if (addr < 0xFFFF) return hooked(ctx, addr, ctx->hram[addr - 0xFF80]);
        return ctx->io[GB_IO_IE_INDEX];
    }
    // Echo area E000-FDFF.
    if (uint8_t* p = gb_ext_echo_ptr(ctx, addr)) return hooked(ctx, addr, *p);
    // The address falls by 2000 (hex) into C000-DDFF, so the call goes one level deep: FDFF
    // becomes DDFF. The value hook then sees the work-RAM address, whereas the extension window
    // above passes the echo address.
    return bus_read(ctx, uint16_t(addr - 0x2000));
}

// Counterpart of bus_read with the same address map and PPU blocking. A blocked VRAM or OAM write
// is dropped, but it is still traced with its reason.
void bus_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    switch (addr >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: mapper_write(ctx, addr, value); return;
    case 0x8:
    case 0x9:
        gb_sync_ppu(ctx);
        if (ppu_mode(ctx) == 3) {
            gb_trace_vram_write(ctx, addr, value, false, "mode-blocked");
            return;
        }
        *vram_at(ctx, addr) = value;
        gb_trace_vram_write(ctx, addr, value, true, "cpu");
        return;
    case 0xA:
    case 0xB: cart_ram_write(ctx, addr, value); return;
    case 0xC:
    case 0xD:
        *gb_wram_ptr(ctx, addr) = value;
        // Runs after the store, so the hook finds the new byte in WRAM. Writes through the plain
        // echo area arrive here too, with the translated address.
        if (ws_view.armed) ws_write_hook(ctx, addr, value);
        return;
    case 0xE: break;
    default:
        if (addr < 0xFE00) break;
        if (addr < 0xFEA0) {
            gb_sync_ppu(ctx);
            if (ppu_mode(ctx) >= 2) {
                gb_trace_oam_write(ctx, addr, value, false, "mode-blocked");
                return;
            }
            ctx->oam[addr - 0xFE00] = value;
            gb_trace_oam_write(ctx, addr, value, true, "cpu");
            // Byte 1 of a four-byte sprite entry is its X position: FE05 is offset 5, hence sprite
            // 1.
            if (ws_view.x_shadow_on && (addr & 3) == 1) ws_oam_x_write((addr - 0xFE00) / 4, value);
            return;
        }
        if (addr < 0xFF00) return;
        if (addr < 0xFF80) {
            io_write(ctx, addr, value);
            return;
        }
        if (addr < 0xFFFF) {
            ctx->hram[addr - 0xFF80] = value;
            return;
        }
        // Enabling an interrupt whose request is already pending can make it due now, so the check
        // follows the store just as for FF0F.
        gb_tick_invalidate(ctx);
        ctx->io[GB_IO_IE_INDEX] = value;
        gb_interrupt_check(ctx);
        return;
    }
    // Echo area E000-FDFF.
    if (uint8_t* p = gb_ext_echo_ptr(ctx, addr)) {
        *p = value;
        return;
    }
    bus_write(ctx, uint16_t(addr - 0x2000), value);
}

}  // namespace

// CPU read entry. The inline fast path takes the accesses it can serve; the rest go through the
// catch-up, the watch hook and the DMA block, in that order, before the address is decoded.
uint8_t gb_read8(gb_context* ctx, uint16_t addr) {
    if (!ctx) return 0xFF;
    uint8_t v;
    if (gb_read8_try_fast(ctx, addr, &v)) return v;
    // Deferred ticks are applied before the DMA flag and the memories are examined, so that both
    // reflect the current moment.
    gb_tick_catch_up(ctx);
    if (read_watch_hook) read_watch_hook(ctx, addr);
    // During OAM DMA the CPU still reaches FF00-FFFF, which is why games wait for the transfer in
    // high RAM. Reads below that give FF, and gb_write8 drops writes there.
    if (ctx->dma.active && addr < 0xFF00) return 0xFF;
    return bus_read(ctx, addr);
}

void gb_write8(gb_context* ctx, uint16_t addr, uint8_t value) {
    if (!ctx) return;
    if (gb_write8_try_fast(ctx, addr, value)) return;
    gb_tick_catch_up(ctx);
    if (ctx->dma.active && addr < 0xFF00) return;
    if (addr == 0xFF50) {
        gb_tick_invalidate(ctx);
        // Bit 0 removes the boot ROM overlay. Writing it as 0 does not bring the overlay back;
        // that takes a gb_reset.
        if (value & 1) ctx->boot_rom_mapped = 0;
        ctx->io[0x50] = value | 0xFE;
        return;
    }
    bus_write(ctx, addr, value);
}

// Little-endian, low byte first: 34 followed by 12 gives 1234. The two reads are separate bus
// accesses, each with its own hooks and blocking, and an address of FFFF wraps to 0000 for the
// second.
uint16_t gb_read16(gb_context* ctx, uint16_t addr) {
    uint8_t lo = gb_read8(ctx, addr);
    return uint16_t(lo | gb_read8(ctx, uint16_t(addr + 1)) << 8);
}

// The low byte goes out first, which matters when the pair covers registers or mapper addresses
// with side effects.
void gb_write16(gb_context* ctx, uint16_t addr, uint16_t value) {
    gb_write8(ctx, addr, uint8_t(value));
    gb_write8(ctx, uint16_t(addr + 1), uint8_t(value >> 8));
}

// Reads for DMA go directly to the memories, without the CPU-side hooks, boot overlay or DMA
// block, which would otherwise hide the source from its own transfer. VRAM and addresses from E000
// up give FF.
uint8_t gb_dma_source_read(gb_context* ctx, uint16_t addr) {
    if (!ctx) return 0xFF;
    if (addr < 0x4000) return rom_at(ctx, addr);
    if (addr < 0x8000) return rom_at(ctx, banked_rom_offset(ctx, addr));
    if (addr >= 0xA000 && addr < 0xC000) {
        if (!ctx->eram || !ctx->ram_enabled) return 0xFF;
        uint64_t i = eram_offset(ctx, addr);
        return i < ctx->eram_size ? ctx->eram[i] : 0xFF;
    }
    if (addr >= 0xC000 && addr < 0xE000) return *gb_wram_ptr(ctx, addr);
    return 0xFF;
}

// Finds the extension byte shown in place of the echo area, or null when ordinary echo applies.
// The WRAM bank picks the window: the first begins at the start of the buffer, the second at
// window2_offset. The pointer is good for reading and writing one byte.
uint8_t* gb_ext_echo_ptr(gb_context* ctx, uint16_t addr) {
    if (!ctx || !ctx->ext.buffer || addr < 0xE000 || addr >= 0xFE00) return nullptr;
    const gb_ext_memory& x = ctx->ext;
    uint32_t off = addr - 0xE000u;
    uint64_t at;
    if (ctx->wram_bank == x.window1_bank) {
        if (off >= x.window1_length) return nullptr;
        // A window2_bank of 0 means there is no second window, hence the extra test in the next
        // branch.
        at = off;
    } else if (x.window2_bank && ctx->wram_bank == x.window2_bank) {
        if (off >= x.window2_length) return nullptr;
        at = uint64_t(x.window2_offset) + off;
    } else {
        return nullptr;
    }
    // The lengths come from the extension's own settings, so the final position is checked against
    // the buffer as well.
    return at < x.size ? x.buffer + at : nullptr;
}
