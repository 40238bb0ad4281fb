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
// stand-in: replaced by the settings menu and overlays
void ui_draw_menu_and_overlays() {}
// stand-in: replaced by the settings menu
void ui_apply_theme(int) {}
// stand-in: replaced by the overlays (keeps the last notice for tests)
ui_notice_record ui_standin_last_notice;
// stand-in: replaced by the overlays
void ui_post_notice(const char* text, bool wanted) {
    ui_standin_last_notice.text = text ? text : "";
    ui_standin_last_notice.wanted = wanted;
    ++ui_standin_last_notice.posts;
}

// stand-in: replaced by rewind
void rewind_create(gb_context*, uint32_t, uint64_t) {}
// stand-in: replaced by rewind
void rewind_capture(gb_context*) {}
// stand-in: replaced by rewind
void rewind_clear_active() {}
// stand-in: replaced by rewind
bool rewind_step_due() { return false; }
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

// stand-in: replaced by cheats
void cheats_load(const char*, int) {}
// stand-in: replaced by cheats
void cheats_apply_ram(gb_context*) {}
// stand-in: replaced by link cable
void link_init_from_env() {}
// stand-in: replaced by link cable (no peer takes a byte)
bool link_send_master(gb_context*, uint8_t) { return false; }
// stand-in: replaced by link cable
void link_poll() {}
// stand-in: replaced by link cable
bool link_active() { return false; }
// stand-in: replaced by link cable
void link_shutdown() {}
// stand-in: replaced by LAN discovery
void lan_start_from_prefs() {}
// stand-in: replaced by LAN discovery
void lan_shutdown() {}

// stand-in: replaced by the front-end state accessors (preemptive frames)
uint64_t runtime_preempt_replays() { return 0; }

// stand-in: replaced by borders
void border_load_custom() {}
// stand-in: replaced by borders
void border_refresh_sgb_texture() {}
// stand-in: replaced by borders
unsigned border_custom_texture() { return 0; }
// stand-in: replaced by borders
unsigned border_sgb_texture() { return 0; }
// stand-in: replaced by borders
void border_release_textures() {}
// stand-in: replaced by GL program cache
void video_program_cache_init(const char*) {}
