// LCD register file, palette ports, palettes and reset state.
#include <array>

#include "ppu_fixture.h"

namespace {

// The machines are checked straight after construction: the fixture's constructor has already run
// ppu_init and ppu_reset with no boot ROM mapped, which gives the state a boot ROM would leave
// behind.
TEST(PpuRegisters, PostBootResetReadsBack) {
    for (auto regime : {ppu_machine::DMG, ppu_machine::CGB, ppu_machine::COMPAT}) {
        ppu_machine m(regime);
        // COMPAT counts as not CGB here, so it shares the monochrome expectations for the blank
        // colours and for io[0x6C], although its config selects the colour model.
        const bool cgb = regime == ppu_machine::CGB;
        struct {
            uint16_t addr;
            uint8_t value;
        } cases[] = {
            {0xFF40, 0x91}, {0xFF41, 0x81}, {0xFF42, 0x00}, {0xFF43, 0x00},
            {0xFF44, 0x91}, {0xFF45, 0x00}, {0xFF46, uint8_t(regime == ppu_machine::DMG ? 0xFF : 0x00)},
            {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF}, {0xFF4A, 0x00},
            {0xFF4B, 0x00}, {0xFF68, 0xC0}, {0xFF6A, 0xC0}, {0xFF4C, 0xFF},
        };
        for (auto c : cases) {
            EXPECT_EQ(m.read(c.addr), c.value) << "regime " << regime << " addr " << std::hex << c.addr;
            // Up to 0xFF4B the raw I/O byte must equal what the register read returns, so code
            // that looks at the I/O memory directly sees the same value. The palette index ports
            // and 0xFF4C are left out of this check.
            if (c.addr <= 0xFF4B) {
                EXPECT_EQ(m.io[c.addr - 0xFF00], c.value);
            }
        }
        EXPECT_EQ(m.io[0x6C], cgb ? 0xFE : 0xFF);
        EXPECT_EQ(m.ppu->mode, PPU_MODE_VBLANK);
        EXPECT_EQ(m.ppu->mode_cycles, 4u);
        // The two blanks are separate constants outside CGB mode: converting 0x67DC with
        // ppu_bgr555_to_argb gives 0xFFE6F6CD, not 0xFFE0F8D0. Changing one does not change the
        // other.
        const uint32_t rgb = cgb ? 0xFFFFFFFFu : 0xFFE0F8D0u;
        const uint16_t blank = cgb ? 0x7FFF : 0x67DC;
        // A stride of 997 samples the buffers instead of comparing each entry. ASSERT ends the
        // whole test at the first mismatch, so later regimes are then not run.
        for (int i = 0; i < PPU_FRAME_ENTRIES; i += 997) {
            ASSERT_EQ(m.ppu->rgb_framebuffer[i], rgb);
            ASSERT_EQ(m.ppu->color_framebuffer[i], blank);
        }
        // Palette 7, colour 3 is the last entry, bytes 62 and 63, so a fill that stops short shows
        // up here.
        EXPECT_EQ(ppu_palette_color(m.ppu->bg_palette_ram, 7, 3), cgb ? 0x7FFF : 0);
    }
}

TEST(PpuRegisters, ResetWithBootRomStartsDark) {
    ppu_machine m;
    m.ctx->boot_rom_mapped = 1;
    // The constructor's reset ran before the flag was set, so a second reset is needed for it to
    // take effect. That reset must also replace the VBlank state left by the first.
    ppu_reset(m.ppu.get(), m.ctx.get());
    EXPECT_EQ(m.read(0xFF40), 0x00);
    EXPECT_EQ(m.read(0xFF41), 0x80);
    EXPECT_EQ(m.read(0xFF44), 0x00);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_HBLANK);
    EXPECT_EQ(m.ppu->mode_cycles, 0u);
}

