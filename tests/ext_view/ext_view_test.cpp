// Extended view: arming from the environment, the default width and the
// game's opt-in; margins after a state load; the letterbox. This program is
// a game layer of its own: it answers `game_max_view_width` and records
// `game_ext_view_armed`, which the real game leaves at their defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {
uint16_t g_max_view_width = 160;  // the default hook's answer: no opt-in
int g_armed_calls = 0, g_armed_left = -1, g_armed_right = -1;
}  // namespace

uint16_t game_max_view_width(void) { return g_max_view_width; }
void game_ext_view_armed(gb_context*, int left, int right) {
    ++g_armed_calls;
    g_armed_left = left;
    g_armed_right = right;
}

namespace {

// A monochrome cartridge that turns the LCD on with a background of stripes
// (shade = x & 3) and spins.
std::vector<uint8_t> stripes_cart() {
    return cart::builder()
        .code(0x0150, {
                          0xAF,              // xor a
                          0xE0, 0x40,        // ldh (LCDC),a
                          0x21, 0x00, 0x80,  // ld hl,$8000
                          0x06, 0x08,        // ld b,8
                          0x3E, 0x55,        // ld a,$55
                          0x22,              // ld (hl+),a
                          0x3E, 0x33,        // ld a,$33
                          0x22,              // ld (hl+),a
                          0x05,              // dec b
                          0x20, 0xF7,        // jr nz,-9
                          0x3E, 0xE4,        // ld a,$E4
                          0xE0, 0x47,        // ldh (BGP),a
                          0x3E, 0x91,        // ld a,$91
                          0xE0, 0x40,        // ldh (LCDC),a
                          0x18, 0xFE,        // jr $
                      })
        .build();
}

ctx_ptr machine() {
    ctx_ptr c(gb_create(nullptr));
    static const std::vector<uint8_t> rom = stripes_cart();
    EXPECT_TRUE(gb_load_rom(c.get(), rom.data(), rom.size()));
    gb_reset(c.get(), true);
    return c;
}

void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// A machine of a run armed by the developer override at `width`.
ctx_ptr armed_machine(const char* width) {
    setenv("KESTRELC_VIEW_WIDTH", width, 1);
    setenv("KESTRELC_WS_WIP", "1", 1);
    auto c = machine();
    testing::internal::CaptureStderr();
    ws_arm(c.get());
    testing::internal::GetCapturedStderr();
    return c;
}

// Every case starts unarmed, as a new run does.
struct ExtView : ::testing::Test {
    void SetUp() override {
        interp_log_enabled = false;
        ws_reset();
        unsetenv("KESTRELC_VIEW_WIDTH");
        unsetenv("KESTRELC_WS_WIP");
        g_max_view_width = 160;
        g_armed_calls = 0;
        g_armed_left = g_armed_right = -1;
    }
    void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(ExtView, ArmingFromTheEnvironmentTheDefaultWidthAndTheOptIn) {
    const std::string unopted =
        "[DUZE] view width 200 requested but this game has not opted in; rendering faithful 160x144\n";
    struct row {
        const char* name;
        const char* width;  // KESTRELC_VIEW_WIDTH, null: unset
        const char* wip;    // KESTRELC_WS_WIP
        int default_width;
        uint16_t game_max;
        int left, right;
        int blank;
        std::string log;
    } rows[] = {
        {"nothing asked", nullptr, nullptr, 0, 160, 0, 0, 0, ""},
        {"200 without the override or an opt-in", "200", nullptr, 0, 160, 0, 0, 0, unopted},
        {"400 with the override: 256", "400", "1", 0, 160, 48, 48, 0,
         "[DUZE] extended view armed: 256x144 (+48 left, +48 right) [WS_WIP dev override]\n"},
        {"201: the odd column goes right", "201", "1", 0, 160, 20, 21, 0,
         "[DUZE] extended view armed: 201x144 (+20 left, +21 right) [WS_WIP dev override]\n"},
        {"the override counts a value beginning with 1", "256", "1yes", 0, 160, 48, 48, 0,
         "[DUZE] extended view armed: 256x144 (+48 left, +48 right) [WS_WIP dev override]\n"},
        {"override 0 does not count", "200", "0", 0, 160, 0, 0, 0, unopted},
        {"0 falls back to the default width", "0", "1", 256, 160, 48, 48, 0,
         "[DUZE] extended view armed: 256x144 (+48 left, +48 right) [WS_WIP dev override]\n"},
        {"abc falls back to the default width", "abc", nullptr, 200, 160, 0, 0, 0, unopted},
        {"a number with a tail is no number", "300px", "1", 0, 160, 0, 0, 0, ""},
        {"a negative number is no width", "-300", "1", 0, 160, 0, 0, 0, ""},
        {"160 asks for nothing", "160", "1", 0, 160, 0, 0, 0, ""},
        {"the game's opt-in caps the width and blanks the margins", "256", nullptr, 0, 200, 20, 20, 1,
         "[DUZE] extended view armed: 200x144 (+20 left, +20 right)\n"},
        {"an opt-in above 256 caps at 256", "999999999999", nullptr, 0, 400, 48, 48, 1,
         "[DUZE] extended view armed: 256x144 (+48 left, +48 right)\n"},
    };
    for (const row& r : rows) {
        SetUp();
        set_env("KESTRELC_VIEW_WIDTH", r.width);
        set_env("KESTRELC_WS_WIP", r.wip);
        ws_set_default_view_width(r.default_width);
        g_max_view_width = r.game_max;
        auto c = machine();
        testing::internal::CaptureStderr();
        ws_arm(c.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.log) << r.name;
        const bool armed = r.left + r.right > 0;
        EXPECT_EQ(ws_view.armed, armed ? 1 : 0) << r.name;
        EXPECT_EQ(ws_view_width(), 160 + r.left + r.right) << r.name;
        EXPECT_EQ(c->ppu->margin_left, r.left) << r.name;
        EXPECT_EQ(c->ppu->margin_right, r.right) << r.name;
        EXPECT_EQ(c->ppu->line_width, 160 + r.left + r.right) << r.name;
        EXPECT_EQ(ws_view.blank_margins, r.blank) << r.name;
        EXPECT_EQ(g_armed_calls, armed ? 1 : 0) << r.name;
        if (armed) {
            EXPECT_EQ(g_armed_left, r.left) << r.name;
            EXPECT_EQ(g_armed_right, r.right) << r.name;
        }
    }
}

TEST_F(ExtView, ArmsOncePerRunAndNeedsAPpu) {
    setenv("KESTRELC_VIEW_WIDTH", "256", 1);
    setenv("KESTRELC_WS_WIP", "1", 1);
    ws_arm(nullptr);
    gb_context no_ppu{};
    ws_arm(&no_ppu);
    EXPECT_EQ(ws_view.armed, 0);
    auto c = armed_machine("256");
    auto second = armed_machine("200");  // a second attach does not arm again
    EXPECT_EQ(g_armed_calls, 1);
    EXPECT_EQ(ws_view_width(), 256);
    EXPECT_EQ(second->ppu->line_width, 160);
}

// The rendered margins: with the override the wider rows hold the stripes
// beyond the 160 columns too.
TEST_F(ExtView, ArmedFrameHasWiderRows) {
    auto c = armed_machine("256");
    for (int i = 0; i < 3; ++i) gb_run_frame(c.get());
    const ppu_state* ppu = c->ppu;
    ASSERT_EQ(ppu->line_width, 256);
    // Column x of the view is picture column x - 48, background x & 3.
    int bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x) bad += ppu->framebuffer[y * 256 + x] != ((x - 48) & 3);
    EXPECT_EQ(bad, 0);
}

TEST_F(ExtView, StateLoadPutsTheRunsOwnMarginsBack) {
    // A state saved by an armed run: its PPU record has 256-wide rows.
    auto armed = armed_machine("256");
    gb_run_frame(armed.get());
    auto saved = std::make_unique<ppu_state>(*armed->ppu);
    ASSERT_EQ(saved->line_width, 256);

    // Loaded into a run that is not armed (the PPU block is copied byte for
    // byte): the rows go back to 160, as the presenter reads them.
    SetUp();
    auto plain = machine();
    *plain->ppu = *saved;
    ws_reapply_after_load(plain.get());
    EXPECT_EQ(plain->ppu->line_width, 160);
    EXPECT_EQ(plain->ppu->margin_left, 0);
    EXPECT_EQ(plain->ppu->margin_right, 0);
    EXPECT_EQ(ws_view_width(), 160);
    gb_run_frame(plain.get());
    gb_run_frame(plain.get());
    int bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) bad += plain->ppu->framebuffer[y * 160 + x] != (x & 3);
    EXPECT_EQ(bad, 0) << "a 160-wide picture";

