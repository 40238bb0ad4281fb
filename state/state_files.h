// Save-state files, the ten slots of the running game and what the player is
// told about them: reading and writing a state file at any path, slot file
// names, the current slot (`savestate.slot`), the status line of the menu's
// save-state page and the short on-screen notices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/paths.h"

struct gb_context;

enum : int { STATE_SLOT_COUNT = 10 };
// Sizes a state file may have.
constexpr uint64_t STATE_FILE_MIN = 224, STATE_FILE_MAX = 0x4000000;

// Loads a state file into the context. Anything but a regular file of 224
// bytes to 64 MiB is refused unread. After a load: state_file_loaded_hook,
// then the rewind history is cleared.
bool state_read_file(gb_context* ctx, const char* path);
// Writes the context's state to the file, replacing it only once every byte
// is written (a failure keeps the earlier file and leaves no temporary).
bool state_write_file(gb_context* ctx, const char* path);
// The forms the front end and the debug server call: false without a
// context or path. A successful load also resets the frame timing.
bool state_load_file(gb_context* ctx, const char* path);
bool state_save_file(gb_context* ctx, const char* path);

// Called after every state file that loaded (null: none).
extern void (*state_file_loaded_hook)(gb_context* ctx);

// Slot file path: the state directory, the base name (the save name, else
// the ROM header title, else "game") and ".state1" to ".state10" (the slot
// clamped to 0-9, plus one). Empty when it does not fit.
char* state_slot_file_path(char out[PLATFORM_SAVE_PATH_SIZE], gb_context* ctx, int slot);
// The same into a caller buffer: false without a context, buffer or length,
// and false with an empty text when the path does not fit.
bool state_slot_path(gb_context* ctx, int slot, char* out, size_t out_length);
// Whether the slot file exists; hands out its path when `out_path` is given.
bool state_slot_exists(gb_context* ctx, int slot, char out_path[PLATFORM_SAVE_PATH_SIZE]);

// The save-state status text the menu shows; every slot action replaces it.
extern char state_status_line[512];
// "<action> slot <slot + 1> succeeded|failed[: <message>]".
void state_slot_status(const char* action, int slot, bool succeeded, const char* message);

// The player's slot actions (the save_state, load_state, previous and next
// slot inputs and the menu): save to and load from a slot of `ctx`, and make
// `slot` (wrapped into 0-9) the current slot.
void state_save_slot(gb_context* ctx, int slot);
void state_load_slot(gb_context* ctx, int slot);
void state_select_slot(int slot);
// The menu's "Delete Slot": removes the slot's file and reports through
// state_slot_status ("Delete"): success only when a file was removed, with
// its path as the message; "Slot file does not exist" when there was none,
// "No active game context" without a context.
void state_delete_slot(gb_context* ctx, int slot);
