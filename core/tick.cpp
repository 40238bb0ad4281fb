// The central tick: after every guest instruction the CPU side calls gb_tick
// with the instruction's T-cycles, and the time-driven devices advance in a
// fixed order (instruction limit, clock, OAM DMA, serial, divider and APU
// frame sequencer, timer, PPU catch-up, APU, EI delay). Also interrupt
// service, the OAM DMA and HDMA engines, the serial port with its host
// hand-off and the joypad interrupt glue.
//
// Cycle units: `cycles`, `frame_cycles`, the clock, the PPU and the APU count
// device cycles (the T-cycles halved in double speed); the divider, timer,
// serial countdown and OAM DMA count the T-cycles unhalved.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/gb.h"
#include "devices/apu.h"
#include "devices/apu_internal.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"

// The debug server's input override mask, -1 when none.
int32_t debug_input_override(void);

gb_joypad_lines gb_joypad_published = {0xFF, 0xFF};

namespace {

enum : uint8_t {
    IO_P1 = 0x00,
    IO_SB = 0x01,
    IO_SC = 0x02,
    IO_DIV = 0x04,
    IO_TIMA = 0x05,
    IO_TMA = 0x06,
    IO_TAC = 0x07,
    IO_IF = GB_IO_IF,
    IO_HDMA1 = 0x51,
    IO_HDMA2 = 0x52,
    IO_HDMA3 = 0x53,
    IO_HDMA4 = 0x54,
    IO_HDMA5 = 0x55,
};

enum : uint32_t {
    SERIAL_SLOW_CYCLES = 4096,
    SERIAL_FAST_CYCLES = 128,
    ACCUMULATE_BUDGET = 140448,
    OAM_DMA_CYCLES = 640,
    OAM_DMA_START_DELAY = 8,
    OAM_DMA_BYTES = 160,
};

// Timer periods in T-cycles for TAC & 3.
constexpr uint32_t kTimerPeriod[4] = {1024, 16, 64, 256};

inline uint8_t pending_irqs(const gb_context* ctx) {
    return static_cast<uint8_t>(ctx->io[IO_IF] & ctx->io[GB_IO_IE_INDEX] & 0x1F);
}

inline bool irq_ready(const gb_context* ctx) { return ctx->ime && pending_irqs(ctx); }

inline void add_cycles(gb_context* ctx, uint32_t n) {
    ctx->cycles += n;
    ctx->frame_cycles += n;
    if (ctx->slice_budget && ctx->cycles - ctx->slice_start >= ctx->slice_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
}

// One second more on the cartridge clock.
void rtc_add_second(gb_rtc& rtc) {
    if (++rtc.s <= 59) return;
    rtc.s = 0;
    if (++rtc.m <= 59) return;
    rtc.m = 0;
    if (++rtc.h <= 23) return;
    rtc.h = 0;
    unsigned day = ((rtc.dh & 1u) << 8 | rtc.dl) + 1;
    if (day >= 512) {
        day = 0;
        rtc.dh |= 0x80;
    }
    rtc.dl = static_cast<uint8_t>(day & 0xFF);
    rtc.dh = static_cast<uint8_t>((rtc.dh & 0xFE) | (day >> 8));
}

// The cartridge clock runs on the device cycles while it is active.
inline void rtc_advance(gb_context* ctx, uint32_t n) {
    if (!ctx->rtc.active) return;
    ctx->rtc.last_time += n;
    while (ctx->rtc.last_time > 0x3FFFFF) {
        ctx->rtc.last_time -= 0x400000;
        rtc_add_second(ctx->rtc);
    }
}

// TIMA advances once; an overflow reloads after the delay of the tick path
// or, for the DIV-write path, at once.
inline void tima_increment(gb_context* ctx, bool immediate_reload) {
    uint8_t& tima = ctx->io[IO_TIMA];
    if (tima != 0xFF) {
        tima++;
        return;
    }
    if (immediate_reload) {
        tima = ctx->io[IO_TMA];
        ctx->io[IO_IF] |= 0x04;
    } else {
        tima = 0;
        ctx->tima_reload_pending = 4;
    }
}

__attribute__((noinline)) void timer_step(gb_context* ctx, uint16_t old_div, uint32_t cycles) {
    const uint32_t period = kTimerPeriod[ctx->io[IO_TAC] & 3];
    uint32_t d = old_div;
    uint32_t r = cycles;
    while (r > 0) {
        uint32_t step = ((period - 1) & ~d) + 1;  // cycles to the next multiple of the period
        if (r < step) break;
        tima_increment(ctx, false);
        d += step;
        r -= step;
    }
}

// OAM DMA's own source rule (no RAM-enable test, VRAM bank 0, no hooks).
uint8_t oam_dma_source(gb_context* ctx, uint16_t addr) {
    if (addr < 0x4000) return addr < ctx->rom_size ? ctx->rom[addr] : 0xFF;
    if (addr < 0x8000) {
        uint64_t off = static_cast<uint64_t>(ctx->rom_bank) * 0x4000u + (addr - 0x4000u);
        return off < ctx->rom_size ? ctx->rom[off] : 0xFF;
    }
    if (addr < 0xA000) return ctx->vram[addr - 0x8000];
    if (addr < 0xC000) {
        if (!ctx->eram) return 0xFF;
        uint64_t off = static_cast<uint64_t>(ctx->ram_bank) * 0x2000u + (addr - 0xA000u);
        return off < ctx->eram_size ? ctx->eram[off] : 0xFF;
    }
    if (addr < 0xD000) return ctx->wram[addr - 0xC000];
    if (addr < 0xE000) {
        // A bank register from a loaded state may hold any value.
        const uint32_t bank = (ctx->wram_bank & 7u) ? (ctx->wram_bank & 7u) : 1u;
        return ctx->wram[bank * 0x1000u + (addr - 0xD000u)];
    }
    return 0xFF;
}

FILE* serial_log = nullptr;
bool serial_log_checked = false;

void serial_log_byte(uint8_t byte) {
    if (!serial_log_checked) {
        serial_log_checked = true;
        const char* path = std::getenv("KSRT_SERIAL_LOG");
        if (path && *path) serial_log = std::fopen(path, "wb");
    }
    if (!serial_log) return;
    std::fputc(byte, serial_log);
    std::fflush(serial_log);
}

__attribute__((noinline)) void serial_step(gb_context* ctx, uint32_t cycles) {
    gb_serial_transfer& st = ctx->serial_transfer;
    if (cycles < static_cast<uint32_t>(st.cycles_remaining > 0 ? st.cycles_remaining : 0)) {
        st.cycles_remaining -= static_cast<int32_t>(cycles);
        return;
    }
    st.cycles_remaining = 0;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, ctx->io[IO_SB]);
    // A device may have completed the transfer already (at once or after
    // marking it deferred); only a transfer still waiting for nobody ends with
    // the floating line's 0xFF.
    if (st.active && !st.deferred) gb_serial_complete(ctx, 0xFF);
}

}  // namespace

