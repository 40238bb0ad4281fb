// Guest memory as the debug commands reach it: through the bus, as the game
// would (live banks, every side effect), or straight in the context's backing
// arrays at explicit banks, touching no hardware state.
#pragma once

#include <cstdint>

struct gb_context;

// The bus read (gb_read8, with its side effects and the live banks) on the
// debug context; 0 without one.
uint8_t debug_read8(uint16_t addr);

// The byte of a backing array that `addr` names at the given banks, or null
// (no debug context, unmapped, an array the context lacks, or an offset past
// the array). A bank below 0 means the context's current bank of that kind;
// WRAM bank 0 counts as 1. Bank offsets are computed in 64 bits and checked
// against the array sizes, so no bank number reaches outside an array. The
// window tests of the extension memory are the bus's, so a read at the
// current banks sees what gb_read8 would see, without its side effects.
uint8_t* debug_guest_ptr_banked(uint16_t addr, int32_t rom_bank, int32_t ram_bank, int32_t wram_bank,
                                int32_t vram_bank);
// The same on a given context (the debug context's form calls this).
uint8_t* debug_guest_ptr_banked_in(gb_context* ctx, uint16_t addr, int32_t rom_bank, int32_t ram_bank,
                                   int32_t wram_bank, int32_t vram_bank);

// The address text of read_mem: one whole non-negative number, decimal,
// hexadecimal after "0x"/"0X" or octal after a leading 0, with nothing
// before or after it (no sign, no blanks). False for anything else or a
// value above 0xFFFF.
bool debug_parse_address(const char* text, uint32_t* out);
// The hex text of poke and write_ram: true when every character is a hex
// digit (an empty text included).
bool debug_hex_text_valid(const char* text);
