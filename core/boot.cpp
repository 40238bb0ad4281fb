// Reset and boot: the HLE post-boot state per model, and running a real boot
// ROM image in the interpreter until it unmaps itself through FF50.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gb.h"
#include "state/rewind.h"
#include "devices/apu.h"
#include "devices/ppu.h"
#include "frontend/shared/gb_sha256.h"



namespace {

// The colour boot ROM's checksum of the title, used only for cartridges of
// the platform maker's licensee.
uint8_t title_checksum(const gb_context* ctx) {
    // The licensee byte at 14B is the highest address read here, so an image too short to hold it
    // yields 0 before any header access.
    if (!ctx->rom || ctx->rom_size <= 0x14B) return 0;
    const uint8_t* rom = ctx->rom;
    // A value of 33 at 14B means the licensee is given as two characters at 144-145, so both forms
    // have to be tested.
    const bool licensed = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!licensed) return 0;
    // The sixteen title bytes are added modulo 256: a title of "A" followed by zeros gives 41. A
    // cartridge outside the licence test gets 0, the same as a title that sums to 0.
    uint8_t sum = 0;
    for (unsigned i = 0x134; i <= 0x143; i++) sum = static_cast<uint8_t>(sum + rom[i]);
    return sum;
}

// One row of the post-boot tables: index is the offset from FF00, so 0x05 stands for FF05.
struct io_init {
    uint8_t index;
    uint8_t value;
};

// Post-boot I/O bytes shared by every model (FF00-FF26).
constexpr io_init kPostBootIo[] = {
    {0x00, 0xCF}, {0x01, 0x00}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0xF8}, {0x0F, 0xE1}, {0x10, 0x80},
    {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF}, {0x14, 0xBF}, {0x16, 0x3F}, {0x17, 0x00}, {0x18, 0xFF},
    {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F}, {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF},
    {0x21, 0x00}, {0x22, 0x00}, {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1},
};

// Extra post-boot I/O bytes of colour hardware.
constexpr io_init kPostBootIoCgb[] = {
    {0x4D, 0x7E}, {0x4F, 0xFE}, {0x51, 0xFF}, {0x52, 0xFF}, {0x53, 0xFF}, {0x54, 0xFF},
    {0x55, 0xFF}, {0x56, 0x3E}, {0x68, 0xC0}, {0x6A, 0xC0}, {0x70, 0xF8},
};

// Unpacks F into the separate flag fields. Z and N are constants because both F values used by
// hle_registers, 80 and B0, have Z set and N clear; H and C differ, B0 giving 1 and 1, 80 giving 0
// and 0. A new F value with other Z or N bits would need those two lines changed.
void set_flags_from_f(gb_context* ctx) {
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;
}

// Puts the CPU, divider and I/O page in the state a finished boot ROM leaves, choosing between
// colour mode, colour hardware running a monochrome game, and monochrome hardware. It writes
// ctx->io without a check, so gb_reset calls it only when the page exists.
void hle_registers(gb_context* ctx) {
    ctx->boot_rom_mapped = 0;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    const bool cgb_hw = gb_is_cgb_hardware(ctx);
    if (gb_is_cgb_mode(ctx)) {
        ctx->a = 0x11;
        ctx->f = 0x80;
        ctx->b = ctx->is_gba ? 0x01 : 0x00;
        ctx->c = 0x00;
        ctx->d = 0xFF;
        ctx->e = 0x56;
        ctx->h = 0x00;
        ctx->l = 0x0D;
        ctx->div_counter = 0x0000;
    } else if (cgb_hw) {
        const uint8_t sum = title_checksum(ctx);
        // These two sums select 991A for HL; other sums, including the 0 of an unlicensed
        // cartridge, get 007C.
        const bool special = sum == 0x43 || sum == 0x58;
        ctx->a = 0x11;
        ctx->f = 0x80;
        ctx->b = 0x00;
        ctx->c = sum;
        ctx->d = 0x00;
        ctx->e = 0x08;
        ctx->h = special ? 0x99 : 0x00;
        ctx->l = special ? 0x1A : 0x7C;
        ctx->div_counter = 0x0000;
    } else {
        ctx->a = 0x01;
        ctx->f = 0xB0;
        ctx->b = 0x00;
        ctx->c = 0x13;
        ctx->d = 0x00;
        ctx->e = 0xD8;
        ctx->h = 0x01;
        ctx->l = 0x4D;
        ctx->div_counter = 0xABCC;
    }
    set_flags_from_f(ctx);

    uint8_t* io = ctx->io;
    for (const io_init& e : kPostBootIo) io[e.index] = e.value;
    // Serial control, DIV and the DMA register depend on the model or on the divider, so they are
    // set here and are absent from the shared table.
    io[0x02] = cgb_hw ? 0x7F : 0x7E;
    // DIV is the high byte of the 16-bit divider, which must already be set above: ABCC gives AB.
    io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    io[0x46] = cgb_hw ? 0x00 : 0xFF;
    if (cgb_hw)
        for (const io_init& e : kPostBootIoCgb) io[e.index] = e.value;
    io[GB_IO_IE_INDEX] = 0x00;
}

// Start state for a real boot ROM: execution begins at 0000 with the overlay mapped, and the I/O
// page keeps the zeros gb_reset just wrote. The boot code itself sets up the rest.
void boot_rom_registers(gb_context* ctx) {
    ctx->boot_rom_mapped = 1;
    ctx->f = ctx->a = ctx->b = ctx->c = ctx->d = ctx->e = ctx->h = ctx->l = 0;
    ctx->sp = 0;
    ctx->pc = 0;
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
    ctx->div_counter = 8;
}

}  // namespace

