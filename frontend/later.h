// Operations of front-end parts that are not built yet (rewind, boot
// snapshot and restart, preemptive frames, cheats, link cable, LAN discovery,
// menus and overlays, borders, input recording,
// scripted input). The frame driver and the presenter call them by their
// final names; until each part lands, frontend/later_standins.cpp holds a
// stand-in that does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gb_context.h"


// Settings menu and overlays.
bool ui_settings_open();
void ui_open_settings();
void ui_close_settings();
// Written by the menu every UI frame: a text field has keyboard focus; a
// popup is open or an item is active.
extern bool ui_text_input;
extern bool ui_popup_or_active;
void ui_draw_menu_and_overlays();
void ui_apply_theme(int theme);
// Shows `text` as the state notice for a while when `wanted` and the menu is
// closed. The stand-in only keeps the last call for tests.
void ui_post_notice(const char* text, bool wanted);
struct ui_notice_record {
    std::string text;
    bool wanted = false;
    int posts = 0;
};
extern ui_notice_record ui_standin_last_notice;

// Rewind, save states, boot snapshot, preemptive frames.
void rewind_create(gb_context* ctx, uint32_t depth, uint64_t byte_limit);
void rewind_capture(gb_context* ctx);
void rewind_clear_active();
bool rewind_step_due();
void state_capture_boot_snapshot(gb_context* ctx);
void state_clear_boot_snapshot();
bool state_boot_snapshot_valid();
void state_restart_game();
void state_clear_restart_request();
void state_request_restart();
void preempt_frame();
void preempt_clear_snapshots();
int preempt_frame_count();

// Cheats, link cable, LAN discovery.
void cheats_load(const char* save_name, int mode);
void cheats_apply_ram(gb_context* ctx);
void link_init_from_env();
// Offers an internal-clock byte to the link cable's peer; true (and the
// transfer marked deferred) when the peer takes it.
bool link_send_master(gb_context* ctx, uint8_t sent);
void link_poll();
bool link_active();
void link_shutdown();
void lan_start_from_prefs();
void lan_shutdown();

// Front-end state accessors.
uint64_t runtime_preempt_replays();

// Borders and the per-game profile; GL program cache.
void border_load_custom();
void border_refresh_sgb_texture();
unsigned border_custom_texture();
unsigned border_sgb_texture();
void border_release_textures();
void video_program_cache_init(const char* dir);
