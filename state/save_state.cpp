// Save-state format: the header, the core block, building and compressing
// the payload, and the checked, all-or-nothing load. Files and slots are in
// state/state_files.cpp.
#include "state/save_state.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/gb.h"
#include "core/ir.h"
#include "devices/apu.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "devices/sgb.h"
#include "state/hash.h"

// Turns a live context into one self-describing byte string and back. Saving measures the context
// with state_header_fill, then serialise lays the sections end to end, compresses them and writes
// the header last. Loading fills a header from the live context, demands that the stored one match
// it byte for byte, then unpacks, checks and only at the end writes. The core table, the payload
// order and the registered hooks are shared by both directions, so a state made with an extension
// of another name, version or size is refused. Snapshots take the same path with a buffer the
// caller supplies.
state_extra_block_hooks state_extra_block = {0, nullptr, nullptr};
void (*state_post_load_hook)(gb_context* ctx) = nullptr;

namespace {

// ---- the core block ----------------------------------------------------------
// Every stored value is one named field of the context (or of the extended
// view's globals), stored little-endian with the width it has there, at a
// fixed offset of the 464-byte block. Bytes no field covers are 0 and ignored
// on load. The table is the one description the writer, the reader, the
// checks and the build fingerprint use.

enum class field_home : uint8_t { context, view };

// `at`, `width` and `count` describe the stored bytes, `offset` and `actual` the host record, so a
// member may move inside its record without changing the format. `actual` serves the compile-time
// comparison with width times count.
struct core_field {
    uint16_t at;       // offset in the core block
    uint8_t width;     // bytes of one element, as the format fixes it
    uint8_t count;     // elements (arrays)
    field_home home;
    uint32_t offset;   // offset of the field in its record
    uint32_t actual;   // sizeof the field in its record
};

// The width is written out by hand instead of being taken from the member: a member whose type
// changes size then stops the build, where a derived width would silently change the format.
// declval names the member without needing an object.
#define CTX(at, width, name) \
    core_field{at, width, 1, field_home::context, uint32_t(offsetof(gb_context, name)), \
               uint32_t(sizeof(std::declval<gb_context&>().name))}
// For byte arrays, whose count is the member's size. The count is cut to 8 bits, so an array of
// 256 bytes would get count 0, and the consistency check would reject it because 0 is not 256.
#define CTX_ARRAY(at, name)                                                                       \
    core_field{at, 1, uint8_t(sizeof(std::declval<gb_context&>().name)), field_home::context,     \
               uint32_t(offsetof(gb_context, name)), uint32_t(sizeof(std::declval<gb_context&>().name))}
#define VIEW(at, width, name) \
    core_field{at, width, 1, field_home::view, uint32_t(offsetof(ws_view_state, name)), \
               uint32_t(sizeof(std::declval<ws_view_state&>().name))}
// Elements are stored one by one, so each gets its own byte swap where the host needs one. An
// array of 80 bytes at width 2 gives 40 elements; a size that is no multiple of the width fails
// the consistency check.
#define VIEW_ARRAY(at, width, name)                                                                          \
    core_field{at, width, uint8_t(sizeof(std::declval<ws_view_state&>().name) / (width)), field_home::view, \
               uint32_t(offsetof(ws_view_state, name)), uint32_t(sizeof(std::declval<ws_view_state&>().name))}

// The gaps keep wider fields aligned: eram_dirty fills byte 28, and the 4-byte field after it
// starts at 32, leaving 29 to 31 unused. The last row ends at 462, two bytes short of the block.
// Changing a row's position, width or count changes the build tag, and states saved before that no
// longer load.
constexpr core_field CORE_FIELDS[] = {
    CTX(0, 1, f), CTX(1, 1, a), CTX(2, 1, c), CTX(3, 1, b), CTX(4, 1, e), CTX(5, 1, d), CTX(6, 1, l), CTX(7, 1, h),
    CTX(8, 2, sp), CTX(10, 2, pc),
    CTX(12, 1, f_z), CTX(13, 1, f_n), CTX(14, 1, f_h), CTX(15, 1, f_c),
    CTX(16, 1, ime), CTX(17, 1, ime_pending), CTX(18, 1, halted), CTX(19, 1, stopped),
    CTX(20, 1, stop_mode_active), CTX(21, 1, halt_bug), CTX(22, 1, cgb_double_speed), CTX(23, 1, boot_rom_mapped),
    CTX(24, 4, serial_cycles_remaining),
    CTX(28, 1, eram_dirty),
    CTX(32, 4, eram_dirty_frame),
    CTX(36, 4, config.model), CTX(40, 1, config.cgb_compatibility_mode), CTX(41, 1, config.cgb_supported),
    CTX(42, 1, config.cgb_only), CTX(43, 1, config.sgb_supported), CTX(44, 1, config.reserved0),
    CTX(45, 1, config.reserved1), CTX(46, 1, config.serial_enabled), CTX(47, 1, config.native_halt_bug),
    CTX(48, 4, config.reserved2),
    CTX_ARRAY(52, save_name),
    CTX(116, 2, rom_bank), CTX(118, 1, ram_bank), CTX(119, 1, wram_bank), CTX(120, 1, vram_bank),
    CTX(121, 1, mbc_type), CTX(122, 1, ram_enabled), CTX(123, 1, mbc_mode), CTX(124, 1, rom_bank_upper),
    CTX(125, 1, rtc_mode), CTX(126, 1, rtc_reg), CTX(127, 1, last_joypad),
    CTX(128, 2, div_counter), CTX(130, 1, tima_reload_pending),
    CTX(132, 1, dma.active), CTX(133, 1, dma.start_pending), CTX(134, 1, dma.source_high), CTX(135, 1, dma.progress),
    CTX(136, 2, dma.cycles_remaining), CTX(138, 1, dma.start_delay),
    CTX(140, 2, hdma.source), CTX(142, 2, hdma.dest),
    CTX(144, 1, hdma.blocks_remaining), CTX(145, 1, hdma.active), CTX(146, 1, hdma.hblank_mode),
    CTX(148, 1, serial_transfer.active), CTX(149, 1, serial_transfer.fast_clock),
    CTX(152, 4, serial_transfer.cycles_remaining),
    CTX(156, 1, serial_transfer.deferred), CTX(157, 1, serial_transfer.slave_armed),
    CTX(158, 1, serial_transfer.slave_outgoing),
    CTX(160, 1, rtc.s), CTX(161, 1, rtc.m), CTX(162, 1, rtc.h), CTX(163, 1, rtc.dl), CTX(164, 1, rtc.dh),
    CTX(165, 1, rtc.latched_s), CTX(166, 1, rtc.latched_m), CTX(167, 1, rtc.latched_h),
    CTX(168, 1, rtc.latched_dl), CTX(169, 1, rtc.latched_dh), CTX(170, 1, rtc.latch_state),
    CTX(176, 8, rtc.last_time), CTX(184, 1, rtc.active),
    CTX(192, 4, cycles), CTX(196, 4, frame_cycles), CTX(200, 4, last_sync_cycles), CTX(204, 4, slice_budget),
    CTX(208, 4, slice_start), CTX(212, 1, frame_done), CTX(213, 1, lcd_off),
    CTX(216, 4, lcd_off_start_cycles), CTX(220, 4, lcd_off_start_frame_cycles), CTX(224, 4, frame_lcd_off_cycles),
    CTX(228, 4, frame_lcd_transitions), CTX(232, 4, frame_lcd_on_transitions), CTX(236, 4, lcd_off_span_cycles),
    CTX(240, 8, total_lcd_off_cycles), CTX(248, 8, lcd_transitions), CTX(256, 8, lcd_on_spans),
    CTX(264, 8, guest_frame),
    CTX(272, 1, accumulate_active), CTX(273, 1, accumulate_just_left), CTX(274, 1, accumulate_budget_hit),
    CTX(276, 4, accumulated_cycles), CTX(280, 8, accumulate_entries), CTX(288, 8, accumulate_budget_hits),
    VIEW_ARRAY(296, 2, x_shadow), VIEW_ARRAY(376, 2, x_pending), VIEW(456, 2, x_remap_offset),
    VIEW(458, 1, x_remap_ref), VIEW(459, 1, x_remap_on), VIEW(460, 2, shadow_page),
};

#undef CTX
#undef CTX_ARRAY
#undef VIEW
#undef VIEW_ARRAY

// Each field has the width the format gives it, the table is in block order
// without overlaps and stays inside the block.
constexpr bool core_table_consistent() {
    uint32_t end = 0;
    for (const core_field& f : CORE_FIELDS) {
        // read_field and write_field handle every width other than 1, 2 and 4 as 8 bytes, so a
        // width outside these four would read or write past the member.
        if (f.width != 1 && f.width != 2 && f.width != 4 && f.width != 8) return false;
        if (uint32_t(f.width) * f.count != f.actual) return false;
        // `end` is the first byte after the previous row, so rows may leave gaps but not overlap
        // or run backwards. With end at 29, a 4-byte row at 32 passes, one at 30 fails on
        // alignment and one at 28 on overlap.
        if (f.at < end || f.at % f.width != 0) return false;
        end = f.at + uint32_t(f.width) * f.count;
    }
    return end <= STATE_CORE_BLOCK_SIZE;
}
static_assert(core_table_consistent(), "a context field no longer has the width the state format stores");

// Offset in the core block of the context field at `offset`.
constexpr uint16_t core_at(size_t offset) {
    // The home has to match as well, because a field of the view can have the same offset in its
    // record as one of the context.
    for (const core_field& f : CORE_FIELDS)
        if (f.home == field_home::context && f.offset == offset) return f.at;
    // No row covers the offset. Real positions lie below the block size, so this value cannot be
    // mistaken for one, and the assertion on the constants below would stop the build.
    return 0xFFFF;
}
// The load checks read these bytes before anything is restored. Looking them up in the table keeps
// each check on the byte its field is really stored in.
constexpr uint16_t CORE_BOOT_ROM_MAPPED = core_at(offsetof(gb_context, boot_rom_mapped));
constexpr uint16_t CORE_SAVE_NAME = core_at(offsetof(gb_context, save_name));
constexpr uint16_t CORE_WRAM_BANK = core_at(offsetof(gb_context, wram_bank));
constexpr uint16_t CORE_VRAM_BANK = core_at(offsetof(gb_context, vram_bank));
constexpr uint16_t CORE_MBC_TYPE = core_at(offsetof(gb_context, mbc_type));
constexpr uint16_t CORE_DMA_PROGRESS = core_at(offsetof(gb_context, dma.progress));
constexpr uint16_t CORE_MODEL = core_at(offsetof(gb_context, config.model));
// Pins the positions to the format's numbers: moving one of these rows, though consistent in
// itself, has to be a deliberate change here too.
static_assert(CORE_BOOT_ROM_MAPPED == 23 && CORE_SAVE_NAME == 52 && CORE_WRAM_BANK == 119 &&
              CORE_VRAM_BANK == 120 && CORE_MBC_TYPE == 121 && CORE_DMA_PROGRESS == 135 && CORE_MODEL == 36);

// Shifting gives the same bytes on a host of either byte order, and bits above the width are
// dropped: 0x1234 at width 2 becomes 34 then 12.
void put_le(uint8_t* p, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    // The byte is widened before the shift, since shifting a promoted int by 32 or more, as an
    // 8-byte field needs, is undefined.
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// A field of the host record as an unsigned value of its width.
uint64_t read_field(const uint8_t* p, unsigned width) {
    // Copied through a local of the exact type because `p` is a plain byte pointer into a record;
    // the result is in host order, and put_le does the conversion for the file.
    switch (width) {
        case 1: return *p;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// The narrowing loses nothing in a restore, as the value was read by get_le with the same width.
void write_field(uint8_t* p, uint64_t value, unsigned width) {
    switch (width) {
        case 1: *p = uint8_t(value); break;
        case 2: { const uint16_t v = uint16_t(value); std::memcpy(p, &v, 2); break; }
        case 4: { const uint32_t v = uint32_t(value); std::memcpy(p, &v, 4); break; }
        default: std::memcpy(p, &value, 8); break;
    }
}

// The view is a global, not part of the context: whichever context is saved or loaded, these
// fields are read from and written to the same record.
uint8_t* field_base(gb_context* ctx, field_home home) {
    return home == field_home::context ? reinterpret_cast<uint8_t*>(ctx) : reinterpret_cast<uint8_t*>(&ws_view);
}

// The block is cleared first so that the gaps between rows are 0 instead of whatever the buffer
// held, whoever calls this.
void core_block_save(gb_context* ctx, uint8_t block[STATE_CORE_BLOCK_SIZE]) {
    std::memset(block, 0, STATE_CORE_BLOCK_SIZE);
    for (const core_field& f : CORE_FIELDS) {
        const uint8_t* base = field_base(ctx, f.home) + f.offset;
        // Stepping by the width walks the member exactly, because the table check requires width
        // times count to equal its size.
        for (unsigned k = 0; k < f.count; ++k)
            put_le(block + f.at + k * f.width, read_field(base + k * f.width, f.width), f.width);
    }
}

// Writes every row without looking at the values, so core_block_acceptable must have passed first.
// Save name, model and mapper type are written too, but after that check they equal what the
// context already has.
void core_block_restore(gb_context* ctx, const uint8_t* block) {
    for (const core_field& f : CORE_FIELDS) {
        uint8_t* base = field_base(ctx, f.home) + f.offset;
        for (unsigned k = 0; k < f.count; ++k)
            write_field(base + k * f.width, get_le(block + f.at + k * f.width, f.width), f.width);
    }
}

// The checks of a stored core block against the live context.
bool core_block_acceptable(const gb_context* ctx, const uint8_t* block) {
    // The whole array is compared, including bytes behind a terminator, so a name that merely
    // reads the same is not enough.
    if (std::memcmp(block + CORE_SAVE_NAME, ctx->save_name, sizeof ctx->save_name) != 0) return false;
    // The model is in the header and in the block: the header's is compared
    // with the machine's, and the block's must agree, or the machine would
    // take on a model that none of its own states matches.
    if (get_le(block + CORE_MODEL, 4) != ctx->config.model) return false;
    const uint8_t mapped = block[CORE_BOOT_ROM_MAPPED];
    // The flag must be 0 or 1, and 1 is accepted only when the live context has a boot ROM image
    // to map.
    if (mapped > 1 || (mapped == 1 && !(ctx->boot_rom && ctx->boot_rom_size))) return false;
    // Bank registers index the memories directly, so they must be in range;
    // ROM and RAM banks need no bound, the bus bounds every banked offset.
    if (block[CORE_DMA_PROGRESS] > 160 || block[CORE_WRAM_BANK] > 7 || block[CORE_VRAM_BANK] > 1) return false;
    // The mapper decides how the bus reads the same ROM image: it comes with
    // the cartridge, never with a state.
    return block[CORE_MBC_TYPE] == ctx->mbc_type;
}

// ---- the build fingerprint -----------------------------------------------------

template <size_t N>
constexpr uint64_t fold(uint64_t h, const std::array<uint64_t, N>& values) {
    // Each value goes in as eight bytes from the lowest up, taken by shifts, so the order of the
    // values matters but the host's byte order does not.
    for (uint64_t v : values)
        for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * HASH_PRIME;
    return h;
}

// The PPU record is copied into the payload as it lies in memory, so its layout is part of the
// format. Folding sizes and offsets into one number turns a moved member into a header mismatch,
// where the old bytes would otherwise be read into the wrong members.
constexpr uint32_t compute_build_tag() {
    uint64_t h = HASH_SEED;
    h = fold(h, std::array<uint64_t, 12>{
                    STATE_FORMAT_VERSION, STATE_LAYOUT_REVISION, STATE_HEADER_SIZE, STATE_CORE_BLOCK_SIZE,
                    STATE_FIXED_MEMORY_SIZE, sizeof(ppu_state), sizeof(ppu_sprite_entry), sizeof(apu_state),
                    uint64_t(APU_LAYOUT_TAG), sizeof(sgb_state), SGB_STATE_BLOCK_SIZE, IR_STATE_SIZE});
    // The offsets the device headers pin.
    h = fold(h, std::array<uint64_t, 29>{
                    offsetof(ppu_state, prev_ly), offsetof(ppu_state, line_start_cycle),
                    offsetof(ppu_state, prev_stat), offsetof(ppu_state, stat_change_cycle),
                    offsetof(ppu_state, latched_lcdc), offsetof(ppu_state, stat_irq_state),
                    offsetof(ppu_state, mode), offsetof(ppu_state, mode_cycles), offsetof(ppu_state, window_line),
                    offsetof(ppu_state, scanline_draw_cycles), offsetof(ppu_state, scanline_sprite_count),
                    offsetof(ppu_state, render_x), offsetof(ppu_state, bg_color_row),
                    offsetof(ppu_state, bg_priority_row), offsetof(ppu_state, scanline_sprites),
                    offsetof(ppu_state, scanline_sprite_list_count), offsetof(ppu_state, sprite_list_built),
                    offsetof(ppu_state, margin_left), offsetof(ppu_state, line_width),
                    offsetof(ppu_state, framebuffer), offsetof(ppu_state, color_framebuffer),
                    offsetof(ppu_state, rgb_framebuffer), offsetof(ppu_state, bg_palette_ram),
                    offsetof(ppu_state, obj_palette_ram), offsetof(ppu_state, margin_bg_palette_ram),
                    offsetof(ppu_state, margin_obj_palette_ram), offsetof(ppu_state, margin_bgp),
                    offsetof(ppu_state, frame_ready), offsetof(ppu_sprite_entry, oam_index)});
    // The last value is the size of gb_config, not an APU offset. The stated array sizes must grow
    // with the lists: one value too many does not compile, while one too few quietly adds a zero.
    h = fold(h, std::array<uint64_t, 47>{
                    offsetof(apu_state, reserved6), offsetof(apu_state, ch1_len),
                    offsetof(apu_state, ch1_len_enable), offsetof(apu_state, ch1_vol),
                    offsetof(apu_state, ch1_env_timer), offsetof(apu_state, ch1_en),
                    offsetof(apu_state, ch1_sweep_timer), offsetof(apu_state, ch1_sweep_freq),
                    offsetof(apu_state, ch1_sweep_enabled), offsetof(apu_state, ch1_freq_timer),
                    offsetof(apu_state, ch1_pos), offsetof(apu_state, nr21), offsetof(apu_state, reserved48),
                    offsetof(apu_state, ch2_len), offsetof(apu_state, ch2_len_enable), offsetof(apu_state, ch2_vol),
                    offsetof(apu_state, ch2_env_timer), offsetof(apu_state, ch2_en),
                    offsetof(apu_state, ch2_freq_timer), offsetof(apu_state, ch2_pos), offsetof(apu_state, nr30),
                    offsetof(apu_state, wave_ram), offsetof(apu_state, reserved102), offsetof(apu_state, ch3_len),
                    offsetof(apu_state, ch3_len_enable), offsetof(apu_state, ch3_en), offsetof(apu_state, ch3_pos),
                    offsetof(apu_state, ch3_freq_timer), offsetof(apu_state, nr41), offsetof(apu_state, ch4_len),
                    offsetof(apu_state, ch4_len_enable), offsetof(apu_state, ch4_vol),
                    offsetof(apu_state, ch4_env_timer), offsetof(apu_state, ch4_lfsr), offsetof(apu_state, ch4_en),
                    offsetof(apu_state, ch4_timer), offsetof(apu_state, nr50), offsetof(apu_state, reserved152),
                    offsetof(apu_state, frame_seq_step), offsetof(apu_state, apu_cycles),
                    offsetof(apu_state, layout_tag), offsetof(apu_state, sample_phase),
                    offsetof(apu_state, hp_in_left), offsetof(apu_state, hp_out_right),
                    offsetof(apu_state, last_left), offsetof(apu_state, last_right), sizeof(gb_config)});
    h = fold(h, std::array<uint64_t, 7>{
                    offsetof(sgb_state, palettes), offsetof(sgb_state, system_palettes_ready),
                    offsetof(sgb_state, border_tiles), offsetof(sgb_state, border_palettes),
                    offsetof(sgb_state, border_revision), offsetof(sgb_state, saved_frame),
                    offsetof(sgb_state, command_count)});
    // The host offset and size are left out on purpose: reordering members of the context changes
    // no stored byte and so should not make states unreadable.
    for (const core_field& f : CORE_FIELDS)
        h = fold(h, std::array<uint64_t, 3>{f.at, f.width, f.count});
    // The header has 32 bits for the tag; mixing in the upper half lets all 64 bits of the hash
    // influence it.
    return uint32_t(h ^ (h >> 32));
}

constexpr uint32_t BUILD_TAG = compute_build_tag();

// ---- the header ------------------------------------------------------------------

constexpr uint8_t STATE_MAGIC[8] = {'K', 'S', 'T', 'S', 'V', 0x0D, 0x0A, 0x00};

bool g_extension_registered = false;
state_extension g_extension{};
// A private copy of the provider's name, so the string passed at registration need not outlive the
// call.
char g_extension_name[STATE_EXT_NAME_MAX + 1];

// Written value by value instead of copying the struct, so neither padding nor host byte order
// gets into a state. That also makes the result fit for the memcmp in state_load_buffer.
void header_encode(const state_header& h, uint8_t out[STATE_HEADER_SIZE]) {
    std::memset(out, 0, STATE_HEADER_SIZE);
    std::memcpy(out, h.magic, 8);
    // The order here is the format. Eighteen words of 4 bytes follow the 8 magic bytes and end at
    // 80, where the ROM hash begins; compressed_size has index 16 and so lands at 8 + 64 = 72.
    const uint32_t words[] = {h.version,      h.byte_order,      h.header_size, h.build_tag, h.layout_revision,
                              h.rom_size,     h.boot_rom_size,   h.model,       h.is_gba,    h.core_size,
                              h.eram_size,    h.ppu_size,        h.apu_size,    h.sgb_size,  h.ir_size,
                              h.payload_size, h.compressed_size, h.payload_crc32};
    for (size_t i = 0; i < std::size(words); ++i) put_le(out + 8 + 4 * i, words[i], 4);
    std::memcpy(out + 80, h.rom_sha256, 32);
    std::memcpy(out + 112, h.boot_rom_sha256, 32);
    put_le(out + 144, h.ext_version, 4);
    put_le(out + 148, h.ext_size, 4);
    put_le(out + 152, h.ext_memory_size, 4);
    put_le(out + 156, h.extra_size, 4);
    std::memcpy(out + 160, h.ext_name, 64);
}

// The loader picks these two words straight out of the stored bytes. Using struct offsets for that
// works only while they equal the positions header_encode writes to, which the assertion holds
// fast.
constexpr size_t HEADER_COMPRESSED_SIZE = offsetof(state_header, compressed_size);
constexpr size_t HEADER_PAYLOAD_CRC = offsetof(state_header, payload_crc32);
static_assert(HEADER_COMPRESSED_SIZE == 72 && HEADER_PAYLOAD_CRC == 76 && offsetof(state_header, ext_name) == 160);

// Payload offsets of the sections, from the header's sizes.
struct payload_layout {
    size_t eram, memories, ppu, apu, sgb, ir, ext, ext_memory, extra, end;
};

// Must keep the order in which serialise appends. A missing section has size 0, so the next one
// starts at the same offset: with 8192 bytes of cartridge RAM the memories start at 464 + 8192 =
// 8656, without any at 464.
payload_layout layout_of(const state_header& h) {
    payload_layout l;
    l.eram = STATE_CORE_BLOCK_SIZE;
    l.memories = l.eram + h.eram_size;
    l.ppu = l.memories + STATE_FIXED_MEMORY_SIZE;
    l.apu = l.ppu + h.ppu_size;
    l.sgb = l.apu + h.apu_size;
    l.ir = l.sgb + h.sgb_size;
    l.ext = l.ir + h.ir_size;
    l.ext_memory = l.ext + h.ext_size;
    l.extra = l.ext_memory + h.ext_memory_size;
    l.end = l.extra + h.extra_size;
    return l;
}

// The fixed memories in payload order.
struct memory_section {
    // A pointer to member lets one constant table serve every context, with the same order for
    // saving and loading.
    uint8_t* gb_context::*memory;
    size_t size;
};
constexpr memory_section FIXED_MEMORIES[] = {
    {&gb_context::wram, GB_WRAM_SIZE}, {&gb_context::vram, GB_VRAM_SIZE}, {&gb_context::oam, GB_OAM_SIZE},
    {&gb_context::hram, GB_HRAM_SIZE}, {&gb_context::io, GB_IO_SIZE},
};
// layout_of steps over these memories with the single constant, while the loops add up the
// separate sizes; if the two differed, every later section would be read from the wrong place.
static_assert(GB_WRAM_SIZE + GB_VRAM_SIZE + GB_OAM_SIZE + GB_HRAM_SIZE + GB_IO_SIZE == STATE_FIXED_MEMORY_SIZE);

// Serialises the context into `out` (at least 224 + compressBound of the
// payload bytes); the state's length goes to `length`.
bool serialise(gb_context* ctx, const state_header& filled, uint8_t* out, uint64_t capacity, size_t* length) {
    // A copy, since the compressed size and the checksum are known only after compression and the
    // caller's header stays as it was.
    state_header h = filled;
    // Zeroed, so that nothing but what the sections write can reach a state,
    // whatever a hook leaves unwritten.
    uint8_t* payload = static_cast<uint8_t*>(std::calloc(1, h.payload_size));
    if (!payload) return false;
    uint8_t* cursor = payload;
    core_block_save(ctx, cursor);
    cursor += STATE_CORE_BLOCK_SIZE;
    if (h.eram_size) state_append(&cursor, ctx->eram, h.eram_size);
    for (const memory_section& m : FIXED_MEMORIES) state_append(&cursor, ctx->*m.memory, m.size);
    if (h.ppu_size) state_append(&cursor, ctx->ppu, h.ppu_size);
    bool ok = true;
    if (h.apu_size) {
        // From here on a failed save clears `ok`, and the `ok &&` tests keep the later savers from
        // running, while the cursor still moves on by the full section size.
        ok = apu_state_save(ctx->apu, cursor, h.apu_size);
        cursor += h.apu_size;
    }
    if (h.sgb_size) {
        ok = ok && sgb_save_state(ctx->sgb, cursor, h.sgb_size);
        cursor += h.sgb_size;
    }
    if (h.ir_size) {
        ok = ok && ir_save_state(ctx->ir, cursor, h.ir_size);
        cursor += h.ir_size;
    }
    if (h.ext_size) {
        ok = ok && g_extension.save(ctx, cursor, h.ext_size);
        cursor += h.ext_size;
    }
    if (h.ext_memory_size) state_append(&cursor, ctx->ext.buffer, h.ext_memory_size);
    // This is the last section, so the cursor need not move past it. The block was zeroed, so a
    // hook that writes less than its size leaves zeros behind.
    if (h.extra_size && ok) state_extra_block.save(ctx, cursor);  // its result does not count
    if (!ok) {
        std::free(payload);
        return false;
    }
    // Goes in as the room behind the header and comes out as the length actually written.
    uLongf stream = uLongf(capacity - STATE_HEADER_SIZE);
    // Level 1 is zlib's fastest. With the compressBound room callers must provide, the output
    // cannot run short.
    const int rc = compress2(out + STATE_HEADER_SIZE, &stream, payload, h.payload_size, 1);
    if (rc == Z_OK) {
        h.compressed_size = uint32_t(stream);
        // Taken over the uncompressed payload, so the loader can check the result of unpacking.
        // The header is encoded only after success, so a failed compression leaves its bytes in
        // `out` unwritten.
        h.payload_crc32 = uint32_t(crc32(0, payload, h.payload_size));
        header_encode(h, out);
        *length = STATE_HEADER_SIZE + size_t(stream);
    }
    std::free(payload);
    return rc == Z_OK;
}

}  // namespace

uint32_t state_build_tag() { return BUILD_TAG; }

// Does nothing for a null cursor or position. With n = 0 the data pointer is not touched and may
// be null, which memcpy itself would not allow.
void state_append(uint8_t** cursor, const void* data, size_t n) {
    if (!cursor || !*cursor) return;
    if (n) std::memcpy(*cursor, data, n);
    *cursor += n;
}

// Null unregisters. Otherwise the provider's table is copied, and a refused provider leaves the
// earlier registration in force.
bool state_register_extension(const state_extension* provider) {
    if (!provider) {
        g_extension_registered = false;
        g_extension = state_extension{};
        g_extension_name[0] = 0;
        return true;
    }
    // All four functions are required because save and load call them without testing for null.
    // The name may not be empty or longer than the buffer behind it.
    if (!provider->name || !provider->name[0] || std::strlen(provider->name) > STATE_EXT_NAME_MAX ||
        !provider->size || !provider->save || !provider->validate || !provider->load)
        return false;
    // The whole array is cleared because it goes into the header whole: letters left from a longer
    // earlier name would make otherwise equal headers differ.
    std::memset(g_extension_name, 0, sizeof g_extension_name);
    std::memcpy(g_extension_name, provider->name, std::strlen(provider->name));
    g_extension = *provider;
    g_extension.name = g_extension_name;
    g_extension_registered = true;
    return true;
}

bool state_has_extension() { return g_extension_registered || state_extra_block.size != 0; }

// Describes the machine as it is now, for saving and for the comparison on load alike. `header` is
// written only on success, with compressed size and checksum still 0.
bool state_header_fill(gb_context* ctx, state_header* header) {
    if (!ctx || !header) return false;
    // The limits are tested on the full-width sizes, before these are narrowed to the header's
    // 32-bit words further down.
    if (!ctx->rom || ctx->rom_size == 0 || ctx->rom_size > STATE_SIZE_LIMIT) return false;
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) return false;
    if (ctx->eram_size > STATE_SIZE_LIMIT || (ctx->eram_size && !ctx->eram)) return false;
    const uint64_t ext_memory = ctx->ext.buffer ? ctx->ext.size : 0;
    // A size without a buffer is refused here, since the computed ext_memory would be 0 and hide
    // it.
    if (ext_memory > STATE_SIZE_LIMIT || (ctx->ext.size && !ctx->ext.buffer)) return false;
    const state_extra_block_hooks extra = state_extra_block;
    if (extra.size > STATE_SIZE_LIMIT || (extra.size && (!extra.save || !extra.load))) return false;
    uint64_t ext_size = 0;
    if (g_extension_registered) {
        ext_size = g_extension.size(ctx);
        // Size 0 in the header means that there is no extension block, so a registered provider
        // may not report it.
        if (ext_size == 0 || ext_size > STATE_SIZE_LIMIT) return false;
    }
    state_header h{};
    std::memcpy(h.magic, STATE_MAGIC, sizeof STATE_MAGIC);
    h.version = STATE_FORMAT_VERSION;
    h.byte_order = STATE_BYTE_ORDER;
    h.header_size = STATE_HEADER_SIZE;
    h.build_tag = BUILD_TAG;
    h.layout_revision = STATE_LAYOUT_REVISION;
    h.rom_size = uint32_t(ctx->rom_size);
    h.boot_rom_size = ctx->boot_rom ? uint32_t(ctx->boot_rom_size) : 0;
    h.model = ctx->config.model;
    h.is_gba = ctx->is_gba;
    h.core_size = STATE_CORE_BLOCK_SIZE;
    h.eram_size = uint32_t(ctx->eram_size);
    h.ppu_size = ctx->ppu ? uint32_t(sizeof(ppu_state)) : 0;
    h.apu_size = ctx->apu ? uint32_t(apu_state_size()) : 0;
    h.sgb_size = ctx->sgb ? uint32_t(sgb_state_size()) : 0;
    h.ir_size = ctx->ir ? uint32_t(ir_state_size()) : 0;
    // Added up in 64 bits, so that several sections, each within the limit, cannot wrap around
    // before the total is tested.
    const uint64_t payload = uint64_t(STATE_CORE_BLOCK_SIZE) + ctx->eram_size + STATE_FIXED_MEMORY_SIZE +
                             h.ppu_size + h.apu_size + h.sgb_size + h.ir_size + ext_size + ext_memory + extra.size;
    if (payload > STATE_SIZE_LIMIT) return false;
    h.payload_size = uint32_t(payload);
    std::memcpy(h.rom_sha256, ctx->rom_sha256, 32);
    if (ctx->boot_rom) std::memcpy(h.boot_rom_sha256, ctx->boot_rom_sha256, 32);
    if (g_extension_registered) {
        h.ext_version = g_extension.version;
        std::memcpy(h.ext_name, g_extension_name, sizeof h.ext_name);
    }
    h.ext_size = uint32_t(ext_size);
    h.ext_memory_size = uint32_t(ext_memory);
    h.extra_size = uint32_t(extra.size);
    *header = h;
    return true;
}

// Clears both results first, so after a failure the caller holds null and 0. On success the buffer
// comes from malloc or realloc and belongs to the caller, who releases it with free.
bool state_save_buffer(gb_context* ctx, uint8_t** out_data, size_t* out_length) {
    if (out_data) *out_data = nullptr;
    if (out_length) *out_length = 0;
    if (!out_data || !out_length) return false;
    state_header h;
    if (!state_header_fill(ctx, &h)) return false;
    // The worst case for incompressible data; the real length is known only after serialise.
    const uint64_t capacity = STATE_HEADER_SIZE + compressBound(h.payload_size);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
    if (!out) return false;
    size_t length = 0;
    if (!serialise(ctx, h, out, capacity, &length)) {
        std::free(out);
        return false;
    }
    // Hand out only what the state uses; a refused shrink keeps the buffer.
    if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(out, length))) out = shrunk;
    *out_data = out;
    *out_length = length;
    return true;
}