// Returns the machine to power-on state and then enters it either through the HLE values or at the
// start of the loaded boot ROM. The ROM image, boot image and callbacks stay attached. A null
// context is ignored.
void gb_reset(gb_context* ctx, bool skip_bootrom) {
    if (!ctx) return;
    gb_tick_invalidate(ctx);
    if (ctx->apu) apu_reset(ctx->apu);
    // Compatibility mode belongs to colour hardware. It is dropped before hle_registers chooses
    // the register set.
    if (!gb_is_cgb_hardware(ctx)) ctx->config.cgb_compatibility_mode = 0;

    ctx->dma = gb_oam_dma{};
    ctx->hdma = gb_hdma{};
    ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
    ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = ctx->cgb_double_speed = 0;
    ctx->serial_transfer = gb_serial_transfer{};
    ctx->tima_reload_pending = 0;
    ctx->accumulate_active = ctx->accumulate_just_left = ctx->accumulate_budget_hit = 0;
    ctx->accumulated_cycles = 0;
    ctx->accumulate_entries = ctx->accumulate_budget_hits = 0;

    ctx->fallback_flag = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_addr = 0;
    ctx->total_fallbacks = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_first_bank = ctx->frame_last_bank = 0;
    ctx->frame_first_addr = ctx->frame_last_addr = 0;
    ctx->total_entries = ctx->total_instructions = ctx->total_cycles = 0;
    ctx->frame_interp_instructions = ctx->frame_interp_cycles = 0;
    ctx->coverage_gap = ctx->coverage_gap_opcode = ctx->coverage_gap_bank = 0;
    ctx->coverage_gap_addr = 0;
    std::memset(ctx->hotspots, 0, sizeof ctx->hotspots);
    ctx->guest_frame = 0;

    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = ctx->frame_lcd_transitions = ctx->frame_lcd_on_transitions = 0;
    ctx->lcd_off_span_cycles = 0;
    ctx->total_lcd_off_cycles = ctx->lcd_transitions = ctx->lcd_on_spans = 0;

    // Registers missing from the post-boot tables must read back as zero, not as leftovers of the
    // previous run, so the page is cleared before the tables are applied.
    if (ctx->io) std::memset(ctx->io, 0, GB_IO_SIZE);

    // The cartridge clock has its own battery: once its registers were
    // restored from a clock record they survive machine resets.
    gb_rtc& rtc = ctx->rtc;
    if (rtc.restored) {
        // Bit 6 of DH is the halt bit, so a restored DH of 41 leaves the clock stopped and 01
        // leaves it running.
        rtc.active = (rtc.dh & 0x40) ? 0 : 1;
    } else {
        rtc.s = rtc.m = rtc.h = rtc.dl = rtc.dh = 0;
        rtc.latched_s = rtc.latched_m = rtc.latched_h = rtc.latched_dl = rtc.latched_dh = 0;
        rtc.latch_state = 0;
        rtc.last_time = 0;
        rtc.active = 1;
    }
    ctx->ram_enabled = ctx->mbc_mode = ctx->rom_bank_upper = ctx->rtc_mode = ctx->rtc_reg = 0;

    ctx->serial_cycles_remaining = -1;
    ctx->last_joypad = 0xFF;
    // ROM and WRAM bank 1 match what the bus substitutes when a game selects bank 0 on these
    // registers.
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    if (ctx->io) {
        if (skip_bootrom) {
            hle_registers(ctx);
        } else if (ctx->boot_rom) {
            boot_rom_registers(ctx);
        } else {
            // A missing boot image is reported but not fatal: the machine still ends in a runnable
            // state at 0100.
            std::fprintf(stderr,
                         "[GB] reset(skip_bootrom=false) with no boot ROM loaded; using HLE post-boot state\n");
            hle_registers(ctx);
        }
    }

    // The PPU is reset last, once the model's registers and divider are in place in the context it
    // receives.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

bool gb_boot_hle(gb_context* ctx) {
    if (!ctx || !ctx->rom) return false;
    gb_reset(ctx, true);
    std::fprintf(stderr, "[BOOT] implementation=%s model=%s pc=%04X\n", gb_boot_implementation(),
                 ctx->config.model == 1 ? "CGB" : "DMG", ctx->pc);
    return true;
}

const char* gb_boot_implementation(void) { return "HLE"; }

// Accepts the two image sizes, 256 and 2304 bytes, and keeps a private copy that the context owns.
// Nothing in the context changes when the size is wrong or allocation fails. The image comes into
// use at the next gb_reset with skip_bootrom false.
bool gb_load_boot_rom(gb_context* ctx, const uint8_t* data, size_t size) {
    if (!ctx || !data || (size != 256 && size != 2304)) return false;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, data, size);
    // The old image is released after the copy is made, so passing the current image as data also
    // works.
    std::free(ctx->boot_rom);
    ctx->boot_rom = copy;
    gb_sha256_ctx sha;
    gb_sha256_init(&sha);
    gb_sha256_update(&sha, copy, size);
    gb_sha256_final(&sha, ctx->boot_rom_sha256);
    rewind_clear(ctx);
    ctx->boot_rom_size = size;
    ctx->boot_rom_mapped = 0;
    return true;
}

// Runs boot code at addr when the overlay covers it. False tells the caller that the address
// belongs to the cartridge or that no boot ROM is mapped.
bool gb_boot_rom_run(gb_context* ctx, uint16_t addr) {
    if (!ctx || !ctx->boot_rom_mapped || !ctx->boot_rom) return false;
    // The ranges must match the overlay in bus_read. With a 2304-byte image, 0100-01FF stays with
    // the cartridge, so its header can be read during boot.
    const bool in_area = addr < 0x0100 || (ctx->boot_rom_size == 2304 && addr >= 0x0200 && addr < 0x0900);
    if (!in_area) return false;
    gb_interpret(ctx, addr);
    return true;
}
