// The run loop and the native dispatch loop: frame bookkeeping, the slice
// budget and frame-end rule, HALT and STOP waits, one step at a time through
// the page table of the generated code, the fallback to the interpreter, the
// dispatch history, strict static mode and the accumulate tick mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gb.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"

const gb_page_table* gb_page_table_active = nullptr;
void (*first_frame_hook)(gb_context* ctx) = nullptr;
void (*pre_step_hook)(gb_context* ctx) = nullptr;
int (*accumulate_hook)(gb_context* ctx) = nullptr;

namespace {

constexpr uint16_t IO_IF = GB_IO_IF;
constexpr uint8_t IRQ_MASK = 0x1F;
constexpr uint8_t IRQ_VBLANK = 0x01;

// A frame that is not done by then ends when the LCD is off (no VBlank will
// come), and in any case at the hard cap.
constexpr uint32_t FRAME_SOFT_CAP_CYCLES = CYCLES_PER_FRAME;  // 70224
constexpr uint32_t FRAME_HARD_CAP_CYCLES = 140000;

void (*body_dispatch_hook)(gb_context* ctx, uint16_t pc) = nullptr;
void (*body_call_hook)(gb_context* ctx, uint16_t pc) = nullptr;

inline bool irq_pending(const gb_context* ctx) {
    return (ctx->io[IO_IF] & ctx->io[GB_IO_IE_INDEX] & IRQ_MASK) != 0;
}

// The game's OAM-DMA wait routine in HRAM; FF81 and FF85 (source page and
// loop count) vary and are not compared.
bool hram_holds_dma_routine(gb_context* ctx) {
    static const struct {
        uint16_t addr;
        uint8_t value;
    } kRoutine[] = {{0xFF80, 0x3E}, {0xFF82, 0xE0}, {0xFF83, 0x46}, {0xFF84, 0x3E},
                    {0xFF86, 0x3D}, {0xFF87, 0x20}, {0xFF88, 0xFD}, {0xFF89, 0xC9}};
    for (const auto& b : kRoutine)
        if (gb_read8(ctx, b.addr) != b.value) return false;
    return true;
}

void fall_back(gb_context* ctx, uint8_t bank, uint16_t addr) {
    gb_dispatch_fallback(ctx, bank, addr);
    gb_interpret(ctx, addr);
}

// One pass of the dispatch loop at `pc` (pre-dispatch hook, limit and record
// already done): run the generated code for (d, bank) or the interpreter.
void dispatch_one(gb_context* ctx, uint16_t d, uint16_t bank) {
    const uint8_t b = static_cast<uint8_t>(bank);
    const gb_page_table* table = gb_page_table_active;
    gb_page_dispatcher target = nullptr;
    if (d >= 0xFF80 && d <= 0xFF89) {
        // Only the instruction starts of the routine, and only the bank-0 copy.
        const bool start = d != 0xFF81 && d != 0xFF83 && d != 0xFF85;
        if (start && table && table->pages[0xFF] && hram_holds_dma_routine(ctx)) {
            table->pages[0xFF](ctx, d, 0);
            return;
        }
    } else if (d >= 0xFF8A && d <= 0xFFFE) {
        // HRAM code other than the routine always runs in the interpreter.
    } else {
        const unsigned page = d >> 8;
        // The page dispatchers know banks by their low byte; code of a bank
        // above 0xFF must not run bank (n & 0xFF)'s translation. Generated
        // code of 0000-3FFF is bank 0's: while MBC1 banking mode 1 maps
        // another bank there, that code runs in the interpreter.
        const bool high_bank = d >= 0x4000 && d < 0x8000 && bank > 0xFF;
        const bool low_window_moved = d < 0x4000 && ctx->mbc_mode == 1 && ctx->mbc_type >= 0x01 &&
                                      ctx->mbc_type <= 0x03 && ctx->rom_bank_upper != 0;
        if (table && (page < 0x80 || page == 0xFF) && !high_bank && !low_window_moved)
            target = table->pages[page];
    }
    if (target)
        target(ctx, d, b);
    else
        fall_back(ctx, b, d);
}

uint32_t run_step(gb_context* ctx);

void print_dispatch_history(const gb_context* ctx) {
    const uint64_t count = ctx->dispatch_count;
    const uint64_t shown = count < 16 ? count : 16;
    for (uint64_t i = count - shown; i < count; ++i) {
        const gb_dispatch_record& r = ctx->dispatch_ring[i % GB_DISPATCH_RING_SIZE];
        std::fprintf(stderr, "[DISPATCH] cycle=%u %03X:%04X sp=%04X bios=%u dma=%u\n", r.cycles, r.bank, r.pc, r.sp,
                     r.boot_rom_mapped, r.dma_active);
    }
}

}  // namespace

