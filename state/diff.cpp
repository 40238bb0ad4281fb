/*
 * Steps generated code and the interpreter in lockstep and compares the two machines after each
 * instruction, so a mismatch points at the instruction that caused it. The run reads the opcode
 * bytes first, steps both contexts, checks for a fallback, compares, and only then starts new
 * frames and tests the limits. A parsed script drives both joypads: its frame counter is shared,
 * while cycle entries follow each context's own counter. The comparison, the side-effect-free
 * memory reader and the dump routines take const contexts, so reporting does not disturb the
 * machines.
 */
#include "state/diff.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/gb.h"
#include "devices/apu.h"
#include "devices/ppu.h"
#include "state/harness_guard.h"

namespace {

// Takes pc separately, so a report can name the bank for an address saved before the step.
uint16_t shown_bank(const gb_context* ctx, uint16_t pc) { return pc < 0x4000 ? 0 : ctx->rom_bank; }

// Sets each result field in one place, so an exit leaves no value from an earlier stage; a long
// message is cut to fit.
void fill(diff_result* r, bool matched, uint64_t steps, uint64_t frames, uint64_t failed_step, uint16_t pc,
          uint16_t bank, const char* message) {
    r->matched = matched;
    r->steps = steps;
    r->frames = frames;
    r->failed_step = failed_step;
    r->pc = pc;
    r->bank = bank;
    std::snprintf(r->message, sizeof r->message, "%s", message);
}

}  // namespace

// Builds the F register's layout, Z in bit 7 down to C in bit 4, with the low four bits zero. Any
// nonzero input counts as set: z=1 and c=1 give 90.
uint8_t diff_pack_flags(uint8_t z, uint8_t n, uint8_t h, uint8_t c) {
    return uint8_t((z ? 0x80 : 0) | (n ? 0x40 : 0) | (h ? 0x20 : 0) | (c ? 0x10 : 0));
}

// Trims in place and returns the same pointer, so the text must be writable; null comes back as
// null.
char* diff_trim_spaces(char* text) {
    if (!text) return text;
    char* start = text;
    while (*start && std::isspace(static_cast<unsigned char>(*start))) ++start;
    // For text of white space only, `start` is already at the terminator, so the length is 0 and
    // the result is empty.
    size_t len = std::strlen(start);
    while (len > 0 && std::isspace(static_cast<unsigned char>(start[len - 1]))) --len;
    // The source and target overlap when leading space is removed, which memmove allows and memcpy
    // does not.
    std::memmove(text, start, len);
    text[len] = '\0';
    return text;
}

