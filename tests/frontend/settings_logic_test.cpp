// The settings menu's rules without a UI: speed snapping, the percent
// slider's save rule, cheat pages, the rewind summary, binding row widths,
// the leave dialog's states and which Look controls show.
#include "frontend/settings_logic.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/accessors.h"
#include "frontend/cheats.h"
#include "frontend/pacing.h"
#include "frontend/settings_menu.h"
#include "startup/temp_state.h"

// Numbers run in tens up to 1000, and one more step, at 1010, stands for unlimited. A position
// snaps to the nearest ten with halves going up, but from 1005 on the result is SPEED_UNLIMITED
// instead of the number 1010.
TEST(SettingsLogic, SpeedSlidersSnapToTensAndEndInUnlimited) {
    struct row {
        const char* fault;
        int position;
        int32_t stored;
    } rows[] = {
        {"114 rounds down", 114, 110},
        {"115 rounds up", 115, 120},
        {"a multiple of ten stays", 250, 250},
        {"the left end stays", 110, 110},
        {"1004 is still a number", 1004, 1000},
        {"1005 reaches the right end: unlimited", 1005, SPEED_UNLIMITED},
        {"1006 is unlimited, not 1010", 1006, SPEED_UNLIMITED},
        {"the right end", 1010, SPEED_UNLIMITED},
    };
    for (const row& r : rows) EXPECT_EQ(menu_speed_snap(r.position), r.stored) << r.fault;

    // The way back: a stored speed gives a slider position, and the position gives the text. A
    // stored 1010 also lands on the right end and reads Unlimited.
    struct shown {
        int32_t stored;
        int position;
        const char* text;
    } shows[] = {
        {SPEED_UNLIMITED, 1010, "Unlimited"},
        {1010, 1010, "Unlimited"},
        {1000, 1000, "1000"},
        {250, 250, "250"},
    };
    for (const shown& s : shows) {
        EXPECT_EQ(menu_speed_position(s.stored), s.position) << s.stored;
        EXPECT_EQ(menu_speed_text(menu_speed_position(s.stored)), s.text) << s.stored;
    }
}