bool gb_strict_static(void) {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("KESTREL_STRICT_STATIC");
        cached = (v && *v && std::strcmp(v, "0") != 0) ? 1 : 0;
    }
    return cached == 1;
}

void gb_set_page_table(const gb_page_table* table) { gb_page_table_active = table; }

void gb_begin_frame(gb_context* ctx) {
    if (!ctx) return;
    if (ctx->frame_done || ctx->frame_cycles != 0)
        ctx->guest_frame += 1;
    else if (ctx->guest_frame == 0 && first_frame_hook)
        first_frame_hook(ctx);
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_on_transitions = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_first_bank = 0;
    ctx->frame_first_addr = 0;
    ctx->frame_last_bank = 0;
    ctx->frame_last_addr = 0;
    ctx->frame_interp_instructions = 0;
    ctx->frame_interp_cycles = 0;
    ppu_clear_frame_ready(ctx->ppu);
}

uint32_t gb_run_cycles(gb_context* ctx, uint32_t budget) {
    if (!ctx) return 0;
    const uint32_t start = ctx->cycles;
    const uint32_t saved_budget = ctx->slice_budget;
    const uint32_t saved_start = ctx->slice_start;
    const bool sliced = budget != 0 && budget != 0xFFFFFFFFu;
    // The slice budget is always armed, at the caller's budget or at the next
    // frame cap, whichever comes first: generated code only returns to this
    // loop through `stopped`, so without it a guest loop with the LCD off and
    // interrupts disabled would never come back (and nest native calls
    // without bound).
    uint32_t cap = FRAME_SOFT_CAP_CYCLES + 1;
    ctx->slice_start = start;
    ctx->slice_budget = sliced && budget < cap ? budget : cap;
    // The budget is an event of the quiet ticks, and the caller may have
    // changed the machine since the last tick. Quiet stretches are armed only
    // while the loop runs, so the caller finds every counter up to date.
    gb_tick_invalidate(ctx);
    const uint8_t saved_lazy = ctx->tick_lazy;
    ctx->tick_lazy = 1;
    const uint8_t saved_grace = ctx->frame_grace;
    bool grace = false;
    ctx->frame_grace = 0;
    for (;;) {
        const uint32_t ran = ctx->cycles - start;
        if (sliced && ran >= budget) break;
        gb_service_interrupts(ctx);
        if (ctx->frame_done) {
            // Wait for the VBlank interrupt to be taken, then for interrupts
            // to be enabled again (the handler's RETI).
            if (grace || !(ctx->io[IO_IF] & IRQ_VBLANK)) {
                if (ctx->ime) break;
                grace = true;
                ctx->frame_grace = 1;
            }
        }
        const uint32_t now = ctx->cycles - start;
        if (now > FRAME_SOFT_CAP_CYCLES) {
            // The LCD is off when the game switched it off or never switched it
            // on (a boot ROM starts with LCDC 0 and the statistics flag clear).
            const bool lcd_off = ctx->lcd_off || !(ctx->io[0x40] & 0x80);
            if (ctx->frame_done || !ctx->ppu || lcd_off || now > FRAME_HARD_CAP_CYCLES) break;
            if (cap <= FRAME_HARD_CAP_CYCLES) {
                cap = FRAME_HARD_CAP_CYCLES + 1;
                ctx->slice_budget = sliced && budget < cap ? budget : cap;
                gb_tick_invalidate(ctx);
            }
        }
        if (ctx->halted && irq_pending(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (gb_stop_should_wake(ctx)) {
                ctx->stop_mode_active = 0;
            } else {
                gb_tick(ctx, 4);
                gb_sync_ppu(ctx);
                continue;
            }
        }
        if (ctx->halted) {
            // The wait may run as many steps as the loop would run without a
            // decision of its own: every loop top in between stays below the
            // caller's budget and the frame cap.
            const uint32_t n = ctx->cgb_double_speed ? 2 : 4;
            const uint32_t at = ctx->cycles - start;
            const uint32_t cap_limit = at <= FRAME_SOFT_CAP_CYCLES ? FRAME_SOFT_CAP_CYCLES : FRAME_HARD_CAP_CYCLES;
            uint32_t tops = at < cap_limit ? (cap_limit - at) / n : 0;
            if (sliced) {
                const uint32_t room = at < budget ? (budget - 1 - at) / n : 0;
                if (room < tops) tops = room;
            }
            if (gb_halt_wait(ctx, tops + 1)) continue;
            gb_tick(ctx, 4);
        } else {
            run_step(ctx);
        }
        gb_sync_ppu(ctx);
    }
    gb_tick_invalidate(ctx);
    ctx->tick_lazy = saved_lazy;
    ctx->frame_grace = saved_grace;
    ctx->slice_budget = saved_budget;
    ctx->slice_start = saved_start;
    return ctx->cycles - start;
}

uint32_t gb_run_frame(gb_context* ctx) {
    gb_begin_frame(ctx);
    return gb_run_cycles(ctx, 0);
}

namespace {

// One step of the run loop (gb_step without its invalidation: the run loop
// keeps the quiet stretch across its steps).
uint32_t run_step(gb_context* ctx) {
    const uint32_t start = ctx->cycles;
    if (instruction_limit) gb_limit_count();
    if (ctx->halt_bug && !ctx->config.native_halt_bug) {
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    if (!ctx->halt_bug && pre_step_hook) pre_step_hook(ctx);
    gb_dispatch_to(ctx, ctx->pc);
    gb_tick_catch_up(ctx);
    return ctx->cycles - start;
}

}  // namespace

uint32_t gb_step(gb_context* ctx) {
    if (!ctx) return 0;
    gb_tick_invalidate(ctx);  // the caller may have changed the machine
    return run_step(ctx);
}

uint32_t gb_single_step(gb_context* ctx, int mode) {
    if (!ctx) return 0;
    gb_tick_invalidate(ctx);  // the caller may have changed the machine
    const uint32_t start = ctx->cycles;
    ctx->stopped = 0;
    ctx->step_serviced_interrupt = 0;
    gb_service_interrupts(ctx);
    if (ctx->stopped) {
        ctx->step_serviced_interrupt = 1;
        return ctx->cycles - start;
    }
    if (ctx->halted && irq_pending(ctx)) ctx->halted = 0;
    if (ctx->stop_mode_active) {
        if (!gb_stop_should_wake(ctx)) {
            gb_tick(ctx, 4);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        gb_tick(ctx, 4);
        return ctx->cycles - start;
    }
    const uint8_t saved = ctx->single_step;
    ctx->fallback_flag = 0;
    ctx->single_step = 1;
    if (!ctx->halt_bug && pre_step_hook) pre_step_hook(ctx);
    if (mode == 1 || (ctx->halt_bug && !ctx->config.native_halt_bug))
        gb_interpret(ctx, ctx->pc);
    else
        gb_dispatch_to(ctx, ctx->pc);
    ctx->single_step = saved;
    return ctx->cycles - start;
}

void gb_set_body_dispatch(void (*dispatch)(gb_context*, uint16_t), void (*call_dispatch)(gb_context*, uint16_t)) {
    body_dispatch_hook = dispatch;
    body_call_hook = call_dispatch;
}

void gb_dispatch_to(gb_context* ctx, uint16_t pc) {
    if (!ctx || gb_boot_rom_run(ctx, pc)) return;
    if (body_dispatch_hook)
        body_dispatch_hook(ctx, pc);
    else
        gb_dispatch(ctx, pc);
}

void gb_dispatch_call_to(gb_context* ctx, uint16_t pc) {
    if (!ctx || gb_boot_rom_run(ctx, pc)) return;
    if (body_call_hook)
        body_call_hook(ctx, pc);
    else
        gb_dispatch_call(ctx, pc);
}

void gb_dispatch(gb_context* ctx, uint16_t pc) {
    if (!ctx) return;
    ctx->pc = pc;
    while (!ctx->halted && !ctx->stopped) {
        // A HALT-bug HALT run natively: the next fetch must repeat its byte,
        // which only the interpreter does.
        if (ctx->halt_bug && !ctx->config.native_halt_bug) {
            gb_interpret(ctx, ctx->pc);
            if (ctx->single_step) break;
            continue;
        }
        gb_tick_catch_up(ctx);  // the hook and the dispatch record read the machine
        const uint16_t d = ctx->pc;
        const uint16_t bank = d >= 0x4000 ? ctx->rom_bank : 0;
        if (game_pre_dispatch(ctx, d, bank)) {
            if (ctx->stopped || ctx->single_step) break;
            continue;
        }
        if (instruction_limit)
            gb_limit_check(false);
        else
            ++instruction_counter;
        const uint8_t b = static_cast<uint8_t>(bank);
        gb_record_dispatch(ctx, b, d);
        if (trace_enabled) std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", d, b);
        dispatch_one(ctx, d, bank);
        if (ctx->single_step) break;
    }
}

void gb_dispatch_call(gb_context* ctx, uint16_t pc) { gb_dispatch(ctx, pc); }

void gb_dispatch_at_pc(gb_context* ctx) {
    if (ctx) gb_dispatch(ctx, ctx->pc);
}

void gb_set_pc(gb_context* ctx, uint16_t pc) {
    if (!ctx) return;
    gb_record_dispatch(ctx, pc >= 0x4000 ? ctx->rom_bank : 0, pc);
    ctx->pc = pc;
}

void gb_dispatch_fallback(gb_context* ctx, uint8_t bank, uint16_t addr) {
    if (!ctx) return;
    if (ctx->frame_fallbacks == 0) {
        ctx->frame_first_bank = bank;
        ctx->frame_first_addr = addr;
    }
    ctx->total_fallbacks += 1;
    ctx->fallback_flag = 1;
    ctx->fallback_bank = bank;
    ctx->fallback_addr = addr;
    ctx->frame_last_bank = bank;
    ctx->frame_last_addr = addr;
    ctx->frame_fallbacks += 1;
    if (gb_strict_static()) {
        print_dispatch_history(ctx);
        std::fprintf(stderr, "[STATIC] dispatch fallback at %03X:%04X\n", bank, addr);
        std::exit(1);
    }
}

void gb_record_dispatch(gb_context* ctx, uint16_t bank, uint16_t pc) {
    if (!ctx) return;
    gb_tick_catch_up(ctx);
    gb_dispatch_record& r = ctx->dispatch_ring[ctx->dispatch_count % GB_DISPATCH_RING_SIZE];
    r.cycles = ctx->cycles;
    r.pc = pc;
    r.sp = ctx->sp;
    r.bank = bank;
    r.boot_rom_mapped = ctx->boot_rom_mapped;
    r.dma_active = ctx->dma.active;
    ctx->dispatch_count += 1;
    if (ctx->entry_trace_on && ctx->entry_trace_file) std::fprintf(ctx->entry_trace_file, "%d:%04x\n", bank, pc);
}

bool gb_enter_accumulate_mode(gb_context* ctx) {
    if (!ctx) return false;
    if (ctx->accumulate_active) return true;
    if (ctx->accumulate_just_left) {
        ctx->accumulate_just_left = 0;
        return false;
    }
    if (!accumulate_hook) return false;
    if (accumulate_hook(ctx) == 0) {
        ctx->accumulate_budget_hit = 0;
        return false;
    }
    if (ctx->accumulate_budget_hit) return false;
    ctx->accumulate_entries += 1;
    gb_tick_invalidate(ctx);
    ctx->accumulate_active = 1;
    ctx->accumulated_cycles = 0;
    return true;
}