// Every return of false comes before this function's first write to the context. Once the commit
// has begun there is no failure path, so a new check belongs above it.
bool state_load_buffer(gb_context* ctx, const uint8_t* data, size_t length) {
    // 1-3: the header must be exactly the one this context's states have.
    if (!data || length < STATE_HEADER_SIZE) return false;
    state_header h;
    if (!state_header_fill(ctx, &h)) return false;
    // These two depend on the saved contents and cannot be predicted from the live context. Taking
    // them from the stored header makes them compare equal; they are tested on their own
    // afterwards.
    h.compressed_size = uint32_t(get_le(data + HEADER_COMPRESSED_SIZE, 4));
    h.payload_crc32 = uint32_t(get_le(data + HEADER_PAYLOAD_CRC, 4));
    uint8_t expected[STATE_HEADER_SIZE];
    header_encode(h, expected);
    // One comparison covers magic, version, build tag, ROM and boot ROM hashes, model, section
    // sizes and extension name.
    if (std::memcmp(expected, data, STATE_HEADER_SIZE) != 0) return false;
    // 4-6: the stream, its length and the payload's checksum.
    if (h.compressed_size > compressBound(h.payload_size) || h.compressed_size != length - STATE_HEADER_SIZE)
        return false;
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(h.payload_size));
    if (!payload) return false;
    // Room on entry, bytes produced on return. A stream that unpacks to less still gives Z_OK,
    // which is why the length is compared as well.
    uLongf inflated = h.payload_size;
    if (uncompress(payload, &inflated, data + STATE_HEADER_SIZE, h.compressed_size) != Z_OK ||
        inflated != h.payload_size || uint32_t(crc32(0, payload, h.payload_size)) != h.payload_crc32) {
        std::free(payload);
        return false;
    }
    const payload_layout at = layout_of(h);
    // 7-8: every block the live context would run from is checked, and the
    // blocks of objects with their own loaders are trial-loaded into scratch
    // objects, before anything changes.
    sgb_state* new_sgb = nullptr;
    // Only proves that the block loads and is then thrown away; the live port gets the same bytes
    // in the commit. The SGB object, by contrast, is kept and becomes the context's own.
    ir_port* scratch_ir = nullptr;
    // The extension is asked to validate only after the built-in blocks have passed, and the
    // scratch objects are made only after it agrees.
    bool ok = core_block_acceptable(ctx, payload) &&
              (!h.ppu_size || ppu_state_block_valid(payload + at.ppu, h.ppu_size)) &&
              (!h.apu_size || apu_state_block_valid(payload + at.apu, h.apu_size)) &&
              (!h.ext_size || g_extension.validate(ctx, payload + at.ext, h.ext_size));
    if (ok && h.sgb_size) {
        new_sgb = sgb_create();
        ok = new_sgb && sgb_load_state(new_sgb, payload + at.sgb, h.sgb_size);
    }
    if (ok && h.ir_size) {
        scratch_ir = ir_create();
        ok = scratch_ir && ir_load_state(scratch_ir, payload + at.ir, h.ir_size);
    }
    // Either object may still be null here, depending on which check failed.
    if (!ok) {
        sgb_free(new_sgb);
        ir_free(scratch_ir);
        std::free(payload);
        return false;
    }

    // 9: commit.
    if (h.eram_size) std::memcpy(ctx->eram, payload + at.eram, h.eram_size);
    const uint8_t* cursor = payload + at.memories;
    for (const memory_section& m : FIXED_MEMORIES) {
        std::memcpy(ctx->*m.memory, cursor, m.size);
        cursor += m.size;
    }
    if (h.ppu_size) std::memcpy(ctx->ppu, payload + at.ppu, h.ppu_size);
    if (h.apu_size) apu_state_load(ctx->apu, payload + at.apu, h.apu_size);
    if (h.ir_size) ir_load_state(ctx->ir, payload + at.ir, h.ir_size);
    if (new_sgb) {
        // The two switches follow the running machine, not the state, so they must be read before
        // the old object is freed. Since the object is replaced, a pointer to the old one kept
        // across a load dangles.
        sgb_set_colors_enabled(new_sgb, sgb_colors_enabled(ctx->sgb));
        sgb_set_border_enabled(new_sgb, sgb_border_enabled(ctx->sgb));
        sgb_free(ctx->sgb);
        ctx->sgb = new_sgb;
    }
    core_block_restore(ctx, payload);
    // Not in the core table, so no state holds a value for it and the one from before the load
    // must not linger.
    ctx->step_serviced_interrupt = 0;
    // Has to follow core_block_restore, which has just written the stored flag: the cartridge RAM
    // was replaced, so it counts as changed whatever the state says.
    if (h.eram_size) ctx->eram_dirty = 1;
    // The quiet-tick window was worked out for the machine as it was.
    gb_tick_invalidate(ctx);
    // Runs after the core block, which has put back the view's remap and shadow fields.
    ws_reapply_after_load(ctx);
    if (state_post_load_hook) state_post_load_hook(ctx);
    if (h.ext_size) g_extension.load(ctx, payload + at.ext, h.ext_size);
    // Copied after the extension's load, so the stored bytes win over anything that hook wrote
    // into the buffer.
    if (h.ext_memory_size) std::memcpy(ctx->ext.buffer, payload + at.ext_memory, h.ext_memory_size);
    if (h.extra_size && state_extra_block.load) state_extra_block.load(ctx, payload + at.extra);

    // 10.
    ir_free(scratch_ir);
    std::free(payload);
    return true;
}