TEST(PpuRegisters, WritesStoreAndMirror) {
    ppu_machine m;
    m.write(0xFF40, 0x11);  // LCD off: no STAT side effects from here on
    struct {
        uint16_t addr;
        uint8_t value, read_back;
    } cases[] = {
        {0xFF41, 0x45, 0xC4},  // sources only: low bits kept (mode 0, LY=LYC), bit 7 on read
        {0xFF41, 0xFF, 0xFC},
        {0xFF42, 0x12, 0x12}, {0xFF43, 0x34, 0x34},
        {0xFF44, 0x56, 0x00},  // read-only
        {0xFF45, 0x07, 0x07}, {0xFF47, 0xE4, 0xE4}, {0xFF48, 0xD2, 0xD2}, {0xFF49, 0x1B, 0x1B},
        {0xFF4A, 0x40, 0x40}, {0xFF4B, 0xA7, 0xA7},
        {0xFF68, 0xFF, 0xFF},  // stored as 0xBF, bit 6 reads set
        {0xFF6A, 0x05, 0x45},
    };
    // The rows share one machine and run in order. The STAT rows come before LYC becomes 7, while
    // LY and LYC are both 0; writing 0x45 keeps source bit 6, and bit 7 and the match bit 2 make
    // it 0xC4.
    for (auto c : cases) {
        m.write(c.addr, c.value);
        EXPECT_EQ(m.read(c.addr), c.read_back) << std::hex << c.addr;
        // The mirror holds the value as read, not as written: 0x05 sent to 0xFF6A appears as 0x45.
        EXPECT_EQ(m.io[c.addr - 0xFF00], c.read_back) << std::hex << c.addr;
    }
    EXPECT_EQ(m.ppu->bgpi, 0xBF);
}

TEST(PpuRegisters, PaletteDataPorts) {
    ppu_machine m(ppu_machine::CGB);
    // Auto-increment wraps from 0x3F to 0x00 keeping bit 7.
    m.write(0xFF68, 0xBE);
    // Index 0xBE is auto-increment plus offset 0x3E, so the two writes fill 0x3E and 0x3F before
    // the index wraps to 0x80.
    m.write(0xFF69, 0x11);
    m.write(0xFF69, 0x22);
    EXPECT_EQ(m.ppu->bgpi, 0x80);
    EXPECT_EQ(m.ppu->bg_palette_ram[0x3E], 0x11);
    EXPECT_EQ(m.ppu->bg_palette_ram[0x3F], 0x22);
    // Each data write has to refresh this mirror as well, since the index moved from 0xBE to 0x80
    // without a write to 0xFF68.
    EXPECT_EQ(m.io[0x68], 0xC0);  // the index register is mirrored, the data port is not
    EXPECT_EQ(m.read(0xFF69), m.ppu->bg_palette_ram[0]);

    // Without auto-increment the index stays.
    m.write(0xFF6A, 0x03);
    m.write(0xFF6B, 0x5A);
    // Both writes land on byte 3, so the second value replaces the first.
    m.write(0xFF6B, 0x5B);
    EXPECT_EQ(m.ppu->obpi, 0x03);
    EXPECT_EQ(m.ppu->obj_palette_ram[3], 0x5B);
    EXPECT_EQ(m.read(0xFF6B), 0x5B);

    // During drawing the data is refused and reads 0xFF, but the index advances.
    m.ppu->mode = PPU_MODE_DRAW;
    // The index port still accepts writes while drawing; the refused data write then moves 0x84 on
    // to 0x85.
    m.write(0xFF68, 0x84);
    const uint8_t before = m.ppu->bg_palette_ram[4];
    m.write(0xFF69, 0x99);
    EXPECT_EQ(m.ppu->bg_palette_ram[4], before);
    EXPECT_EQ(m.ppu->bgpi, 0x85);
    EXPECT_EQ(m.read(0xFF69), 0xFF);
    EXPECT_EQ(m.read(0xFF6B), 0xFF);
    m.ppu->mode = PPU_MODE_HBLANK;
    // The stored byte was merely hidden during drawing, and the sprite index is still 3.
    EXPECT_EQ(m.read(0xFF6B), 0x5B);
}

TEST(PpuPalettes, Bgr555Conversion) {
    struct {
        uint16_t in;
        uint32_t out;
    } cases[] = {
        {0x0000, 0xFF000000}, {0x7FFF, 0xFFFFFFFF}, {0xFFFF, 0xFFFFFFFF},  // bit 15 ignored
        {0x001F, 0xFFFF0000}, {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF},
        {0x0001, 0xFF080000},  // 255 / 31 truncates to 8
        {0x67DC, 0xFFE6F6CD}, {0x32EE, 0xFF73BD62}, {0x2A66, 0xFF319C52}, {0x0841, 0xFF081010},
    };
    // Each channel is x * 255 / 31, truncated. For 0x67DC red is 28, giving 230 (0xE6); widening
    // by bit shifts, as the acid2 comparison does, would give 0xE7.
    for (auto c : cases) EXPECT_EQ(ppu_bgr555_to_argb(c.in), c.out) << std::hex << c.in;
}

