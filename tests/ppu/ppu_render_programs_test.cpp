// Real programs drawn both ways: test ROMs that change scroll, palettes,
// LCDC and the window while lines are drawn, and use sprites, flips, both
// VRAM banks and both tile numberings, run in two machines, one rendering in
// tile-row spans (looking colours up both ways in turn) and one pixel by
// pixel. The whole machine must agree after every frame.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/ppu.h"
#include "state/hash.h"
#include "support/rom_runner.h"
#include "support/testroms.h"

namespace {

bool load_on(rom_runner& run, const std::filesystem::path& path, const char* hardware) {
    if (std::strcmp(hardware, "dmg") == 0) return run.load(path);
    gb_context* probe = gb_create(nullptr);
    if (!probe) return false;
    gb_config config = probe->config;
    gb_destroy(probe);
    config.model = 1;
    config.cgb_supported = std::strcmp(hardware, "cgb") == 0;
    if (!run.load(path, &config)) return false;
    if (std::strcmp(hardware, "compat") == 0) {
        run.ctx()->config.cgb_compatibility_mode = 1;
        gb_reset(run.ctx(), true);
    }
    return true;
}

TEST(PpuRenderPrograms, SpansMatchPixelByPixelEveryFrame) {
    KESTREL_REQUIRE_TESTROM(first, "acid2/cgb-acid2/cgb-acid2.gbc");
    const std::filesystem::path root = testroms::root();
    const struct {
        const char* rom;
        const char* hardware;
        int frames;
    } cases[] = {
        {"acid2/cgb-acid2/cgb-acid2.gbc", "cgb", 30},
        {"acid2/cgb-acid-hell/cgb-acid-hell.gbc", "cgb", 30},
        {"acid2/dmg-acid2/dmg-acid2.gb", "dmg", 30},
        {"acid2/dmg-acid2/dmg-acid2.gb", "compat", 30},
        {"mealybug/m3_bgp_change_sprites.gb", "dmg", 20},
        {"mealybug/m3_scx_low_3_bits.gb", "compat", 20},
        {"mealybug/m3_lcdc_tile_sel_win_change.gb", "dmg", 20},
        {"mealybug/m3_lcdc_win_en_change_multiple_wx.gb", "dmg", 20},
        {"mealybug/m3_wx_4_change_sprites.gb", "compat", 20},
        {"mealybug/m3_scy_change.gb", "dmg", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rom) + " on " + c.hardware);
        const std::filesystem::path path = root / c.rom;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing test ROM " << path;
            continue;
        }
        rom_runner span, pixel;
        ASSERT_TRUE(load_on(span, path, c.hardware));
        ASSERT_TRUE(load_on(pixel, path, c.hardware));
        for (int frame = 0; frame < c.frames; ++frame) {
            ppu_render_by_pixel = false;
            ppu_render_shuffles = frame % 2 == 0;  // both ways of drawing spans
            span.run_frame();
            ppu_render_shuffles = true;
            ppu_render_by_pixel = true;
            pixel.run_frame();
            ppu_render_by_pixel = false;
            ASSERT_EQ(hash_state(span.ctx(), nullptr), hash_state(pixel.ctx(), nullptr)) << "frame " << frame;
            ASSERT_EQ(0, std::memcmp(span.ctx()->ppu, pixel.ctx()->ppu, sizeof(ppu_state))) << "frame " << frame;
        }
    }
}

}  // namespace
