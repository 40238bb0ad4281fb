// Machine context: creation, destruction, loading a cartridge image, titles,
// save name, model predicates and the extension memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gb.h"
#include "state/rewind.h"
#include "guest/game_hooks.h"
#include "devices/apu.h"
#include "devices/audio_stats.h"
#include "devices/ppu.h"
#include "devices/sgb.h"
#include "frontend/shared/gb_sha256.h"

namespace {

// Builds a zeroed machine context, puts a cartridge image into it and releases everything again.
// gb_create must succeed first; gb_load_rom then copies the image, settles which hardware model
// runs it, resets the machine if that model changed, and sets up external RAM from the image's
// header. gb_destroy writes battery RAM out before the buffers go. The extension memory has its
// own order: gb_ext_alloc creates the buffer, and the two window setters return false until it
// exists.
constexpr gb_config k_default_config = {
    0,    // model: DMG
    0,    // cgb_compatibility_mode
    0,    // cgb_supported
    0,    // cgb_only
    0,    // sgb_supported
    0,    // reserved0
    1,    // reserved1
    1,    // serial_enabled
    0,    // native_halt_bug
    100,  // reserved2
};

// A request for 0 bytes still allocates one, so a null result means that memory ran out. Release
// the block with std::free.
uint8_t* alloc_zeroed(size_t n) { return static_cast<uint8_t*>(std::calloc(1, n ? n : 1)); }

// External RAM size for a cartridge: MBC2 has 512 built-in half-bytes,
// everything else follows the header RAM-size code.
uint64_t eram_size_for(uint8_t cart_type, uint8_t ram_code) {
    if (cart_type == 0x05 || cart_type == 0x06) return 512;
    switch (ram_code) {
    case 1: return 2048;
    case 2: return 8192;
    case 3: return 32768;
    // The codes do not rise with size: 4 is 128 KiB and 5 is 64 KiB.
    case 4: return 131072;
    case 5: return 65536;
    default: return 0;
    }
}

// Doubles every bit of a nibble: abcd -> aabbccdd.
uint8_t widen_nibble(uint8_t n) {
    // Bit i becomes bits 2i and 2i+1. For 0xA (1010), bit 1 gives 0x0C and bit 3 gives 0xC0, so
    // the result is 0xCC.
    uint8_t out = 0;
    for (int i = 0; i < 4; ++i)
        if (n & (1 << i)) out |= uint8_t(3 << (2 * i));
    return out;
}

// The logo tiles the monochrome boot ROM leaves in VRAM bank 0.
void draw_boot_logo(gb_context* ctx, const uint8_t* image) {
    // Each logo byte fills half a tile: the high nibble makes two equal rows, the low nibble the
    // next two. Rows are two bytes apart because just the first bit plane is written. The last
    // byte (i = 47) starts at 0x188, so the logo ends right before the extra tile at 0x190. The
    // image must reach 0x133, which the caller checks.
    uint8_t* v = ctx->vram;
    for (int i = 0; i < 48; ++i) {
        uint8_t b = image[0x104 + i];
        uint32_t at = 0x10 + uint32_t(i) * 8;
        uint8_t hi = widen_nibble(b >> 4), lo = widen_nibble(b & 0x0F);
        v[at] = hi;
        v[at + 2] = hi;
        v[at + 4] = lo;
        v[at + 6] = lo;
    }
    static const uint8_t mark[8] = {0x3C, 0x42, 0xB9, 0xA5, 0xB9, 0xA5, 0x42, 0x3C};
    for (int i = 0; i < 8; ++i) v[0x190 + i * 2] = mark[i];
}

// KSRT_HARDWARE_MODE overrides the hardware mode; unknown texts keep it.
void apply_hardware_mode_env(gb_context* ctx) {
    const char* env = std::getenv("KSRT_HARDWARE_MODE");
    if (!env || !*env) return;
    static const struct {
        const char* name;
        uint32_t mode;
    } names[] = {{"dmg", 1}, {"sgb", 2}, {"cgb", 3}, {"gba", 4}, {"auto", 0}};
    // "auto" stores 0, which brings back the automatic choice even when the game hook has just
    // picked a mode.
    for (const auto& n : names)
        if (std::strcmp(env, n.name) == 0) ctx->hardware_mode = n.mode;
    std::fprintf(stderr, "[KSRT] hardware mode forced to '%s' via KSRT_HARDWARE_MODE\n", env);
}

}  // namespace

