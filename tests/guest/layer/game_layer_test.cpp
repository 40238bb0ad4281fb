// A game layer that replaces hooks: it offers two game bodies and names a
// hardware mode. Body selection runs once per process, so each selection
// case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/gb.h"
#include "guest/game_hooks.h"

namespace {
int body_dispatches = 0;
void body_dispatch(gb_context*, uint16_t) { ++body_dispatches; }
game_body offered_a = {"alpha", nullptr, body_dispatch, body_dispatch};
game_body offered_b = {"beta", nullptr, nullptr, nullptr};
game_body* offered[] = {&offered_a, &offered_b};
int offered_count = 0;  // 0: the game offers nothing
int chosen = 0;
game_body default_body = {"generated", nullptr, nullptr, nullptr};
}  // namespace

game_body** game_bodies(int* count) {
    if (count) *count = offered_count;
    return offered_count ? offered : nullptr;
}

int game_select_body(game_body**, int) { return chosen; }

namespace {
int hardware_mode_answer = 0;
}  // namespace

int game_hardware_mode(void) { return hardware_mode_answer; }

namespace {
// Runs one selection in a fresh process and exits 0 when `expected` is active.
void select_and_exit(int count, int index, game_body* def, const game_body* expected) {
    offered_count = count;
    chosen = index;
    game_body* got = gb_body_select(def);
    bool ok = got == expected && gb_body_active() == expected;
    std::exit(ok ? 0 : 1);
}
}  // namespace

TEST(BodySelect, NoBodiesKeepsTheDefaultSilently) {
    EXPECT_EXIT(select_and_exit(0, 0, &default_body, &default_body), testing::ExitedWithCode(0), "^$");
}

TEST(BodySelect, ValidIndexActivatesTheChosenBody) {
    EXPECT_EXIT(select_and_exit(2, 1, &default_body, &offered_b), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(select_and_exit(2, 0, &default_body, &offered_a), testing::ExitedWithCode(0), "^$");
}

TEST(BodySelect, OutOfRangeIndexFallsBackWithAMessage) {
    EXPECT_EXIT(select_and_exit(2, 2, &default_body, &default_body), testing::ExitedWithCode(0),
                "\\[body\\] game_select_body\\(\\) returned 2 for 2 body/bodies; falling back to generated\n");
    EXPECT_EXIT(select_and_exit(2, -1, nullptr, nullptr), testing::ExitedWithCode(0),
                "returned -1 for 2 body/bodies; falling back to \\(none\\)\n");
}

TEST(BodySelect, SecondCallReturnsTheFirstResult) {
    auto twice = [] {
        offered_count = 0;
        game_body other = {"other", nullptr, nullptr, nullptr};
        game_body* first = gb_body_select(&default_body);
        game_body* second = gb_body_select(&other);
        std::exit(first == &default_body && second == &default_body && gb_body_active_name() == default_body.name
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(twice(), testing::ExitedWithCode(0), "^$");
}

// The chosen body's dispatch function takes over entering guest code.
TEST(BodySelect, ChosenBodyEntersGuestCode) {
    auto enter = [] {
        offered_count = 2;
        chosen = 0;
        gb_body_select(&default_body);
        gb_context* ctx = gb_create(nullptr);
        gb_dispatch_to(ctx, 0x0150);
        gb_destroy(ctx);
        std::exit(body_dispatches == 1 ? 0 : 1);
    };
    EXPECT_EXIT(enter(), testing::ExitedWithCode(0), "");
}

// The game's answer counts only while the context's mode is automatic and
// only when it names a mode (1..4).
TEST(HardwareModeHook, OnlyAModeNumberLeavesAutomatic) {
    if (std::getenv("KSRT_HARDWARE_MODE")) GTEST_SKIP() << "the environment override decides the mode";
    std::vector<uint8_t> rom(0x8000, 0x00);
    struct row {
        int answer;
        uint32_t preset, expected;
    } rows[] = {{5, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {3, 0, 3}, {1, 0, 1}, {3, 1, 1}};
    for (const row& r : rows) {
        hardware_mode_answer = r.answer;
        gb_context* ctx = gb_create(nullptr);
        ctx->hardware_mode = r.preset;
        ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
        EXPECT_EQ(ctx->hardware_mode, r.expected) << "answer " << r.answer << ", preset " << r.preset;
        gb_destroy(ctx);
    }
    hardware_mode_answer = 0;
}
