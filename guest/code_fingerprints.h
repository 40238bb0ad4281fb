// Fingerprints of the ROM bytes that a translation was made from.
//
// Generated code is the translation of one cartridge image. A program may be
// started on another image (a patched copy from a mod loader, or an image the
// launcher accepts by its CRC-32): then every region of generated code whose
// instruction bytes the image changed must run in the interpreter, never as
// the translation of the original. The translator records, for every region,
// the ROM byte ranges its translated instructions were decoded from and a
// 64-bit hash of those bytes; the program carries only these fingerprints,
// never the bytes themselves. At attach the game glue compares them with the
// loaded image and marks the changed regions in the context
// (`gb_context::region_mask`); each region function tests that mark once on
// entry (`kt_region_changed`, guest/guest_runtime.h).
//
// The hash is shared with the translator (which includes this header only),
// so both sides compute it the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/hash.h"

struct gb_context;
struct gb_page_table;

// Layout revision of the tables below; a table of another revision (made by
// a translator this runtime does not know) is not read.
enum : uint32_t { GB_CODE_FINGERPRINT_REVISION = 1 };

// The hash value of the record that ends the region list. A real region never
// has it together with an empty span list.
constexpr uint64_t GB_CODE_FINGERPRINT_END = 0x454E44204F462046ull;

// One range of bytes at a file offset of the image.
struct gb_code_span {
    uint32_t offset;
    uint32_t length;
};

// One region function: its spans (`span_count` of them from `first_span`)
// and the hash of their bytes.
struct gb_code_region {
    uint32_t first_span;
    uint32_t span_count;
    uint64_t hash;
};

// The table of one translation. `regions` holds `region_count` regions in the
// order of their indices in the generated code, then one end record
// {span_count total, 0, GB_CODE_FINGERPRINT_END}.
struct gb_code_fingerprints {
    uint32_t revision;
    uint32_t region_count;
    uint32_t span_count;
    uint32_t image_size;               // bytes of the translated image
    const char* image_sha256;          // its digest, 64 lower-case hexadecimal digits
    const gb_page_table* page_table;   // the translation the table describes
    const gb_code_span* spans;
    const gb_code_region* regions;
};

// The hash of a region's bytes: the cartridge-type byte first (the mapper the
// translator assumed shapes every region's code: which transfers are direct
// calls, which stores end a block), then the bytes of every span in order.
inline uint64_t gb_code_hash_begin(uint8_t cart_type) { return hash_step(HASH_SEED, cart_type); }
inline uint64_t gb_code_hash_bytes(uint64_t h, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) h = hash_step(h, data[i]);
    return h;
}

// The cartridge-type byte of an image (0 when it is too short to have one).
inline uint8_t gb_code_cart_type(const uint8_t* image, size_t size) { return size > 0x147 ? image[0x147] : 0; }

// Compares the image loaded in `ctx` with the fingerprints of the translation
// the program runs and returns how many regions it marked as changed:
// - no table, no translation running, or a table without regions: 0, nothing
//   is checked;
// - a table that does not describe the running translation (another layout
//   revision, a region count its list does not bear out, spans outside the
//   translated image, another translation's table): generated code is turned
//   off for the whole program (every page falls back to the interpreter),
//   one line says so, and -1 is returned;
// - the image the translation was made from: 0, nothing marked, no line;
// - any other image: every region whose bytes differ, or lie past the end of
//   a shorter image, is marked in `ctx->region_mask` (left null when none
//   is) and one line gives the count.
int gb_code_check_image(gb_context* ctx, const gb_code_fingerprints* table);

// Whether the table is one this runtime can read for the running
// translation; on failure `why` (when given) names the fault.
bool gb_code_table_valid(const gb_code_fingerprints* table, const char** why);
