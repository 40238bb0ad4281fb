// The boot snapshot, restart, and preemptive frames.
#include "state/snapshots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"
#include "guest/game_hooks.h"
#include "net/link.h"
#include "state/automation.h"
#include "state/save_state.h"
#include "state/state_files.h"

namespace {

// ---- boot snapshot and restart -------------------------------------------------

// Empty, or exactly state_size_bound bytes of one snapshot (operator new
// aligns it for the snapshot's length word).
std::vector<uint8_t> g_boot_snapshot;
bool g_restart_requested = false;

const state_snapshot* boot_snapshot() { return reinterpret_cast<const state_snapshot*>(g_boot_snapshot.data()); }

// ---- preemptive frames ---------------------------------------------------------

struct preempt_ring {
    uint8_t* ring = nullptr;  // `frames` slots of `stride` bytes, one allocation
    uint64_t slot_size = 0;
    uint64_t stride = 0;      // slot_size rounded up to the snapshot's alignment
    int32_t frames = 0;
    uint64_t taken = 0;
    int32_t next = 0;
    uint8_t last_input = 0;
};
preempt_ring g_preempt;
bool g_unavailable_logged = false;  // once per process
uint64_t g_replays = 0;

state_snapshot* preempt_slot(int32_t i) {
    return reinterpret_cast<state_snapshot*>(g_preempt.ring + g_preempt.stride * uint64_t(i));
}

// Makes the ring for `frames` states of `bound` bytes; false (no ring) when
// the sizes overflow or the allocation fails.
bool preempt_make_ring(int32_t frames, uint64_t bound) {
    preempt_reset();
    const uint64_t align = alignof(state_snapshot);
    if (bound == 0 || bound > UINT64_MAX - align) return false;
    const uint64_t stride = (bound + align - 1) / align * align;
    if (stride > SIZE_MAX / uint64_t(frames)) return false;
    g_preempt.ring = static_cast<uint8_t*>(std::malloc(size_t(stride * uint64_t(frames))));
    if (!g_preempt.ring) return false;
    g_preempt.slot_size = bound;
    g_preempt.stride = stride;
    g_preempt.frames = frames;
    g_preempt.last_input = input_packed_state();
    return true;
}

// Runs the last N frames again from the oldest stored state, refilling the
// ring with the states before each of them. The replayed frames make no
// sound: the context's own sample callback is cleared meanwhile (installing
// a record again would load battery RAM) and put back on every way out.
bool preempt_replay(gb_context* ctx) {
    const auto sample = ctx->callbacks.audio_sample;
    ctx->callbacks.audio_sample = nullptr;
    bool ok = state_load_snapshot(ctx, preempt_slot(g_preempt.next)) && preempt_run_frame(ctx);
    for (int32_t k = 1; ok && k < g_preempt.frames; ++k) {
        const int32_t i = (g_preempt.next + k) % g_preempt.frames;
        ok = state_save_snapshot(ctx, preempt_slot(i)) && preempt_run_frame(ctx);
    }
    ctx->callbacks.audio_sample = sample;
    if (!ok) g_preempt.taken = 0;
    return ok;
}

}  // namespace

// ---- boot snapshot and restart -------------------------------------------------

void state_capture_boot_snapshot(gb_context* ctx) {
    if (!ctx || ctx != active_context || !g_boot_snapshot.empty()) return;
    const uint64_t bound = state_size_bound(ctx);
    if (bound == 0) return;
    g_boot_snapshot.assign(size_t(bound), 0);
    if (!state_save_snapshot(ctx, reinterpret_cast<state_snapshot*>(g_boot_snapshot.data())))
        state_clear_boot_snapshot();
}

void state_clear_boot_snapshot() { std::vector<uint8_t>().swap(g_boot_snapshot); }

bool state_boot_snapshot_valid() {
    return active_context && !g_boot_snapshot.empty() && g_boot_snapshot.size() == state_size_bound(active_context);
}

void state_request_restart() { g_restart_requested = true; }

