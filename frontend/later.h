// Operations of front-end parts that are not built yet (rewind, boot
// snapshot and restart, preemptive frames, shader presets, the settings
// menu, input recording, scripted input). The frame driver and the presenter call them by their
// final names; until each part lands, frontend/later_standins.cpp holds a
// stand-in that does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gb_context.h"

// Settings menu.
bool ui_settings_open();
void ui_open_settings();
void ui_close_settings();
// Written by the menu every UI frame: a text field has keyboard focus; a
// popup is open or an item is active.
extern bool ui_text_input;
extern bool ui_popup_or_active;
// The settings menu's window, drawn by the UI step while the menu is open.
void ui_draw_settings_menu();
void ui_apply_theme(int theme);

// Rewind, save states, boot snapshot, preemptive frames.
void rewind_create(gb_context* ctx, uint32_t depth, uint64_t byte_limit);
void rewind_capture(gb_context* ctx);
void rewind_clear_active();
bool rewind_step_due();
// The rewind history's figures; all zero without a context or ring.
struct rewind_stats {
    uint32_t count;
    uint32_t depth;
    uint64_t bytes;
    uint64_t byte_limit;
    uint64_t captures;
    uint64_t restores;
    uint64_t failures;
};
void rewind_get_stats(rewind_stats* out, gb_context* ctx);
// Loads the state `n` captures back and drops the newer ones; refused while
// a link cable exists.
bool rewind_step(gb_context* ctx, uint32_t n);
// Rewinds the next `n` frames as if the rewind action were held (negative: 0).
void rewind_set_hold(int n);
// The rewind action is held or a held rewind still has frames to go.
bool rewind_active();
void state_capture_boot_snapshot(gb_context* ctx);
void state_clear_boot_snapshot();
bool state_boot_snapshot_valid();
void state_restart_game();
void state_clear_restart_request();
void state_request_restart();
void preempt_frame();
void preempt_clear_snapshots();
int preempt_frame_count();

// Front-end state accessors.
uint64_t runtime_preempt_replays();

// Shader presets.
void slang_select_from_env();
void slang_request_history_clear();
void slang_test_gate();
bool slang_chain_loaded();
unsigned slang_chain_draw(unsigned texture, int src_w, int src_h, int out_w, int out_h);
void slang_unload_chain();
void shader_probe_run_if_requested();