// Absent or empty text is a valid script with no entries. On failure the entries parsed so far
// stay in the script, so a caller must not run it after a false return.
bool diff_script_parse(const char* text, diff_script* script, char error[256]) {
    script->count = 0;
    script->frame = 0;
    if (error) error[0] = '\0';
    if (!text || !*text) return true;
    std::string copy(text);
    size_t pos = 0;
    while (true) {
        size_t comma = copy.find(',', pos);
        // Splits at commas: "10:A:5,C400:S:20" gives "10:A:5" and "C400:S:20". Text after a final
        // comma, even if empty, is still passed on as a token.
        std::string token = copy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // Tested before the token is parsed, so the array is never overrun and a surplus token
        // gives the size error even if it is also malformed.
        if (script->count >= DIFF_SCRIPT_MAX) {
            if (error) std::snprintf(error, 256, "input script exceeds %u entries", unsigned(DIFF_SCRIPT_MAX));
            return false;
        }
        input_event ev;
        if (!auto_parse_token(token, 31, &ev, nullptr)) {
            if (error) std::snprintf(error, 256, "invalid input script token: %s", token.c_str());
            return false;
        }
        script->events[script->count++] = ev;
        // The last token has no comma after it, so the loop ends here, after its entry is stored.
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// Works out the lines for the current moment, raises a joypad interrupt for new presses, then
// stores the lines as the previous state for the next call. A repeated call with unchanged
// counters finds no new press, so the run loops can call it again at a frame boundary.
void diff_script_apply(const diff_script* script, gb_context* ctx, gb_joypad_lines* lines) {
    uint8_t d = 0xFF, b = 0xFF;
    for (uint32_t i = 0; i < script->count; ++i) {
        const input_event& ev = script->events[i];
        uint64_t counter = ev.kind == INPUT_EVENT_CYCLE ? ctx->cycles : script->frame;
        // Written as a subtraction so that start plus duration cannot overflow. Start 10 with
        // duration 5 is active for 10 to 14; duration 0 is never active.
        if (counter >= ev.start && counter - ev.start < ev.duration) {
            // The lines are active low, so AND joins the presses of overlapping entries: FE and FD
            // give FC, both held.
            d &= ev.dpad;
            b &= ev.buttons;
        }
    }
    uint8_t p1 = ctx->io[0];
    // Picks lines that were high and are now low. From FF to FE gives 01, a new press; FE to FE
    // gives 0, a held one; a release also gives 0.
    uint8_t dir_pressed = uint8_t(lines->directions & ~d & 0x0F);
    uint8_t btn_pressed = uint8_t(lines->buttons & ~b & 0x0F);
    // A low bit 4 of P1 selects the directions and a low bit 5 the buttons. Only a new press in a
    // selected group requests the joypad interrupt, IF bit 4, and ends halt.
    if ((!(p1 & 0x10) && dir_pressed) || (!(p1 & 0x20) && btn_pressed)) {
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
    // Must follow the press test, which needs the old lines; storing them earlier would hide each
    // new press.
    lines->directions = d;
    lines->buttons = b;
    // Merges both groups into one byte, where bit 0 is low if either Right or A is held.
    ctx->last_joypad = uint8_t(d & b);
}

// Two absent buffers count as equal, one absent buffer as a difference. The message is written
// only on a false return.
bool diff_compare_bytes(const char* label, const uint8_t* a, const uint8_t* b, size_t length, char message[256]) {
    if (!a && !b) return true;
    if (!a || !b) {
        std::snprintf(message, 256, "%s presence mismatch", label);
        return false;
    }
    // The fast test settles the usual equal case; the loop runs only to find the first differing
    // offset for the message.
    if (std::memcmp(a, b, length) == 0) return true;
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            std::snprintf(message, 256, "%s mismatch at offset 0x%zX: %02X != %02X", label, i, a[i], b[i]);
            return false;
        }
    }
    return true;
}

// Stops at the first difference, so the message names one field even if many differ. Registers and
// device state come before the bulk memory, which makes the named field more telling. Without
// `compare_memory` the framebuffers, palettes, I/O bytes and RAM areas are skipped, but PPU fields
// and the sound hash are still checked.
bool diff_compare_contexts(const gb_context* a, const gb_context* b, bool compare_memory, char message[256]) {
// Uses the field's own name as the label and returns from the enclosing function on a difference.
// Both values print as unsigned, so signed or wider fields are handled separately below.
#define DIFF_U(field)                                                                                         \
    if (a->field != b->field) {                                                                               \
        std::snprintf(message, 256, "%s mismatch: %u != %u", #field, unsigned(a->field), unsigned(b->field)); \
        return false;                                                                                         \
    }
    // Cycle counters are part of the comparison, so a timing drift is caught even while the
    // registers still agree.
    DIFF_U(a) DIFF_U(b) DIFF_U(c) DIFF_U(d) DIFF_U(e) DIFF_U(h) DIFF_U(l) DIFF_U(sp) DIFF_U(pc)
    DIFF_U(f_z) DIFF_U(f_n) DIFF_U(f_h) DIFF_U(f_c) DIFF_U(ime) DIFF_U(ime_pending) DIFF_U(halted)
    DIFF_U(stopped) DIFF_U(stop_mode_active) DIFF_U(halt_bug) DIFF_U(cgb_double_speed) DIFF_U(rom_bank)
    DIFF_U(ram_bank) DIFF_U(wram_bank) DIFF_U(vram_bank) DIFF_U(config.model)
    DIFF_U(config.cgb_compatibility_mode) DIFF_U(mbc_type) DIFF_U(ram_enabled) DIFF_U(mbc_mode)
    DIFF_U(rom_bank_upper) DIFF_U(rtc_mode) DIFF_U(rtc_reg) DIFF_U(cycles) DIFF_U(frame_cycles)
    DIFF_U(last_sync_cycles) DIFF_U(frame_done) DIFF_U(div_counter) DIFF_U(tima_reload_pending)
    if (a->serial_cycles_remaining != b->serial_cycles_remaining) {
        // Printed as signed, so a negative count stays readable.
        std::snprintf(message, 256, "%s mismatch: %d != %d", "serial_cycles_remaining", a->serial_cycles_remaining,
                      b->serial_cycles_remaining);
        return false;
    }
    DIFF_U(serial_transfer.active) DIFF_U(serial_transfer.fast_clock) DIFF_U(serial_transfer.cycles_remaining)
    DIFF_U(serial_transfer.deferred) DIFF_U(serial_transfer.slave_armed) DIFF_U(serial_transfer.slave_outgoing)
    DIFF_U(last_joypad) DIFF_U(dma.active) DIFF_U(dma.source_high) DIFF_U(dma.progress)
    DIFF_U(dma.cycles_remaining) DIFF_U(hdma.source) DIFF_U(hdma.dest) DIFF_U(hdma.blocks_remaining)
    DIFF_U(hdma.active) DIFF_U(hdma.hblank_mode) DIFF_U(rtc.s) DIFF_U(rtc.m) DIFF_U(rtc.h) DIFF_U(rtc.dl)
    DIFF_U(rtc.dh) DIFF_U(rtc.latched_s) DIFF_U(rtc.latched_m) DIFF_U(rtc.latched_h) DIFF_U(rtc.latched_dl)
    DIFF_U(rtc.latched_dh) DIFF_U(rtc.latch_state)
    if (a->rtc.last_time != b->rtc.last_time) {
        // Printed at full width, since the macro's cast to unsigned could drop the very bits that
        // differ.
        std::snprintf(message, 256, "%s mismatch: %llu != %llu", "rtc.last_time",
                      (unsigned long long)a->rtc.last_time, (unsigned long long)b->rtc.last_time);
        return false;
    }
    DIFF_U(rtc.active)
#undef DIFF_U

    if (!a->ppu != !b->ppu) {
        // The negations compare presence only. Past this point both PPUs exist or neither does, so
        // testing the first is enough below.
        std::snprintf(message, 256, "PPU presence mismatch");
        return false;
    }
    if (a->ppu) {
        const ppu_state* pa = a->ppu;
        const ppu_state* pb = b->ppu;
// Two variants: the U form prints unsigned values, the D form prints through int so that a
// negative one such as render_x shows its sign.
#define DIFF_PPU_U(field)                                                                         \
    if (pa->field != pb->field) {                                                                 \
        std::snprintf(message, 256, "PPU field %s mismatch: %u != %u", #field, unsigned(pa->field), \
                      unsigned(pb->field));                                                       \
        return false;                                                                             \
    }
#define DIFF_PPU_D(field)                                                                                     \
    if (pa->field != pb->field) {                                                                             \
        std::snprintf(message, 256, "PPU field %s mismatch: %d != %d", #field, int(pa->field), int(pb->field)); \
        return false;                                                                                         \
    }
        DIFF_PPU_U(lcdc) DIFF_PPU_U(stat) DIFF_PPU_U(scy) DIFF_PPU_U(scx) DIFF_PPU_U(ly) DIFF_PPU_U(lyc)
        DIFF_PPU_U(dma) DIFF_PPU_U(bgp) DIFF_PPU_U(obp0) DIFF_PPU_U(obp1) DIFF_PPU_U(wy) DIFF_PPU_U(wx)
        DIFF_PPU_U(bgpi) DIFF_PPU_U(obpi) DIFF_PPU_U(opri) DIFF_PPU_U(latched_lcdc) DIFF_PPU_U(latched_scy)
        DIFF_PPU_U(latched_scx) DIFF_PPU_U(latched_bgp) DIFF_PPU_U(latched_obp0) DIFF_PPU_U(latched_obp1)
        DIFF_PPU_U(latched_wy) DIFF_PPU_U(latched_wx) DIFF_PPU_U(stat_irq_state) DIFF_PPU_U(mode)
        DIFF_PPU_U(mode_cycles) DIFF_PPU_U(window_line) DIFF_PPU_U(window_triggered)
        DIFF_PPU_U(scanline_draw_cycles) DIFF_PPU_U(scanline_hblank_cycles) DIFF_PPU_U(scanline_sprite_count)
        DIFF_PPU_D(render_x) DIFF_PPU_U(win_rendered_line) DIFF_PPU_D(scanline_sprite_list_count)
        DIFF_PPU_U(sprite_list_built) DIFF_PPU_U(frame_ready)
#undef DIFF_PPU_U
#undef DIFF_PPU_D
        if (compare_memory) {
            // The chain stops at the first differing buffer, whose message is then kept. The
            // lengths come from sizeof, which gives the full size only for array members, not for
            // pointers.
            if (!diff_compare_bytes("PPU framebuffer", pa->framebuffer, pb->framebuffer, sizeof pa->framebuffer,
                                    message) ||
                !diff_compare_bytes("PPU color framebuffer", reinterpret_cast<const uint8_t*>(pa->color_framebuffer),
                                    reinterpret_cast<const uint8_t*>(pb->color_framebuffer),
                                    sizeof pa->color_framebuffer, message) ||
                !diff_compare_bytes("PPU BG palette RAM", pa->bg_palette_ram, pb->bg_palette_ram,
                                    sizeof pa->bg_palette_ram, message) ||
                !diff_compare_bytes("PPU OBJ palette RAM", pa->obj_palette_ram, pb->obj_palette_ram,
                                    sizeof pa->obj_palette_ram, message) ||
                !diff_compare_bytes("PPU RGB framebuffer", reinterpret_cast<const uint8_t*>(pa->rgb_framebuffer),
                                    reinterpret_cast<const uint8_t*>(pb->rgb_framebuffer),
                                    sizeof pa->rgb_framebuffer, message))
                return false;
        }
    }

    if (!a->apu != !b->apu) {
        std::snprintf(message, 256, "APU presence mismatch");
        return false;
    }
    if (a->apu) {
        // The sound state is compared through its hash alone, so the message gives two hashes and
        // no field name.
        uint64_t ha = apu_state_hash(a->apu), hb = apu_state_hash(b->apu);
        if (ha != hb) {
            std::snprintf(message, 256, "APU internal state mismatch: %016llX != %016llX", (unsigned long long)ha,
                          (unsigned long long)hb);
            return false;
        }
    }

    if (compare_memory) {
        // Sizes are compared first, because the ERAM comparison below uses one length for both
        // buffers.
        if (a->eram_size != b->eram_size) {
            std::snprintf(message, 256, "eram_size mismatch: %zu != %zu", size_t(a->eram_size), size_t(b->eram_size));
            return false;
        }
        if (!diff_compare_bytes("WRAM", a->wram, b->wram, GB_WRAM_SIZE, message) ||
            !diff_compare_bytes("VRAM", a->vram, b->vram, GB_VRAM_SIZE, message) ||
            !diff_compare_bytes("OAM", a->oam, b->oam, GB_OAM_SIZE, message) ||
            !diff_compare_bytes("HRAM", a->hram, b->hram, GB_HRAM_SIZE, message) ||
            !diff_compare_bytes("IO", a->io, b->io, GB_IO_SIZE, message))
            return false;
        // With no external RAM the pointers are not looked at, so their presence does not matter.
        if (a->eram_size && !diff_compare_bytes("ERAM", a->eram, b->eram, a->eram_size, message)) return false;
    }
    return true;
}

// Reads a byte as the CPU's memory map would place it, but straight from the stored arrays, so
// nothing in the context changes. I/O addresses give the stored byte, not the result of a register
// read. ROM or external RAM that is absent or too short gives FF.
uint8_t diff_peek8(const gb_context* ctx, uint16_t addr) {
    // While mapped, the boot image covers the cartridge except at 0100 to 01FF, where the
    // cartridge header must stay visible to a larger image. A 256-byte image ends before that gap.
    if (ctx->boot_rom_mapped && ctx->boot_rom && addr < ctx->boot_rom_size && (addr < 0x100 || addr >= 0x200))
        return ctx->boot_rom[addr];
    auto rom_at = [ctx](uint64_t bank, uint16_t offset) -> uint8_t {
        // Computed in 64 bits and checked against the ROM size: bank 5 with offset 0123 gives
        // 14123.
        uint64_t at = bank * 0x4000 + offset;
        return ctx->rom && at < ctx->rom_size ? ctx->rom[at] : 0xFF;
    };
    if (addr < 0x4000) {
        bool mbc1 = ctx->mbc_type >= 1 && ctx->mbc_type <= 3;
        // The low area is bank 0 except for mapper types 1 to 3 in mode 1, where the upper bank
        // bits apply to it too: an upper value of 1 selects bank 32, at ROM offset 80000.
        return rom_at(mbc1 && ctx->mbc_mode == 1 ? uint64_t(ctx->rom_bank_upper) * 32 : 0, addr);
    }
    if (addr < 0x8000) return rom_at(ctx->rom_bank, uint16_t(addr - 0x4000));
    // Bit 0 picks one of two 8 KB banks: 9800 in bank 1 is offset 3800.
    if (addr < 0xA000) return ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (addr - 0x8000)];
    if (addr < 0xC000) {
        // Banks are 8 KB: bank 2 with address A010 gives offset 4010.
        uint64_t at = uint64_t(ctx->ram_bank) * 8192 + (addr - 0xA000);
        return ctx->eram && at < ctx->eram_size ? ctx->eram[at] : 0xFF;
    }
    if (addr < 0xFE00) {
        // E000 to FDFF mirrors the work RAM 2000 lower, so E123 reads C123.
        uint16_t a = addr >= 0xE000 ? uint16_t(addr - 0x2000) : addr;
        if (a < 0xD000) return ctx->wram[a - 0xC000];
        unsigned bank = ctx->wram_bank & 7;
        // Bank 0 cannot be selected for D000 to DFFF and acts as bank 1. Bank 3 with address D010
        // gives offset 3010.
        if (bank == 0) bank = 1;
        return ctx->wram[bank * 0x1000 + (a - 0xD000)];
    }
    if (addr < 0xFEA0) return ctx->oam[addr - 0xFE00];
    // FEA0 to FEFF has no storage in the context and gives a fixed value.
    if (addr < 0xFF00) return 0xFF;
    if (addr < 0xFF80) return ctx->io[addr - 0xFF00];
    if (addr < 0xFFFF) return ctx->hram[addr - 0xFF80];
    // Only FFFF is left here; the interrupt enable byte is kept in the I/O array at its own index.
    return ctx->io[GB_IO_IE_INDEX];
}

void diff_dump_regs(FILE* stream, const char* label, const gb_context* ctx) {
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X "
                 "IME=%u IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u ROM=%03X RAM=%02X "
                 "WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, shown_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h,
                 ctx->l, diff_pack_flags(ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c), ctx->ime, ctx->ime_pending,
                 ctx->halted, ctx->stopped, ctx->stop_mode_active, ctx->halt_bug, ctx->cgb_double_speed,
                 ctx->rom_bank, ctx->ram_bank, ctx->wram_bank, ctx->vram_bank, ctx->dma.progress,
                 ctx->dma.cycles_remaining, ctx->hdma.source, ctx->hdma.dest, ctx->hdma.blocks_remaining,
                 ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

void diff_dump_bytes(FILE* stream, const char* label, const gb_context* ctx, uint16_t addr) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, shown_bank(ctx, ctx->pc), addr);
    // The cast wraps the address, so a dump from FFFC continues at 0000 after four bytes.
    for (int i = 0; i < 8; ++i) std::fprintf(stream, " %02X", diff_peek8(ctx, uint16_t(addr + i)));
    std::fputc('\n', stream);
}

bool diff_run(gb_context* a, gb_context* b, const diff_options* options, diff_result* result) {
    diff_options opt = options ? *options : diff_options{};
    diff_result local{};
    diff_result* res = result ? result : &local;
    std::memset(res, 0, sizeof *res);
    if (!a || !b) {
        fill(res, false, 0, 0, 0, 0, 0, "missing context");
        return false;
    }
    uint64_t step_limit = opt.steps;
    // The default applies only when neither limit is given. With a frame limit alone the step
    // limit stays 0, which means none.
    if (step_limit == 0 && opt.frames == 0) step_limit = 10000;

    // Static and so shared between calls: two runs must not overlap, though each parse starts it
    // afresh.
    static diff_script script;  // 256 entries: kept off the stack
    char error[256];
    if (!diff_script_parse(opt.input, &script, error)) {
        fill(res, false, 0, 0, 0, 0, 0, error);
        std::fprintf(stderr, "[DIFF] %s\n", error);
        return false;
    }

    harness_guard guard(a, b);
    // One pair per context, with nothing pressed at first, so an entry active from the start
    // counts as a new press.
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    bool scripted = script.count > 0;
    if (scripted) {
        a->joypad_override = &lines_a;
        b->joypad_override = &lines_b;
        diff_script_apply(&script, a, &lines_a);
        diff_script_apply(&script, b, &lines_b);
    }

    uint64_t steps = 0, frames = 0;
    bool logged_fallback = false;
    uint8_t last_bank = 0;
    uint16_t last_addr = 0;
    char message[256];
    while (true) {
        if (scripted) {
            diff_script_apply(&script, a, &lines_a);
            diff_script_apply(&script, b, &lines_b);
        }
        // Saved before the step, because pc has moved on by the time a mismatch is found and the
        // report must name the instruction that ran.
        uint16_t pc = a->pc;
        uint16_t bank = shown_bank(a, pc);
        uint8_t op[3] = {diff_peek8(a, pc), diff_peek8(a, uint16_t(pc + 1)), diff_peek8(a, uint16_t(pc + 2))};

        gb_single_step(a, 0);
        gb_single_step(b, 1);
        uint64_t step = steps + 1;

        // The first context is meant to run generated code; this flag says the step fell back to
        // the interpreter, where a match would prove little.
        if (a->fallback_flag) {
            if (opt.log_fallbacks &&
                (!logged_fallback || a->fallback_bank != last_bank || a->fallback_addr != last_addr)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", a->fallback_bank,
                             a->fallback_addr);
                // Addresses from 8000 up are outside the ROM, so the code there may have been
                // written at run time and its bytes are worth showing.
                if (a->fallback_addr >= 0x8000) diff_dump_bytes(stderr, "Generated fallback", a, a->fallback_addr);
                // Remembers the last place logged, so a loop that falls back at one address gives
                // one line, while a change of bank or address gives another.
                logged_fallback = true;
                last_bank = a->fallback_bank;
                last_addr = a->fallback_addr;
            }
            if (opt.fail_on_fallback) {
                std::snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X",
                              a->fallback_bank, a->fallback_addr);
                // `steps` counts only completed matches and `step` numbers the current one from 1,
                // so a failure in the first instruction gives 0 steps and failed step 1.
                fill(res, false, steps, frames, step, a->fallback_addr, a->fallback_bank, message);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                return false;
            }
        }

        // Must come before the new frame begins, so that frame_done and the finished picture are
        // compared as the step left them.
        if (!diff_compare_contexts(a, b, opt.compare_memory, message)) {
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                         (unsigned long long)step, bank, pc, op[0], op[1], op[2]);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            diff_dump_regs(stderr, "Generated", a);
            diff_dump_regs(stderr, "Interpreter", b);
            if (pc >= 0x8000) {
                diff_dump_bytes(stderr, "Generated", a, pc);
                diff_dump_bytes(stderr, "Interpreter", b, pc);
            }
            fill(res, false, steps, frames, step, pc, bank, message);
            return false;
        }
        steps = step;

        // Both contexts start the next frame together; the comparison above has already shown that
        // their flags agree.
        if (a->frame_done && b->frame_done) {
            gb_begin_frame(a);
            gb_begin_frame(b);
            ++frames;
            if (scripted) {
                // Advanced once for the pair, before either context sees it, so both get the same
                // frame-anchored input.
                script.frame++;
                diff_script_apply(&script, a, &lines_a);
                diff_script_apply(&script, b, &lines_b);
            }
            // Tested ahead of the step limit, so when both are reached in one step the run ends
            // here.
            if (opt.frames && frames >= opt.frames) {
                std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                             (unsigned long long)steps, (unsigned long long)frames);
                fill(res, true, steps, frames, 0, a->pc, shown_bank(a, a->pc), "matched");
                return true;
            }
        }
        // Progress appears on multiples of `log`: with 1000, after steps 1000, 2000 and so on. The
        // total is shown only when there is a step limit.
        if (opt.log && step % opt.log == 0) {
            if (!step_limit)
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n", (unsigned long long)steps,
                             shown_bank(a, a->pc), a->pc, (unsigned long long)frames);
            else
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             (unsigned long long)steps, (unsigned long long)step_limit, shown_bank(a, a->pc), a->pc,
                             (unsigned long long)frames);
        }
        // A limit of 0 never ends the run here, leaving that to the frame limit or a mismatch.
        if (step_limit && steps >= step_limit) {
            if (!opt.quiet)
                std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                             (unsigned long long)steps, (unsigned long long)frames);
            fill(res, true, steps, frames, 0, a->pc, shown_bank(a, a->pc), "matched");
            return true;
        }
    }
}