// The rows fit one rule: save when the mouse lets go, or when the value changes while no drag is
// under way. Saving on each changed frame of a drag would write the file many times for one
// setting.
TEST(SettingsLogic, PercentSliderSavesOnReleaseOrOnAChangeWithoutTheMouse) {
    struct row {
        const char* what;
        bool changed, dragging, released, saves;
    } rows[] = {
        {"dragging: every frame's change waits for the release", true, true, false, false},
        {"released after dragging", false, false, true, true},
        {"keyboard or controller step", true, false, false, true},
        {"held still", false, true, false, false},
        {"nothing happened", false, false, false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(menu_percent_slider_saves(r.changed, r.dragging, r.released), r.saves) << r.what;
}

TEST(SettingsLogic, CheatListPagesOfTenAndTheSearch) {
    temp_state state;
    std::string text;
    for (int i = 0; i < 25; ++i) {
        text += "cheat" + std::to_string(i) + "_desc = \"Infinite lives " + std::to_string(i) + "\"\n";
        text += "cheat" + std::to_string(i) + "_code = \"01FF10C0\"\n";
    }
    text += "cheat25_desc = \"Moon jump\"\ncheat25_code = \"01FF11C0\"\n";
    text += "cheat26_desc = \"Infinite time without codes\"\n";
    std::filesystem::create_directories(state / "cheats");
    write_text(state / "cheats" / "game.cht", text);
    // The count of 27 includes the cheat without codes; leaving it out is done when a page is
    // built.
    ASSERT_EQ(cheats_load("game", 0), 27);

    // Ten to a page, 25 matches give pages of 10, 10 and 5. Page numbers count from 0 in the calls
    // and from 1 in the text.
    menu_cheat_page p = menu_cheats_on_page("INFINITE LIVES", 0);
    EXPECT_EQ(p.matches, 25) << "capitals in the search match the lower-case description";
    EXPECT_EQ(p.pages, 3);
    ASSERT_EQ(p.shown.size(), 10u);
    EXPECT_EQ(p.shown.front(), 0);
    EXPECT_EQ(menu_cheat_page_text(p), "Page 1 / 3   (25 matches)");

    p = menu_cheats_on_page("infinite lives", 2);
    EXPECT_EQ(p.shown.size(), 5u) << "the last page holds the rest";
    EXPECT_EQ(p.shown.front(), 20);
    EXPECT_EQ(menu_cheat_page_step(2, +1, 25), 2) << "Next > on the last page stays there";
    EXPECT_EQ(menu_cheat_page_step(0, -1, 25), 0) << "< Prev on the first page stays there";
    EXPECT_EQ(menu_cheat_page_step(1, +1, 25), 2);

    p = menu_cheats_on_page("infinite lives", 7);
    EXPECT_EQ(p.page, 2) << "a page beyond the list is clamped";
    p = menu_cheats_on_page("moon", 0);
    EXPECT_EQ(menu_cheat_page_text(p), "Page 1 / 1   (1 match)");
    p = menu_cheats_on_page("infinite time", 0);
    EXPECT_EQ(p.matches, 0) << "a cheat without codes is not listed";
    // No match still counts as one page, so the text does not read 1 / 0.
    EXPECT_EQ(menu_cheat_page_text(p), "Page 1 / 1   (0 matches)");
    EXPECT_EQ(menu_cheats_on_page("", 0).matches, 26);
    // The loaded list outlives the test, so it is replaced through a null name instead of being
    // left for the next one.
    cheats_load(nullptr, 0);
}

// The limit is on the value, not on the number of digits: 00FF is 255 and passes, while 100 is 256
// and fails. A trailing space fails too, so the whole text has to be digits.
TEST(SettingsLogic, CheatValuesAreOneHexadecimalByte) {
    struct row {
        const char* text;
        bool ok;
        uint8_t value;
    } rows[] = {
        {"7F", true, 0x7F}, {"ff", true, 0xFF}, {"0", true, 0x00}, {"00FF", true, 0xFF},
        {"100", false, 0}, {"", false, 0}, {"G1", false, 0}, {"1 ", false, 0},
    };
    for (const row& r : rows) {
        // 0xAA is none of the expected values, so a write on failure and a missing write on
        // success both show.
        uint8_t v = 0xAA;
        EXPECT_EQ(menu_parse_cheat_value(r.text, &v), r.ok) << '"' << r.text << '"';
        if (r.ok) EXPECT_EQ(v, r.value) << r.text;
        else EXPECT_EQ(v, 0xAA) << "no value is written for " << r.text;
    }
}

// Held time is states * granularity / 59.73, so 600 states give 10 s. The room scales with budget
// / used and is left out when either is 0. With granularity 4, 4 * 476 / 59.73 is 31.9, shown as
// 32. In the last row the scaled figure would be about 5 s, less than the 10 s already held, so
// the held time is shown for both.
TEST(SettingsLogic, RewindSummaryTexts) {
    constexpr uint64_t MiB = 1024 * 1024;
    struct row {
        const char* what;
        uint32_t states;
        uint64_t used, budget;
        int granularity, buffer_mb;
        const char* text;
    } rows[] = {
        {"empty history", 0, 0, 0, 1, 20, "Holds 0 s"},
        {"sixty states or fewer: only what it holds", 60, 3 * MiB, 20 * MiB, 1, 20, "Holds 1 s"},
        {"no budget known", 600, 30 * MiB, 0, 1, 20, "Holds 10 s"},
        {"nothing used", 600, 0, 20 * MiB, 1, 20, "Holds 10 s"},
        // 120 states in 6 MiB of 24: room for 4 x 119 frames = 476 / 59.73.
        {"room left in the budget", 120, 6 * MiB, 24 * MiB, 1, 24, "Holds 2 s, room for about 8 s (6.0 of 24 MB)"},
        {"granularity stretches both", 120, 6 * MiB, 24 * MiB, 4, 24,
         "Holds 8 s, room for about 32 s (6.0 of 24 MB)"},
        {"a full budget holds at least what it holds", 600, 20 * MiB, 10 * MiB, 1, 10,
         "Holds 10 s, room for about 10 s (20.0 of 10 MB)"},
    };
    for (const row& r : rows) {
        runtime_rewind_info info{};
        info.states = r.states;
        info.used_bytes = r.used;
        info.byte_budget = r.budget;
        EXPECT_EQ(menu_rewind_summary(info, r.granularity, r.buffer_mb), r.text) << r.what;
    }
}

// Clamps to the slider's range of 10 to 1024 MB. It returns a value to draw and leaves the setting
// itself to the caller, so a stored 5 is not overwritten by being shown.
TEST(SettingsLogic, RewindBufferSliderShowsTheStoredSizeWithinItsRange) {
    EXPECT_EQ(menu_rewind_buffer_shown(5), 10) << "5 MB shows at the left end";
    EXPECT_EQ(menu_rewind_buffer_shown(20), 20);
    EXPECT_EQ(menu_rewind_buffer_shown(2048), 1024);
}

// Below 720 a button takes the line less the clear button and one spacing, 600 - 60 - 10 = 530,
// but at least 120: a width of 150 would leave 80. From 720 on, the slots start at 26 % of the
// width, 187.2 of 720, and two buttons share what is left after two clear buttons and four
// spacings: 372.8 / 2 = 186.4.
TEST(SettingsLogic, BindingRowsBreakBelow720Pixels) {
    struct row {
        const char* what;
        float width, clear, spacing;
        bool one_line;
        float slots_x, button;
    } rows[] = {
        {"narrow: one slot per line", 600, 60, 10, false, 0, 530},
        {"very narrow: at least 120", 150, 60, 10, false, 0, 120},
        {"719 still breaks", 719, 60, 10, false, 0, 649},
        {"720: name and slots on one line", 720, 60, 10, true, 187.2f, (720 - 187.2f - 120 - 40) / 2},
        {"wide", 1200, 70, 12, true, 312, (1200 - 312 - 140 - 48) / 2.0f},
    };
    for (const row& r : rows) {
        const menu_binding_layout l = menu_binding_widths(r.width, r.clear, r.spacing);
        EXPECT_EQ(l.one_line, r.one_line) << r.what;
        EXPECT_FLOAT_EQ(l.slots_x, r.slots_x) << r.what;
        EXPECT_FLOAT_EQ(l.button_width, r.button) << r.what;
    }
}

// The function decides and the caller acts: each call returns the next state and at most one
// action. The two availability flags decide whether a button may open its dialog. Confirming gives
// the action of the open dialog and closes it; cancel and a closed dialog go back to LEAVE_NONE
// with no action.
TEST(SettingsLogic, LeaveStateTransitions) {
    using in = menu_leave_input;
    using act = menu_leave_action;
    struct row {
        const char* what;
        int32_t state;
        in input;
        bool restart_possible, launcher;
        int32_t next;
        act action;
    } rows[] = {
        {"Restart Game with a boot snapshot", LEAVE_NONE, in::restart_button, true, false, LEAVE_RESTART, act::none},
        {"Restart Game without one does nothing", LEAVE_NONE, in::restart_button, false, false, LEAVE_NONE,
         act::none},
        {"Return to Launcher with a launcher", LEAVE_NONE, in::launcher_button, false, true, LEAVE_LAUNCHER,
         act::none},
        {"Return to Launcher without one does nothing", LEAVE_NONE, in::launcher_button, false, false, LEAVE_NONE,
         act::none},
        {"Quit", LEAVE_NONE, in::quit_button, false, false, LEAVE_QUIT, act::none},
        {"confirming a restart", LEAVE_RESTART, in::confirm, true, false, LEAVE_NONE, act::restart},
        {"confirming the launcher", LEAVE_LAUNCHER, in::confirm, false, true, LEAVE_NONE, act::exit_to_launcher},
        {"confirming quit", LEAVE_QUIT, in::confirm, false, false, LEAVE_NONE, act::quit},
        {"cancel", LEAVE_QUIT, in::cancel, false, false, LEAVE_NONE, act::none},
        {"the dialog went away", LEAVE_RESTART, in::dialog_closed, true, false, LEAVE_NONE, act::none},
        {"a confirm with nothing to confirm", LEAVE_NONE, in::confirm, true, true, LEAVE_NONE, act::none},
    };
    for (const row& r : rows) {
        const menu_leave_step step = menu_leave_next(r.state, r.input, r.restart_possible, r.launcher);
        EXPECT_EQ(step.state, r.next) << r.what;
        EXPECT_EQ(step.action, r.action) << r.what;
    }
    // Dear ImGui takes a window's ID from the part starting at ###, so the three titles name one
    // popup and the visible words can change without it becoming another window.
    EXPECT_STREQ(menu_leave_title(LEAVE_RESTART), "Restart the game?###leave_game");
    EXPECT_STREQ(menu_leave_title(LEAVE_LAUNCHER), "Return to the launcher?###leave_game");
    EXPECT_STREQ(menu_leave_title(LEAVE_QUIT), "Quit the game?###leave_game");
    EXPECT_STREQ(menu_leave_text(LEAVE_RESTART), "The game starts over from the boot. Its own saves are kept.");
    EXPECT_STREQ(menu_leave_text(LEAVE_QUIT), "Anything the game has not saved is lost.");
    EXPECT_STREQ(menu_leave_button(LEAVE_LAUNCHER), "Return to Launcher");
}

// Both structs are filled by position, so a field inserted in the middle would shift the rows.
// Modes 1 to 4 are DMG, SGB, CGB and GBA here. The palette shows up to mode 2 and colour
// correction from mode 3. The border hint shows when neither border control does, and each
// same-line flag needs a control drawn before it.
TEST(SettingsLogic, LookVisibility) {
    struct row {
        const char* what;
        menu_look_inputs in;
        menu_look_visibility want;
    } rows[] = {
        {"no game identifier: no hardware mode, mode 0 shows Palette",
         {false, 0, false, false, false, false, false, false},
         {false, true, false, false, false, false, false, false, false, false, true}},
        {"a game on DMG with shaders and borders",
         {true, 1, true, false, true, false, false, true},
         {true, true, false, false, true, false, false, false, true, false, false}},
        {"SGB with palettes ready shows SGB Colors",
         {true, 2, true, false, false, true, false, false},
         {true, true, false, false, false, true, false, false, false, false, true}},
        {"SGB before the palettes arrive", {true, 2, true, false, false, false, false, false},
         {true, true, false, false, false, false, false, false, false, false, true}},
        {"SGB Border beside SGB Colors, Custom Border beside them",
         {true, 2, true, false, false, true, true, true},
         {true, true, false, false, false, true, true, true, true, true, false}},
        {"the SGB border texture alone (another mode)", {true, 1, true, false, false, true, true, true},
         {true, true, false, false, false, false, true, false, true, true, false}},
        {"CGB on a monochrome cartridge: the BIOS palette",
         {true, 3, true, false, false, false, false, false},
         {true, false, true, true, false, false, false, false, false, false, true}},
        {"GBA on a colour cartridge: correction only", {true, 4, true, true, false, false, false, false},
         {true, false, false, true, false, false, false, false, false, false, true}},
        {"CGB without a context: no BIOS palette", {true, 3, false, false, false, false, false, false},
         {true, false, false, true, false, false, false, false, false, false, true}},
    };
    // Flattens the eleven flags so that one comparison covers them all and a failure prints both
    // lists. A new flag has to be added here too, or the rows would not check it.
    auto fields = [](const menu_look_visibility& v) {
        return std::vector<bool>{v.hardware_mode, v.palette,    v.cgb_bios_palette,     v.color_correction,
                                 v.shader,        v.sgb_colors, v.sgb_border,           v.sgb_border_same_line,
                                 v.custom_border, v.custom_border_same_line, v.border_hint};
    };
    for (const row& r : rows) EXPECT_EQ(fields(menu_look_visible(r.in)), fields(r.want)) << r.what;
}

// The theme is saved as its number, so changing this order would give a player's saved setting
// another look.
TEST(SettingsLogic, ThemeNamesFollowTheirColourSets) {
    // 0 is the dark set, 1 the light one, 2 the classic one.
    EXPECT_STREQ(ui_theme_name(0), "Dark");
    EXPECT_STREQ(ui_theme_name(1), "Light");
    EXPECT_STREQ(ui_theme_name(2), "Classic");
}
