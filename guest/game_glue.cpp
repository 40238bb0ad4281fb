#include "guest/game_glue.h"

#include <cstdio>
#include <cstdlib>

#include "core/gb.h"
#include "frontend/launcher.h"
#include "guest/code_fingerprints.h"
#include "guest/game_hooks.h"

namespace {

constexpr const char* kSaveIdentifier = "Pallwick___Quorvell__USA__1";
constexpr const char* kPatchName = "Pallwick___Quorvell__USA__1.bps";
constexpr uint16_t HEADER_CART_TYPE = 0x147;

// Set by the mod loaders when they start the program on a patched image.
bool mod_mode_on() {
    const char* v = std::getenv("QUORVELL_MOD_MODE");
    return v && v[0] == '1';
}

}  // namespace

// Weak: the generated layer of an image other than the game's own replaces
// both with names taken from that image's header.
__attribute__((weak)) const char* game_save_identifier(void) { return kSaveIdentifier; }
__attribute__((weak)) const char* game_patch_name(void) { return kPatchName; }

void game_attach_rom(gb_context* ctx) {
    launcher_init_paths();
    launcher_set_expected_sha256(mod_mode_on() ? "" : game_expected_sha256());
    launcher_set_patch_name(game_patch_name());

    const char* path = launcher_find_rom();
    if (!path) {
        std::fprintf(stderr, "[%s] No ROM selected — exiting.\n", game_save_identifier());
        std::exit(1);
    }
    int32_t size = 0;
    uint8_t* data = launcher_load_rom(path, &size);
    if (!data) {
        std::fprintf(stderr, "[%s] Failed to load ROM: %s\n", game_save_identifier(), path);
        std::exit(1);
    }
    gb_load_rom(ctx, data, size_t(size));
    if (ctx && size > HEADER_CART_TYPE) ctx->mbc_type = data[HEADER_CART_TYPE];
    std::free(data);  // the context keeps its own copy
    // Another image than the translated one (a mod, an image accepted by its
    // CRC-32): code whose bytes it changed runs in the interpreter.
    gb_code_check_image(ctx, game_code_fingerprints());
    // The clock that gb_load_rom restored from its record survives this reset.
    gb_reset(ctx, true);
}
