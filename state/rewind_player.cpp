// Rewind at the player's level: the held rewind action or the debug server's
// hold count, one step back per frame-loop pass, the 16 ms step rate of the
// pause loop, and no rewinding while a link cable exists.
#include <cstdint>

#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"
#include "net/link.h"
#include "state/rewind.h"

namespace {

struct rewind_player {
    int hold_count = 0;       // frames still to rewind as if the action were held
    double last_step_ms = 0;  // platform_now_ms of the last step
};
rewind_player g_player;

// Rewinding can happen at all: it is on, and no peer would see serial bytes
// of frames run again.
bool rewind_possible() { return g_prefs.emulation_rewind && !link_active(); }

}  // namespace

void rewind_clear_active() { rewind_clear(active_context); }

bool rewind_step(gb_context* ctx, uint32_t n) {
    if (link_active() || !rewind_restore(ctx, n)) return false;
    runtime_reset_frame_timing(ctx);
    return true;
}

bool rewind_active() { return input_action_held(INPUT_REWIND) || g_player.hold_count > 0; }

bool rewind_hold_frame(gb_context* ctx) {
    if (!rewind_possible() || !rewind_active()) return false;
    if (g_player.hold_count > 0) --g_player.hold_count;
    // At the oldest state the step is refused and the frame is shown again:
    // the game stays where the history ends while rewinding is asked for.
    rewind_step(ctx, 1);
    g_player.last_step_ms = platform_now_ms();
    return true;
}

void rewind_set_hold(int n) { g_player.hold_count = n < 0 ? 0 : n; }

bool rewind_step_due() {
    // The same conditions as the step itself: a due step that the frame loop
    // then refuses would end the pause loop for a frame of the running game.
    if (!active_context || !rewind_possible() || !rewind_active()) return false;
    rewind_stats stats;
    rewind_get_stats(&stats, active_context);
    return stats.count > 1 && platform_now_ms() - g_player.last_step_ms >= REWIND_STEP_INTERVAL_MS;
}

void rewind_reset_player() { g_player = rewind_player{}; }