// A null `config` selects the defaults. Returns null when the context or one of its five memory
// blocks cannot be allocated; otherwise the caller owns the context and ends it with gb_destroy.
gb_context* gb_create(const gb_config* config) {
    gb_context* ctx = static_cast<gb_context*>(std::calloc(1, sizeof(gb_context)));
    if (!ctx) return nullptr;
    ctx->config = config ? *config : k_default_config;
    // The compatibility flag belongs to the colour model. Left set on model 0, it would fail the
    // "already monochrome" test in gb_load_rom and force a needless reset.
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
    ctx->boot_palette_index = -1;

    ctx->wram = alloc_zeroed(GB_WRAM_SIZE);
    ctx->vram = alloc_zeroed(GB_VRAM_SIZE);
    ctx->oam = alloc_zeroed(GB_OAM_SIZE);
    ctx->hram = alloc_zeroed(GB_HRAM_SIZE);
    ctx->io = alloc_zeroed(GB_IO_SIZE);
    // The context came from calloc, so a block that failed is a null pointer, which std::free
    // ignores.
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        gb_destroy(ctx);
        return nullptr;
    }

    ctx->ppu = static_cast<ppu_state*>(std::calloc(1, sizeof(ppu_state)));
    if (ctx->ppu) ppu_init(ctx->ppu);
    ctx->apu = apu_create();
    ctx->sgb = sgb_create();
    ctx->ir = ir_create();
    audio_stats_reset();

    gb_reset(ctx, true);
    gb_trace_open_files(ctx);
    return ctx;
}

void gb_destroy(gb_context* ctx) {
    if (!ctx) return;
    rewind_free(ctx);
    // This has to come before the frees below, while external RAM still holds its contents.
    if (ctx->eram && ctx->callbacks.save_battery) gb_save_battery(ctx);
    gb_trace_close_files(ctx);
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->ext.buffer);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    apu_destroy(ctx->apu);
    sgb_free(ctx->sgb);
    ir_free(ctx->ir);
    std::free(ctx->rom);
    std::free(ctx->boot_rom);
    std::free(ctx->region_mask);
    std::free(ctx);
}

