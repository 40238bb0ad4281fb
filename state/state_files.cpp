// Save-state files, slots, the status line and the slot notices.
#include "state/state_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <filesystem>
#include <system_error>

#include "core/gb.h"
#include "state/rewind.h"
#include "frontend/frame_driver.h"
#include "frontend/overlays.h"
#include "frontend/shared/bounded_file.h"
#include "frontend/shared/os.h"
#include "frontend/prefs.h"
#include "state/save_state.h"

// Keeps machine states on disk and tells the player how each slot action went. A slot action
// builds a path from the game's base name and the slot number, goes through the file functions to
// the serialiser, then writes the status line and, for saving, loading and selecting, posts a
// notice. A load restores the machine first and only then runs the hook, clears the rewind entries
// and resets the frame timing, so a refused file triggers none of these. Slots count from 0 in the
// code and from 1 in file names and messages.
void (*state_file_loaded_hook)(gb_context* ctx) = nullptr;
char state_status_line[512] = "";

namespace {

bool has_text(const char* s) { return s && *s; }

// Out-of-range slots go to the nearest end here, so -1 becomes 0, whereas state_select_slot wraps
// them around.
int clamp_slot(int slot) { return slot < 0 ? 0 : (slot > STATE_SLOT_COUNT - 1 ? STATE_SLOT_COUNT - 1 : slot); }

// The slot files' base name (at most 63 characters).
std::string slot_base_name(const gb_context* ctx) {
    if (!ctx) return "game";
    if (ctx->save_name[0]) return std::string(ctx->save_name, strnlen(ctx->save_name, 63));
    std::string title;
    // The 16 title bytes sit at 0x134 to 0x143, which is 308 to 323, so the ROM needs at least 324
    // bytes for the loop to stay inside it.
    if (ctx->rom && ctx->rom_size > 323) {
        for (int i = 0; i < 16; ++i) {
            const uint8_t c = ctx->rom[0x134 + i];
            if (c < 32 || c > 126) break;  // the title ends at the first unprintable byte
            title += char(c);
        }
    }
    return title.empty() ? "game" : title;
}

std::string slot_label(int slot) { return std::to_string(slot + 1); }

// The status line keeps at most 511 characters of a longer text.
void set_status(const std::string& text) {
    const size_t n = std::min(text.size(), sizeof state_status_line - 1);
    std::memcpy(state_status_line, text.data(), n);
    state_status_line[n] = 0;
}

void notice(const std::string& text, bool wanted) { ui_post_notice(text.c_str(), wanted); }

// " (saved Mon DD HH:MM)", " (empty)", or nothing when the file's time
// cannot be read or formatted.
std::string slot_time_suffix(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        // The error_code form reports a failed query as false instead of throwing.
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? std::string() : std::string(" (empty)");
    }
    // POSIX does not require localtime_r to read the time zone setting itself, so tzset does it
    // first.
    tzset();
    struct tm local;
    char when[64];
    if (!localtime_r(&st.st_mtime, &local) || std::strftime(when, sizeof when, "%b %d %H:%M", &local) == 0)
        return {};
    return std::string(" (saved ") + when + ")";
}

}  // namespace

bool state_write_file(gb_context* ctx, const char* path) {
    if (!has_text(path)) return false;
    uint8_t* data = nullptr;
    size_t length = 0;
    // On failure the serialiser leaves the buffer null, so there is nothing to free on this
    // return.
    if (!state_save_buffer(ctx, &data, &length)) return false;
    // A temporary beside the file, flushed and renamed into place: a failed
    // write keeps the earlier file and removes the temporary.
    const bool ok = os_replace_file(path, data, length);
    std::free(data);
    return ok;
}

bool state_read_file(gb_context* ctx, const char* path) {
    if (!has_text(path)) return false;
    // A regular file only, sized by the descriptor read: a folder, a pipe or
    // a device never is (a pipe would block the game), nor is a file of a
    // size no state has.
    file_read got;
    if (file_read_bounded(path, STATE_FILE_MAX, FILE_READ_WHOLE, &got, STATE_FILE_MIN) != FILE_READ_OK) return false;
    // The buffer is ours and is freed before the result is tested, so both outcomes release it.
    const bool ok = state_load_buffer(ctx, got.data, got.length);
    std::free(got.data);
    if (!ok) return false;
    if (state_file_loaded_hook) state_file_loaded_hook(ctx);
    // The rewind entries hold states from before the load, so they are dropped once it has
    // succeeded.
    rewind_clear(ctx);
    return true;
}

bool state_load_file(gb_context* ctx, const char* path) {
    if (!ctx || !has_text(path)) return false;
    if (!state_read_file(ctx, path)) return false;
    // state_read_file leaves the frame timing alone, so a caller that uses it directly does not
    // get this reset.
    runtime_reset_frame_timing(ctx);
    return true;
}

