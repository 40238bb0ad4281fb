// For tests that play the game program in a real window: one start of the
// program on a cartridge as the normal run does it, key events pushed into
// SDL's event queue as the keyboard would send them, and the window shots
// read back.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "guest/game_hooks.h"

namespace window_input {

inline void push_key(SDL_EventType type, SDL_Scancode key) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    EXPECT_EQ(SDL_PushEvent(&e), 1);
}

// A left-button press or release at (x, y) of `window`, as SDL reports one.
inline void push_left_button(SDL_Window* window, Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// Down and up.
inline void press(SDL_Scancode key) {
    push_key(SDL_KEYDOWN, key);
    push_key(SDL_KEYUP, key);
}

// The RGBA pixels of a PNG window shot; empty when it cannot be read.
inline std::vector<uint8_t> load_png(const std::filesystem::path& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    std::vector<uint8_t> rgba;
    if (data) {
        rgba.assign(data, data + size_t(w) * size_t(h) * 4);
        stbi_image_free(data);
    }
    return rgba;
}

// The platform started with its defaults and a context running `rom` from
// its post-boot state, LCD smoothing off; shut down and destroyed at the end.
class program_start {
public:
    program_start(const std::vector<uint8_t>& rom, const char* save_name) {
        g_prefs = runtime_prefs{};
        pacing_reset();
        platform_reset_dirs();
        platform_set_headless(false);
        platform_set_benchmark(false);
        bool up = false;
        for (int attempt = 0; attempt < 5 && !up; ++attempt) up = platform_init(2);
        EXPECT_TRUE(up);
        ctx_ = gb_create(game_default_config());
        gb_set_save_name(ctx_, save_name);
        runtime_start(ctx_);
        runtime_set_smooth_lcd_transitions(false);
        gb_load_rom(ctx_, rom.data(), rom.size());
        ctx_->mbc_type = rom[0x147];
        gb_reset(ctx_, true);
        EXPECT_TRUE(gb_boot_hle(ctx_));
    }
    ~program_start() {
        platform_shutdown();
        gb_destroy(ctx_);
    }
    program_start(const program_start&) = delete;
    program_start& operator=(const program_start&) = delete;
    gb_context* ctx() const { return ctx_; }
    // Runs the frame loop for `frames` counted frames.
    void run(uint64_t frames) {
        runtime_loop_options opt;
        opt.frame_limit = frames;
        EXPECT_EQ(runtime_run_frames(ctx_, opt), frames);
    }
    // The window's pixels of the next frame.
    std::vector<uint8_t> next_frame_shot(const std::filesystem::path& path) {
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        run(1);
        return load_png(path);
    }

private:
    gb_context* ctx_ = nullptr;
};

}  // namespace window_input
