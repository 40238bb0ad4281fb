// The front-end state accessors that the debug server and the menu use:
// the menu command, leaving, the rewind figures, the screenshot source and
// the two small predicates.
#include "frontend/accessors.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/prefs.h"
#include "state/save_state.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

// The accessors work on process-wide state: preferences, menu flags, script masks, the active
// context. It outlasts a single test, so SetUp and TearDown between them put it back to known
// values.
class Accessors : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_Init(SDL_INIT_EVENTS);
        g_prefs = runtime_prefs{};
        ui_close_settings();
        ui_menu_toggled();
        // Called for its side effect: taking the request clears it, so one left by an earlier test
        // cannot show up in this one.
        ui_take_shader_page_request();
        // Joypad bits are active low, so 0xFF scripts no pressed button.
        runtime_script_directions = runtime_script_buttons = 0xFF;
    }
    void TearDown() override {
        ui_close_settings();
        ui_menu_toggled();
        runtime_script_directions = runtime_script_buttons = 0xFF;
        // Has to follow the reset of the script masks, because it publishes the joypad bytes from
        // them.
        input_update_joypad_bits();
        // The context belongs to a ctx_ptr local to the test body, which is already destroyed when
        // TearDown runs, so the borrowed pointer must not stay behind.
        active_context = nullptr;
        ui_set_launcher_available(false);
        SDL_Quit();
    }
};

}  // namespace

TEST_F(Accessors, OpenMenuPages) {
    // A null page and an empty one differ: null leaves the menu as it was, while "" counts as an
    // unknown page and closes it. Names are matched with their case.
    struct row {
        const char* what;
        bool open_before;
        const char* page;
        bool open_after;
        bool shader_section;
    } rows[] = {
        {"settings opens", false, "settings", true, false},
        {"main opens", false, "main", true, false},
        {"shaders opens on the preset section", false, "shaders", true, true},
        {"shaders while open", true, "shaders", true, true},
        {"an unknown page closes", true, "network", false, false},
        {"an empty page closes", true, "", false, false},
        {"case counts", true, "Settings", false, false},
        {"no page leaves it open", true, nullptr, true, false},
        {"no page leaves it closed", false, nullptr, false, false},
    };
    for (const row& r : rows) {
        if (r.open_before)
            ui_open_settings();
        else
            ui_close_settings();
        // Lets the toggle logic take in the row's starting state, so that ui_open_menu() is the
        // only change it sees afterwards.
        ui_menu_toggled();
        ui_open_menu(r.page, -1, -1, -1);
        EXPECT_EQ(ui_settings_open(), r.open_after) << r.what;
        EXPECT_EQ(ui_take_shader_page_request(), r.shader_section) << r.what;
        // The first take consumed the request, so the second must report false even in the shader
        // rows.
        EXPECT_FALSE(ui_take_shader_page_request()) << r.what << ": asked once";
    }
}

// Each value is judged by itself: a refused one keeps the default (pause on, dim 60, opacity 100)
// and does not block the others. Both ends of 0 to 100 are accepted, while 101 and -2 are not.
TEST_F(Accessors, OpenMenuTakesOnlyValuesInRange) {
    struct row {
        int pause, dim, opacity;
        bool want_pause;
        int want_dim, want_opacity;
    } rows[] = {
        {-1, -1, -1, true, 60, 100},  // -1: leave each as it is
        {0, 0, 0, false, 0, 0},
        {7, 100, 100, true, 100, 100},
        {-5, 101, 101, true, 60, 100},
        {1, -2, 250, true, 60, 100},
        {0, 35, 80, false, 35, 80},
    };
    for (const row& r : rows) {
        // Without fresh defaults a refused value would show the previous row's setting instead of
        // 60 or 100.
        g_prefs = runtime_prefs{};
        ui_open_menu(nullptr, r.pause, r.dim, r.opacity);
        ui_menu_state m{};
        ui_get_menu_state(&m);
        EXPECT_EQ(m.pause_in_menu, r.want_pause) << r.pause;
        EXPECT_EQ(m.dim_percent, r.want_dim) << r.dim;
        EXPECT_EQ(m.opacity_percent, r.want_opacity) << r.opacity;
    }
}

