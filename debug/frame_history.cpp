// The debug server's per-frame state: the frame history, the watch poll, the
// joypad override and the pause loop. The commands that drive them are in
// debug/frame_commands.cpp.
#include "debug/frame_history.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstring>

#include "core/gb.h"
#include "debug/debug_server.h"
#include "debug/io_registers.h"
#include "debug/memory.h"
#include "frontend/frame_driver.h"
#include "guest/game_hooks.h"

// Records one debug_frame_record per emulated frame in a ring and lets a debug client hold, step
// and steer the game through the shared debug_control. At a frame's end debug_frame_end fills the
// slot, advances sync_frame and runs the countdowns; debug_watch_poll then reports changed bytes
// under the new number. A step or run-to that completes sets paused and sends an event, and the
// waiting itself is left to debug_pause_loop.
debug_control_state debug_control;
debug_frame_record debug_frame_ring[DEBUG_FRAME_RING_SIZE];

namespace {

void copy_last_function(char (&out)[32], const char* text) {
    // Cuts the text to 31 bytes, so a 40-character name keeps its first 31 and a terminator.
    // memmove allows text to be the destination itself.
    const size_t n = strnlen(text, sizeof out - 1);
    std::memmove(out, text, n);
    out[n] = 0;
}

}  // namespace

void debug_history_reset() {
    debug_control.frame_count = 0;
    std::memset(debug_frame_ring, 0, sizeof debug_frame_ring);
    std::memset(debug_control.watchpoints, 0, sizeof debug_control.watchpoints);
}

void debug_release_client_controls() {
    debug_control.override_mask = -1;
    debug_control.override_frames = 0;
    debug_control.paused = 0;
}

void debug_set_last_function(const char* text) {
    copy_last_function(debug_control.last_function, text ? text : "(none)");
}

void debug_frame_end() {
    debug_control_state& c = debug_control;
    // The slot comes from the number before the increment below: frame 36000 lands in slot 0 and
    // replaces frame 0.
    debug_frame_record& r = debug_frame_ring[c.sync_frame % DEBUG_FRAME_RING_SIZE];
    r.frame = (uint32_t)c.sync_frame;
    if (gb_context* ctx = debug_context()) {
        gb_pack_flags(ctx);
        r.a = ctx->a;
        r.f = ctx->f;
        r.b = ctx->b;
        r.c = ctx->c;
        r.d = ctx->d;
        r.e = ctx->e;
        r.h = ctx->h;
        r.l = ctx->l;
        r.sp = ctx->sp;
        r.pc = ctx->pc;
        r.ime = ctx->ime;
        if (ctx->io) {
            r.lcdc = ctx->io[DEBUG_IO_LCDC];
            r.stat = ctx->io[DEBUG_IO_STAT];
            r.scy = ctx->io[DEBUG_IO_SCY];
            r.scx = ctx->io[DEBUG_IO_SCX];
            r.ly = ctx->io[DEBUG_IO_LY];
            r.wy = ctx->io[DEBUG_IO_WY];
            r.wx = ctx->io[DEBUG_IO_WX];
        }
        r.rom_bank = ctx->rom_bank;
        r.ram_bank = ctx->ram_bank;
        r.joypad = ctx->io ? ctx->io[DEBUG_IO_P1] : 0;
        r.cycles = ctx->cycles;
    }
    std::memset(r.game_data, 0, sizeof r.game_data);
    game_debug_frame_data(&r);
    copy_last_function(r.last_func, c.last_function);
    c.sync_frame += 1;
    c.frame_count = c.sync_frame;
    // With override_frames at 2 the mask survives this frame end and returns to -1 at the next. A
    // count of 0 skips the decrement, so such a mask stays.
    if (c.override_frames > 0 && --c.override_frames == 0) c.override_mask = -1;
    if (c.step_frames > 0 && --c.step_frames == 0) {
        c.paused = 1;
        debug_sendf("{\"event\":\"step_done\",\"frame\":%llu}", (unsigned long long)c.sync_frame);
    }
    // The >= also ends a run whose target has already passed. Clearing the target keeps later
    // frame ends from pausing again.
    if (c.run_to_target != 0 && c.sync_frame >= c.run_to_target) {
        c.paused = 1;
        c.run_to_target = 0;
        debug_sendf("{\"event\":\"run_to_done\",\"frame\":%llu}", (unsigned long long)c.sync_frame);
    }
}

void debug_watch_poll() {
    if (!debug_client_connected()) return;
    for (debug_watchpoint& w : debug_control.watchpoints) {
        if (!w.active) continue;
        const uint8_t now = debug_read8(w.addr);
        if (now == w.last) continue;
        debug_sendf(
            "{\"event\":\"watchpoint\",\"addr\":\"0x%04X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
            w.addr, w.last, now, (unsigned long long)debug_control.sync_frame);
        // A byte that changes and changes back between two polls raises no event, since only the
        // value at the last poll is kept.
        w.last = now;
    }
}

int32_t debug_input_override() { return debug_control.override_mask; }

void debug_pause_loop() {
    while (debug_control.paused) {
        debug_server_poll();
        platform_pump_events();  // window close and Escape end the process here
        SDL_Delay(5);
    }
}

// Unless the whole text is button letters, all of it is read again as hex. AB is therefore buttons
// A and B, 0x30, while A0 fails as letters at the 0 and gives 0xA0.
int32_t debug_parse_buttons(const char* text) {
    if (!text) return -1;
    if (!text[0] || std::strcmp(text, "-") == 0) return 0;
    static const char letters[] = "RLUDABTS";  // bit order
    int32_t mask = 0;
    const char* p = text;
    for (; *p; ++p) {
        const char* at = std::strchr(letters, *p);
        if (!at) break;
        mask |= 1 << (at - letters);
    }
    if (!*p) return mask;
    p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!*p) return -1;
    for (const char* q = p; *q; ++q)
        if (!std::isxdigit((unsigned char)*q)) return -1;
    return debug_parse_hex(p) & 0xFF;
}
