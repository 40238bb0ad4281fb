// Cheats from .cht text files (lines "cheatN_desc" and "cheatN_code"): one
// global table for the running game. Game Genie codes patch bytes of the
// context's ROM image in place while their cheat is on; GameShark codes
// write a RAM byte after every run slice.
//
// A Game Genie code changes the ROM image, so data the game reads through
// the bus changes. Instructions and operands of code that was translated to
// C++ are compiled into the program and never read from the image again: a
// code aimed at them does nothing while that code runs natively, and only
// code run in the interpreter sees it.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gb_context.h"

enum : int {
    CHEATS_MAX = 2048,
    CHEATS_MAX_CODES = 32,
    CHEATS_DESC_SIZE = 128,
    CHEATS_NAME_SIZE = 128,
    CHEATS_DIR_SIZE = 1024,
    CHEATS_LINE_MAX = 2047,   // longer lines are skipped whole
    CHEATS_CODE_TEXT_MAX = 1023,
    CHEATS_GG_PIECE_MAX = 14,  // characters of a Game Genie code without its dashes
    CHEATS_PAGE_SIZE = 10,     // matches per page of the menu's list
};

enum : int32_t {
    CHEAT_CODE_IGNORED = 0,
    CHEAT_CODE_RAM = 1,  // GameShark: write `value` at `address` every run slice
    CHEAT_CODE_ROM = 2,  // Game Genie: patch the ROM byte behind `address`
};

struct cheat_code {
    int32_t type;
    uint8_t value;
    uint16_t address;
    int32_t compare;  // -1: none
};

struct cheat_record {
    char description[CHEATS_DESC_SIZE];
    int32_t code_count;
    cheat_code codes[CHEATS_MAX_CODES];
    uint8_t enabled;
    uint8_t saved[CHEATS_MAX_CODES];    // the ROM byte each code replaced
    uint8_t patched[CHEATS_MAX_CODES];  // the code's ROM byte is replaced now
    uint64_t position[CHEATS_MAX_CODES];  // ROM offset each code patched
};

// Zeroes the table and reads the cheats of `game_name`: its own folder
// (cheats folder + "/" + name) first, then the .cht files directly in the
// cheats folder (all of them when `all` is set, else those whose name starts
// with the game name). Without a name only `all` reads anything. Returns the
// number of records.
int cheats_load(const char* game_name, int all);
// Switches every cheat off (restoring the ROM with a context) and loads
// again with the remembered name and flag.
void cheats_reload(gb_context* ctx);
void cheats_disable_all(gb_context* ctx);

int cheats_count();
// The state directory + "cheats".
const char* cheats_dir();
const char* cheats_game_name();
// Null when `index` is outside the table.
const cheat_record* cheats_get(int index);

// Switches one cheat. On: its Game Genie codes are patched into the ROM,
// in the bank their compare bytes point to. Off: the ROM bytes under its
// codes become what they would be had it never been on (bytes that a cheat
// still on also patches keep that cheat's value). Without a context only
// the flag changes.
void cheats_set_enabled(gb_context* ctx, int index, bool on);
// Sets the value of one code; a ROM patch currently in place is rewritten.
void cheats_set_value(gb_context* ctx, int index, int code, uint8_t value);
// The RAM codes of every enabled cheat, written straight into work RAM,
// external RAM or high RAM (no bus side effects). Null context: nothing.
void cheats_apply_ram(gb_context* ctx);
// Takes back the ROM patches of one record (see cheats_set_enabled).
void cheats_unapply_rom(gb_context* ctx, const cheat_record* record);

// Reads the .cht files of `folder` (optionally only names starting with
// `filter`, case-insensitive) in byte order of their names, appending to the
// table.
void cheats_read_folder(const char* folder, const char* filter);
// Two hexadecimal digits into one byte.
bool cheats_hex_byte(const char* two, uint8_t* out);

// Decoders of one code text; false when the text is no such code.
bool cheats_decode_game_genie(const char* text, cheat_code* out);
bool cheats_decode_gameshark(const char* text, cheat_code* out);

// For the menu's list: the cheats with a description and at least one code
// whose description contains `search` (A-Z compared in lower case; empty or
// null matches all), in table order.
std::vector<int> cheats_search(const char* search);
int cheats_enabled_count();
// Pages of CHEATS_PAGE_SIZE matches: at least one page; a page outside the
// range is clamped into it.
int cheats_page_count(int matches);
int cheats_clamp_page(int page, int matches);
