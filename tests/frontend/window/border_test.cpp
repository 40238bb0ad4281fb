// Borders in a real window: a custom border framing the game, switching it
// off and on, a border of the wrong size, the per-game border choice, and
// the Super Game Boy border with its per-game cache file.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/sgb.h"
#include "frontend/borders.h"
#include "frontend/frame_driver.h"
#include "frontend/game_profile.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "window_support.h"

namespace {

// A 256 x 224 border of 16 x 16 blocks in four colours; the game's window
// (48-207 x 40-183) transparent.
std::vector<uint8_t> border_picture(uint32_t tint = 0) {
    // The words are 0xAARRGGBB; their top byte is not used, since alpha is written separately
    // below.
    static const uint32_t colours[4] = {0xFF3050A0, 0xFFA0C030, 0xFF702080, 0xFFE0E0E0};
    std::vector<uint8_t> rgba(256 * 224 * 4);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &rgba[((size_t)y * 256 + (size_t)x) * 4];
            const bool game = x >= 48 && x < 208 && y >= 40 && y < 184;
            // The tint is XORed into the colour, so 0x00FFFFFF inverts it: 0x3050A0 becomes
            // 0xCFAF5F. The picture then differs from the untinted one at every opaque pixel.
            const uint32_t c = game ? 0 : (colours[(x / 16 + y / 16) % 4] ^ tint);
            // Bytes go out as R, G, B, A, the order stbi_write_png expects for four channels.
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = game ? 0 : 255;
        }
    return rgba;
}

// ASSERT_TRUE needs a void function and leaves just this helper; the calling test is marked failed
// but carries on.
void write_picture(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4));
}

// Gives the Super Game Boy a complete border: every map entry tile 0 with
// palette 0, every pixel of tile 0 colour 1 (BGR555 `colour`).
void send_sgb_border(sgb_state* sgb, uint16_t colour, uint32_t revision) {
    std::memset(sgb->border_tiles, 0, sizeof sgb->border_tiles);
    // Bytes 0, 2, ... 14 of a tile are the lowest bit plane of its eight rows. With 0xFF there and
    // the other planes zero, each pixel gets index 1, which border_palettes[0][1] then colours.
    for (int row = 0; row < 8; ++row) sgb->border_tiles[2 * row] = 0xFF;
    std::memset(sgb->border_map, 0, sizeof sgb->border_map);
    sgb->border_palettes[0][1] = colour;
    sgb->border_tiles_ready = 1;
    sgb->border_map_ready = 1;
    // The presenter renders again when this number changes, so a second border needs a new
    // revision to be noticed.
    sgb->border_revision = revision;
}

// Gives each test a state directory of its own, named by process id, and default settings. A test
// writes its border files first and then calls start(), because start-up is what reads the
// preferences and loads the custom border.
class BorderWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kestrel_border_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "borders");
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        platform_reset_dirs();
        prepare_windowed_run();
    }
    void TearDown() override {
        // The platform goes down before the context is destroyed, as the presenter may be
        // following that context. The calls after it clear process-wide state that the next test
        // would otherwise inherit.
        platform_shutdown();
        if (ctx) gb_destroy(ctx);
        prefs_set_game_identifier("");
        profile_reset();
        video_set_pending_border("");
        unsetenv("KESTREL_STATE_DIR");
        platform_reset_dirs();
        fs::remove_all(dir);
    }
    // Starts the platform with `prefs` in runtime_prefs.ini, in a window of
    // the bordered screen's size at scale 2 unless told otherwise.
    void start(const char* prefs, int w = 512, int h = 448) {
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before start-up reads them.
        std::ofstream(dir / "runtime_prefs.ini") << prefs;
        platform_set_start_window_size(w, h);
        const bool started = start_platform();
        // The requested size is cleared before the assertion, which returns on failure and would
        // leave it set for a later start. A size of 0, 0 means the default window.
        platform_set_start_window_size(0, 0);
        ASSERT_TRUE(started);
    }
    // An SGB machine that the presenter follows, for the game "SGBGAME".
    void attach_sgb_context() {
        // The context is stored in the member before the checks, so TearDown frees it even when a
        // later assertion fails.
        ctx = gb_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->sgb, nullptr);
        active_context = ctx;
    }
    // The screenshot is requested first and written by the present that follows. If loading fails
    // the image is empty, so check its size before calling at().
    image shoot(const std::vector<uint32_t>& frame, const char* name) {
        const fs::path path = dir / name;
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        video_present_frame(frame.data(), true);
        return load_png(path);
    }
    // Returns what a single present wrote to stderr; an empty string means the frame logged
    // nothing.
    std::string present_and_log() {
        testing::internal::CaptureStderr();
        video_present_frame(block_frame().data(), true);
        return testing::internal::GetCapturedStderr();
    }
    fs::path cache() const { return dir / "sgb_borders" / "SGBGAME.png"; }
    fs::path dir;
    gb_context* ctx = nullptr;
};