TEST(PpuPalettes, SpriteColourPerRegime) {
    uint8_t ram[64] = {};
    // A colour sits at (palette * 4 + colour) * 2, low byte first, so this one occupies bytes 12
    // and 13 and reads as 0x1234.
    ram[(1 * 4 + 2) * 2] = 0x34;  // palette 1, colour 2
    ram[(1 * 4 + 2) * 2 + 1] = 0x12;
    ram[(1 * 4 + 1) * 2] = 0x78;  // palette 1, colour 1
    ram[(1 * 4 + 1) * 2 + 1] = 0x56;
    ppu_machine dmg, cgb(ppu_machine::CGB), compat(ppu_machine::COMPAT);
    // Palette byte 0x24: colour 2 -> shade 2, colour 1 -> shade 1.
    EXPECT_EQ(ppu_sprite_color(dmg.ctx.get(), ram, 1, 2, 0x24), DMG_SHADES[2]);
    // The monochrome palette byte has no say in CGB mode: 0x00 would map colour 2 to shade 0, yet
    // entry 2 is returned.
    EXPECT_EQ(ppu_sprite_color(cgb.ctx.get(), ram, 1, 2, 0x00), 0x1234);
    // Compatibility mode looks up twice: bits 4-5 of 0x14 turn colour 2 into shade 1, and that
    // shade picks the entry in palette RAM.
    EXPECT_EQ(ppu_sprite_color(compat.ctx.get(), ram, 1, 2, 0x14), 0x5678);  // colour 2 -> shade 1
    // Without a context the monochrome path is used.
    EXPECT_EQ(ppu_sprite_color(nullptr, ram, 1, 3, 0xC0), DMG_SHADES[3]);
}

// The compatibility palettes a monochrome cartridge gets on colour hardware.
struct compat_case {
    const char* what;
    // -1 lets the cartridge header decide; a manual choice takes precedence over the header.
    int boot_palette_index;
    // 0x33 hands the decision to the two-character new licensee code.
    uint8_t licensee;
    const char* new_licensee;  // bytes 0x144-0x145
    uint8_t title_sum;         // of 0x134-0x143, made up by byte 0x134
    uint8_t fourth_letter;     // title byte 0x137
    std::array<uint16_t, 4> obj0, bg0;
};

TEST(PpuPalettes, CompatibilityPaletteSelection) {
    const std::array<uint16_t, 4> combo0_obj = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const std::array<uint16_t, 4> combo0_bg = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    // Combination 4: sum 0x88 stands at position 1, among the rows taken without a letter check.
    const std::array<uint16_t, 4> combo4 = {0x7E74, 0x03FF, 0x0180, 0x0000};
    const compat_case cases[] = {
        {"other licensee", -1, 0x02, "", 0xB3, 'U', combo0_obj, combo0_bg},
        {"fourth letter matches the second 0xB3 row", -1, 0x01, "", 0xB3, 'U',
         {0x7FFF, 0x01DF, 0x0112, 0x0000}, {0x7FFF, 0x42B5, 0x3DC8, 0x0000}},
        {"no letter matches any 0xB3 row", -1, 0x01, "", 0xB3, 'X', combo0_obj, combo0_bg},
        {"a sum among the first 65 rows needs no letter", -1, 0x01, "", 0x88, 'X', combo4, combo4},
        {"new licensee code 01 is the maker too", -1, 0x33, "01", 0x88, 'X', combo4, combo4},
        {"new licensee code 00 is another maker", -1, 0x33, "00", 0x88, 'X', combo0_obj, combo0_bg},
        {"manual choice 3 is combination 8", 3, 0x02, "", 0xB3, 'X',
         {0x53FF, 0x4A5F, 0x7E52, 0x0000}, {0x53FF, 0x4A5F, 0x7E52, 0x0000}},
    };
    for (const auto& c : cases) {
        ppu_machine m(ppu_machine::COMPAT);
        std::vector<uint8_t> rom(0x8000, 0);
        rom[0x137] = c.fourth_letter;
        // The other title bytes are zero, so this byte and the fourth letter alone make the sum:
        // 0xB3 with 'U' (0x55) needs 0x5E.
        rom[0x134] = uint8_t(c.title_sum - c.fourth_letter);
        rom[0x14B] = c.licensee;
        std::memcpy(&rom[0x144], c.new_licensee, std::strlen(c.new_licensee));
        // The context borrows this buffer, so it has to stay alive through the reset below, which
        // reads the header.
        m.ctx->rom = rom.data();
        m.ctx->rom_size = rom.size();
        m.ctx->boot_palette_index = c.boot_palette_index;
        ppu_reset(m.ppu.get(), m.ctx.get());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ppu_palette_color(m.ppu->obj_palette_ram, 0, i), c.obj0[i]) << c.what << " colour " << i;
            EXPECT_EQ(ppu_palette_color(m.ppu->bg_palette_ram, 0, i), c.bg0[i]) << c.what << " colour " << i;
        }
        // Background palette 1 must stay zero. The first colour is non-zero in each expected
        // palette, so a copy running past palette 0 would be noticed.
        EXPECT_EQ(ppu_palette_color(m.ppu->bg_palette_ram, 1, 0), 0) << c.what;
    }
}

