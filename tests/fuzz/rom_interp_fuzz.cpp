// A cartridge image of any size and content, loaded as the game glue loads
// one and run for a few thousand cycles in the interpreter (no translation
// is linked here, so every instruction is interpreted).
#include "support/cart_builder.h"
#include "core/gb.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t RUN_CYCLES = 8192;

std::vector<uint8_t> cart_with(uint8_t type, uint8_t ram_code, uint8_t cgb, std::initializer_list<uint8_t> code,
                               size_t size = 0x8000) {
    return cart::builder(size).type(type).ram_code(ram_code).cgb_flag(cgb).number_banks().code(0x150, code).build();
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds = {
        // MBC1: select banks 1-31 in a loop and read from the switched bank.
        cart_with(0x03, 0x03, 0x00, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xFA, 0x00, 0x40, 0x3C, 0xE6, 0x1F, 0x18, 0xF5},
                  0x80000),
        // MBC5 on colour hardware: double speed, then HDMA from ROM to VRAM.
        cart_with(0x1B, 0x03, 0xC0, {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00, 0x3E, 0x40, 0xE0, 0x51, 0xAF, 0xE0, 0x52,
                                     0x3E, 0x80, 0xE0, 0x53, 0xAF, 0xE0, 0x54, 0x3E, 0x83, 0xE0, 0x55, 0x18, 0xFE}),
        // LCD on, timer and VBlank interrupts, then HALT in a loop.
        cart_with(0x00, 0x00, 0x00, {0x3E, 0x05, 0xE0, 0xFF, 0x3E, 0x05, 0xE0, 0x07, 0x3E, 0x91, 0xE0, 0x40, 0xFB,
                                     0x76, 0x00, 0x18, 0xFC}),
        // Code copied to work RAM and run there; OAM DMA from work RAM.
        cart_with(0x13, 0x02, 0x80, {0x21, 0x00, 0xC0, 0x36, 0x3C, 0x23, 0x36, 0xE0, 0x23, 0x36, 0x46, 0x23, 0x36,
                                     0x18, 0x23, 0x36, 0xFA, 0x3E, 0xC0, 0xC3, 0x00, 0xC0}),
    };
    fuzz_add_file_seed(seeds, KESTREL_DEMO_CART);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    interp_log_enabled = false;  // no interp_fallbacks.log per input
    gb_context* ctx = gb_create(nullptr);
    if (!ctx) return 0;
    if (gb_load_rom(ctx, data, size)) {
        if (size > 0x147) ctx->mbc_type = data[0x147];
        gb_reset(ctx, true);
        gb_begin_frame(ctx);
        gb_run_cycles(ctx, RUN_CYCLES);
    }
    gb_destroy(ctx);
    return 0;
}
