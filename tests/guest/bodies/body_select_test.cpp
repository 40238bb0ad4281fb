// Game-body selection with a game layer that offers two bodies. Selection runs
// once per process, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "guest/game_hooks.h"

namespace {
void body_dispatch(gb_context*, uint16_t) {}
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
