// The test ROMs translated into this program (generated at configure time
// from roms.tsv and the test ROM folder).
#pragma once

#include <vector>

#include "core/gb.h"

struct rom_row {
    const char* name;
    const char* path;  // under the test ROM folder
    int frames;
    const gb_page_table* table;
    const char* manifest;
    bool seeded;       // translated with a seed list
    const char* compare;  // "full", "rom" (page FF interpreted) or "none" (report only)
};

const std::vector<rom_row>& rom_rows();