TEST_F(Accessors, MenuStateAndTheToggleItRuns) {
    // A scripted Right reaches the game until the menu opens: the menu
    // command runs the menu-toggle logic, which publishes 0xFF at once.
    runtime_script_directions = 0xFE;
    input_update_joypad_bits();
    // 0xFE has only bit 0 clear, which is Right. Checking it first proves that the later 0xFF
    // comes from opening the menu.
    ASSERT_EQ(gb_joypad_published.directions, 0xFE);
    ui_open_menu("settings", 1, 20, 90);
    EXPECT_EQ(gb_joypad_published.directions, 0xFF);
    ui_menu_state m{};
    // A junk value in a field that should end as 0 shows that the getter writes it and does not
    // rely on a cleared record.
    m.main_open = 9;
    ui_get_menu_state(&m);
    EXPECT_EQ(m.main_open, 0);
    EXPECT_EQ(m.settings_open, 1);
    EXPECT_EQ(m.game_held, 1);
    EXPECT_EQ(m.pause_in_menu, 1);
    EXPECT_EQ(m.dim_percent, 20);
    EXPECT_EQ(m.opacity_percent, 90);
    // Open but not pausing: the game runs behind the menu.
    ui_open_menu(nullptr, 0, -1, -1);
    ui_get_menu_state(&m);
    EXPECT_EQ(m.settings_open, 1);
    EXPECT_EQ(m.game_held, 0);
    ui_open_menu("close", -1, -1, -1);
    // Closing publishes the scripted Right again without a call to input_update_joypad_bits()
    // here, as the script mask itself still holds 0xFE.
    EXPECT_EQ(gb_joypad_published.directions, 0xFE);
    ui_get_menu_state(nullptr);
}

TEST_F(Accessors, LeaveTakesQuitAndTheLauncherOnlyWhereThereIsOne) {
    // The exit kind persists from row to row, so the order matters: "launcher" sets 1 after "quit"
    // set 0, the refused "Quit" and "restart" must then leave 1, and the last "quit" brings back
    // 0.
    struct row {
        const char* text;
        bool launcher_available;
        bool accepted;
        int exit_kind;  // after the call; -1: as before
    } rows[] = {
        {nullptr, true, false, -1},
        {"", true, false, -1},
        {"launcher", false, false, -1},
        {"quit", false, true, 0},
        {"launcher", true, true, 1},
        {"Quit", true, false, -1},
        {"restart", true, false, -1},
        {"quit", true, true, 0},
    };
    for (const row& r : rows) {
        ui_set_launcher_available(r.launcher_available);
        EXPECT_EQ(ui_launcher_available(), r.launcher_available);
        const int before = runtime_exit_kind();
        // Drops the event of an earlier accepted row, so that SDL_HasEvent() below answers for
        // this call alone.
        SDL_FlushEvent(SDL_QUIT);
        EXPECT_EQ(runtime_leave(r.text), r.accepted) << (r.text ? r.text : "(null)");
        EXPECT_EQ(runtime_exit_kind(), r.exit_kind < 0 ? before : r.exit_kind) << (r.text ? r.text : "(null)");
        // An accepted leave asks the frame loop to end; a refused one does not.
        EXPECT_EQ(SDL_HasEvent(SDL_QUIT), r.accepted) << (r.text ? r.text : "(null)");
    }
    // The last row is accepted and leaves its quit event in the queue.
    SDL_FlushEvent(SDL_QUIT);
}

