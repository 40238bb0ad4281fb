// Stand-ins for front-end parts that are not built yet. Each keeps its final
// name and signature and does nothing (or the least that keeps the frame
// loop usable); whoever builds the real one deletes its stand-in here.
#include <SDL2/SDL.h>

#include "frontend/later.h"

namespace {
bool standin_settings_open = false;  // stand-in: replaced by the settings menu
}
// stand-in: replaced by the settings menu (only the open flag)
bool ui_settings_open() { return standin_settings_open; }
// stand-in: replaced by the settings menu (only the open flag)
void ui_open_settings() { standin_settings_open = true; }
// stand-in: replaced by the settings menu (only the open flag)
void ui_close_settings() { standin_settings_open = false; }
// stand-in: replaced by the settings menu
bool ui_text_input = false;
// stand-in: replaced by the settings menu
bool ui_popup_or_active = false;
// stand-in: replaced by the settings menu
void ui_draw_settings_menu() {}
// stand-in: replaced by the settings menu
void ui_apply_theme(int) {}

// stand-in: replaced by rewind
void rewind_create(gb_context*, uint32_t, uint64_t) {}
// stand-in: replaced by rewind
void rewind_capture(gb_context*) {}
// stand-in: replaced by rewind
void rewind_clear_active() {}
// stand-in: replaced by rewind
bool rewind_step_due() { return false; }
// stand-in: replaced by rewind (no history)
void rewind_get_stats(rewind_stats* out, gb_context*) {
    if (out) *out = rewind_stats{};
}
// stand-in: replaced by rewind (nothing to rewind to)
bool rewind_step(gb_context*, uint32_t) { return false; }
// stand-in: replaced by rewind
void rewind_set_hold(int) {}
// stand-in: replaced by rewind
bool rewind_active() { return false; }
// stand-in: replaced by save states (boot snapshot)
void state_capture_boot_snapshot(gb_context*) {}
// stand-in: replaced by save states (boot snapshot)
void state_clear_boot_snapshot() {}
// stand-in: replaced by save states (boot snapshot)
bool state_boot_snapshot_valid() { return false; }
// stand-in: replaced by save states (restart)
void state_restart_game() {}
// stand-in: replaced by save states (restart)
void state_clear_restart_request() {}
// stand-in: replaced by save states (restart)
void state_request_restart() {}
// stand-in: replaced by preemptive frames
void preempt_frame() {}
// stand-in: replaced by preemptive frames
void preempt_clear_snapshots() {}
// stand-in: replaced by preemptive frames
int preempt_frame_count() { return 0; }

// stand-in: replaced by the front-end state accessors (preemptive frames)
uint64_t runtime_preempt_replays() { return 0; }

// stand-in: replaced by shader presets
void slang_select_from_env() {}
// stand-in: replaced by shader presets
void slang_request_history_clear() {}
// stand-in: replaced by shader presets
void slang_test_gate() {}
// stand-in: replaced by shader presets
bool slang_chain_loaded() { return false; }
// stand-in: replaced by shader presets
unsigned slang_chain_draw(unsigned, int, int, int, int) { return 0; }
// stand-in: replaced by shader presets
void slang_unload_chain() {}
// stand-in: replaced by shader presets (probe child)
void shader_probe_run_if_requested() {}
