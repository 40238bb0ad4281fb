// Developer diagnostics: the instruction limit, the dispatch/tick trace, the
// entry-point trace, the PPU trace file with its frame window and the
// register dump at exit. Everything is off unless asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gb.h"

// Counts instructions against an optional limit that ends the process, and writes diagnostic text
// to stderr and to trace files held in the gb_context. The PPU trace settings are read from the
// environment when gb_trace_open_files first runs, and an entry trace path must be set before the
// call that is to open its file. Each PPU event writer asks writer_on, which needs an open file
// and a frame inside the window. Settings, counters and the tick time stamp are shared by all
// contexts, while the file handles belong to each one.
uint64_t instruction_limit = 0;
uint64_t instruction_counter = 0;
void (*limit_hook)(void) = nullptr;
uint8_t trace_enabled = 0;

namespace {

uint32_t last_tick_trace_cycles = 0;
std::string entry_trace_path;
bool have_entry_trace_path = false;

bool ppu_trace_read = false;
std::string ppu_trace_path;
// Both bounds at 0, their start value, stand for all frames, which is also what remains when the
// frames setting does not parse.
uint64_t ppu_trace_first = 0;
uint64_t ppu_trace_last = 0;

// A decimal number filling the whole text.
bool parse_u64(const char* text, size_t len, uint64_t* out) {
    if (len == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    *out = v;
    return true;
}

void read_ppu_trace_settings() {
    if (ppu_trace_read) return;
    // Set before the reading, whatever it finds, so later changes to the environment have no
    // effect on this process.
    ppu_trace_read = true;
    const char* path = std::getenv("KSRT_PPU_TRACE");
    if (path && *path) ppu_trace_path = path;
    const char* frames = std::getenv("KSRT_PPU_TRACE_FRAMES");
    if (frames && *frames) {
        const char* dash = std::strchr(frames, '-');
        uint64_t first = 0, last = 0;
        if (dash) {
            // Both halves go to locals first, so a range with one bad half changes neither bound.
            // "10-20" splits into the two characters before the dash and the rest, giving 10 to
            // 20. "1-2-3" is refused, since the split is at the first dash and "2-3" is not a
            // number.
            if (parse_u64(frames, static_cast<size_t>(dash - frames), &first) &&
                parse_u64(dash + 1, std::strlen(dash + 1), &last)) {
                ppu_trace_first = first;
                ppu_trace_last = last;
            }
        } else if (parse_u64(frames, std::strlen(frames), &first)) {
            ppu_trace_first = ppu_trace_last = first;
        }
    }
}

inline unsigned long long trace_frame(const gb_context* ctx) {
    // Frames count from 1 in the trace, so guest_frame 0 is printed as frame 1. writer_on adds the
    // same 1, which keeps the printed numbers and the KSRT_PPU_TRACE_FRAMES window in step.
    return static_cast<unsigned long long>(ctx->guest_frame + 1);
}

// Code below 0x4000 is reported as bank 0; from there on the selected ROM bank is given, even when
// pc lies in RAM.
inline unsigned trace_bank(const gb_context* ctx) { return ctx->pc >= 0x4000 ? ctx->rom_bank : 0u; }

inline unsigned io_ly(const gb_context* ctx) { return ctx->io[0x44]; }
inline unsigned io_mode(const gb_context* ctx) { return ctx->io[0x41] & 3u; }

inline const char* or_dash(const char* text) { return text ? text : "-"; }

inline bool writer_on(gb_context* ctx) {
    return ctx && ctx->ppu_trace_file && gb_trace_enabled(ctx, ctx->guest_frame + 1);
}

}  // namespace

void gb_limit_check(bool run_hook) {
    // The test comes before the count: with a limit of 5, five calls pass and the sixth exits.
    // gb_limit_count adds first and exits in its fifth call. The counter also runs here without a
    // limit, whereas gb_limit_count then leaves it alone.
    if (instruction_limit && instruction_counter >= instruction_limit) {
        std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                     static_cast<unsigned long long>(instruction_limit));
        if (run_hook && limit_hook) limit_hook();
        std::fflush(nullptr);
        std::exit(0);
    }
    instruction_counter++;
}