void gb_interrupt_check(gb_context* ctx) {
    if (ctx && irq_ready(ctx)) ctx->stopped = 1;
}

void gb_add_cycles(gb_context* ctx, uint32_t n) {
    if (!ctx) return;
    gb_tick_invalidate(ctx);
    add_cycles(ctx, n);
}

namespace {

// The PPU's catch-up to now. With `watch` (a catch-up from outside the
// tick), new interrupt requests or a frame end drop the quiet stretch. The
// mode changes a catch-up inside the stretch steps over are ones nothing
// sees, and they leave the times of the next events where they were.
inline void sync_ppu(gb_context* ctx, bool watch) {
    uint32_t delta = ctx->cycles - ctx->last_sync_cycles;
    if (delta == 0) return;
    ctx->last_sync_cycles = ctx->cycles;
    if (ppu_state* ppu = ctx->ppu) {
        if (watch && ctx->tick_quiet) {
            const uint8_t requests = ctx->io[IO_IF], frame_done = ctx->frame_done;
            ppu_step(ppu, ctx, delta);
            if (ctx->io[IO_IF] != requests || ctx->frame_done != frame_done) gb_tick_invalidate(ctx);
        } else {
            ppu_step(ppu, ctx, delta);
        }
        if (irq_ready(ctx)) ctx->stopped = 1;
    }
    if (ctx->serial_cycles_remaining > 0) {
        if (static_cast<int64_t>(ctx->serial_cycles_remaining) - delta <= 0) {
            ctx->serial_cycles_remaining = -1;
            ctx->io[IO_SB] = 0xFF;
            ctx->io[IO_SC] &= 0x7F;
        } else {
            ctx->serial_cycles_remaining -= static_cast<int32_t>(delta);
        }
    }
}

}  // namespace

void gb_sync_ppu(gb_context* ctx) {
    if (!ctx) return;
    gb_tick_catch_up(ctx);
    sync_ppu(ctx, true);
}


namespace {

// The accumulate tick mode: only the OAM DMA and the EI delay run, the
// cycles are gathered until the game's hook or the budget ends the mode.
__attribute__((noinline)) void accumulate_tick(gb_context* ctx, uint32_t cycles, uint32_t n) {
    gb_oam_dma_step(ctx, cycles);
    ctx->accumulated_cycles += n;
    const bool reached = ctx->accumulated_cycles >= ACCUMULATE_BUDGET;
    if (ctx->halted || reached || !accumulate_hook || accumulate_hook(ctx) == 0) {
        ctx->accumulate_budget_hit = reached ? 1 : 0;
        if (reached) ctx->accumulate_budget_hits++;
        ctx->accumulate_active = 0;
        ctx->accumulate_just_left = 1;
    }
    if (irq_ready(ctx)) ctx->stopped = 1;
    if (ctx->ime_pending && --ctx->ime_pending == 0) {
        ctx->ime = 1;
        if (pending_irqs(ctx)) ctx->stopped = 1;
    }
}

__attribute__((noinline)) void tima_reload_step(gb_context* ctx, uint32_t cycles) {
    if (cycles >= ctx->tima_reload_pending) {
        ctx->tima_reload_pending = 0;
        ctx->io[IO_TIMA] = ctx->io[IO_TMA];
        ctx->io[IO_IF] |= 0x04;
    } else {
        ctx->tima_reload_pending = static_cast<uint8_t>(ctx->tima_reload_pending - cycles);
    }
}

// PPU catch-up only when a mode change is due, an interrupt waits, or a
// multiple of 256 cycles was passed.
inline bool ppu_sync_due(const gb_context* ctx, uint32_t n) {
    if ((n > 0 && (ctx->cycles & 0xFF) < n) || irq_ready(ctx)) return true;
    const ppu_state* ppu = ctx->ppu;
    if (!ppu || !(ppu->lcdc & 0x80)) return false;
    const uint32_t len = ppu_mode_length(ppu, ctx);
    return ppu->mode_cycles >= len || ctx->cycles - ctx->last_sync_cycles >= len - ppu->mode_cycles;
}

__attribute__((always_inline)) inline void ppu_catch_up_as(gb_context* ctx, bool watch) {
    sync_ppu(ctx, watch);
    if (ctx->frame_done || irq_ready(ctx)) ctx->stopped = 1;
}

__attribute__((noinline)) void ppu_catch_up(gb_context* ctx) { ppu_catch_up_as(ctx, true); }

__attribute__((noinline)) void ime_delay_end(gb_context* ctx) {
    ctx->ime = 1;
    if (pending_irqs(ctx)) ctx->stopped = 1;
}

void refresh_quiet(gb_context* ctx);

// One tick in full, with no quiet stretch armed; `counted` is a constant in
// each instance. With `refresh` the next quiet stretch is worked out
// afterwards (the HALT wait jumps over the quiet steps itself).
template <bool counted, bool refresh>
__attribute__((noinline)) void full_tick(gb_context* ctx, uint32_t cycles) {
    const uint32_t n = ctx->cgb_double_speed ? cycles >> 1 : cycles;

    if (counted && instruction_limit) gb_limit_count();

    if (ctx->accumulate_active) {
        accumulate_tick(ctx, cycles, n);
        return;
    }

    if (trace_enabled) gb_trace_tick(ctx);

    add_cycles(ctx, n);
    rtc_advance(ctx, n);

    if (ctx->dma.start_pending | ctx->dma.active) gb_oam_dma_step(ctx, cycles);

    if (ctx->serial_transfer.active && !ctx->serial_transfer.deferred) serial_step(ctx, cycles);

    const uint16_t old_div = ctx->div_counter;
    ctx->div_counter = static_cast<uint16_t>(old_div + cycles);
    ctx->io[IO_DIV] = static_cast<uint8_t>(ctx->div_counter >> 8);
    if (ctx->apu) {
        // The sequencer steps on falling edges of divider bit 12 (bit 13 in
        // double speed); it is asked only when the tick may have passed one.
        const uint32_t span = ctx->cgb_double_speed ? 0x3FFFu : 0x1FFFu;
        if (cycles > span || ((old_div ^ ctx->div_counter) & ~span))
            apu_frame_sequencer(ctx->apu, old_div, ctx->div_counter, ctx->cgb_double_speed != 0);
    }

    if (ctx->io[IO_TAC] & 0x04) {
        // Asked only when the tick reaches the next multiple of the period.
        const uint32_t period = kTimerPeriod[ctx->io[IO_TAC] & 3];
        if ((old_div & (period - 1)) + cycles >= period) timer_step(ctx, old_div, cycles);
    }

    if (ctx->tima_reload_pending) tima_reload_step(ctx, cycles);

    if (ppu_sync_due(ctx, n)) ppu_catch_up(ctx);

    if (ctx->apu) apu_tick_inline(ctx, ctx->apu, n);

    // EI delay. When IME comes on here with an interrupt already waiting, the
    // instruction after EI is the last one before the service.
    if (counted && ctx->ime_pending && --ctx->ime_pending == 0) ime_delay_end(ctx);

    if (refresh) refresh_quiet(ctx);
}

}  // namespace

