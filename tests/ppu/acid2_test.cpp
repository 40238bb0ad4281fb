// The acid2 test cartridges: the picture after they finish must match the
// reference screenshot pixel for pixel. The references use their own colour
// space (monochrome shades #FFFFFF/#AAAAAA/#555555/#000000, colour channels
// widened as (x << 3) | (x >> 2)), so the comparison maps our monochrome
// shade numbers and our BGR555 colours into that space.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <memory>
#include <string>

#include "core/gb.h"
#include "devices/ppu.h"
#include "support/testroms.h"

namespace {

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

rgb widen(uint16_t bgr555) {
    auto w = [](int x) { return uint8_t((x << 3) | (x >> 2)); };
    return {w(bgr555 & 31), w((bgr555 >> 5) & 31), w((bgr555 >> 10) & 31)};
}

rgb dmg_reference_shade(uint8_t shade) {
    static const uint8_t levels[4] = {0xFF, 0xAA, 0x55, 0x00};
    const uint8_t v = levels[shade & 3];
    return {v, v, v};
}

struct ctx_deleter {
    void operator()(gb_context* ctx) const { gb_destroy(ctx); }
};

enum class regime { dmg, cgb, compat };

// Runs the cartridge for `frames` frames (the acid2 pictures are complete
// within a few) and returns the machine.
std::unique_ptr<gb_context, ctx_deleter> run_cartridge(const std::filesystem::path& rom_path, regime mode,
                                                       int frames) {
    gb_config config{};
    config.model = mode == regime::dmg ? 0 : 1;
    config.cgb_compatibility_mode = mode == regime::compat ? 1 : 0;
    config.cgb_supported = mode == regime::cgb;
    config.reserved1 = 1;
    config.reserved2 = 100;
    std::unique_ptr<gb_context, ctx_deleter> ctx(gb_create(&config));
    if (!ctx) return ctx;
    if (mode == regime::compat) ctx->hardware_mode = 3;  // colour hardware for a monochrome cartridge
    const auto rom = testroms::read_file(rom_path);
    if (!gb_load_rom(ctx.get(), rom.data(), rom.size())) return nullptr;
    for (int i = 0; i < frames; ++i) gb_run_frame(ctx.get());
    return ctx;
}

// Counts the pixels that differ from the reference and describes the first.
int compare(const gb_context* ctx, const std::filesystem::path& png, bool cgb, std::string& first) {
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> img(stbi_load(png.c_str(), &w, &h, &n, 3), stbi_image_free);
    if (!img || w != 160 || h != 144) {
        first = "reference image not readable: " + png.string();
        return -1;
    }
    const ppu_state* ppu = ctx->ppu;
    int bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) {
            const int i = y * ppu->line_width + ppu->margin_left + x;
            const rgb ours = cgb ? widen(ppu->color_framebuffer[i]) : dmg_reference_shade(ppu->framebuffer[i]);
            const uint8_t* p = img.get() + (y * 160 + x) * 3;
            const rgb ref{p[0], p[1], p[2]};
            if (ours == ref) continue;
            if (bad++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "first at (%d,%d): ours %02X%02X%02X, reference %02X%02X%02X", x, y,
                              ours.r, ours.g, ours.b, ref.r, ref.g, ref.b);
                first = text;
            }
        }
    return bad;
}

struct acid_case {
    const char* name;
    const char* rom;
    const char* reference;
    regime mode;
};

class Acid2 : public testing::TestWithParam<acid_case> {};

TEST_P(Acid2, MatchesReference) {
    const acid_case c = GetParam();
    KESTREL_REQUIRE_TESTROM(rom, c.rom);
    KESTREL_REQUIRE_TESTROM(png, c.reference);
    auto ctx = run_cartridge(rom, c.mode, 30);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ppu_is_compat_mode(ctx.get()), c.mode == regime::compat);
    std::string first;
    const int bad = compare(ctx.get(), png, c.mode != regime::dmg, first);
    EXPECT_EQ(bad, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Screens, Acid2,
                         testing::Values(acid_case{"dmg", "acid2/dmg-acid2/dmg-acid2.gb",
                                                   "acid2/dmg-acid2/img/reference-dmg.png", regime::dmg},
                                         acid_case{"dmg_on_colour_hardware", "acid2/dmg-acid2/dmg-acid2.gb",
                                                   "acid2/dmg-acid2/img/reference-cgb.png", regime::compat},
                                         acid_case{"cgb", "acid2/cgb-acid2/cgb-acid2.gbc",
                                                   "acid2/cgb-acid2/img/reference.png", regime::cgb}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