// `data` is copied, so the caller keeps its buffer. False means bad arguments or no memory for the
// copy, and nothing has changed then. A failed external RAM allocation still returns true, with
// `eram` null and `eram_size` 0.
bool gb_load_rom(gb_context* ctx, const uint8_t* data, size_t size) {
    if (!ctx || (!data && size)) return false;
    // The new copy is made before the old one goes, so a failed allocation
    // leaves the machine running the image it had.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return false;
    if (size) std::memcpy(copy, data, size);
    std::free(ctx->rom);
    ctx->rom = copy;
    ctx->rom_size = size;
    // The marks of changed regions were made for the image that goes.
    std::free(ctx->region_mask);
    ctx->region_mask = nullptr;
    {
        gb_sha256_ctx sha;
        gb_sha256_init(&sha);
        gb_sha256_update(&sha, copy, size);
        gb_sha256_final(&sha, ctx->rom_sha256);
    }
    rewind_clear(ctx);
    ctx->rtc.restored = 0;  // a clock record belongs to the cartridge it came with

    const bool sgb_flag = sgb_rom_has_sgb_flag(copy, size);

    // The game hook is asked while no mode is set, and answers outside 1 to 4 are ignored. The
    // environment comes after it and so wins. A mode chosen here stays in the context for later
    // loads.
    if (ctx->hardware_mode == 0) {
        int m = game_hardware_mode();
        if (m >= 1 && m <= 4) ctx->hardware_mode = uint32_t(m);
    }
    apply_hardware_mode_env(ctx);

    bool sgb = false, colour = false;
    switch (ctx->hardware_mode) {
    case 1: break;
    case 2: sgb = true; break;
    case 3:
    case 4: colour = true; break;
    default:
        // Order matters: a cartridge with both the SGB flag and optional colour support runs as
        // SGB, hence on model 0. Colour beats the SGB flag when the cartridge is colour-only.
        if (ctx->config.cgb_only)
            colour = true;
        else if (sgb_flag)
            sgb = true;
        else
            colour = ctx->config.cgb_supported != 0;
        break;
    }
    ctx->is_gba = ctx->hardware_mode == 4;

    gb_config& cfg = ctx->config;
    if (colour) {
        // A machine already in full colour mode is left alone. Otherwise a cartridge without
        // colour support gets compatibility mode: from model 0 with `cgb_supported` 0, the result
        // is model 1, flag 1 and a reset. Loading again with the same settings finds them in place
        // and skips the reset. Resets happen before save data and logo are put in, so they cannot
        // overwrite either.
        if (!(cfg.model == 1 && cfg.cgb_compatibility_mode == 0)) {
            uint8_t compat = cfg.cgb_supported ? 0 : 1;
            if (!(cfg.model == 1 && cfg.cgb_compatibility_mode == compat)) {
                cfg.model = 1;
                cfg.cgb_compatibility_mode = compat;
                gb_reset(ctx, true);
            }
        }
    } else if (!(cfg.model == 0 && cfg.cgb_compatibility_mode == 0)) {
        cfg.model = 0;
        cfg.cgb_compatibility_mode = 0;
        gb_reset(ctx, true);
    }

    if (ctx->sgb) {
        // Done on each load, so SGB mode left on by an earlier image is switched off when this one
        // does not use it.
        sgb_reset(ctx->sgb);
        sgb_set_enabled(ctx->sgb, sgb);
    }

    // 0x149 is the last header byte read in this block.
    if (size > 0x149) {
        // Every battery decision reads the image's own cartridge type:
        // `mbc_type` is only set by the caller after this returns.
        const uint8_t cart_type = copy[0x147];
        uint64_t want = eram_size_for(cart_type, copy[0x149]);
        std::free(ctx->eram);
        ctx->eram = nullptr;
        ctx->eram_size = 0;
        if (want) {
            ctx->eram = alloc_zeroed(size_t(want));
            if (ctx->eram) {
                // Set before the battery loaders run, since they are handed nothing but the
                // context.
                ctx->eram_size = want;
                std::printf("[KSRT] Allocated %zu bytes for External RAM\n", size_t(want));
                if (gb_cart_has_battery(cart_type)) {
                    gb_load_battery_ram(ctx);
                    gb_load_rtc(ctx);
                }
            }
        }
    }

    if (!gb_is_cgb_hardware(ctx) && size > 0x133) draw_boot_logo(ctx, copy);
    return true;
}

// Unprintable bytes turn into terminators, so the title stops at the first one. That also drops a
// colour flag of 0x80 or 0xC0 in the last byte, 0x143. `out` has a 17th byte so that a full
// 16-character title stays terminated.
void gb_rom_title(const gb_context* ctx, char out[17]) {
    std::memset(out, 0, 17);
    if (ctx && ctx->rom && ctx->rom_size > 0x143) {
        for (int i = 0; i < 16; ++i) {
            uint8_t c = ctx->rom[0x134 + i];
            out[i] = (c >= 0x20 && c <= 0x7E) ? char(c) : '\0';
        }
    }
    if (out[0] == '\0') std::strcpy(out, "UNKNOWN_GAME");
}

