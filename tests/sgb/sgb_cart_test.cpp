// The SGB cartridge end to end, in the interpreter and translated: its
// commands arrive as the P1 pulses it writes, and the picture, the border
// and the player IDs it read are what those commands make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "devices/sgb.h"
#include "sgb_packets/translation.h"
#include "support/rom_runner.h"
#include "support/screenshot.h"

namespace {

// PAL_SET chose system palettes 1, 2, 3, 0; colour 0 is palette 0's.
const uint16_t kPalettes[4][4] = {
    {0x1111, 0x001F, 0x0010, 0x0421},
    {0x1111, 0x03E0, 0x0200, 0x0842},
    {0x1111, 0x7C00, 0x4000, 0x0C63},
    {0x1111, 0x56B5, 0x294A, 0x0000},
};

// ATTR_BLK (2,2)-(9,8): inside 1, edge 2, outside 3.
int cell_palette(int cx, int cy) {
    if (cx < 2 || cx > 9 || cy < 2 || cy > 8) return 3;
    return (cx == 2 || cx == 9 || cy == 2 || cy == 8) ? 2 : 1;
}

struct SgbCart : ::testing::TestWithParam<bool> {
    void TearDown() override { gb_set_page_table(nullptr); }
};

std::string where(bool translated) { return translated ? "translated" : "interpreted"; }

}  // namespace

TEST_P(SgbCart, CommandsColourTheFrameDrawTheBorderAndNumberThePlayers) {
    const bool translated = GetParam();
    rom_runner r;
    ASSERT_TRUE(r.load(std::filesystem::path(KESTREL_CARTS_DIR) / "sgb_packets.gb"));
    gb_set_page_table(translated ? &kt_sgb_packets::page_table : nullptr);
    gb_context* ctx = r.ctx();
    ASSERT_TRUE(sgb_enabled(ctx->sgb)) << "header 0x146 = 3 and licensee 0x33";
    ASSERT_TRUE(r.run_until([](rom_runner& m) { return m.ctx()->hram[0x0F] == 0x42; }, 60)) << where(translated);
    // Two whole frames with the LCD on.
    r.run_frame();
    r.run_frame();
    if (translated) {
        EXPECT_EQ(ctx->total_fallbacks, 0u) << "the cartridge ran as generated code";
    }

    EXPECT_EQ(sgb_command_count(ctx->sgb), 8u);
    EXPECT_EQ(sgb_last_command(ctx->sgb), 0x17) << "MASK_EN last";
    EXPECT_EQ(sgb_mask_mode(ctx->sgb), 0);

    // Five ID reads of four players, a read with the buttons selected (their
    // lines, none held), then the sequence goes on.
    const uint8_t ids[7] = {0xFE, 0xFD, 0xFC, 0xFF, 0xFE, 0xDF, 0xFD};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ctx->hram[i], ids[i]) << where(translated) << ", FF8" << i;

    // The stripes (shade = x & 3) in the palette of each 8 x 8 cell.
    ASSERT_EQ(ctx->ppu->line_width, 160);
    int bad = 0;
    std::string first;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint16_t want = kPalettes[cell_palette(x / 8, y / 8)][x & 3];
            const uint16_t got = ctx->ppu->color_framebuffer[y * 160 + x];
            if (got != want && bad++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got);
        }
    EXPECT_EQ(bad, 0) << where(translated) << ", first at " << first;
    EXPECT_EQ(ctx->ppu->rgb_framebuffer[0], ppu_bgr555_to_argb(kPalettes[3][0]));

    // The border against its golden picture (KESTREL_UPDATE_GOLDEN=1 writes it).
    std::vector<uint32_t> border(256 * 224);
    ASSERT_TRUE(sgb_render_border(ctx->sgb, border.data()));
    EXPECT_EQ(sgb_border_revision(ctx->sgb), 2u);
    const std::filesystem::path golden = std::filesystem::path(KESTREL_SGB_GOLDEN_DIR) / "sgb_packets_border.png";
    const char* update = std::getenv("KESTREL_UPDATE_GOLDEN");
    if (update && std::string(update) == "1" && !translated) {
        ASSERT_TRUE(stbi_write_png(golden.c_str(), 256, 224, 4, border.data(), 256 * 4));
        GTEST_SKIP() << "wrote " << golden;
    }
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> want(stbi_load(golden.c_str(), &w, &h, &n, 4), stbi_image_free);
    ASSERT_TRUE(want) << golden;
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 224);
    EXPECT_EQ(std::memcmp(want.get(), border.data(), border.size() * 4), 0) << where(translated);
}

INSTANTIATE_TEST_SUITE_P(Engines, SgbCart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Translated" : "Interpreted"; });