void gb_limit_count(void) {
    if (!instruction_limit) return;
    instruction_counter++;
    if (instruction_counter >= instruction_limit) {
        std::printf("Instruction limit reached (%llu)\n", static_cast<unsigned long long>(instruction_limit));
        if (limit_hook) limit_hook();
        std::fflush(nullptr);
        std::exit(0);
    }
}

void gb_set_entry_trace_path(const char* path) {
    if (path) {
        // The text is copied, so the caller's buffer need not outlive the call. A trace file that
        // is already open is not affected.
        entry_trace_path = path;
        have_entry_trace_path = true;
    } else {
        entry_trace_path.clear();
        have_entry_trace_path = false;
    }
}

void gb_trace_open_files(gb_context* ctx) {
    read_ppu_trace_settings();
    if (!ctx) return;
    // An open file is left alone, since opening it again with "w" would empty it. After a failed
    // fopen the handle stays null and a later call tries again.
    if (have_entry_trace_path && !ctx->entry_trace_file) {
        ctx->entry_trace_file = std::fopen(entry_trace_path.c_str(), "w");
        if (ctx->entry_trace_file) {
            ctx->entry_trace_on = 1;
            std::fprintf(stderr, "[KSRT] Tracing entry points to %s\n", entry_trace_path.c_str());
        }
    }
    if (!ppu_trace_path.empty() && !ctx->ppu_trace_file) {
        ctx->ppu_trace_file = std::fopen(ppu_trace_path.c_str(), "w");
        if (ctx->ppu_trace_file)
            std::fprintf(stderr, "[KSRT] Tracing PPU state to %s (frames %llu-%llu)\n", ppu_trace_path.c_str(),
                         static_cast<unsigned long long>(ppu_trace_first),
                         static_cast<unsigned long long>(ppu_trace_last));
    }
}

void gb_trace_close_files(gb_context* ctx) {
    if (!ctx) return;
    if (ctx->entry_trace_file) std::fclose(ctx->entry_trace_file);
    // Cleared handles make writer_on refuse further lines and let gb_trace_open_files open the
    // files afresh, which empties them first.
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_on = 0;
    if (ctx->ppu_trace_file) std::fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
}

bool gb_trace_enabled(gb_context* ctx, uint64_t frame) {
    if (!ctx || !ctx->ppu_trace_file || ppu_trace_path.empty()) return false;
    // A window of 0 to 0 is unbounded. Otherwise both ends count: 10 to 20 takes 11 frames, and a
    // reversed range such as 20 to 10 takes none.
    if (ppu_trace_first == 0 && ppu_trace_last == 0) return true;
    return ppu_trace_first <= frame && frame <= ppu_trace_last;
}

void gb_trace_irq_service(gb_context* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                          uint8_t bit, uint16_t pc, uint16_t sp) {
    if (!writer_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, pc, trace_bank(ctx), sp, vector, or_dash(name), bit,
                 if_before, ie);
}

void gb_trace_oam_snapshot(gb_context* ctx, const char* reason) {
    if (!writer_on(ctx)) return;
    FILE* f = ctx->ppu_trace_file;
    std::fprintf(f, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n", trace_frame(ctx),
                 ctx->frame_cycles, ctx->pc, trace_bank(ctx), io_ly(ctx), io_mode(ctx), or_dash(reason));
    // OAM holds 40 sprites of 4 bytes, 160 in all, so sprite 3 starts at byte 12. The coordinates
    // are the raw bytes, without the hardware's screen offsets taken off.
    for (int i = 0; i < 40; i++) {
        const uint8_t* s = ctx->oam + i * 4;
        std::fprintf(f, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", trace_frame(ctx), i, s[0],
                     s[1], s[2], s[3]);
    }
}