bool state_save_file(gb_context* ctx, const char* path) {
    if (!ctx || !has_text(path)) return false;
    return state_write_file(ctx, path);
}

char* state_slot_file_path(char out[PLATFORM_SAVE_PATH_SIZE], gb_context* ctx, int slot) {
    // Slot 0 gives ".state1", and so does -3 because of the clamp. A null context still gets a
    // path, under the base name "game".
    const std::string suffix = ".state" + std::to_string(clamp_slot(slot) + 1);
    return platform_save_path(out, slot_base_name(ctx).c_str(), suffix.c_str());
}

bool state_slot_path(gb_context* ctx, int slot, char* out, size_t out_length) {
    if (!ctx || !out || out_length == 0) return false;
    char path[PLATFORM_SAVE_PATH_SIZE];
    state_slot_file_path(path, ctx, slot);
    if (!path[0]) {
        // The caller's buffer becomes an empty string, so it holds no stale path when the result
        // is false.
        out[0] = 0;
        return false;
    }
    return platform_copy_bounded(out, out_length, path);
}

bool state_slot_exists(gb_context* ctx, int slot, char out_path[PLATFORM_SAVE_PATH_SIZE]) {
    char path[PLATFORM_SAVE_PATH_SIZE];
    state_slot_file_path(path, ctx, slot);
    // Copied before the existence test, so the caller has the path even when the answer is false.
    // The whole array is copied, so out_path must have the full size.
    if (out_path) std::memcpy(out_path, path, PLATFORM_SAVE_PATH_SIZE);
    if (!path[0]) return false;
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void state_slot_status(const char* action, int slot, bool succeeded, const char* message) {
    // Action "Load", slot 2, a failure and "Slot is empty" give "Load slot 3 failed: Slot is
    // empty".
    std::string line = std::string(action ? action : "") + " slot " + std::to_string(slot + 1) +
                       (succeeded ? " succeeded" : " failed");
    if (has_text(message)) line += std::string(": ") + message;
    set_status(line);
}

void state_save_slot(gb_context* ctx, int slot) {
    if (!ctx) {
        state_slot_status("Save", slot, false, "No active game context");
        return;
    }
    char path[PLATFORM_SAVE_PATH_SIZE];
    state_slot_file_path(path, ctx, slot);
    const bool ok = state_save_file(ctx, path);
    state_slot_status("Save", slot, ok, path);
    // Success notices follow the player's preference, while failures are passed as wanted
    // regardless of it.
    if (ok)
        notice("Saved state to slot " + slot_label(slot) + ".", g_prefs.notify_save_load);
    else
        notice("Failed to save state to slot " + slot_label(slot) + ".", true);
}

void state_load_slot(gb_context* ctx, int slot) {
    if (!ctx) {
        state_slot_status("Load", slot, false, "No active game context");
        return;
    }
    char path[PLATFORM_SAVE_PATH_SIZE];
    // Testing first lets a missing file be reported as an empty slot rather than a failed load. An
    // empty path ends here too.
    if (!state_slot_exists(ctx, slot, path)) {
        state_slot_status("Load", slot, false, "Slot is empty");
        notice("State slot " + slot_label(slot) + " is empty.", true);
        return;
    }
    const bool ok = state_load_file(ctx, path);
    state_slot_status("Load", slot, ok, path);
    if (ok)
        notice("Loaded state from slot " + slot_label(slot) + ".", g_prefs.notify_save_load);
    else
        notice("Failed to load state from slot " + slot_label(slot) + ".", true);
}

void state_select_slot(int slot) {
    // C++ remainders keep the sign, so -1 stays -1 until the count is added, which gives the last
    // slot. A slot equal to the count wraps to 0.
    const int current = ((slot % STATE_SLOT_COUNT) + STATE_SLOT_COUNT) % STATE_SLOT_COUNT;
    g_prefs.savestate_slot = current;
    set_status("Selected slot " + slot_label(current));
    prefs_save();
    std::string text = "State slot: " + slot_label(current);
    // The file's time is looked up only when the notice is wanted, which spares a disk access
    // otherwise.
    if (g_prefs.notify_slot) {
        char path[PLATFORM_SAVE_PATH_SIZE];
        state_slot_file_path(path, active_context, current);
        if (path[0]) text += slot_time_suffix(path);
    }
    notice(text, g_prefs.notify_slot);
}

void state_delete_slot(gb_context* ctx, int slot) {
    if (!ctx) {
        state_slot_status("Delete", slot, false, "No active game context");
        return;
    }
    char path[PLATFORM_SAVE_PATH_SIZE];
    state_slot_file_path(path, ctx, slot);
    std::error_code ec;
    // Removing a missing file returns false with no error set, and an empty path skips the call
    // with the same result. Both are reported as "Slot file does not exist", while a real error
    // shows the path.
    const bool removed = path[0] && std::filesystem::remove(path, ec);
    state_slot_status("Delete", slot, removed && !ec, removed || ec ? path : "Slot file does not exist");
}