bool gb_tick_fast_path = true;
bool gb_tick_lazy_ppu = true;

namespace {

inline uint32_t ceil_div(uint64_t a, uint32_t b) { return uint32_t((a + b - 1) / b); }

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// Distances from now to the first event, counted in divider (T-)cycles and
// in device cycles: a span shorter than both reaches none.
struct event_distance {
    uint32_t t = kNoEvent;
    uint32_t dev = kNoEvent;
    void t_at(uint32_t d) { t = d < t ? d : t; }
    void dev_at(uint32_t d) { dev = d < dev ? d : dev; }
};

// The divider's events that end a quiet stretch of ticks and of the HALT
// wait alike: the sequencer's edge and the increment that overflows TIMA.
__attribute__((always_inline)) inline void divider_events(const gb_context* ctx, event_distance& e) {
    if (ctx->apu) {
        // The next falling edge of divider bit 12 (13 in double speed).
        const uint32_t span = ctx->cgb_double_speed ? 0x4000u : 0x2000u;
        e.t_at(span - (ctx->div_counter & (span - 1)));
    }
    if (ctx->io[IO_TAC] & 0x04) {
        const uint32_t period = kTimerPeriod[ctx->io[IO_TAC] & 3];
        const uint32_t first = ((period - 1) & ~uint32_t(ctx->div_counter)) + 1;
        e.t_at(first + (255u - ctx->io[IO_TIMA]) * period);
    }
}

// Device cycles to the PPU's next mode change, when the tick's catch-up rule
// has it due; kNoEvent with the LCD off, 0 while a change is due now (or the
// mode of a loaded state is none of the four).
__attribute__((always_inline)) inline uint32_t ppu_mode_change_dots(const gb_context* ctx) {
    const ppu_state* ppu = ctx->ppu;
    if (!ppu || !(ppu->lcdc & 0x80)) return kNoEvent;
    if (ppu->mode < PPU_MODE_HBLANK || ppu->mode > PPU_MODE_DRAW) return 0;
    const uint32_t len = ppu_mode_length(ppu, ctx);
    const uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
    if (ppu->mode_cycles >= len || behind >= len - ppu->mode_cycles) return 0;
    return len - ppu->mode_cycles - behind;
}

// Device cycles to the tick's next PPU catch-up: a mode change or a multiple
// of 256 cycles. 0 when one is due now.
inline uint32_t ppu_catch_up_dots(const gb_context* ctx) {
    const uint32_t mode = ppu_mode_change_dots(ctx);
    const uint32_t boundary = 256u - (ctx->cycles & 0xFF);
    return mode < boundary ? mode : boundary;
}

// Device cycles to the first PPU mode change from now that anything could
// see, so the tick in which it falls has to run in full: the start of
// VBlank (interrupt, frame hand-over), a change at which an enabled STAT
// source is present (mode 0, 1 or 2, or LY = LYC), an HBlank while an HBlank
// DMA is armed, and every change while a developer hook, the extended view
// or the accumulate mode may look. The changes in between only move the
// PPU's own state, which every reader brings up to date first (the bus
// catches the PPU up before its registers, VRAM and OAM): stepping over
// them later in one span gives the same lines, registers and state. 0 when
// one is due now; kNoEvent with the LCD off.
uint32_t ppu_event_dots(const gb_context* ctx) {
    const ppu_state* ppu = ctx->ppu;
    if (!ppu || !(ppu->lcdc & 0x80)) return kNoEvent;
    if (ppu->mode < PPU_MODE_HBLANK || ppu->mode > PPU_MODE_DRAW) return 0;
    // Hooks and the extended view may look at any catch-up.
    if (!gb_tick_lazy_ppu || ppu_line0_hook || ppu_frame_hook || accumulate_hook ||
        ctx->accumulate_just_left || ws_view.armed || ppu->margin_left || ppu->margin_right)
        return ppu_catch_up_dots(ctx);
    const int64_t behind = int64_t(ctx->cycles - ctx->last_sync_cycles);
    const int64_t mc = ppu->mode_cycles;
    const int64_t mode_end = int64_t(ppu_mode_length(ppu, ctx)) - mc;  // the next change of any kind
    auto from_now = [behind](int64_t at) -> uint32_t {
        const int64_t d = at - behind;
        return d <= 0 ? 0u : d >= int64_t(kNoEvent) ? kNoEvent : uint32_t(d);
    };
    // This line's remaining changes, then whole lines of 456 dots.
    const bool first = ppu->lcd_on_first_line != 0;
    const int64_t oam = first ? PPU_OAM_CYCLES_FIRST_LINE : PPU_OAM_CYCLES;
    const int64_t hblank = !first ? PPU_HBLANK_CYCLES
                           : ctx->config.model == 1 ? PPU_HBLANK_CYCLES_FIRST_LINE_CGB
                                                    : PPU_HBLANK_CYCLES_FIRST_LINE_DMG;
    int64_t line_end = 0, hblank_start = -1;
    switch (ppu->mode) {
        case PPU_MODE_OAM:
            hblank_start = oam + PPU_DRAW_CYCLES - mc;
            line_end = hblank_start + hblank;
            break;
        case PPU_MODE_DRAW:
            hblank_start = PPU_DRAW_CYCLES - mc;
            line_end = hblank_start + hblank;
            break;
        case PPU_MODE_HBLANK: line_end = hblank - mc; break;
        default: line_end = PPU_LINE_CYCLES - mc; break;
    }
    const int next_ly = ppu->ly >= 153 ? 0 : ppu->ly + 1;
    auto line_start = [&](int target) { return line_end + int64_t((target - next_ly + 154) % 154) * PPU_LINE_CYCLES; };
    const uint8_t stat = ppu->stat;
    int64_t at = line_start(144);  // VBlank
    auto take = [&at](int64_t t) { at = t < at ? t : at; };
    const bool hdma_armed = ctx->hdma.hblank_mode && !ctx->hdma.active && gb_is_cgb_mode(ctx);
    if ((stat & 0x08) || hdma_armed) {
        // The next HBlank: on this line, or 252 dots into the next visible one.
        if (hblank_start >= 0 && ppu->ly < 144)
            take(hblank_start);
        else
            take((next_ly < 144 ? line_end : line_start(0)) + PPU_OAM_CYCLES + PPU_DRAW_CYCLES);
    }
    if (stat & 0x20) take(next_ly < 144 ? line_end : line_start(0));  // the next OAM scan
    if ((stat & 0x10) && ppu->ly >= 144) take(line_end);               // VBlank lines
    if (stat & 0x40) {
        if (ppu->ly == ppu->lyc)
            take(mode_end);  // LY = LYC holds through this line's changes
        else if (ppu->lyc <= 153)
            take(line_start(ppu->lyc));
    }
    return from_now(at);
}

// T-cycles of the device-cycle distance `dev`: twice as many in double
// speed, where a tick of c T-cycles is at most c / 2 device cycles.
inline uint32_t dev_to_t(const gb_context* ctx, uint32_t dev) {
    const uint64_t t = ctx->cgb_double_speed ? uint64_t(dev) * 2 : dev;
    return t < kNoEvent ? uint32_t(t) : kNoEvent;
}

inline uint32_t t_to_dev(const gb_context* ctx, uint32_t t) { return ctx->cgb_double_speed ? t >> 1 : t; }

// Dots to the APU's next sample, kNoEvent while it is off.
inline uint32_t apu_sample_dots(const gb_context* ctx) {
    const apu_state* apu = ctx->apu;
    if (!apu || !(apu->nr52 & 0x80)) return kNoEvent;
    return apu_sample_due_dots(apu);
}

// Conditions under which no tick is quiet.
inline bool ticks_busy(const gb_context* ctx) {
    return !gb_tick_fast_path || !ctx->tick_lazy || instruction_limit || trace_enabled || ctx->accumulate_active ||
           ctx->ppu_trace_file || ctx->ime_pending || (ctx->dma.start_pending | ctx->dma.active) ||
           ctx->tima_reload_pending || (ctx->serial_transfer.active && !ctx->serial_transfer.deferred) ||
           pending_irqs(ctx);
}

// Device cycles from `now` (the cycle counter as the quiet ticks have moved
// it) to the next point at which the full tick's catch-up rule syncs the PPU.
inline uint32_t ppu_catch_up_dots_at(const gb_context* ctx, uint32_t now) {
    const uint32_t boundary = 256u - (now & 0xFF);
    const ppu_state* ppu = ctx->ppu;
    if (!ppu || !(ppu->lcdc & 0x80)) return boundary;
    if (ppu->mode < PPU_MODE_HBLANK || ppu->mode > PPU_MODE_DRAW) return 0;
    const uint32_t len = ppu_mode_length(ppu, ctx);
    const uint32_t behind = now - ctx->last_sync_cycles;
    if (ppu->mode_cycles >= len || behind >= len - ppu->mode_cycles) return 0;
    const uint32_t mode = len - ppu->mode_cycles - behind;
    return mode < boundary ? mode : boundary;
}

// Arms a stretch from the T-cycles to the next event of each kind: `other`
// needs a full tick; at `apu` the APU makes a sample and at `stop` the run of
// generated code ends (the catch-ups of the frame's end), both in a light
// tick. The counters are up to date.
inline void arm_quiet(gb_context* ctx, uint32_t other, uint32_t apu, uint32_t stop) {
    uint32_t quiet = apu < other ? apu : other;
    quiet = stop < quiet ? stop : quiet;
    ctx->tick_quiet = ctx->tick_counters_at = ctx->tick_apu_at = quiet;
    ctx->tick_quiet_slack = other - quiet;
    ctx->tick_quiet_apu = apu - quiet;
    ctx->tick_quiet_stop = stop == kNoEvent ? kNoEvent : stop - quiet;
}

// After a full tick: the quiet stretch (see tick_quiet) from the next events.
// Stays disarmed when the next tick has to run in full.
__attribute__((noinline)) void refresh_quiet(gb_context* ctx) {
    if (ticks_busy(ctx)) return;
    const uint32_t ppu_dots = ppu_event_dots(ctx);
    const uint32_t apu_dots = apu_sample_dots(ctx);
    if (ppu_dots == 0 || apu_dots == 0) return;
    uint32_t stop = kNoEvent;
    // After the frame's end the run loop decides on it each time a catch-up
    // ends the run of generated code, unless its answer cannot change while
    // the stretch lasts: the VBlank request still set and no grace yet
    // (changing IF ends the stretch) keeps the frame running.
    if (ctx->frame_done && (ctx->frame_grace || !(ctx->io[IO_IF] & 0x01))) {
        const uint32_t catch_up = ppu_catch_up_dots_at(ctx, ctx->cycles);
        if (catch_up == 0) return;
        stop = dev_to_t(ctx, catch_up);
    }
    event_distance rest;
    divider_events(ctx, rest);
    rest.dev_at(ppu_dots);
    if (ctx->slice_budget) {
        const uint32_t ran = ctx->cycles - ctx->slice_start;
        if (ran >= ctx->slice_budget) return;
        rest.dev_at(ctx->slice_budget - ran);
    }
    const uint32_t rest_dev = dev_to_t(ctx, rest.dev);
    const uint32_t other = rest_dev < rest.t ? rest_dev : rest.t;
    if (other == 0) return;
    arm_quiet(ctx, other, dev_to_t(ctx, apu_dots), stop);
}

// The counters of `t` T-cycles in which nothing but counters moves (all but
// the PPU and the APU): cycles, frame and LCD-off counts, clock, serial
// countdown, divider and TIMA (which does not overflow in them).
void move_counters(gb_context* ctx, uint32_t t) {
    const uint32_t n = t_to_dev(ctx, t);
    add_cycles(ctx, n);
    rtc_advance(ctx, n);
    gb_serial_transfer& st = ctx->serial_transfer;
    if (st.active && !st.deferred) st.cycles_remaining -= int32_t(t);
    const uint16_t old_div = ctx->div_counter;
    ctx->div_counter = static_cast<uint16_t>(old_div + t);
    ctx->io[IO_DIV] = static_cast<uint8_t>(ctx->div_counter >> 8);
    if (ctx->io[IO_TAC] & 0x04) {
        const uint32_t period = kTimerPeriod[ctx->io[IO_TAC] & 3];
        const uint32_t first = ((period - 1) & ~uint32_t(old_div)) + 1;
        if (t >= first) ctx->io[IO_TIMA] = static_cast<uint8_t>(ctx->io[IO_TIMA] + (t - first) / period + 1);
    }
}

// A tick that reaches the APU's next sample or a stop point but no other
// event. The counters stay behind; at a sample the APU is brought up to this
// tick's end and makes it, at a stop point the run of generated code ends as
// the full tick's catch-up ends it. The stretch then goes on to the next
// event of each kind.
__attribute__((noinline)) void light_tick(gb_context* ctx, uint32_t cycles) {
    const uint32_t quiet = ctx->tick_quiet;
    const uint32_t past = cycles - quiet;                      // beyond the first event
    const uint32_t other = ctx->tick_quiet_slack - past;      // after this tick, at least 1
    uint32_t apu = ctx->tick_quiet_apu;
    uint32_t stop = ctx->tick_quiet_stop;
    const uint32_t counters_behind = ctx->tick_counters_at - quiet + cycles;
    const uint32_t apu_behind = ctx->tick_apu_at - quiet + cycles;
    // As at the end of this tick; the host's sample callback may bring the
    // counters up to date or end the stretch.
    ctx->tick_quiet = other;
    ctx->tick_counters_at = other + counters_behind;
    ctx->tick_apu_at = other + apu_behind;
    if (apu <= past) {
        ctx->tick_apu_at = other;
        apu_tick_inline(ctx, ctx->apu, t_to_dev(ctx, apu_behind));
        if (ctx->tick_quiet == 0) return;
        const uint32_t dots = apu_sample_dots(ctx);
        if (dots == 0) {
            gb_tick_invalidate(ctx);
            return;
        }
        apu = dev_to_t(ctx, dots);
    } else {
        apu -= past;
    }
    if (stop != kNoEvent) {
        if (stop <= past) {
            ctx->stopped = 1;
            const uint32_t now = ctx->cycles + t_to_dev(ctx, ctx->tick_counters_at - ctx->tick_quiet);
            const uint32_t dots = ppu_catch_up_dots_at(ctx, now);
            if (dots == 0) {
                gb_tick_invalidate(ctx);
                return;
            }
            stop = dev_to_t(ctx, dots);
        } else {
            stop -= past;
        }
    }
    uint32_t next = apu < other ? apu : other;
    next = stop < next ? stop : next;
    // Moved to the next event without changing what is behind.
    const uint32_t delta = next - ctx->tick_quiet;
    ctx->tick_counters_at += delta;
    ctx->tick_apu_at += delta;
    ctx->tick_quiet = next;
    ctx->tick_quiet_slack = other - next;
    ctx->tick_quiet_apu = apu - next;
    ctx->tick_quiet_stop = stop == kNoEvent ? kNoEvent : stop - next;
}

template <bool counted>
void tick_event(gb_context* ctx, uint32_t cycles) {
    if (!ctx) return;
    if (const uint32_t quiet = ctx->tick_quiet) {
        if (cycles >= quiet && cycles - quiet < ctx->tick_quiet_slack && !((cycles & 1) && ctx->cgb_double_speed)) {
            light_tick(ctx, cycles);
            return;
        }
        gb_tick_invalidate(ctx);
    }
    full_tick<counted, true>(ctx, cycles);
}

}  // namespace

