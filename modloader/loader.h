// The mod loader's core, without a window: its folders beside the program,
// loader.ini, the player's ROM and its check, the mods of every category
// folder, patching a copy of the ROM and starting the game. The window
// (modloader/window) draws this state and calls these functions; message
// boxes, the file dialog, opening a folder and starting the game go through
// replaceable hooks, so tests run the core headless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/shared/bounded_file.h"
#include "modloader/build_table.h"

enum : size_t {
    MAX_MODS = 512,
    MAX_PATCHES = 8,
};

// Largest ROM or patch file read; mod.ini and loader.ini are smaller still.
enum : uint64_t {
    MODLOADER_FILE_MAX = FILE_BOUND_IMAGE,
    MODLOADER_MOD_INI_MAX = 64u << 10,
    MODLOADER_LOADER_INI_MAX = FILE_BOUND_TEXT,
};

// One listed mod. `folder` (with the category) identifies it in loader.ini:
// a mod folder's name, or a loose patch file's name with its extension.
struct mod_entry {
    std::string folder;
    std::string name;  // display name, at most 127 characters
    std::string author;
    std::string version;
    std::string desc;
    int category = 0;
    std::vector<std::string> patches;  // full paths in application order, at most MAX_PATCHES
    std::string root;                  // the folder they must lie in: the mod folder, or the category folder
    bool selected = false;
};

enum box_icon { BOX_INFORMATION, BOX_WARNING, BOX_ERROR };

// How the game is started: program, argument vector, working folder and
// the whole environment it gets ("NAME=value").
struct launch_plan {
    std::string program;
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> env;
};

struct mod_loader {
    const modloader_build* build = nullptr;
    std::string expected_sha256;  // 64 lower-case hex digits
    std::string exe_dir;          // the program's folder, without a final "/"
    std::string ini;              // loader.ini
    std::string rom;              // full path of the chosen image, or empty
    bool rom_ok = false;          // `rom` passes the check: both Play buttons work
    std::string status;           // the line under the ROM field
    std::string description;      // the field under the lists
    std::vector<mod_entry> mods;
    unsigned list_generation = 0;  // counts refills of the lists (populate)
    bool quit = false;             // the game was started: the loader ends
};

// The interactive parts, replaceable. The defaults: the message on standard
// error; the desktop's file chooser with the build's title and filters,
// never opened when the run is unattended; xdg-open on the folder, not
// waited for; the game started from the plan by posix_spawn.
struct modloader_hooks {
    void (*message)(box_icon icon, const char* text);  // caption "Quorvell Mod Loader"
    bool (*choose_file)(const modloader_build& build, std::string* out);
    bool (*open_folder)(const std::string& folder);
    bool (*spawn)(const launch_plan& plan);
};
extern modloader_hooks modloader_ui_hooks;
void modloader_default_message(box_icon icon, const char* text);
bool modloader_default_choose_file(const modloader_build& build, std::string* out);
bool modloader_default_open_folder(const std::string& folder);
bool modloader_default_spawn(const launch_plan& plan);

extern const char* const kModloaderCaption;  // "Quorvell Mod Loader"

// Start-up before the window shows: the folders, loader.ini's Rom (else the
// automatic search), the mods and the silent check of the image.
void modloader_init(mod_loader* l, const modloader_build* build, const std::string& exe_dir,
                    const std::string& expected_sha256);
// Once the window is shown: the file dialog at once when no image is known.
void modloader_window_shown(mod_loader* l);

// The path with every link followed; empty when it names nothing.
std::string real_path(const std::string& path);
// A resolved path lies below a resolved folder.
bool lies_inside(const std::string& real_folder, const std::string& real);

// The whole file, when it is a regular file of at most `limit` bytes and
// reads completely.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out);

// The image's SHA-256 equals the expected digest; `hex` gets the file's
// digest (empty when it cannot be read).
bool rom_matches(const mod_loader& l, const std::string& path, std::string* hex = nullptr);
void validate_rom(mod_loader* l, bool silent);
void browse_rom(mod_loader* l);
bool auto_find_rom(mod_loader* l);

void scan_mods(mod_loader* l);
// Sets the description field for freshly filled lists.
void populate(mod_loader* l);
// Writes Rom and Mods to loader.ini; false when it could not be written.
bool ini_write_cfg(mod_loader* l);

// The buttons and list events of the window.
void modloader_refresh(mod_loader* l);           // Refresh List
void modloader_open_mods_folder(mod_loader* l);  // Open mods folder
void modloader_show_description(mod_loader* l, size_t mod_index);

// Play Without Mods (false) or Play With Mods (true). True when the game was
// started (the loader then ends); any failure shows its box and changes
// nothing else.
bool launch_game(mod_loader* l, bool with_mods);
// One patch file on the image, by its extension. False with the failure text;
// a patch that no longer lies inside `root` (it became a link since the scan)
// counts as not found.
bool apply_patch(const modloader_build& build, const std::string& root, const std::string& path,
                 std::vector<uint8_t>* image, std::string* error);
// An IPS patch on the image, which never grows.
bool ips_apply(const modloader_build& build, const std::vector<uint8_t>& patch, std::vector<uint8_t>* image,
               std::string* error);