    // An armed run loading a state without margins gets its margins back,
    // the X remap off and the X tables cleared.
    SetUp();
    auto wide = armed_machine("201");
    *wide->ppu = *plain->ppu;
    ws_x_remap_on(4, 7);
    EXPECT_EQ(ws_view.x_remap_offset, 12);
    EXPECT_EQ(ws_view.x_remap_ref, 7);
    ws_view.x_shadow[3] = 99;
    ws_view.x_pending[39] = -5;
    ws_reapply_after_load(wide.get());
    EXPECT_EQ(wide->ppu->line_width, 201);
    EXPECT_EQ(wide->ppu->margin_left, 20);
    EXPECT_EQ(ws_view.x_remap_on, 0);
    EXPECT_EQ(ws_view.x_shadow[3], 0);
    EXPECT_EQ(ws_view.x_pending[39], 0);
    ws_reapply_after_load(nullptr);
}

TEST_F(ExtView, LetterboxBothWays) {
    std::vector<uint32_t> wide(256 * 144), narrow(160 * 144);
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 256; ++x) wide[y * 256 + x] = 0xFF000000u | uint32_t(y << 8 | x);
        for (int x = 0; x < 160; ++x) narrow[y * 160 + x] = 0xFF000000u | uint32_t(y << 8 | x);
    }
    // 256 into 160: the middle 160 columns.
    std::vector<uint32_t> out(160 * 144, 1);
    ws_letterbox(out.data(), 160, wide.data(), 256);
    int bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) bad += out[y * 160 + x] != wide[y * 256 + x + 48];
    EXPECT_EQ(bad, 0);
    // 160 into 256: 48 black columns each side.
    out.assign(256 * 144, 1);
    ws_letterbox(out.data(), 256, narrow.data(), 160);
    bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool inside = x >= 48 && x < 208;
            bad += out[y * 256 + x] != (inside ? narrow[y * 160 + x - 48] : 0xFF000000u);
        }
    EXPECT_EQ(bad, 0);

    // Without a renderer the screenshot is the letterbox and says so.
    auto c = machine();
    EXPECT_FALSE(ws_game_view_hook_installed());
    out.assign(256 * 144, 1);
    EXPECT_FALSE(ws_compose_screenshot(c.get(), out.data(), 256, narrow.data(), 160));
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[48], narrow[0]);
    EXPECT_FALSE(ws_game_render(c.get(), out.data(), 256, narrow.data()));
    int w = 0, h = 0;
    ws_view_size(1920, 1080, true, &w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 144);

    // With one, its picture.
    ws_game_view_hook = [](gb_context*, uint32_t* dst, int width, const uint32_t*) {
        std::fill_n(dst, width * 144, 0xFF00FF00u);
        return 1;
    };
    EXPECT_TRUE(ws_game_view_hook_installed());
    EXPECT_TRUE(ws_compose_screenshot(c.get(), out.data(), 256, narrow.data(), 160));
    EXPECT_EQ(out[0], 0xFF00FF00u);
}