void gb_tick_event(gb_context* ctx, uint32_t cycles) { tick_event<true>(ctx, cycles); }
void gb_tick_event_uncounted(gb_context* ctx, uint32_t cycles) { tick_event<false>(ctx, cycles); }

void gb_tick_catch_up_slow(gb_context* ctx) {
    const uint32_t quiet = ctx->tick_quiet;
    const uint32_t counters = ctx->tick_counters_at - quiet;
    const uint32_t apu = ctx->tick_apu_at - quiet;
    ctx->tick_counters_at = ctx->tick_apu_at = quiet;
    if (counters) move_counters(ctx, counters);
    // No sample falls due before the stretch's end.
    if (apu && ctx->apu) apu_tick_inline(ctx, ctx->apu, t_to_dev(ctx, apu));
}

// ---- HALT wait --------------------------------------------------------------

bool gb_halt_fast_forward = true;

namespace {

// Halted 4-cycle steps from now on before the first one in which something
// other than a counter moves (that step itself excluded). The PPU's mode
// changes that nothing sees do not count (see ppu_event_dots).
uint32_t quiet_halt_steps(const gb_context* ctx, uint32_t limit) {
    if (ctx->ime_pending || ctx->dma.start_pending || ctx->dma.active || ctx->tima_reload_pending ||
        ctx->serial_cycles_remaining > 0)
        return 0;
    const uint32_t n = ctx->cgb_double_speed ? 2 : 4;  // device cycles per step
    uint32_t quiet = limit;
    auto bound = [&quiet](uint32_t first_event_step) {
        if (first_event_step == 0) first_event_step = 1;
        if (first_event_step - 1 < quiet) quiet = first_event_step - 1;
    };
    const gb_serial_transfer& st = ctx->serial_transfer;
    if (st.active && !st.deferred) bound(st.cycles_remaining > 0 ? ceil_div(uint32_t(st.cycles_remaining), 4) : 1);
    event_distance e;
    divider_events(ctx, e);
    // The APU's samples and channel steps do not end the stretch: the skip
    // carries the APU over them.
    const uint32_t ppu = ppu_event_dots(ctx);
    if (ppu == 0) return 0;
    e.dev_at(ppu);
    if (e.t != kNoEvent) bound(ceil_div(e.t, 4));
    if (e.dev != kNoEvent) bound(ceil_div(e.dev, n));
    return quiet;
}

// Runs `steps` quiet halted steps at once. The APU runs in spans that each
// end with the step in which a sample falls due, so every sample is made
// from the channels as they stand at the end of its own step; the counters
// follow at the end (and when the host's sample callback reads them through
// the bus), the PPU catches up in one span. Sets `*changed` and stops after
// the step in which the sample callback changed the machine, which the
// caller then has to look at before the next step. Returns the steps run.
uint32_t skip_quiet_steps(gb_context* ctx, uint32_t steps, bool* changed) {
    const uint32_t per_step = ctx->cgb_double_speed ? 2 : 4;  // device cycles
    // Counters behind by `behind` T-cycles, as in a quiet stretch.
    constexpr uint32_t kMark = 1;
    uint32_t behind = 0, done = 0;
    while (done < steps) {
        uint32_t k = steps - done;
        apu_state* apu = ctx->apu;
        const bool sound = apu && (apu->nr52 & 0x80);
        if (sound) {
            const uint32_t to_sample = ceil_div(apu_sample_due_dots(apu), per_step);
            if (to_sample < k) k = to_sample;
        }
        behind += 4 * k;
        done += k;
        if (!sound) continue;
        ctx->tick_quiet = ctx->tick_apu_at = kMark;
        ctx->tick_counters_at = kMark + behind;
        apu_tick(ctx, k * per_step);
        *changed = ctx->tick_quiet == 0;  // the callback ended the stretch (and caught up)
        if (*changed) break;
        behind = ctx->tick_counters_at - ctx->tick_quiet;
        ctx->tick_quiet = ctx->tick_counters_at = ctx->tick_apu_at = 0;
    }
    if (behind && !*changed) move_counters(ctx, behind);
    ctx->tick_quiet = ctx->tick_counters_at = ctx->tick_apu_at = 0;
    gb_sync_ppu(ctx);
    return done;
}

}  // namespace