// Compares two RGBA pixels without their alpha; same_rgb takes a packed ARGB word instead.
bool same_rgba_rgb(const uint8_t* shot, const uint8_t* want) {
    return shot[0] == want[0] && shot[1] == want[1] && shot[2] == want[2];
}

}  // namespace

TEST_F(BorderWindow, CustomBorderFramesTheGameAndGoesWithItsSwitch) {
    const std::vector<uint8_t> picture = border_picture();
    // The file has to exist before start(), which loads it without a further call.
    write_picture(dir / "borders" / "frame.png", 256, 224, picture);
    start("border.enabled=1\n");
    ASSERT_NE(video_custom_border_texture(), 0u);
    EXPECT_EQ(video_custom_border_name(), "frame.png");
    EXPECT_EQ(video_screen_width(), 256);
    EXPECT_EQ(video_screen_height(), 224);
    // 512/256 and 448/224 are both 2, so the bordered screen fills the window and starts at 0.
    EXPECT_EQ(g_viewport.game_x, 0);
    EXPECT_EQ(g_viewport.game_width, 512);
    EXPECT_EQ(g_viewport.game_height, 448);

    const std::vector<uint32_t> frame = block_frame();
    const image shot = shoot(frame, "bordered.png");
    ASSERT_EQ(shot.w, 512);
    ASSERT_EQ(shot.h, 448);
    EXPECT_TRUE(same_rgba_rgb(shot.at(1, 1), &picture[0]));
    // Window pixel (511, 447) halves to (255, 223), the border's last pixel.
    EXPECT_TRUE(same_rgba_rgb(shot.at(511, 447), &picture[(223 * 256 + 255) * 4]));
    // The game sits at (48, 40) of the border, both scaled by 2.
    EXPECT_TRUE(same_rgb(shot.at(96, 80), frame[0]));
    // The game covers 320x288 window pixels, so its last one is 319 right of and 287 below its
    // corner.
    EXPECT_TRUE(same_rgb(shot.at(96 + 319, 80 + 287), frame[160 * 144 - 1]));
    // Window column 95 halves to 47, the last border column left of the game.
    EXPECT_TRUE(same_rgba_rgb(shot.at(95, 80), &picture[(40 * 256 + 47) * 4]));
    expect_golden(shot, "border_blocks_2x.png");

    // Off: the texture goes at once and the view is unframed again.
    g_prefs.border_enabled = false;
    // The changed setting is applied through this call, which returns 0 when no border ends up
    // loaded and 1 when one does.
    EXPECT_EQ(video_load_custom_border(), 0);
    EXPECT_EQ(video_custom_border_texture(), 0u);
    EXPECT_EQ(video_custom_border_name(), "");
    EXPECT_EQ(video_screen_width(), 160);
    // On: the same file again.
    g_prefs.border_enabled = true;
    EXPECT_EQ(video_load_custom_border(), 1);
    EXPECT_NE(video_custom_border_texture(), 0u);
    EXPECT_EQ(video_custom_border_name(), "frame.png");
    EXPECT_EQ(video_screen_width(), 256);
}

TEST_F(BorderWindow, ABorderOfAnotherSizeIsSkippedAndTheViewStaysUnframed) {
    write_picture(dir / "borders" / "big.png", 320, 240, std::vector<uint8_t>(320 * 240 * 4, 0x80));
    testing::internal::CaptureStderr();
    // Capturing begins before start() because the size message is logged during start-up. With no
    // size requested, the window is the unframed 160x144 at scale 2, checked below as 320x288.
    start("border.enabled=1\n", 0, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[BORDER] " + (dir / "borders" / "big.png").string() +
                       " is 320x240, expected 256x224 - skipping\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(video_custom_border_texture(), 0u);
    EXPECT_EQ(video_screen_width(), 160);
    EXPECT_EQ(video_screen_height(), 144);
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 288);
}

TEST_F(BorderWindow, TheRememberedNameAndTheGamesChoiceSelectTheirBorder) {
    write_picture(dir / "borders" / "a.png", 256, 224, border_picture());
    write_picture(dir / "borders" / "b.png", 256, 224, border_picture(0x00FFFFFF));
    start("border.enabled=1\nborder.file=b.png\n");
    // The list has a.png at index 0 and b.png at 1, so the remembered name is found as 1.
    EXPECT_EQ(video_border_selected(), 1);
    EXPECT_EQ(video_custom_border_name(), "b.png");
    video_select_border(0);
    EXPECT_EQ(video_custom_border_name(), "a.png");
    EXPECT_EQ(g_prefs.border_file, "a.png") << "what runtime_prefs.ini remembers";
    // Index 2 is past the two files, and the selection stays as it was.
    video_select_border(2);
    EXPECT_EQ(video_custom_border_name(), "a.png");
    // A game's stored border file wins over the one start-up showed.
    g_prefs.game_options["GAME"] = {{"custom_border_file", "b.png"}};
    prefs_apply_game_profile(nullptr, "GAME");
    EXPECT_EQ(video_custom_border_name(), "b.png");
    // The assignment replaces the game's whole option set, so the file choice above is gone and
    // just the switch remains.
    g_prefs.game_options["GAME"] = {{"custom_border", "0"}};
    prefs_apply_game_profile(nullptr, "GAME");
    EXPECT_EQ(video_custom_border_texture(), 0u);
}

