// Save-state format: one serialised machine state. A state is a fixed
// 224-byte header followed by one zlib stream holding the payload (the core
// block, every memory and the device blocks). State files, in-memory
// snapshots and rewind entries all use these bytes. A state loads only into a
// context with the same ROM and boot ROM images, memory sizes, device set,
// model, save name and build layout, and loading is all or nothing: every
// block is checked before the live context changes.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

enum : uint32_t {
    STATE_HEADER_SIZE = 224,
    STATE_FORMAT_VERSION = 3,
    STATE_LAYOUT_REVISION = 3,
    STATE_BYTE_ORDER = 0x01020304,
    STATE_CORE_BLOCK_SIZE = 464,
    // WRAM 32768 + VRAM 16384 + OAM 160 + HRAM 127 + I/O page 129.
    STATE_FIXED_MEMORY_SIZE = 49568,
    STATE_EXT_NAME_MAX = 63,
};
// Largest ROM, external RAM, extension memory, extension block, extra block
// and whole payload a state carries.
constexpr uint64_t STATE_SIZE_LIMIT = 0x4000000;

// The header as the fields it holds; it is stored little-endian at the
// offsets of the declaration order (every field is naturally aligned, so the
// record's own layout matches the file's).
struct state_header {
    uint8_t magic[8];  // "KSTSV" CR LF NUL
    uint32_t version;
    uint32_t byte_order;
    uint32_t header_size;
    uint32_t build_tag;
    uint32_t layout_revision;
    uint32_t rom_size;
    uint32_t boot_rom_size;
    uint32_t model;
    uint32_t is_gba;
    uint32_t core_size;
    uint32_t eram_size;
    uint32_t ppu_size;
    uint32_t apu_size;
    uint32_t sgb_size;
    uint32_t ir_size;
    uint32_t payload_size;
    uint32_t compressed_size;
    uint32_t payload_crc32;
    uint8_t rom_sha256[32];
    uint8_t boot_rom_sha256[32];
    uint32_t ext_version;
    uint32_t ext_size;
    uint32_t ext_memory_size;
    uint32_t extra_size;
    char ext_name[64];
};
static_assert(sizeof(state_header) == STATE_HEADER_SIZE, "state_header is the 224-byte file header");

// The build fingerprint of this program's states: a constant computed from
// the layouts the format depends on (record sizes, pinned field offsets, the
// core-block table, the layout revision), so a rebuild with the same layouts
// reads every earlier state and a build with other layouts refuses them.
uint32_t state_build_tag();

// A block game code adds to every state. One provider for the whole program.
struct state_extension {
    const char* name;  // 1 to 63 characters
    uint32_t version;
    uint64_t (*size)(gb_context* ctx);  // 1 to 64 MiB
    bool (*save)(gb_context* ctx, uint8_t* destination, uint64_t size);
    bool (*validate)(gb_context* ctx, const uint8_t* source, uint64_t size);
    bool (*load)(gb_context* ctx, const uint8_t* source, uint64_t size);
};

// Registers `provider` (copied), replacing an earlier one. Refused (false,
// nothing changes) without a name, with an empty name or one longer than 63
// characters, or with any of the four functions missing. Null clears the
// registration.
bool state_register_extension(const state_extension* provider);
// A provider is registered or the extra block has a size.
bool state_has_extension();

// The process-wide extra block: with a non-zero size both functions must be
// set. Its save result does not fail a state and its load result does not
// fail a load.
struct state_extra_block_hooks {
    uint64_t size;
    bool (*save)(gb_context* ctx, uint8_t* destination);
    bool (*load)(gb_context* ctx, const uint8_t* source);
};
extern state_extra_block_hooks state_extra_block;

// Called after every successful restore (null: none).
extern void (*state_post_load_hook)(gb_context* ctx);

// The header a state of this context has, `compressed_size` and
// `payload_crc32` left 0. False when no state can be made of the context.
bool state_header_fill(gb_context* ctx, state_header* header);

// Serialises the context into a new malloc'd buffer (header, then the zlib
// stream) that the caller frees. On failure the outputs are null and 0.
bool state_save_buffer(gb_context* ctx, uint8_t** out_data, size_t* out_length);
// Checks a state against the context and, only when every check passes,
// restores it; on false the context is exactly as it was.
bool state_load_buffer(gb_context* ctx, const uint8_t* data, size_t length);

// An in-memory state in a buffer of state_size_bound(ctx) bytes (8-byte
// aligned): the length, then the state's bytes.
struct state_snapshot {
    uint64_t length;
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this) + sizeof length; }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this) + sizeof length; }
};

// Bytes a snapshot of this context can need: compressBound of the payload,
// the header and the length word; 0 when no header can be built.
uint64_t state_size_bound(gb_context* ctx);
// Serialises into the snapshot buffer; on failure its length is 0.
bool state_save_snapshot(gb_context* ctx, state_snapshot* snapshot);
// Loads a snapshot whose length is 1 to state_size_bound - 8.
bool state_load_snapshot(gb_context* ctx, const state_snapshot* snapshot);

// Copies `n` bytes to the write cursor and moves it past them.
void state_append(uint8_t** cursor, const void* data, size_t n);
