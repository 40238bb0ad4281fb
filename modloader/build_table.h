// What differs between the two builds of the mod loader: the categories,
// some texts, the file dialog's filters and the BPS reader. Each program
// names its table at compile time; everything else is one source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/shared/desktop.h"

struct modloader_build;

// Applies a BPS patch to the image, which keeps its size. False with the
// failure text in `error`, the image unchanged.
using modloader_bps_reader = bool (*)(const modloader_build& build, const std::vector<uint8_t>& patch,
                                      std::vector<uint8_t>* image, std::string* error);

struct modloader_texts {
    const char* window_title;
    const char* rom_label;          // above the ROM field
    const char* open_mods_folder;   // button 104
    const char* hint_with_mods;     // description field after a refill
    const char* hint_without_mods;
    const char* no_mod_selected;
    const char* start_failed;
    // Failures of one patch.
    const char* patch_not_found;
    const char* unknown_patch_format;
    const char* invalid_ips_header;
    const char* truncated_ips;
    const char* size_changed;
};

struct modloader_build {
    const char* program_name;
    int category_count;
    const char* const* categories;  // tab captions and folder names under mods/
    modloader_texts texts;
    desktop_file_filter dialog_filters[2];
    modloader_bps_reader apply_bps;
};

// Characters and Scenarios, the shared BPS applier.
extern const modloader_build modloader_basic_build;
// Characters, Scenarios and Minigames, the strict BPS reader.
extern const modloader_build modloader_full_build;
