// In-memory states of the front end: the boot snapshot with the restart it
// serves, and preemptive frames.
//
// The boot snapshot is taken once, just before the active context's first
// frame runs; a restart loads it again but keeps the cartridge RAM and the
// clock, as switching the console off and on would. Preemptive frames keep
// the states of the last N completed frames; when the player's input changes
// they go back N frames and run them again, silently, with the new input, so
// the next frame shown already answers it. Main thread only.
#pragma once

#include <cstdint>

struct gb_context;

// ---- boot snapshot and restart -------------------------------------------------

// The first-frame hook: takes the boot snapshot of the active context once
// (a failed attempt is repeated at the next first-frame call).
void state_capture_boot_snapshot(gb_context* ctx);
void state_clear_boot_snapshot();
// An active context exists and the boot snapshot was taken of a context of
// its state size.
bool state_boot_snapshot_valid();
void state_request_restart();
void state_clear_restart_request();
// Serves a pending restart: battery RAM written first, the boot snapshot
// loaded with the cartridge RAM and clock registers kept, the post-load
// hook, the frame timing reset and "Restarted the game." on the status line.
// A failed load leaves the machine as it was.
void state_restart_game();

// ---- preemptive frames ---------------------------------------------------------

enum : int { PREEMPT_MAX_FRAMES = 4, PREEMPT_RUN_CALLS = 8 };

// emulation.preemptive_frames when set (0 or more), else the game's default,
// clamped to 0-4.
int preempt_frame_count();
// Runs one whole frame (at most 8 run calls); true, and one more replayed
// frame counted, when it ended.
bool preempt_run_frame(gb_context* ctx);
// At the end of every paced frame: stores the state and, when the input
// changed since the previous call and N states are stored, replays the last
// N frames with the new input. Off without an active context, with scripted
// input, with a registered state extension (one log line) and while a link
// cable exists.
void preempt_frame();
// Frees the ring and zeroes its fields.
void preempt_reset();
// Forgets the stored states (the next replay waits for N new ones); called
// when the machine state jumped.
void preempt_clear_snapshots();
// Frames run by replays so far.
uint64_t runtime_preempt_replays();

// The ring as it stands, for tests and diagnostics.
struct preempt_ring_info {
    bool allocated;
    uint64_t slot_size;  // state_size_bound of the context when the ring was made
    int32_t frames;      // N
    uint64_t taken;      // states stored since the last reset
    int32_t next;        // slot written next (the oldest when full)
    uint8_t last_input;  // packed input of the previous call
};
preempt_ring_info preempt_get_info();
