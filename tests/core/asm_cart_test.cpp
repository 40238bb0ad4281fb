/*
 * Checks the cartridge builder's checksum helpers against hand-worked values, then applies them to
 * an assembled cartridge file before running it frame by frame until the CPU halts and inspecting
 * the memory it left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "machine.h"
#include "support/cart_builder.h"

namespace {

std::vector<uint8_t> read_cart(const char* name) {
    // A file that cannot be opened gives an empty vector, which the caller's size assertion stops
    // before any header byte is indexed.
    std::ifstream in(std::string(KESTREL_CARTS_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CartHeader, Checksums) {
    std::vector<uint8_t> rom(0x8000, 0);
    // Twenty-five zero bytes: 0 - 25 = 0xE7.
    EXPECT_EQ(cart::header_checksum(rom.data()), 0xE7);
    // Only 0x134 lies in the header sum, giving 0xE7 - 0x41 = 0xA6; the global sum takes both
    // bytes and that checksum: 0x41 + 0x10 + 0xA6 = 0xF7.
    rom[0x134] = 0x41;
    rom[0x7FFF] = 0x10;
    cart::fix_checksums(rom.data(), rom.size());
    EXPECT_EQ(rom[0x14D], uint8_t(0xE7 - 0x41));
    const unsigned global = 0x41 + 0x10 + rom[0x14D];
    EXPECT_EQ(rom[0x14E], global >> 8);
    EXPECT_EQ(rom[0x14F], global & 0xFF);

    auto built = cart::builder(0x10000).type(0x1B).ram_code(2).title("HDR").build();
    EXPECT_EQ(built[0x148], 1) << "64 KiB";
    EXPECT_EQ(built[0x14D], cart::header_checksum(built.data()));
}

// The assembled cartridge runs in the interpreter: it switches to bank 2,
// reads that bank's marker and stores it in HRAM.
TEST(AsmCart, BankProbeRuns) {
    auto rom = read_cart("bank_probe.gb");
    ASSERT_EQ(rom.size(), 0x10000u) << "built by kestrel_asm_cart";
    EXPECT_EQ(rom[0x14D], cart::header_checksum(rom.data()));
    uint16_t global = uint16_t(rom[0x14E] << 8 | rom[0x14F]);
    EXPECT_EQ(global, cart::global_checksum(rom.data(), rom.size()));

    machine m(rom);
    char title[17];
    gb_rom_title(m.ctx, title);
    EXPECT_STREQ(title, "BANKPROBE");
    gb_set_page_table(nullptr);  // everything runs in the interpreter
    // The frame limit makes a program that never halts fail below instead of hanging.
    for (int frame = 0; frame < 4 && !m.ctx->halted; ++frame) gb_run_frame(m.ctx);
    EXPECT_TRUE(m.ctx->halted);
    EXPECT_EQ(m.ctx->wram[0], 0x42);
    EXPECT_EQ(m.ctx->hram[0], 0xB2);
    EXPECT_EQ(m.ctx->rom_bank, 2);
}