uint32_t gb_halt_wait(gb_context* ctx, uint32_t max_steps) {
    if (!gb_halt_fast_forward || !ctx || !ctx->halted || ctx->stop_mode_active || ctx->accumulate_active ||
        instruction_limit || trace_enabled || ctx->ppu_trace_file || pending_irqs(ctx))
        return 0;
    gb_tick_invalidate(ctx);
    uint32_t done = 0;
    while (done < max_steps) {
        const uint32_t quiet = quiet_halt_steps(ctx, max_steps - done - 1);
        if (quiet) {
            bool changed = false;
            const uint32_t skipped = skip_quiet_steps(ctx, quiet, &changed);
            if (changed) return done + skipped;  // the run loop looks at the machine first
        }
        // The step in which something happens runs as the run loop runs it.
        const uint8_t if_before = ctx->io[IO_IF], ie_before = ctx->io[GB_IO_IE_INDEX];
        const uint8_t ime_before = ctx->ime, frame_done_before = ctx->frame_done;
        ctx->stopped = 0;
        full_tick<true, false>(ctx, 4);
        gb_sync_ppu(ctx);
        done += quiet + 1;
        if (ctx->io[IO_IF] != if_before || ctx->io[GB_IO_IE_INDEX] != ie_before || ctx->ime != ime_before ||
            ctx->frame_done != frame_done_before || !ctx->halted || ctx->stop_mode_active || ctx->accumulate_active ||
            pending_irqs(ctx))
            break;
    }
    return done;
}