TEST_F(BorderWindow, TheCartridgesBorderUploadsAndRewritesItsCache) {
    start("");
    attach_sgb_context();
    prefs_set_game_identifier("SGBGAME");
    EXPECT_EQ(present_and_log(), "") << "no border sent yet";
    EXPECT_EQ(video_sgb_border_texture(), 0u);

    // BGR555 keeps red in the low five bits: 0x001F is red 31, shown as 255. Likewise 0x7C00 is
    // full blue and 0x03E0 full green.
    send_sgb_border(ctx->sgb, 0x001F, 2);  // red
    std::string log = present_and_log();
    EXPECT_EQ(log, "[SGB] Saved cart border cache (rev 2): " + cache().string() + "\n");
    ASSERT_NE(video_sgb_border_texture(), 0u);
    EXPECT_TRUE(video_cart_border_shown());
    EXPECT_EQ(video_screen_width(), 256);
    std::vector<uint32_t> rendered(256 * 224);
    ASSERT_TRUE(sgb_render_border(ctx->sgb, rendered.data()));
    image cached = load_png(cache());
    ASSERT_EQ(cached.w, 256);
    ASSERT_EQ(cached.h, 224);
    // Compares all 256 x 224 x 4 bytes, alpha included, so the cache must hold exactly what
    // sgb_render_border produces.
    EXPECT_EQ(std::memcmp(cached.rgba.data(), rendered.data(), cached.rgba.size()), 0);
    const std::vector<uint32_t> frame = block_frame();
    image shot = shoot(frame, "sgb.png");
    ASSERT_EQ(shot.w, 512);
    EXPECT_TRUE(same_rgb(shot.at(2, 2), 0xFFFF0000u));
    EXPECT_TRUE(same_rgb(shot.at(96, 80), frame[0]));

    EXPECT_EQ(present_and_log(), "") << "the same revision is not rendered again";
    send_sgb_border(ctx->sgb, 0x7C00, 3);  // blue
    log = present_and_log();
    EXPECT_EQ(log, "[SGB] Saved cart border cache (rev 3): " + cache().string() + "\n");
    cached = load_png(cache());
    // Index 2 is the blue byte and index 0 the red one: the new border has replaced the red
    // picture in the file.
    EXPECT_EQ(cached.at(0, 0)[2], 255);
    EXPECT_EQ(cached.at(0, 0)[0], 0);
    for (const auto& entry : fs::directory_iterator(dir / "sgb_borders"))
        EXPECT_EQ(entry.path(), cache()) << "no temporary file left";

    // The cartridge takes its border back: the texture goes.
    ctx->sgb->border_map_ready = 0;
    // Clearing the map's ready flag is enough to withdraw the border, though the tiles are still
    // marked ready and the revision is unchanged.
    present_and_log();
    EXPECT_EQ(video_sgb_border_texture(), 0u);
    EXPECT_EQ(video_screen_width(), 160);
}

TEST_F(BorderWindow, ACachedBorderShowsFromTheFirstFrameUntilTheCartridgeSendsOne) {
    const std::vector<uint8_t> picture = border_picture();
    // The cache is in place before the game's profile is applied, which is the step that loads it.
    write_picture(cache(), 256, 224, picture);
    start("");
    attach_sgb_context();
    testing::internal::CaptureStderr();
    prefs_apply_game_profile(ctx, "SGBGAME");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[SGB] Loaded cart border cache: " + cache().string() + "\n"), std::string::npos) << log;
    ASSERT_NE(video_sgb_border_texture(), 0u);
    EXPECT_TRUE(video_sgb_border_from_cache());

    const std::vector<uint32_t> frame = block_frame();
    const image shot = shoot(frame, "cached.png");
    ASSERT_EQ(shot.w, 512);
    EXPECT_TRUE(same_rgba_rgb(shot.at(1, 1), &picture[0]));
    EXPECT_TRUE(same_rgb(shot.at(96, 80), frame[0]));
    present_and_log();
    EXPECT_TRUE(video_sgb_border_from_cache()) << "kept while the cartridge sends nothing";

    send_sgb_border(ctx->sgb, 0x03E0, 2);  // green
    // The cartridge's own border takes over from the cached picture and overwrites the file, so
    // the next load would show green.
    EXPECT_EQ(present_and_log(), "[SGB] Saved cart border cache (rev 2): " + cache().string() + "\n");
    EXPECT_FALSE(video_sgb_border_from_cache());
    EXPECT_EQ(load_png(cache()).at(0, 0)[1], 255);

    // A cache that is no PNG is passed over without a word.
    video_release_sgb_border();
    std::ofstream(cache(), std::ios::trunc) << "not a picture";
    testing::internal::CaptureStderr();
    prefs_apply_game_profile(ctx, "SGBGAME");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[SGB]"), std::string::npos);
    EXPECT_EQ(video_sgb_border_texture(), 0u);
    EXPECT_FALSE(video_sgb_border_from_cache());
}
