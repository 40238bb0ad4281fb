// Attaching the ROM: the whole start-up path from the launcher's search to a
// reset machine with its battery RAM and clock restored, and the two ways
// it ends the process.
#include <gtest/gtest.h>

#include <cstring>

#include "core/gb.h"
#include "frontend/battery_files.h"
#include "frontend/launcher.h"
#include "frontend/shared/gb_sha256.h"
#include "guest/game_glue.h"
#include "rom_fixture.h"
#include "temp_state.h"

// This test program is "built from" the fixture's good image.
const char* game_expected_sha256(void) {
    static char hex[65];
    gb_sha256_hex(good_rom().data(), good_rom().size(), hex);
    return hex;
}

namespace {

const platform_callbacks file_host = {nullptr, nullptr, nullptr, nullptr, platform_load_battery_file,
                                      platform_save_battery_file, platform_load_rtc_file, platform_save_rtc_file};

class GameGlue : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        launcher_set_selected_path("");
    }
    std::string put(const std::string& name, const std::vector<uint8_t>& data) {
        write_bytes(state / name, data);
        return (state / name).string();
    }
    gb_context* new_context() {
        gb_context* ctx = gb_create(nullptr);
        gb_set_save_name(ctx, game_save_identifier());
        return ctx;
    }
    temp_state state;
    scoped_env headless{"KESTREL_HEADLESS", "1"};
    scoped_env no_mod{"QUORVELL_MOD_MODE", nullptr};
    scoped_env no_rom{"KESTREL_ROM_PATH", nullptr};
};

TEST_F(GameGlue, AttachRestoresSaveAndClockThroughTheReset) {
    const std::string name = game_save_identifier();
    std::vector<uint8_t> sav(32768, 0);
    sav[0] = 0xC3;
    put(name + ".sav", sav);
    // Clock record saved at t = 1000 showing day 2, 05:10:20.
    std::vector<uint8_t> rtc = {0x4C, 0x43, 0x53, 0x4B, 1, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                20, 10, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put(name + ".rtc", rtc);
    scoped_env rom("KESTREL_ROM_PATH", put("q.gbc", good_rom()).c_str());

    gb_context* ctx = new_context();
    gb_set_platform_callbacks(ctx, &file_host);  // as the front end does before attaching
    gb_rtc_set_epoch(1000 + 3600 + 45);
    testing::internal::CaptureStdout();
    game_attach_rom(ctx);
    testing::internal::GetCapturedStdout();
    gb_rtc_set_epoch(-1);

    EXPECT_EQ(ctx->mbc_type, 0x10);
    EXPECT_EQ(ctx->pc, 0x0100);
    ASSERT_EQ(ctx->eram_size, 32768u);
    EXPECT_EQ(ctx->eram[0], 0xC3);
    EXPECT_EQ(ctx->rtc.s, 5);
    EXPECT_EQ(ctx->rtc.m, 11);
    EXPECT_EQ(ctx->rtc.h, 6);
    EXPECT_EQ(ctx->rtc.dl, 2);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_EQ(ctx->rom_size, good_rom().size());
    ctx->callbacks = platform_callbacks{};  // keep the destroy from writing the saves again
    gb_destroy(ctx);
}

TEST_F(GameGlue, EveryContextOfARunGetsTheSameImage) {
    std::filesystem::create_directory(state / "elsewhere");  // not part of the folder scan
    const std::string first = put("elsewhere/q.gbc", good_rom());
    gb_context* a = new_context();
    gb_context* b = new_context();
    {
        scoped_env rom("KESTREL_ROM_PATH", first.c_str());
        testing::internal::CaptureStdout();
        game_attach_rom(a);
        testing::internal::GetCapturedStdout();
    }
    // The handed-over path is gone for the second attach: the answer of the
    // first search is used again.
    testing::internal::CaptureStdout();
    game_attach_rom(b);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(b->rom_size, a->rom_size);
    EXPECT_EQ(std::memcmp(a->rom_sha256, b->rom_sha256, 32), 0);
    EXPECT_EQ(b->mbc_type, 0x10);
    gb_destroy(a);
    gb_destroy(b);
}

TEST_F(GameGlue, AttachEndsTheProcessWithoutAUsableImage) {
    gb_context* ctx = new_context();
    EXPECT_EXIT(game_attach_rom(ctx), ::testing::ExitedWithCode(1),
                "\\[Pallwick___Quorvell__USA__1\\] No ROM selected");
    {
        // Any file passes when no digest is expected; a folder still cannot be read.
        scoped_env mod("QUORVELL_MOD_MODE", "1");
        // (The child process makes its own temporary folder, so the path
        // in the message must not depend on it.)
        scoped_env rom("KESTREL_ROM_PATH", "/");
        EXPECT_EXIT(game_attach_rom(ctx), ::testing::ExitedWithCode(1),
                    "\\[Pallwick___Quorvell__USA__1\\] Failed to load ROM: /\n");
    }
    gb_destroy(ctx);
}

TEST_F(GameGlue, ModModeAcceptsAnyImage) {
    const std::string wrong = put("modded.gbc", wrong_rom());
    scoped_env rom("KESTREL_ROM_PATH", wrong.c_str());
    struct Case {
        const char* value;
        bool accepted;
    };
    for (const Case& c : {Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        scoped_env mod("QUORVELL_MOD_MODE", c.value);
        gb_context* ctx = new_context();
        launcher_set_selected_path("");
        if (c.accepted) {
            testing::internal::CaptureStdout();
            game_attach_rom(ctx);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(ctx->mbc_type, 0x01);
        } else {
            EXPECT_EXIT(game_attach_rom(ctx), ::testing::ExitedWithCode(1), "No ROM selected");
        }
        gb_destroy(ctx);
    }
}

}  // namespace