TEST_F(Accessors, RewindInfoZeroesItsRecordAndReportsTheStateBound) {
    runtime_rewind_info info;
    // The fill pattern exposes a field that the call forgets to write: it would read as 0xAB bytes
    // instead of 0.
    std::memset(&info, 0xAB, sizeof info);
    g_prefs.emulation_rewind = false;
    runtime_get_rewind_info(&info);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_EQ(info.states, 0u);
    EXPECT_EQ(info.used_bytes, 0u);
    EXPECT_EQ(info.byte_budget, 0u);
    EXPECT_EQ(info.state_size, 0u) << "no active context";
    ctx_ptr ctx = boot_context(cart::builder(0x8000).build(), gb_config{0, 0, 0, 0, 0, 0, 1, 1, 0, 100});
    ASSERT_TRUE(ctx);
    active_context = ctx.get();
    g_prefs.emulation_rewind = true;
    runtime_fill_rewind_info(&info);
    EXPECT_EQ(info.enabled, 1);
    // With a context active, the size is the upper bound for a saved state of this very context,
    // so it is compared with state_size_bound() and not with a fixed number.
    EXPECT_EQ(info.state_size, state_size_bound(ctx.get()));
    EXPECT_GT(info.state_size, 224u);
    runtime_get_rewind_info(nullptr);
    runtime_fill_rewind_info(nullptr);
}

TEST_F(Accessors, NoScreenshotSourceBeforeTheFirstFrame) {
    video_reset_present_state();
    // A marker address that is compared but never dereferenced; it shows whether a refused call
    // wrote to the out values.
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(0x1);
    int w = -7, h = -7;
    EXPECT_FALSE(video_get_screenshot_source(&pixels, &w, &h));
    EXPECT_EQ(pixels, reinterpret_cast<const uint32_t*>(0x1)) << "out values untouched";
    EXPECT_EQ(w, -7);
    // Windowless, a present still records its source.
    const std::vector<uint32_t> frame(160 * 144, 0xFF123456u);
    video_present_frame(frame.data(), true);
    EXPECT_TRUE(video_get_screenshot_source(&pixels, &w, &h));
    // The source is the caller's own buffer and not a copy, so the pixels must stay alive for as
    // long as the source is used.
    EXPECT_EQ(pixels, frame.data());
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 144);
    EXPECT_TRUE(video_get_screenshot_source(nullptr, nullptr, nullptr));
    // Forgets the recorded pointer before `frame` goes out of scope.
    video_reset_present_state();
    EXPECT_FALSE(video_get_screenshot_source(nullptr, nullptr, nullptr));
}

TEST_F(Accessors, FallbackStatsAndListMembership) {
    EXPECT_FALSE(ui_has_fallback_stats(nullptr));
    ctx_ptr ctx(gb_create(nullptr));
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ui_has_fallback_stats(ctx.get())) << "a fresh machine";
    ctx->frame_fallbacks = 3;  // this frame's count alone does not count
    EXPECT_FALSE(ui_has_fallback_stats(ctx.get()));
    // Each row sets one counter on a new context, which shows that any of the three is enough
    // without the other two.
    struct row {
        void (*set)(gb_context*);
    } rows[] = {
        {[](gb_context* c) { c->total_fallbacks = 1; }},
        {[](gb_context* c) { c->total_entries = 1; }},
        {[](gb_context* c) { c->coverage_gap = 1; }},
    };
    for (const row& r : rows) {
        ctx_ptr c(gb_create(nullptr));
        r.set(c.get());
        EXPECT_TRUE(ui_has_fallback_stats(c.get()));
    }

    const int list[] = {5, 40, 40, 7};
    EXPECT_TRUE(ui_list_contains(list, 4, 7));
    EXPECT_TRUE(ui_list_contains(list, 2, 40));
    EXPECT_FALSE(ui_list_contains(list, 3, 7)) << "only the first count entries";
    EXPECT_FALSE(ui_list_contains(list, 0, 5));
    // A negative count is treated like an empty list, and a null list is refused even with a
    // positive count.
    EXPECT_FALSE(ui_list_contains(list, -1, 5));
    EXPECT_FALSE(ui_list_contains(nullptr, 4, 5));
}