void gb_service_interrupts(gb_context* ctx) {
    if (!ctx || !irq_ready(ctx)) return;
    gb_tick_invalidate(ctx);
    static const char* const kNames[5] = {"VBLANK", "STAT", "TIMER", "SERIAL", "JOYPAD"};
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    // EI; HALT with an interrupt pending: the HALT took the HALT bug, but the
    // EI delay ended with it, so the interrupt comes first and returns to the
    // HALT itself (which then runs again); the repeated fetch is dropped
    // instead of landing on the handler's first byte.
    if (ctx->halt_bug) {
        ctx->halt_bug = 0;
        ctx->pc = static_cast<uint16_t>(ctx->pc - 1);
    }
    const uint8_t pending = pending_irqs(ctx);
    unsigned bit = 0;
    while (!(pending & (1u << bit))) bit++;
    const uint16_t vector = static_cast<uint16_t>(0x40 + bit * 8);
    const uint8_t if_before = ctx->io[IO_IF];
    if (ctx->ppu_trace_file)
        gb_trace_irq_service(ctx, kNames[bit], vector, if_before, ctx->io[GB_IO_IE_INDEX],
                             static_cast<uint8_t>(1u << bit), ctx->pc, ctx->sp);
    ctx->io[IO_IF] = static_cast<uint8_t>(if_before & ~(1u << bit));
    gb_tick(ctx, 8);
    gb_push16(ctx, ctx->pc);
    gb_tick(ctx, 8);
    ctx->pc = vector;
    gb_tick(ctx, 4);
    ctx->stopped = 1;
}