void state_clear_restart_request() { g_restart_requested = false; }

void state_restart_game() {
    gb_context* ctx = active_context;
    if (!g_restart_requested || !ctx) return;
    g_restart_requested = false;
    if (!state_boot_snapshot_valid()) return;
    const bool has_ram = ctx->eram && ctx->eram_size;
    if (has_ram) gb_save_battery(ctx);
    // What the cartridge keeps with the power off: its RAM and its clock.
    std::vector<uint8_t> ram;
    if (has_ram) ram.assign(ctx->eram, ctx->eram + ctx->eram_size);
    static_assert(sizeof(gb_rtc) == 32, "the clock registers are the context's 32 clock bytes");
    const gb_rtc clock = ctx->rtc;
    if (!state_load_snapshot(ctx, boot_snapshot())) return;
    if (has_ram) std::memcpy(ctx->eram, ram.data(), ram.size());
    ctx->rtc = clock;
    if (state_post_load_hook) state_post_load_hook(ctx);
    runtime_reset_frame_timing(ctx);
    std::snprintf(state_status_line, sizeof state_status_line, "%s", "Restarted the game.");
    std::fprintf(stderr, "[SDL] Restarted the game\n");
}

// ---- preemptive frames ---------------------------------------------------------

int preempt_frame_count() {
    const int n = g_prefs.emulation_preemptive_frames >= 0 ? g_prefs.emulation_preemptive_frames
                                                           : game_preempt_frames();
    return n < 0 ? 0 : n > PREEMPT_MAX_FRAMES ? PREEMPT_MAX_FRAMES : n;
}

bool preempt_run_frame(gb_context* ctx) {
    if (!ctx) return false;
    gb_begin_frame(ctx);
    ctx->stopped = 0;
    for (int call = 0; call < PREEMPT_RUN_CALLS && !ctx->frame_done; ++call)
        gb_run_cycles(ctx, runtime_smooth_lcd_transitions() ? PACE_FRAME_CYCLES : 0xFFFFFFFFu);
    if (!ctx->frame_done) return false;
    ++g_replays;
    return true;
}

void preempt_frame() {
    const int n = preempt_frame_count();
    if (n > 0 && state_has_extension()) {
        if (!g_unavailable_logged) {
            std::fprintf(stderr, "[preempt] unavailable: game-defined frame/snapshot state has not qualified replay\n");
            g_unavailable_logged = true;
        }
        preempt_reset();
        return;
    }
    gb_context* ctx = active_context;
    if (!ctx || auto_event_count() != 0 || n == 0) {
        preempt_reset();
        return;
    }
    // A replay runs frames again, and with them their serial transfers: a
    // linked peer would receive those bytes twice. Nothing is stored either,
    // so replays start afresh once the link is gone.
    if (link_active() || !ctx->frame_done) {
        g_preempt.taken = 0;
        return;
    }
    const uint64_t bound = state_size_bound(ctx);
    if ((!g_preempt.ring || g_preempt.frames != n || g_preempt.slot_size != bound) && !preempt_make_ring(n, bound))
        return;
    const uint8_t previous = g_preempt.last_input;
    const uint8_t input = input_packed_state();
    g_preempt.last_input = input;
    if (input != previous && g_preempt.taken >= uint64_t(n) && !preempt_replay(ctx)) return;
    if (state_save_snapshot(ctx, preempt_slot(g_preempt.next))) {
        ++g_preempt.taken;
        g_preempt.next = (g_preempt.next + 1) % g_preempt.frames;
    } else {
        g_preempt.taken = 0;
    }
}

void preempt_reset() {
    std::free(g_preempt.ring);
    g_preempt = preempt_ring{};
}

void preempt_clear_snapshots() { g_preempt.taken = 0; }

uint64_t runtime_preempt_replays() { return g_replays; }

preempt_ring_info preempt_get_info() {
    return {g_preempt.ring != nullptr, g_preempt.slot_size, g_preempt.frames,
            g_preempt.taken,           g_preempt.next,      g_preempt.last_input};
}
