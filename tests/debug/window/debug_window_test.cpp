// The debug server's window commands in a real window (a virtual X display,
// and SDL's offscreen driver): resizing and reporting the window, the shot
// of the whole window against the frame drawn into it, and synthetic
// pointer motion that does or does not move the real pointer.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debug/sdl_input.h"
#include "debug/server_fixture.h"
#include "frontend/video.h"
#include "frontend/window/window_support.h"
#include "startup/temp_state.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

bool offscreen() { return std::string(SDL_GetCurrentVideoDriver()) == "offscreen"; }

class DebugWindow : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        state = std::make_unique<temp_state>();
        prepare_windowed_run();
        platform_set_start_window_size(0, 0);
        ASSERT_TRUE(start_platform());
    }
    void TearDown() override {
        platform_shutdown();
        state.reset();
        debug_server_fixture::TearDown();
    }
    // Where SDL sees the pointer, in window coordinates: on X the server's
    // own pointer; the offscreen driver has none, only SDL's record of it.
    static void pointer(int* x, int* y) {
        SDL_PumpEvents();
        if (offscreen()) {
            SDL_GetMouseState(x, y);
            return;
        }
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(platform_window(), &wx, &wy);
        *x = gx - wx;
        *y = gy - wy;
    }
    std::unique_ptr<temp_state> state;
};

TEST_F(DebugWindow, WindowResizesAndReports) {
    const std::string reply = ask(R"({"cmd":"window","width":400,"height":300,"scaling_mode":3})");
    EXPECT_EQ(reply.rfind(R"({"id":0,"ok":true,"window_width":400,"window_height":300,"view_width":160,)"
                          R"("view_height":144,"native_presented":false,"picture_width":160,"picture_height":144,)",
                          0),
              0u)
        << reply;
    EXPECT_EQ(json_member(reply, "scaling_mode"), "3");
    EXPECT_EQ(json_member(reply, "fullscreen"), "0");
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // Unchanged without arguments.
    const std::string again = ask(R"({"cmd":"window"})");
    EXPECT_EQ(json_member(again, "window_width"), "400");
    EXPECT_EQ(json_member(again, "scaling_mode"), "3");
}

TEST_F(DebugWindow, WindowShotIsTheWindowsPixels) {
    std::vector<uint32_t> frame(160 * 144);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x)
            frame[(size_t)y * 160 + x] = 0xFF000000u | uint32_t(x * 37 & 0xFF) << 16 | uint32_t(y * 53 & 0xFF) << 8 |
                                         uint32_t((x ^ y) * 11 & 0xFF);
    // A link at the name is replaced, not followed.
    const fs::path victim = state->dir().parent_path() / ("victim-" + std::to_string(getpid()));
    write_text(victim, "the player's file");
    fs::create_symlink(victim, state->dir() / "win.png");
    EXPECT_EQ(ask(R"({"cmd":"window_screenshot","path":"../win.png"})"),
              R"({"id":0,"ok":false,"error":"path not allowed"})");
    EXPECT_EQ(ask(R"({"cmd":"window_screenshot","path":"win.png"})"),
              R"({"id":0,"ok":true,"path":")" + state->dir().string() + R"(/win.png"})");
    video_present_frame(frame.data(), true);  // the next present writes it
    EXPECT_EQ(read_text(victim), "the player's file");
    fs::remove(victim);
    ASSERT_FALSE(fs::is_symlink(state->dir() / "win.png"));
    const image shot = load_png(state->dir() / "win.png");
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(platform_window(), &w, &h);
    ASSERT_EQ(shot.w, w);
    ASSERT_EQ(shot.h, h);
    ASSERT_EQ(w, 320);  // twice the frame: each window pixel is one frame pixel
    ASSERT_EQ(h, 288);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!same_rgb(shot.at(x, y), frame[(size_t)(y / 2) * 160 + (size_t)(x / 2)])) ++bad;
    EXPECT_EQ(bad, 0);
}

TEST_F(DebugWindow, MotionMovesThePointerOnlyWhenWarped) {
    ASSERT_EQ(json_member(ask(R"({"cmd":"mouse","x":30,"y":40,"warp":1})"), "pushed"), "1");
    int x = -1, y = -1;
    for (int i = 0; i < 100 && (x != 30 || y != 40); ++i) {
        SDL_Delay(10);
        pointer(&x, &y);
    }
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    ASSERT_EQ(json_member(ask(R"({"cmd":"mouse","x":70,"y":80})"), "pushed"), "1");
    SDL_Event ev{};
    bool seen = false;
    while (SDL_PollEvent(&ev))
        if (ev.type == SDL_MOUSEMOTION && ev.motion.which == DEBUG_NO_WARP_TAG) {
            seen = true;
            EXPECT_EQ(ev.motion.windowID, SDL_GetWindowID(platform_window()));
            EXPECT_EQ(ev.motion.x, 70);
        }
    EXPECT_TRUE(seen);
    SDL_Delay(50);
    pointer(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

}  // namespace