// ---- timer, serial and DMA registers written through the bus ----------------

void gb_div_write(gb_context* ctx) {
    if (!ctx) return;
    const uint16_t old = ctx->div_counter;
    ctx->div_counter = 0;
    ctx->io[IO_DIV] = 0;
    if (ctx->apu) apu_on_div_reset(ctx->apu, old, ctx->cgb_double_speed != 0);
    const uint8_t tac = ctx->io[IO_TAC];
    if ((tac & 0x04) && (old & (kTimerPeriod[tac & 3] >> 1))) tima_increment(ctx, true);
}

void gb_serial_control_write(gb_context* ctx, uint8_t value) {
    if (!ctx) return;
    gb_tick_invalidate(ctx);
    value |= gb_is_cgb_hardware(ctx) ? 0x7C : 0x7E;
    ctx->io[IO_SC] = value;
    gb_serial_transfer& st = ctx->serial_transfer;
    st.active = 0;
    st.fast_clock = 0;
    st.cycles_remaining = 0;
    st.deferred = 0;
    st.slave_armed = 0;
    if (!(value & 0x80) || !ctx->config.serial_enabled) return;
    serial_log_byte(ctx->io[IO_SB]);
    if (value & 0x01) {
        st.active = 1;
        st.fast_clock = (gb_is_cgb_mode(ctx) && (value & 0x02)) ? 1 : 0;
        st.cycles_remaining = static_cast<int32_t>(st.fast_clock ? SERIAL_FAST_CYCLES : SERIAL_SLOW_CYCLES);
    } else {
        st.slave_armed = 1;
        st.slave_outgoing = ctx->io[IO_SB];
    }
}

void gb_serial_complete(gb_context* ctx, uint8_t received) {
    if (!ctx) return;
    gb_tick_invalidate(ctx);
    ctx->io[IO_SB] = received;
    ctx->io[IO_SC] &= 0x7F;
    ctx->io[IO_IF] |= 0x08;
    gb_serial_transfer& st = ctx->serial_transfer;
    st.active = 0;
    st.cycles_remaining = 0;
    st.deferred = 0;
    st.slave_armed = 0;
    gb_interrupt_check(ctx);
}

void gb_oam_dma_start(gb_context* ctx, uint8_t value) {
    if (!ctx) return;
    gb_sync_ppu(ctx);
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[0x46] = value;
    if (ctx->ppu_trace_file) gb_trace_dma_start(ctx, value);
    ctx->dma.source_high = value;
    ctx->dma.progress = 0;
    ctx->dma.cycles_remaining = OAM_DMA_CYCLES;
    ctx->dma.start_delay = OAM_DMA_START_DELAY;
    ctx->dma.active = 0;
    ctx->dma.start_pending = 1;
    // The extended view's X shadow follows the sprite X bytes of the page,
    // unless it takes a pending table of its own for it.
    if (ws_view.x_shadow_on && !ws_oam_dma_page(value)) {
        const uint16_t base = static_cast<uint16_t>(value << 8);
        for (int i = 0; i < 40; i++)
            ws_view.x_shadow[i] = gb_dma_source_read(ctx, static_cast<uint16_t>(base + 1 + i * 4));
    }
}

void gb_oam_dma_step(gb_context* ctx, uint32_t cycles) {
    if (!ctx) return;
    gb_oam_dma& dma = ctx->dma;
    // Only a start delay that is still running starts the transfer. An armed
    // transfer without one (only a loaded state holds that) stays armed
    // until the next FF46 write.
    if (dma.start_pending && dma.start_delay) {
        if (cycles < dma.start_delay) {
            dma.start_delay = static_cast<uint8_t>(dma.start_delay - cycles);
            return;
        }
        cycles -= dma.start_delay;
        dma.start_delay = 0;
        dma.active = 1;
        dma.start_pending = 0;
    }
    while (cycles > 0 && dma.active) {
        const uint32_t take = cycles < 4 ? cycles : 4;
        cycles -= take;
        dma.cycles_remaining = static_cast<uint16_t>(dma.cycles_remaining > take ? dma.cycles_remaining - take : 0);
        if (dma.progress >= OAM_DMA_BYTES) {
            dma.active = 0;
            break;
        }
        if ((dma.cycles_remaining & 3) == 0) {
            const uint16_t src = static_cast<uint16_t>((dma.source_high << 8) + dma.progress);
            ctx->oam[dma.progress] = oam_dma_source(ctx, src);
            dma.progress++;
            if (dma.progress >= OAM_DMA_BYTES || dma.cycles_remaining == 0) dma.active = 0;
        }
    }
}

