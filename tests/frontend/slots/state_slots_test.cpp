// Save and load as a player does: the real platform and frame loop on the
// demo cartridge, the keys arriving through SDL's event queue. F7 picks the
// next slot, F5 writes its file in the state directory; after a fresh start
// (which reads the chosen slot back from runtime_prefs.ini) F8 brings back
// the picture of the moment of saving.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
#include "state/state_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> load_png(const fs::path& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
    std::vector<uint8_t> rgba;
    if (data) {
        rgba.assign(data, data + size_t(w) * size_t(h) * 4);
        stbi_image_free(data);
    }
    return rgba;
}

void press(SDL_Scancode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// One start of the program on the demo cartridge, as the normal run does it.
class program_start {
public:
    explicit program_start(const std::vector<uint8_t>& rom) {
        g_prefs = runtime_prefs{};
        pacing_reset();
        platform_reset_dirs();
        platform_set_headless(false);
        platform_set_benchmark(false);
        bool up = false;
        for (int attempt = 0; attempt < 5 && !up; ++attempt) up = platform_init(2);
        EXPECT_TRUE(up);
        // The slot change, the save and the load post their notices over
        // the picture; the pictures compared here are the game's.
        g_prefs.notify_save_load = false;
        g_prefs.notify_slot = false;
        ctx_ = gb_create(game_default_config());
        gb_set_save_name(ctx_, "DEMO_SAVE");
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
    void run(uint64_t frames) {
        runtime_loop_options opt;
        opt.frame_limit = frames;
        EXPECT_EQ(runtime_run_frames(ctx_, opt), frames);
    }
    // The window's pixels of the next frame.
    std::vector<uint8_t> next_frame_shot(const fs::path& path) {
        EXPECT_TRUE(video_set_window_screenshot(path.c_str()));
        run(1);
        return load_png(path);
    }

private:
    gb_context* ctx_ = nullptr;
};

}  // namespace

TEST(StateSlotsInAWindow, SavedMomentComesBackAfterAFreshStart) {
    const fs::path dir = fs::temp_directory_path() / ("kestrel_slots_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("KESTREL_STATE_DIR", (dir.string() + "/").c_str(), 1);
    unsetenv("KESTREL_HEADLESS");
    const std::vector<uint8_t> rom = read_file(KESTREL_DEMO_CART_IMAGE);
    ASSERT_FALSE(rom.empty());

    std::vector<uint8_t> saved;
    {
        program_start game(rom);
        game.run(40);
        press(SDL_SCANCODE_F7);  // slot 2
        press(SDL_SCANCODE_F5);
        saved = game.next_frame_shot(dir / "saved.png");
        EXPECT_STREQ(state_status_line, ("Save slot 2 succeeded: " + (dir / "DEMO_SAVE.state2").string()).c_str());
    }
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(fs::is_regular_file(dir / "DEMO_SAVE.state2"));
    EXPECT_GT(fs::file_size(dir / "DEMO_SAVE.state2"), 224u);

    {
        program_start game(rom);
        EXPECT_EQ(g_prefs.savestate_slot, 1);
        game.run(75);
        const std::vector<uint8_t> before = game.next_frame_shot(dir / "before.png");
        EXPECT_NE(before, saved) << "the demo's picture moves on, so the load has something to bring back";
        press(SDL_SCANCODE_F8);
        const std::vector<uint8_t> loaded = game.next_frame_shot(dir / "loaded.png");
        EXPECT_EQ(loaded, saved);
        EXPECT_STREQ(state_status_line, ("Load slot 2 succeeded: " + (dir / "DEMO_SAVE.state2").string()).c_str());
    }
    unsetenv("KESTREL_STATE_DIR");
    fs::remove_all(dir);
}