// Returns 0 when the context cannot be saved at all. The extra 8 bytes make room for a snapshot's
// length, and state_load_snapshot takes them off again.
uint64_t state_size_bound(gb_context* ctx) {
    state_header h;
    if (!state_header_fill(ctx, &h)) return 0;
    return uint64_t(compressBound(h.payload_size)) + STATE_HEADER_SIZE + sizeof(uint64_t);
}

bool state_save_snapshot(gb_context* ctx, state_snapshot* snapshot) {
    if (!snapshot) return false;
    // Marks the snapshot empty until everything has succeeded; state_load_snapshot refuses length
    // 0, so a failed save cannot be loaded later.
    snapshot->length = 0;
    state_header h;
    if (!state_header_fill(ctx, &h)) return false;
    // No size is passed in, so the snapshot must already lie in memory of at least
    // state_size_bound bytes for this same context; serialise writes into it directly.
    const uint64_t capacity = STATE_HEADER_SIZE + compressBound(h.payload_size);
    size_t length = 0;
    if (!serialise(ctx, h, snapshot->bytes(), capacity, &length)) return false;
    snapshot->length = length;
    return true;
}

bool state_load_snapshot(gb_context* ctx, const state_snapshot* snapshot) {
    if (!snapshot) return false;
    const uint64_t bound = state_size_bound(ctx);
    // The first test catches a bound of 0, for which the subtraction would wrap to a huge number.
    // The last keeps a length larger than any state of this context from sending the loader past
    // the snapshot's memory.
    if (bound < sizeof(uint64_t) || snapshot->length == 0 || snapshot->length > bound - sizeof(uint64_t))
        return false;
    return state_load_buffer(ctx, snapshot->bytes(), size_t(snapshot->length));
}