// ---- CGB HDMA -------------------------------------------------------------------

namespace {

void hdma_load_addresses(gb_context* ctx) {
    const uint8_t* io = ctx->io;
    ctx->hdma.source = static_cast<uint16_t>(io[IO_HDMA1] << 8 | (io[IO_HDMA2] & 0xF0));
    ctx->hdma.dest = static_cast<uint16_t>(0x8000 | (io[IO_HDMA3] & 0x1F) << 8 | (io[IO_HDMA4] & 0xF0));
}

}  // namespace

void gb_hdma_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    gb_hdma& h = ctx->hdma;
    switch (addr) {
    case 0xFF51:
        ctx->io[IO_HDMA1] = value;
        h.source = static_cast<uint16_t>(value << 8 | (h.source & 0xF0));
        break;
    case 0xFF52:
        ctx->io[IO_HDMA2] = value & 0xF0;
        h.source = static_cast<uint16_t>((h.source & 0xFF00) | (value & 0xF0));
        break;
    case 0xFF53:
        ctx->io[IO_HDMA3] = value & 0x1F;
        h.dest = static_cast<uint16_t>(0x8000 | (value & 0x1F) << 8 | (h.dest & 0xF0));
        break;
    case 0xFF54:
        ctx->io[IO_HDMA4] = value & 0xF0;
        h.dest = static_cast<uint16_t>((h.dest & 0x1F00) | (value & 0xF0) | 0x8000);
        break;
    case 0xFF55:
        gb_sync_ppu(ctx);
        if (h.hblank_mode && !(value & 0x80)) {
            h.active = 0;
            h.hblank_mode = 0;
        } else {
            h.blocks_remaining = static_cast<uint8_t>((value & 0x7F) + 1);
            hdma_load_addresses(ctx);
            h.hblank_mode = (value & 0x80) ? 1 : 0;
            if (h.hblank_mode) {
                h.active = 0;
            } else {
                h.active = 1;
                while (h.blocks_remaining && h.active) gb_hdma_copy_block(ctx);
            }
        }
        gb_hdma_sync_regs(ctx);
        break;
    default:
        break;
    }
}

void gb_hdma_copy_block(gb_context* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    gb_hdma& h = ctx->hdma;
    if (!h.blocks_remaining) return;
    uint8_t* bank = ctx->vram + (ctx->vram_bank & 1u) * 0x2000u;
    for (unsigned i = 0; i < 16; i++) {
        const uint32_t dest = static_cast<uint32_t>(h.dest) + i;
        if (dest >= 0x8000 && dest <= 0x9FFF)
            bank[dest - 0x8000] = gb_dma_source_read(ctx, static_cast<uint16_t>(h.source + i));
    }
    const uint32_t next_dest = static_cast<uint32_t>(h.dest) + 16;
    h.source = static_cast<uint16_t>(h.source + 16);
    h.dest = static_cast<uint16_t>(next_dest);
    h.blocks_remaining--;
    if (h.blocks_remaining == 0 || next_dest > 0x9FFF) {
        h.blocks_remaining = 0;
        h.active = 0;
        h.hblank_mode = 0;
    } else if (h.hblank_mode) {
        h.active = 0;
    }
    gb_hdma_sync_regs(ctx);
}

void gb_hdma_sync_regs(gb_context* ctx) {
    if (!ctx) return;
    ctx->io[IO_HDMA1] = static_cast<uint8_t>(ctx->hdma.source >> 8);
    ctx->io[IO_HDMA2] = static_cast<uint8_t>(ctx->hdma.source & 0xF0);
    ctx->io[IO_HDMA3] = static_cast<uint8_t>((ctx->hdma.dest >> 8) & 0x1F);
    ctx->io[IO_HDMA4] = static_cast<uint8_t>(ctx->hdma.dest & 0xF0);
    ctx->io[IO_HDMA5] = gb_hdma5_read(ctx);
}

uint8_t gb_hdma5_read(gb_context* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return 0xFF;
    const gb_hdma& h = ctx->hdma;
    const uint8_t left = static_cast<uint8_t>((h.blocks_remaining - 1) & 0x7F);
    if (h.active) return left;
    if (h.blocks_remaining == 0 && h.hblank_mode == 0) return 0xFF;
    return h.hblank_mode ? left : static_cast<uint8_t>(left | 0x80);
}

void gb_hdma_hblank_step(gb_context* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    gb_hdma& h = ctx->hdma;
    if (!h.hblank_mode || h.active || ctx->halted || ctx->stop_mode_active) return;
    h.active = 1;
    gb_hdma_copy_block(ctx);
    ctx->stopped = 1;
}

// ---- joypad ---------------------------------------------------------------------

void gb_request_joypad_interrupt(gb_context* ctx) {
    if (!ctx) return;
    gb_tick_invalidate(ctx);
    ctx->io[IO_IF] |= 0x10;
    ctx->halted = 0;
}

void gb_joypad_update(gb_context* ctx) {
    static gb_joypad_lines previous = {0xFF, 0xFF};
    const int32_t mask = debug_input_override();
    gb_joypad_lines now = {0xFF, 0xFF};
    if (mask >= 0) {
        now.directions = static_cast<uint8_t>(~mask | 0xF0);
        now.buttons = static_cast<uint8_t>(~(mask >> 4) | 0xF0);
        gb_joypad_published = now;
    }
    if (ctx) {
        const uint8_t p1 = ctx->io[IO_P1];
        const bool dir_pressed = (previous.directions & ~now.directions & 0x0F) && !(p1 & 0x10);
        const bool btn_pressed = (previous.buttons & ~now.buttons & 0x0F) && !(p1 & 0x20);
        if (dir_pressed || btn_pressed) gb_request_joypad_interrupt(ctx);
    }
    previous = now;
}
