// The default game hooks: what the runtime sees from a game that replaces none.
#include <gtest/gtest.h>

#include <cstring>

#include "guest/game_hooks.h"

TEST(GameHooks, DefaultsLeaveTheRuntimeInCharge) {
    EXPECT_STREQ(game_window_title(), "Kestrel");
    EXPECT_EQ(game_max_view_width(), 160);
    EXPECT_EQ(game_preempt_frames(), 0);
    // Only 1 to 4 name a mode, so 0 leaves the context's automatic choice in place.
    EXPECT_EQ(game_hardware_mode(), 0);
    EXPECT_EQ(game_pre_dispatch(nullptr, 0x0100, 0), 0);
    EXPECT_EQ(game_handle_debug_cmd("frobnicate", 7, "{\"id\":7,\"cmd\":\"frobnicate\"}"), 0);
    EXPECT_EQ(game_rom_crc32(), 0u);
    // Two different nonzero markers, so a hook that returns 0 but still writes an output is caught
    // below.
    uint8_t tile = 0xAA, attr = 0x55;
    EXPECT_EQ(game_ext_bg_tile(nullptr, -1, 0, &tile, &attr), 0);
    EXPECT_EQ(tile, 0xAA);
    EXPECT_EQ(attr, 0x55);
}

TEST(GameHooks, ListHooksReportNothingAndAcceptANullCount) {
    // Starts at 99 so that the 0 checked below can only come from the hook's own store.
    int count = 99;
    EXPECT_EQ(game_rom_crc32_list(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(game_rom_crc32_list(nullptr), nullptr);
    // The earlier call left 0 here; without this reset the next check would pass even if
    // game_bodies never wrote the count.
    count = 99;
    EXPECT_EQ(game_bodies(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(game_bodies(nullptr), nullptr);
}

TEST(GameHooks, ConfigurationIsTheColourOnlyGame) {
    const gb_config* cfg = game_default_config();
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg, game_default_config()) << "one record for the whole process";
    EXPECT_EQ(cfg->model, 1u);
    EXPECT_EQ(cfg->cgb_compatibility_mode, 0);
    EXPECT_EQ(cfg->cgb_supported, 1);
    EXPECT_EQ(cfg->cgb_only, 1);
    EXPECT_EQ(cfg->sgb_supported, 0);
    EXPECT_EQ(cfg->reserved0, 0);
    EXPECT_EQ(cfg->reserved1, 1);
    EXPECT_EQ(cfg->serial_enabled, 1);
    EXPECT_EQ(cfg->native_halt_bug, 0);
    EXPECT_EQ(cfg->reserved2, 100u);
}

TEST(GameHooks, DefaultDigestMatchesNoImage) {
    const char* digest = game_expected_sha256();
    // A null digest must end the test here, because strlen needs a real string.
    ASSERT_NE(digest, nullptr);
    EXPECT_NE(std::strlen(digest), 0u) << "an empty digest would accept any image";
    // A SHA-256 written in hex has 64 digits, so text of another length can equal none.
    EXPECT_NE(std::strlen(digest), 64u);
}
