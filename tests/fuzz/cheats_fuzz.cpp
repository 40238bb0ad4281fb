// Cheat files (.cht) as the program reads them for a game, then every cheat
// switched on in file order, its RAM codes applied, and the cheats switched
// off again in the opposite order: the ROM is then the image as loaded,
// byte for byte, whatever the codes patched on the way.
#include <filesystem>

#include "core/gb.h"
#include "frontend/cheats.h"
#include "fuzz_support.h"
#include "support/cart_builder.h"

namespace {

gb_context* machine() {
    static gb_context* ctx = [] {
        interp_log_enabled = false;
        // 8 banks (MBC1), each byte holding its bank's number, and RAM.
        const std::vector<uint8_t> rom = cart::builder(0x20000).type(0x03).ram_code(2).number_banks().build();
        gb_context* c = gb_create(nullptr);
        gb_load_rom(c, rom.data(), rom.size());
        c->mbc_type = rom[0x147];
        gb_reset(c, true);
        return c;
    }();
    return ctx;
}

std::string cheat_file() {
    const std::string folder = fuzz_state_dir() + "cheats/GAME";
    std::filesystem::create_directories(folder);
    return folder + "/game.cht";
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("cheat0_desc = \"Lives\"\ncheat0_code = \"01FF10C0+01630AC0\"\n"
                       "cheat1_desc = Jump &amp; run\ncheat1_code = 3E2-E4A + 00A-17B-C49\r\n"
                       "cheat2_desc = Same byte\ncheat2_code = 002-17B-E6A\ncheat2_enable = true\n"),
            fuzz_bytes("cheat5_desc = Later\ncheat5_code = 01FF10C0\ncheat_desc = no number\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gb_context* ctx = machine();
    const std::string file = cheat_file();
    fuzz_write_file(file, data, size);
    const std::vector<uint8_t> image(ctx->rom, ctx->rom + ctx->rom_size);
    const int count = cheats_load("GAME", 0);
    FUZZ_CHECK(count == cheats_count() && count <= CHEATS_MAX);
    for (int i = 0; i < count; ++i) cheats_set_enabled(ctx, i, true);
    cheats_apply_ram(ctx);
    for (int i = count - 1; i >= 0; --i) cheats_set_enabled(ctx, i, false);
    FUZZ_CHECK(std::equal(image.begin(), image.end(), ctx->rom));
    cheats_disable_all(ctx);
    return 0;
}