// A name set by gb_set_save_name wins over the cartridge title. At most 63 characters are copied,
// which keeps the final zero.
void gb_save_name(const gb_context* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx && ctx->save_name[0]) {
        std::memcpy(out, ctx->save_name, strnlen(ctx->save_name, 63));
        return;
    }
    char title[17];
    gb_rom_title(ctx, title);
    std::memcpy(out, title, sizeof title);
}

// Null or empty text clears the name, so gb_save_name returns to the title. Longer text is cut to
// leave room for the terminator. `text` must not point into `save_name`, which is wiped before the
// copy.
void gb_set_save_name(gb_context* ctx, const char* text) {
    if (!ctx) return;
    std::memset(ctx->save_name, 0, sizeof ctx->save_name);
    if (text && *text) std::memcpy(ctx->save_name, text, strnlen(text, sizeof ctx->save_name - 1));
}

// Also true in compatibility mode; gb_is_cgb_mode is the test for full colour operation.
bool gb_is_cgb_hardware(const gb_context* ctx) { return ctx && ctx->config.model == 1; }

bool gb_is_cgb_mode(const gb_context* ctx) {
    return gb_is_cgb_hardware(ctx) && (ctx->config.cgb_compatibility_mode & 1) == 0;
}

uint32_t* gb_framebuffer(gb_context* ctx) { return ctx && ctx->ppu ? ppu_rgb_framebuffer(ctx->ppu) : nullptr; }

bool gb_frame_done(const gb_context* ctx) { return ctx && ctx->frame_done != 0; }

// The new buffer is obtained before the old one is freed, so a failure keeps the current memory
// and windows. Success starts from a blank record: the external RAM window and window 2 are off
// until set again.
bool gb_ext_alloc(gb_context* ctx, uint8_t bank, uint16_t window1_length, uint32_t size) {
    if (!ctx || bank < 1 || bank > 7 || window1_length > 7680 || size < window1_length) return false;
    uint8_t* buffer = alloc_zeroed(size);
    if (!buffer) return false;
    std::free(ctx->ext.buffer);
    ctx->ext = gb_ext_memory{};
    ctx->ext.buffer = buffer;
    ctx->ext.size = size;
    ctx->ext.window1_length = window1_length;
    ctx->ext.window1_bank = bank;
    return true;
}

bool gb_ext_set_eram_window(gb_context* ctx, uint16_t window1_length, uint16_t eram_window_length,
                            uint32_t eram_window_offset) {
    if (!ctx || !ctx->ext.buffer) return false;
    const uint64_t size = ctx->ext.size;
    // The sum is made in 64 bits, because a large offset plus the length could wrap in 32 bits and
    // pass. With size 0x4000 and offset 0x3000, length 0x1000 ends exactly at the limit and is
    // accepted; 0x1001 is refused. Nothing is stored until all checks pass.
    if (window1_length > 7680 || window1_length > size || eram_window_length > 8192 ||
        uint64_t(eram_window_offset) + eram_window_length > size)
        return false;
    ctx->ext.window1_length = window1_length;
    ctx->ext.eram_window_length = eram_window_length;
    ctx->ext.eram_window_offset = eram_window_offset;
    return true;
}

bool gb_ext_set_window2(gb_context* ctx, uint8_t bank, uint16_t length, uint32_t offset) {
    if (!ctx || !ctx->ext.buffer) return false;
    // Length 0 switches the window off whatever the bank and offset, so it is handled before they
    // are checked.
    if (length == 0) {
        ctx->ext.window2_bank = 0;
        ctx->ext.window2_length = 0;
        ctx->ext.window2_offset = 0;
        return true;
    }
    // The two windows may not share a bank.
    if (bank < 1 || bank > 7 || bank == ctx->ext.window1_bank || length > 7680 ||
        uint64_t(offset) + length > ctx->ext.size)
        return false;
    ctx->ext.window2_bank = bank;
    ctx->ext.window2_length = length;
    ctx->ext.window2_offset = offset;
    return true;
}
