// Battery RAM and the clock record through the real save files: two runs of
// the same cartridge, the wall clock faked between them.
#include <gtest/gtest.h>

#include "core/gb.h"
#include "frontend/battery_files.h"
#include "machine_fixture.h"
#include "temp_state.h"

namespace {

// Joins the emulator core to the real file callbacks and checks what ends up in, or comes back
// from, a temporary state folder. A cartridge saves through gb_save_battery, and another with the
// same title loads when gb_set_platform_callbacks installs the host, so title, RAM size and faked
// time must be set before that call.
const platform_callbacks file_host = {nullptr, nullptr, nullptr, nullptr, platform_load_battery_file,
                                      platform_save_battery_file, platform_load_rtc_file, platform_save_rtc_file};

TEST(BatteryFiles, SaveAndClockSurviveARestart) {
    temp_state state;
    {
        test_cart first(0x10, 32768, "CLOCKGAME");
        gb_set_platform_callbacks(&first.ctx, &file_host);  // nothing stored yet
        first.eram[0] = 0x12;
        first.eram[32767] = 0x34;
        first.ctx.rtc.h = 22;
        first.ctx.rtc.m = 30;
        gb_rtc_set_epoch(1'700'000'000);
        // The record takes its save time from the faked clock, so the epoch has to be set before
        // this.
        ASSERT_TRUE(gb_save_battery(&first.ctx));
    }
    EXPECT_EQ(std::filesystem::file_size(state / "CLOCKGAME.sav"), 32768u);
    EXPECT_EQ(std::filesystem::file_size(state / "CLOCKGAME.rtc"), 40u);

    gb_rtc_set_epoch(1'700'000'000 + 2 * 3600 + 45);  // two hours and 45 s later
    test_cart second(0x10, 32768, "CLOCKGAME");
    gb_set_platform_callbacks(&second.ctx, &file_host);
    // The clock caught up while the callbacks were being installed, so the faked time can be
    // dropped before the checks.
    gb_rtc_set_epoch(-1);
    EXPECT_EQ(second.eram[0], 0x12);
    EXPECT_EQ(second.eram[32767], 0x34);
    // 22:30:00 plus 2:00:45 passes midnight and gives 00:30:45 on day 1.
    EXPECT_EQ(second.ctx.rtc.h, 0);
    EXPECT_EQ(second.ctx.rtc.m, 30);
    EXPECT_EQ(second.ctx.rtc.s, 45);
    EXPECT_EQ(second.ctx.rtc.dl, 1);
}

TEST(BatteryFiles, ShortFileIsNotLoaded) {
    temp_state state;
    write_bytes(state / "SHORT.sav", std::vector<uint8_t>(100, 0x77));
    test_cart cart(0x03, 8192, "SHORT");
    gb_set_platform_callbacks(&cart.ctx, &file_host);
    // With 100 bytes stored for 8192 of RAM, the file is refused whole and none of its 0x77 bytes
    // get in.
    EXPECT_EQ(cart.eram, std::vector<uint8_t>(8192, 0));
}

TEST(BatteryFiles, HostileTitleStaysInTheStateFolder) {
    temp_state state;
    test_cart cart(0x03, 8192, "../../evil");
    char name[64];
    gb_save_name(&cart.ctx, name);
    EXPECT_STREQ(name, "../../evil") << "the stored name is left as it is";
    // Assigning the callbacks directly installs the host without triggering a load.
    cart.ctx.callbacks = file_host;
    ASSERT_TRUE(gb_save_battery(&cart.ctx));
    // The leading "../../" is dropped when the file path is made, so only the last part of the
    // title names the file.
    EXPECT_TRUE(std::filesystem::exists(state / "evil.sav"));
    EXPECT_FALSE(std::filesystem::exists(state.dir().parent_path().parent_path() / "evil.sav"));
}

}  // namespace