TEST(PpuPalettes, ReapplyOnlyInCompatibilityMode) {
    ppu_machine cgb(ppu_machine::CGB);
    cgb.ctx->boot_palette_index = 3;
    // Choice 3 would put 0x53FF and 0x4A5F into the first two colours, so finding white in both
    // proves that the call left CGB palettes alone.
    ppu_reapply_compat_palettes(cgb.ppu.get(), cgb.ctx.get());
    EXPECT_EQ(ppu_palette_color(cgb.ppu->bg_palette_ram, 0, 0), 0x7FFF);
    EXPECT_EQ(ppu_palette_color(cgb.ppu->bg_palette_ram, 0, 1), 0x7FFF);

    ppu_machine compat(ppu_machine::COMPAT);
    compat.ctx->boot_palette_index = 3;
    // No reset is needed after changing the choice; this call alone rewrites the palettes.
    ppu_reapply_compat_palettes(compat.ppu.get(), compat.ctx.get());
    EXPECT_EQ(ppu_palette_color(compat.ppu->bg_palette_ram, 0, 1), 0x4A5F);
}

TEST(PpuPalettes, BootPaletteCopyStartsMidRow) {
    uint8_t dest[8] = {};
    // The second argument counts colours, not rows: 15 is the last colour of the fourth row of
    // four. Four colours are written, so the destination needs 8 bytes.
    gb_copy_boot_palette(dest, 15);  // colour 15, then the first three of the next row
    const uint16_t expected[4] = {0x0000, 0x7FFF, 0x421F, 0x1CF2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uint16_t(dest[i * 2] | dest[i * 2 + 1] << 8), expected[i]);
}

TEST(PpuState, VramReadAndNames) {
    ppu_machine m;
    *m.vram_at(1, 0x9FFF) = 0x42;
    *m.vram_at(0, 0x8000) = 0x24;
    // Bank 1 at 0x9FFF is offset 0x3FFF in the fixture's memory, the far end of the second bank.
    EXPECT_EQ(ppu_vram_read(m.ctx.get(), 1, 0x9FFF), 0x42);
    EXPECT_EQ(ppu_vram_read(m.ctx.get(), 0, 0x8000), 0x24);
    // Addresses just below and just above VRAM read as 0xFF, as does a null context, instead of
    // indexing outside the array.
    EXPECT_EQ(ppu_vram_read(m.ctx.get(), 0, 0x7FFF), 0xFF);
    EXPECT_EQ(ppu_vram_read(m.ctx.get(), 0, 0xA000), 0xFF);
    EXPECT_EQ(ppu_vram_read(nullptr, 0, 0x8000), 0xFF);
    EXPECT_STREQ(ppu_mode_name(0), "HBLANK");
    EXPECT_STREQ(ppu_mode_name(1), "VBLANK");
    EXPECT_STREQ(ppu_mode_name(2), "OAM");
    EXPECT_STREQ(ppu_mode_name(3), "DRAW");
    EXPECT_STREQ(ppu_mode_name(7), "UNKNOWN");
    EXPECT_STREQ(ppu_mode_name(-1), "VBLANK");
    EXPECT_FALSE(ppu_is_cgb_mode(nullptr));
    EXPECT_FALSE(ppu_is_compat_mode(nullptr));
}

}  // namespace