void gb_trace_oam_write(gb_context* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason) {
    if (!writer_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[OAM-WRITE] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u "
                 "reason=%s\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, trace_bank(ctx), io_ly(ctx), io_mode(ctx), addr, value,
                 accepted ? 1u : 0u, or_dash(reason));
}

void gb_trace_vram_write(gb_context* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason) {
    if (!writer_on(ctx)) return;
    // bank is 0 while code below 0x4000 runs, so rom gives the selected bank as well.
    std::fprintf(ctx->ppu_trace_file,
                 "[VRAM-WRITE] frame=%llu cyc=%u pc=%04X bank=%u rom=%u ly=%u mode=%u addr=%04X val=%02X "
                 "accepted=%u reason=%s\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, trace_bank(ctx), static_cast<unsigned>(ctx->rom_bank),
                 io_ly(ctx), io_mode(ctx), addr, value, accepted ? 1u : 0u, or_dash(reason));
}

void gb_trace_dma_start(gb_context* ctx, uint8_t source_high) {
    if (!writer_on(ctx)) return;
    // Just the high byte is passed; the format adds the two zeros, so C1 is printed as C100.
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, trace_bank(ctx), io_ly(ctx), io_mode(ctx),
                 source_high);
}

void gb_trace_ppu_write(gb_context* ctx, uint16_t addr, uint8_t old_value, uint8_t new_value, uint8_t ly,
                        uint8_t mode) {
    if (!writer_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, ly, static_cast<unsigned>(mode), addr, old_value, new_value);
}

void gb_trace_ppu_line(gb_context* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                       uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                       uint8_t window_line, uint8_t window_triggered) {
    if (!writer_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u "
                 "bgp=%02X obp0=%02X obp1=%02X window_line=%u window_triggered=%u\n",
                 trace_frame(ctx), ctx->frame_cycles, ly, static_cast<unsigned>(mode), lcdc, stat, scx, scy, wx, wy,
                 bgp, obp0, obp1, window_line, window_triggered);
}

void gb_trace_stat_check(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                         uint8_t state, uint8_t enable, uint8_t active, uint8_t previous, uint8_t line) {
    if (!writer_on(ctx)) return;
    // IF and IE are read from the context at the moment of the call, so a caller that changes IF
    // gets the old or new value depending on the order.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X "
                 "reason=%s state=%X enable=%X active=%X prev=%u line=%u\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, trace_bank(ctx), ly, static_cast<unsigned>(mode),
                 stat, ctx->io[0x0F], ctx->io[GB_IO_IE_INDEX], or_dash(reason), state, enable, active, previous,
                 line);
}

void gb_trace_stat_req(gb_context* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat, uint8_t active,
                       uint8_t if_before, uint8_t if_after) {
    if (!writer_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, trace_bank(ctx), ly, static_cast<unsigned>(mode),
                 stat, or_dash(reason), active, if_before, if_after);
}

void gb_trace_tick(gb_context* ctx) {
    if (!trace_enabled || !ctx) return;
    // Unsigned subtraction keeps the spacing right when the cycle count wraps: from 4294960000 to
    // 4000 is 11296 cycles, so a line is due.
    if (ctx->cycles - last_tick_trace_cycles < 10000u) return;
    last_tick_trace_cycles = ctx->cycles;
    std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                 ctx->ime, ctx->io[0x0F], ctx->io[GB_IO_IE_INDEX]);
}

void gb_write_regs_log(gb_context* ctx) {
    if (!ctx) return;
    const char* path = std::getenv("KSRT_REGS_LOG");
    if (!path || !*path) return;
    // Runs after the path checks, so without KSRT_REGS_LOG the context is left untouched.
    gb_pack_flags(ctx);
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    std::fprintf(f, "A=%02X F=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X PC=%04X\n", ctx->a, ctx->f,
                 ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->pc);
    std::fclose(f);
}
