// End to end: the game program (every instruction interpreted) on a
// cartridge that prints over the serial port writes the page into prints/ of
// its working folder, named after the cartridge title: an assembled one that
// prints one known band, and a public printing test program.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <memory>

#include "program_run.h"
#include "tests/support/testroms.h"

namespace {

using image_ptr = std::unique_ptr<uint8_t, void (*)(void*)>;

image_ptr load_page(const std::filesystem::path& page, int* w, int* h) {
    int n = 0;
    return image_ptr(stbi_load(page.c_str(), w, h, &n, 4), stbi_image_free);
}

TEST(PrinterCartridge, ProgramWritesThePrintedBand) {
    program_run p;
    ASSERT_EQ(p.run(KESTREL_DEMO_PROGRAM_EMPTY,
                    "QUORVELL_MOD_MODE=1 KESTREL_ROM_PATH='" KESTREL_PRINTER_CART "'", "--limit-frames 120"),
              0)
        << p.read("err.txt");
    const std::filesystem::path page = p.dir / "prints" / "kestrel_print_0001.png";
    const std::string err = p.read("err.txt");
    EXPECT_NE(err.find("[PRINTER] Output: " + (p.dir / "prints").string() + "/kestrel_print_NNNN.png\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[PRINTER] Saved " + page.string() + " (160x16)\n"), std::string::npos) << err;

    int w = 0, h = 0;
    const image_ptr img = load_page(page, &w, &h);
    ASSERT_TRUE(img) << page;
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 16);
    // Byte k of the band is k mod 256: tile t, row y has planes 16t + 2y and
    // 16t + 2y + 1; palette E4 maps colour c to grey c.
    static const uint8_t greys[4] = {0xFF, 0xAA, 0x55, 0x00};
    int bad = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 160; ++x) {
            const int tile = (y / 8) * 20 + x / 8;
            const uint8_t low = uint8_t(16 * tile + 2 * (y % 8)), high = uint8_t(low + 1);
            const int bit = 7 - x % 8;
            const int colour = ((high >> bit) & 1) << 1 | ((low >> bit) & 1);
            if (img.get()[(y * 160 + x) * 4] != greys[colour]) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

// The public test program prints what was typed: A types the character
// under the cursor ("1"), Start sends it to the printer as one band.
TEST(PrinterCartridge, PublicTestProgramPrintsWhatWasTyped) {
    KESTREL_REQUIRE_TESTROM(rom, "homebrew/mmuszkow-gbprinter/print.gb");
    program_run p;
    ASSERT_EQ(p.run(KESTREL_DEMO_PROGRAM_EMPTY, "QUORVELL_MOD_MODE=1 KESTREL_ROM_PATH='" + rom.string() + "'",
                    "--limit-frames 300 --input F60:A:5,F120:S:5"),
              0)
        << p.read("err.txt");
    int w = 0, h = 0;
    const image_ptr img = load_page(p.dir / "prints" / "print_0001.png", &w, &h);
    ASSERT_TRUE(img) << p.read("err.txt");
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 16);
    int black = 0;
    for (int i = 0; i < w * h; ++i) black += img.get()[i * 4] == 0x00;
    EXPECT_GT(black, 10) << "the typed character is on the page";
}

}  // namespace
