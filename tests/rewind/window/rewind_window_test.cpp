// Rewind as a player does it: the real platform and frame loop on the demo
// cartridge in a window, R pressed and released through SDL's event queue
// by the game's per-frame input hook. Holding R for 30 passes shows the
// picture of 30 captures earlier; letting go plays on from there.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/prefs.h"
#include "frontend/video.h"
#include "state/rewind.h"
#include "support/testroms.h"
#include "support/window_input.h"

namespace fs = std::filesystem;
using testroms::read_file;
using window_input::load_png;
using window_input::program_start;
using window_input::push_key;

namespace {

// What the input hook does at each call.
struct rewind_script {
    fs::path dir;
    uint64_t shot_frames[2] = {~0ull, ~0ull};  // window shots of these guest frames, going forward
    bool press_next = false;                   // push R down at the next call
    bool pressed = false, released = false;
    uint64_t restores_at_press = 0;
    int shots_after_release = 0;
};
rewind_script g_script;

uint64_t restores(const gb_context* ctx) {
    rewind_stats s;
    rewind_get_stats(&s, ctx);
    return s.restores;
}

}  // namespace

// The game's per-frame input hook; the frame loop calls it after every run
// slice and in every rewound pass, before it takes SDL's events.
void game_frame_input(gb_context* ctx) {
    rewind_script& s = g_script;
    if (!s.pressed) {
        for (uint64_t frame : s.shot_frames)
            if (ctx->guest_frame == frame)
                video_set_window_screenshot((s.dir / ("frame" + std::to_string(frame) + ".png")).c_str());
        if (s.press_next) {
            push_key(SDL_KEYDOWN, SDL_SCANCODE_R);
            video_set_window_screenshot((s.dir / "pressed.png").c_str());
            s.pressed = true;
            s.restores_at_press = restores(ctx);
        }
    } else if (!s.released) {
        if (restores(ctx) - s.restores_at_press == 30) {
            push_key(SDL_KEYUP, SDL_SCANCODE_R);
            video_set_window_screenshot((s.dir / "rewound.png").c_str());
            s.released = true;
        }
    } else if (s.shots_after_release++ == 0) {
        video_set_window_screenshot((s.dir / "after.png").c_str());
    }
}

TEST(RewindInAWindow, HoldingRShowsThePastAndLettingGoPlaysOnFromThere) {
    const fs::path dir = fs::temp_directory_path() / ("kestrel_rewind_window_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("KESTREL_STATE_DIR", (dir.string() + "/").c_str(), 1);
    unsetenv("KESTREL_HEADLESS");
    const std::vector<uint8_t> rom = read_file(KESTREL_DEMO_CART_IMAGE);
    ASSERT_FALSE(rom.empty());
    g_script = rewind_script{};
    g_script.dir = dir;

    std::unique_ptr<program_start> game = std::make_unique<program_start>(rom, "DEMO_REWIND");
    gb_context* ctx = game->ctx();
    g_prefs.notify_rewind = false;  // no notice over the rewound picture

    // 200 frames, with shots of the two frames the rewind comes back to.
    game->run(169);
    const uint64_t g = ctx->guest_frame;
    g_script.shot_frames[0] = g + 2;  // 30 captures before the newest
    g_script.shot_frames[1] = g + 3;  // the frame after it
    game->run(31);
    ASSERT_EQ(ctx->guest_frame, g + 31);

    // R goes down in the next frame (the newest capture, g + 32), then the
    // loop rewinds one capture per pass until the hook lets go after 30;
    // rewound passes are not counted, so the run ends one frame later.
    g_script.press_next = true;
    game->run(2);
    EXPECT_TRUE(g_script.released);
    EXPECT_EQ(restores(ctx) - g_script.restores_at_press, 30u);
    EXPECT_EQ(ctx->guest_frame, g + 3);

    game.reset();

    const std::vector<uint8_t> back_then = load_png(dir / ("frame" + std::to_string(g + 2) + ".png"));
    const std::vector<uint8_t> next_then = load_png(dir / ("frame" + std::to_string(g + 3) + ".png"));
    const std::vector<uint8_t> pressed = load_png(dir / "pressed.png");
    const std::vector<uint8_t> rewound = load_png(dir / "rewound.png");
    const std::vector<uint8_t> after = load_png(dir / "after.png");
    ASSERT_FALSE(back_then.empty());
    ASSERT_FALSE(rewound.empty());
    EXPECT_NE(pressed, back_then) << "the demo's picture moves on, so the rewind has something to bring back";
    EXPECT_EQ(rewound, back_then);
    EXPECT_EQ(after, next_then);
    unsetenv("KESTREL_STATE_DIR");
    fs::remove_all(dir);
}
