// Save and load as a player does: the real platform and frame loop on the
// demo cartridge, the keys arriving through SDL's event queue. F7 picks the
// next slot, F5 writes its file in the state directory; after a fresh start
// (which reads the chosen slot back from runtime_prefs.ini) F8 brings back
// the picture of the moment of saving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/prefs.h"
#include "state/state_files.h"
#include "support/testroms.h"
#include "support/window_input.h"

namespace fs = std::filesystem;
using testroms::read_file;
using window_input::load_png;
using window_input::press;
using window_input::program_start;

namespace {

// The slot change, the save and the load post their notices over the
// picture; the pictures compared here are the game's.
void without_notices() {
    g_prefs.notify_save_load = false;
    g_prefs.notify_slot = false;
}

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
        program_start game(rom, "DEMO_SAVE");
        without_notices();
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
        program_start game(rom, "DEMO_SAVE");
        without_notices();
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
