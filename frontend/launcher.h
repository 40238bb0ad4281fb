// Finding, checking and (when it is a known other image) patching the
// cartridge image the player supplies. The search runs once per process:
// the handed-over path (KESTREL_ROM_PATH or a caller's choice), rom.cfg in
// the state folder, the state folder and its roms folder, then a file
// dialog. The accepted path is remembered for every later context.
#pragma once

#include <cstddef>
#include <cstdint>

enum : size_t {
    LAUNCHER_PATH_SIZE = 512,
    LAUNCHER_PATCH_NAME_SIZE = 260,
    LAUNCHER_ERROR_SIZE = 256,
};

#include "frontend/shared/bounded_file.h"

// Largest image (and patch) the launcher reads; larger files are refused unread.
enum : uint64_t { LAUNCHER_ROM_MAX = FILE_BOUND_IMAGE };

void launcher_init_paths();
void launcher_set_expected_sha256(const char* hex);  // null or empty: any image
void launcher_set_patch_name(const char* name);      // null or empty: no patch
// A caller's choice of image (empty when the path does not fit); also
// forgets the accepted path.
void launcher_set_selected_path(const char* path);
const char* launcher_rom_path_env();

// The accepted path, or null when no image was found or the player cancelled.
const char* launcher_find_rom();
// 0 refused, 1 accepted as it is (out = path), 2 accepted through the
// enhancement patch (out = the patched copy in the state folder). A path
// that does not fit in `out` is refused.
int launcher_verify_rom(const char* path, char out[LAUNCHER_PATH_SIZE]);
// The first line of rom.cfg (only its first 4 KiB are read) without its line
// ending; false when the file is missing or unreadable, or its line is empty
// or does not fit in `out` whole.
bool launcher_read_rom_cfg(char out[LAUNCHER_PATH_SIZE]);
// The whole file in a new malloc'd buffer; null (with a message when it
// cannot be opened) otherwise.
uint8_t* launcher_load_rom(const char* path, int32_t* out_size);

bool launcher_sha256_matches(const uint8_t* data, size_t length, const char* expected_hex);
bool launcher_check_sha256(const uint8_t* data, size_t length, const char* expected_hex);
bool launcher_patch_rom(const char* patch_name, const uint8_t* data, size_t length, uint8_t** out, size_t* out_length,
                        const char* expected_hex);
const char* launcher_last_error();
// Replaces rom.cfg with the accepted path; 0 when it could not be written.
int launcher_write_rom_cfg();

// The interactive parts, replaceable (tests, other desktops). The dialog
// writes the chosen path and returns true, or returns false for cancel;
// the default runs zenity or kdialog when one is installed and counts
// "neither available" as cancel. The message shows the "Wrong ROM" warning:
// a message box when a display is there, standard error otherwise.
struct launcher_ui {
    bool (*choose_file)(char* out, size_t size);
    void (*wrong_rom)(const char* text);
};
extern launcher_ui launcher_ui_hooks;
bool launcher_default_choose_file(char* out, size_t size);
void launcher_default_wrong_rom(const char* text);

// A run without anyone to answer a dialog: a headless run, or the rule of
// desktop_unattended (KESTREL_HEADLESS, CI=true, KESTREL_NO_LAUNCHER /
// KESTREL_BENCHMARK = "1").
bool launcher_unattended();
