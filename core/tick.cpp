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
// tick), a change of mode, line or interrupt requests drops the quiet
// stretch: a catch-up within a mode keeps the time of the next mode change.
inline void sync_ppu(gb_context* ctx, bool watch) {
    uint32_t delta = ctx->cycles - ctx->last_sync_cycles;
    if (delta == 0) return;
    ctx->last_sync_cycles = ctx->cycles;
    if (ppu_state* ppu = ctx->ppu) {
        if (watch && ctx->tick_quiet) {
            const int32_t mode = ppu->mode;
            const uint8_t ly = ppu->ly, requests = ctx->io[IO_IF];
            ppu_step(ppu, ctx, delta);
            if (ppu->mode != mode || ppu->ly != ly || ctx->io[IO_IF] != requests) gb_tick_invalidate(ctx);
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
    if (ctx) sync_ppu(ctx, true);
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
void apu_event_tick(gb_context* ctx, uint32_t cycles);
void ppu_event_tick(gb_context* ctx, uint32_t cycles);

// One tick past the quiet stretch; `counted` is a constant in each instance,
// so gb_tick (every instruction's tick) pays for neither the flag nor a
// second call. Without `refresh` the next tick runs in full as well (the
// HALT wait jumps over the quiet ticks itself).
template <bool counted, bool refresh>
__attribute__((noinline)) void full_tick(gb_context* ctx, uint32_t cycles) {
    if (ctx->tick_quiet && !(counted && ctx->ime_pending) && !instruction_limit && !trace_enabled) {
        const uint32_t past = cycles - ctx->tick_quiet;  // here cycles >= tick_quiet
        if (past < ctx->tick_quiet_slack) {
            apu_event_tick(ctx, cycles);
            return;
        }
        if (past < ctx->tick_quiet_rest) {
            ppu_event_tick(ctx, cycles);
            return;
        }
    }
    ctx->tick_quiet = 0;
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

// What the quiet ticks move besides the cycle counters and the divider.
enum : uint8_t {
    QUIET_CH1 = 0x01,  // the enabled channels' frequency timers
    QUIET_CH2 = 0x02,
    QUIET_CH3 = 0x04,
    QUIET_CH4 = 0x08,
    QUIET_APU = 0x10,  // the powered APU's cycle count and sample phase
    QUIET_RTC = 0x20,  // the running cartridge clock
    QUIET_LCD_OFF = 0x40,  // the LCD-off statistics
    QUIET_DOUBLE_SPEED = 0x80,
};

// A quiet tick: the counters move as the full tick moves them when nothing
// falls due. One instance per set of counters, so none of it is decided per
// tick.
template <unsigned kind>
void quiet_tick(gb_context* ctx, uint32_t cycles) {
    ctx->tick_quiet -= cycles;
    const uint32_t n = (kind & QUIET_DOUBLE_SPEED) ? cycles >> 1 : cycles;
    ctx->cycles += n;
    ctx->frame_cycles += n;
    if constexpr ((kind & QUIET_LCD_OFF) != 0) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
    if constexpr ((kind & QUIET_RTC) != 0) ctx->rtc.last_time += n;
    const uint16_t div = static_cast<uint16_t>(ctx->div_counter + cycles);
    ctx->div_counter = div;
    ctx->io[IO_DIV] = static_cast<uint8_t>(div >> 8);
    if constexpr ((kind & QUIET_APU) != 0) {
        apu_state* apu = ctx->apu;
        apu->apu_cycles += n;
        if constexpr ((kind & QUIET_CH1) != 0) apu->ch1_freq_timer += int32_t(n);
        if constexpr ((kind & QUIET_CH2) != 0) apu->ch2_freq_timer += int32_t(n);
        if constexpr ((kind & QUIET_CH3) != 0) apu->ch3_freq_timer += int32_t(n);
        if constexpr ((kind & QUIET_CH4) != 0) apu->ch4_timer += int32_t(n);
        apu->sample_phase += n << 16;
    }
}

using quiet_tick_fn = void (*)(gb_context*, uint32_t);

template <size_t... kinds>
constexpr std::array<quiet_tick_fn, sizeof...(kinds)> quiet_tick_table(std::index_sequence<kinds...>) {
    return {&quiet_tick<kinds>...};
}

constexpr std::array<quiet_tick_fn, 256> kQuietTicks = quiet_tick_table(std::make_index_sequence<256>());

template <bool counted, bool refresh = true>
inline void tick(gb_context* ctx, uint32_t cycles) {
    if (!ctx) return;
    if (__builtin_expect(cycles < ctx->tick_quiet, 1) && !(counted && ctx->ime_pending) && !instruction_limit &&
        !trace_enabled) {
        kQuietTicks[ctx->tick_quiet_extra](ctx, cycles);
        return;
    }
    full_tick<counted, refresh>(ctx, cycles);
}

}  // namespace

void gb_tick(gb_context* ctx, uint32_t cycles) { tick<true>(ctx, cycles); }

void gb_tick_ex(gb_context* ctx, uint32_t cycles, bool counted) {
    if (counted)
        tick<true>(ctx, cycles);
    else
        tick<false>(ctx, cycles);
}

// ---- HALT wait --------------------------------------------------------------

bool gb_halt_fast_forward = true;
bool gb_tick_fast_path = true;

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
// wait alike: the sequencer's edge and the timer (its next increment, or with
// `timer_overflow` the increment that overflows TIMA).
__attribute__((always_inline)) inline void divider_events(const gb_context* ctx, bool timer_overflow,
                                                          event_distance& e) {
    if (ctx->apu) {
        // The next falling edge of divider bit 12 (13 in double speed).
        const uint32_t span = ctx->cgb_double_speed ? 0x4000u : 0x2000u;
        e.t_at(span - (ctx->div_counter & (span - 1)));
    }
    if (ctx->io[IO_TAC] & 0x04) {
        const uint32_t period = kTimerPeriod[ctx->io[IO_TAC] & 3];
        const uint32_t first = ((period - 1) & ~uint32_t(ctx->div_counter)) + 1;
        e.t_at(timer_overflow ? first + (255u - ctx->io[IO_TIMA]) * period : first);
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

// T-cycles of the device-cycle distance `dev`: twice as many in double
// speed, where a tick of c T-cycles is at most c / 2 device cycles.
inline uint32_t dev_to_t(const gb_context* ctx, uint32_t dev) {
    const uint64_t t = ctx->cgb_double_speed ? uint64_t(dev) * 2 : dev;
    return t < kNoEvent ? uint32_t(t) : kNoEvent;
}

// Dots to the APU's next own event (a sample or a channel step; the
// sequencer's edges count as divider events), 0 when one is due now.
inline uint32_t apu_event_dots(const gb_context* ctx) {
    const apu_state* apu = ctx->apu;
    if (!apu || !(apu->nr52 & 0x80)) return kNoEvent;
    const uint32_t channels = apu_channels_quiet_dots(apu);
    const uint32_t sample = apu_sample_due_dots(apu);
    return channels < sample ? channels : sample;
}

// Sets the quiet stretch from the T-cycles to the next event of the APU, of
// the PPU and of anything else.
inline void set_quiet(gb_context* ctx, uint32_t apu, uint32_t ppu, uint32_t rest) {
    const uint32_t other = ppu < rest ? ppu : rest;
    const uint32_t quiet = apu < other ? apu : other;
    ctx->tick_quiet = quiet;
    ctx->tick_quiet_slack = other - quiet;
    ctx->tick_quiet_rest = rest - quiet;
}

// Conditions under which no tick is quiet.
inline bool ticks_busy(const gb_context* ctx) {
    return !gb_tick_fast_path || instruction_limit || trace_enabled || ctx->accumulate_active || ctx->ppu_trace_file ||
           (ctx->dma.start_pending | ctx->dma.active) || ctx->tima_reload_pending ||
           (ctx->serial_transfer.active && !ctx->serial_transfer.deferred) || pending_irqs(ctx);
}

// After a full tick: the quiet stretch (see tick_quiet) from the next events,
// and the counters its ticks move. A stretch of 0 when the next tick has to
// run in full.
__attribute__((noinline)) void refresh_quiet(gb_context* ctx) {
    if (ticks_busy(ctx)) return;
    const uint32_t ppu_dots = ppu_catch_up_dots(ctx);
    const uint32_t apu_dots = apu_event_dots(ctx);
    if (ppu_dots == 0 || apu_dots == 0) return;
    event_distance rest;
    divider_events(ctx, false, rest);
    if (ctx->slice_budget) {
        const uint32_t ran = ctx->cycles - ctx->slice_start;
        if (ran >= ctx->slice_budget) return;
        rest.dev_at(ctx->slice_budget - ran);
    }
    uint8_t extra = 0;
    if (ctx->rtc.active) {
        if (ctx->rtc.last_time > 0x3FFFFF) return;
        rest.dev_at(uint32_t(0x400000 - ctx->rtc.last_time));
        extra |= QUIET_RTC;
    }
    if (ctx->lcd_off) extra |= QUIET_LCD_OFF;
    if (ctx->cgb_double_speed) extra |= QUIET_DOUBLE_SPEED;
    if (apu_dots != kNoEvent) {
        const apu_state* apu = ctx->apu;
        extra |= QUIET_APU | (apu->ch1_en ? QUIET_CH1 : 0) | (apu->ch2_en ? QUIET_CH2 : 0) |
                 (apu->ch3_en ? QUIET_CH3 : 0) | (apu->ch4_en ? QUIET_CH4 : 0);
    }
    ctx->tick_quiet_extra = extra;
    const uint32_t rest_dev = dev_to_t(ctx, rest.dev);
    set_quiet(ctx, dev_to_t(ctx, apu_dots), dev_to_t(ctx, ppu_dots), rest_dev < rest.t ? rest_dev : rest.t);
}

// The counters of a quiet tick, without the APU's.
inline void quiet_counters_but_apu(gb_context* ctx, uint8_t extra, uint32_t cycles) {
    kQuietTicks[extra & ~(QUIET_APU | QUIET_CH1 | QUIET_CH2 | QUIET_CH3 | QUIET_CH4)](ctx, cycles);
}

// A tick in which the APU's own events are the only ones due: the counters
// move as in a quiet tick, the APU runs as in the full tick, and only the
// APU's part of the quiet stretch is new.
__attribute__((noinline)) void apu_event_tick(gb_context* ctx, uint32_t cycles) {
    const uint32_t ppu = ctx->tick_quiet + ctx->tick_quiet_slack - cycles;  // at least the rest's distance
    const uint32_t rest = ctx->tick_quiet + ctx->tick_quiet_rest - cycles;
    const uint8_t extra = ctx->tick_quiet_extra;
    quiet_counters_but_apu(ctx, extra, cycles);
    ctx->tick_quiet = 1;  // the host's sample callback may change the machine and clear it
    apu_tick_inline(ctx, ctx->apu, (extra & QUIET_DOUBLE_SPEED) ? cycles >> 1 : cycles);
    if (ctx->tick_quiet == 0) return;
    const uint32_t apu_dots = apu_event_dots(ctx);
    if (apu_dots == 0) {
        ctx->tick_quiet = 0;
        return;
    }
    set_quiet(ctx, dev_to_t(ctx, apu_dots), ppu, rest);
}

// A tick in which the PPU's catch-up (and maybe the APU's events) are all
// that is due: the counters move as in a quiet tick, the PPU and the APU run
// as in the full tick, and the quiet stretch of the rest is kept.
__attribute__((noinline)) void ppu_event_tick(gb_context* ctx, uint32_t cycles) {
    const uint32_t rest = ctx->tick_quiet + ctx->tick_quiet_rest - cycles;
    const uint8_t extra = ctx->tick_quiet_extra;
    quiet_counters_but_apu(ctx, extra, cycles);
    // Hooks of the PPU and the host's sample callback may change the machine
    // and clear it; the catch-up itself leaves it.
    ctx->tick_quiet = 1;
    // Asked as the full tick asks: in double speed an odd tick may stop short.
    const uint32_t n = (extra & QUIET_DOUBLE_SPEED) ? cycles >> 1 : cycles;
    if (ppu_sync_due(ctx, n)) ppu_catch_up_as(ctx, false);
    if (ctx->apu) apu_tick_inline(ctx, ctx->apu, n);
    if (ctx->tick_quiet == 0 || pending_irqs(ctx) || ctx->accumulate_active) {
        ctx->tick_quiet = 0;
        return;
    }
    const uint32_t ppu_dots = ppu_catch_up_dots(ctx);
    const uint32_t apu_dots = apu_event_dots(ctx);
    if (ppu_dots == 0 || apu_dots == 0) {
        ctx->tick_quiet = 0;
        return;
    }
    set_quiet(ctx, dev_to_t(ctx, apu_dots), dev_to_t(ctx, ppu_dots), rest);
}

// Halted 4-cycle steps from now on before the first one in which something
// other than a counter moves (that step itself excluded).
uint32_t quiet_halt_steps(const gb_context* ctx, uint32_t limit) {
    if (ctx->ime_pending || ctx->dma.start_pending || ctx->dma.active || ctx->tima_reload_pending ||
        ctx->serial_cycles_remaining > 0 || ctx->last_sync_cycles != ctx->cycles)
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
    divider_events(ctx, true, e);
    // The APU's samples and channel steps do not end the stretch: the skip
    // carries the APU over them.
    const uint32_t mode_change = ppu_mode_change_dots(ctx);
    if (mode_change == 0) return 0;
    e.dev_at(mode_change);
    if (e.t != kNoEvent) bound(ceil_div(e.t, 4));
    if (e.dev != kNoEvent) bound(ceil_div(e.dev, n));
    return quiet;
}

// The counters of `steps` quiet halted steps (all but the PPU and the APU).
void skip_counters(gb_context* ctx, uint32_t steps) {
    const uint32_t t = 4 * steps;
    const uint32_t n = ctx->cgb_double_speed ? t >> 1 : t;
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

// Runs `steps` quiet halted steps at once: the counters move by their sum and
// the PPU catches up in one span. The APU runs in spans that each end with
// the step in which a sample falls due, so every sample is made from the
// channels as they stand at the end of its own step (and the counters are
// there too when the host gets it). Sets `*changed` and stops after the step
// in which the host's sample callback changed the machine, which the caller
// then has to look at before the next step. Returns the steps run.
uint32_t skip_quiet_steps(gb_context* ctx, uint32_t steps, bool* changed) {
    gb_tick_invalidate(ctx);
    const uint32_t per_step = ctx->cgb_double_speed ? 2 : 4;  // device cycles
    uint32_t done = 0;
    while (done < steps) {
        uint32_t k = steps - done;
        apu_state* apu = ctx->apu;
        const bool sound = apu && (apu->nr52 & 0x80);
        if (sound) {
            const uint32_t to_sample = ceil_div(apu_sample_due_dots(apu), per_step);
            if (to_sample < k) k = to_sample;
        }
        skip_counters(ctx, k);
        done += k;
        if (!sound) continue;
        ctx->tick_quiet = 1;  // the host's sample callback may change the machine and clear it
        apu_tick(ctx, k * per_step);
        *changed = ctx->tick_quiet == 0;
        ctx->tick_quiet = 0;
        if (*changed) break;
    }
    gb_sync_ppu(ctx);
    return done;
}

}  // namespace

uint32_t gb_halt_wait(gb_context* ctx, uint32_t max_steps) {
    if (!gb_halt_fast_forward || !ctx || !ctx->halted || ctx->stop_mode_active || ctx->accumulate_active ||
        instruction_limit || trace_enabled || ctx->ppu_trace_file || pending_irqs(ctx))
        return 0;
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
        tick<true, false>(ctx, 4);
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
