// The game-view step of presenting, in a windowless run: a test installs the
// extended view's renderer (no game of this program does) and checks the
// picture the presenter takes from it, the native frame, the size hook and
// the scaling override in the viewport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/gb.h"
#include "devices/ext_view.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"

namespace fs = std::filesystem;

namespace {

// The renderer: when it draws, every pixel of its 144 rows is 0xFF000000 +
// the width it was given.
bool g_renderer_draws = true;
int renderer(gb_context*, uint32_t* destination, int width, const uint32_t*) {
    if (!g_renderer_draws) return 0;
    for (int i = 0; i < width * 144; ++i) destination[i] = 0xFF000000u | (uint32_t)width;
    return 1;
}

// The size hook: asks for 180 x 200 (more height than the view has) and 1.5x.
void size_hook(gb_context*, int, int, bool, int* width, int* height, double* scale) {
    *width = 180;
    *height = 200;
    *scale = 1.5;
}

class GameView : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kestrel_game_view_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("KESTREL_STATE_DIR", dir.c_str(), 1);
        setenv("KESTREL_HEADLESS", "1", 1);
        g_prefs = runtime_prefs{};
        ASSERT_TRUE(platform_init(2));
        ctx = gb_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        active_context = ctx;
        g_renderer_draws = true;
        ws_game_view_hook = renderer;
        // A windowless run uses the remembered windowed size: 400 x 288.
        platform_set_window_size(400, 288);
        g_prefs.video_scaling_mode = VIDEO_SCALE_ASPECT_FIT;
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF100000u | (uint32_t)i;
    }
    void TearDown() override {
        ws_reset();
        video_reset_game_view();
        platform_shutdown();
        gb_destroy(ctx);
        unsetenv("KESTREL_HEADLESS");
        unsetenv("KESTREL_STATE_DIR");
        platform_set_headless(false);
        platform_set_benchmark(false);
        fs::remove_all(dir);
    }
    struct shown {
        const uint32_t* pixels;
        int w, h;
    };
    shown present(bool new_frame = true) {
        video_present_frame(frame.data(), new_frame);
        shown s{nullptr, 0, 0};
        EXPECT_TRUE(video_get_screenshot_source(&s.pixels, &s.w, &s.h));
        return s;
    }
    fs::path dir;
    gb_context* ctx = nullptr;
    std::vector<uint32_t> frame = std::vector<uint32_t>(160 * 144);
};

}  // namespace

TEST_F(GameView, TheRenderersPictureTakesTheWindowsShape) {
    const shown s = present();
    // 400 x 288 at the view height 144 is 200 wide.
    ASSERT_EQ(s.w, 200);
    ASSERT_EQ(s.h, 144);
    EXPECT_EQ(s.pixels[0], 0xFF000000u | 200);
    EXPECT_EQ(s.pixels[200 * 144 - 1], 0xFF000000u | 200);
    EXPECT_FALSE(video_native_presented());
    EXPECT_EQ(video_game_view_width(), 200);
    EXPECT_EQ(video_layout_width(), 200);
    // The viewport followed the new picture: 2x fills the window.
    EXPECT_EQ(g_viewport.game_x, 0);
    EXPECT_EQ(g_viewport.game_width, 400);
    EXPECT_EQ(g_viewport.game_height, 288);
    // The last frame is still the machine's own, 160 pixels a row.
    EXPECT_EQ(video_last_frame()[160 * 144 - 1], frame[160 * 144 - 1]);
}

TEST_F(GameView, AFrameTheRendererDoesNotDrawIsLetterboxed) {
    g_renderer_draws = false;
    const shown s = present();
    ASSERT_EQ(s.w, 200);
    EXPECT_FALSE(video_native_presented());
    for (int y : {0, 143}) {
        EXPECT_EQ(s.pixels[y * 200 + 19], 0xFF000000u) << y;
        EXPECT_EQ(s.pixels[y * 200 + 20], frame[(size_t)y * 160]) << y;
        EXPECT_EQ(s.pixels[y * 200 + 179], frame[(size_t)y * 160 + 159]) << y;
        EXPECT_EQ(s.pixels[y * 200 + 180], 0xFF000000u) << y;
    }
}

TEST_F(GameView, WithAScalingOverrideTheUndrawnFrameIsShownNatively) {
    g_renderer_draws = false;
    video_set_game_view_scaling(4, 1);  // integer scaling, at most 1x
    shown s = present();
    EXPECT_TRUE(video_native_presented());
    EXPECT_EQ(s.pixels, frame.data());
    EXPECT_EQ(s.w, 160);
    EXPECT_EQ(s.h, 144);
    EXPECT_EQ(g_viewport.game_width, 160);
    EXPECT_EQ(g_viewport.game_x, (400 - 160) / 2);
    EXPECT_EQ(g_viewport.game_y, (288 - 144) / 2);

    // A new cap is a changed override: the viewport follows at once.
    video_set_game_view_scaling(4, 0);  // 0 counts as 1
    present(false);
    EXPECT_EQ(g_viewport.game_width, 160);
    video_set_game_view_scaling(1, 1);  // aspect fit
    present(false);
    EXPECT_EQ(g_viewport.game_width, 320);
    EXPECT_EQ(g_viewport.game_height, 288);

    // The decision is taken again only for a new frame (or a changed
    // override): a repeated present keeps the native frame.
    g_renderer_draws = true;
    s = present(false);
    EXPECT_TRUE(video_native_presented());
    EXPECT_EQ(s.pixels, frame.data());
    s = present(true);
    EXPECT_FALSE(video_native_presented());
    EXPECT_EQ(s.w, 200);
    EXPECT_EQ(g_viewport.game_width, 400);
}

TEST_F(GameView, TheSizeHookOnlyShrinksAndSetsTheMagnification) {
    video_set_game_view_size_hook(size_hook);
    const shown s = present();
    EXPECT_EQ(s.w, 180);  // below the 200 of the window's shape
    EXPECT_EQ(s.h, 144);  // 200 would be more than the view has
    EXPECT_EQ(s.pixels[0], 0xFF000000u | 180);
    EXPECT_EQ(video_view_scale(), 1.5);
    EXPECT_EQ(g_viewport.game_width, 270);
    EXPECT_EQ(g_viewport.game_height, 216);
    EXPECT_EQ(g_viewport.game_x, (400 - 270) / 2);
}

TEST_F(GameView, IntegerScalingAndAConfiguredWidthChooseTheViewSize) {
    struct row {
        const char* what;
        int32_t configured_width;
        int32_t scaling_mode;
        int window_w, window_h;
        int view_w;
    } rows[] = {
        {"the window's shape", 0, VIDEO_SCALE_ASPECT_FIT, 400, 288, 200},
        {"a whole magnification: 2x of 144 rows, 450 / 2", 0, VIDEO_SCALE_INTEGER, 450, 300, 225},
        {"no narrower than 160", 0, VIDEO_SCALE_ASPECT_FIT, 200, 288, 160},
        {"no wider than 256", 0, VIDEO_SCALE_ASPECT_FIT, 1200, 288, 256},
        {"the configured width", 230, VIDEO_SCALE_ASPECT_FIT, 400, 288, 230},
    };
    for (const row& r : rows) {
        ws_game_view_width_setting = r.configured_width;
        g_prefs.video_scaling_mode = r.scaling_mode;
        platform_set_window_size(r.window_w, r.window_h);
        EXPECT_EQ(present().w, r.view_w) << r.what;
    }
}

TEST_F(GameView, StartUpStoresTheViewSizeForTheWindow) {
    gb_set_save_name(ctx, "game_view_test");
    runtime_start(ctx);
    EXPECT_EQ(video_game_view_width(), 200);
    EXPECT_EQ(video_game_view_height(), 144);
    // Without a renderer the view is the extended view's, whatever was stored.
    ws_game_view_hook = nullptr;
    EXPECT_EQ(video_game_view_width(), 160);
}
