// Keys reaching the joypad register: the bytes the bus reads for FF00, the
// joypad interrupt on a press in a selected group, the menu hiding input
// from the game, and the script masks.
#include "input_fixture.h"

namespace {

using Joypad = InputTest;

// A joypad line reads 0 while its key is held, and a group is selected by a 0 in its bit. The
// interrupt depends on the selection at the moment of the press, while the later reads show the
// key whichever group was selected then.
TEST_F(Joypad, KeyPressesReachTheRegisterAndInterruptOnlyInASelectedGroup) {
    struct Case {
        const char* what;
        SDL_Scancode key;
        // 0x20 leaves bit 4 low and selects the directions, 0x10 leaves bit 5 low and selects the
        // buttons; 0x00 selects both groups and 0x30 neither.
        uint8_t p1;  // group selection while the key goes down
        // Expected low four bits while the key is down: Up is bit 2, so 0x0F without 0x04 gives
        // 0x0B.
        uint8_t directions, buttons;
        bool interrupt;
    };
    const Case cases[] = {
        {"right arrow, directions selected", SDL_SCANCODE_RIGHT, 0x20, 0x0E, 0x0F, true},
        {"right arrow, buttons selected", SDL_SCANCODE_RIGHT, 0x10, 0x0E, 0x0F, false},
        {"W (second up key), both selected", SDL_SCANCODE_W, 0x00, 0x0B, 0x0F, true},
        {"Z (A), buttons selected", SDL_SCANCODE_Z, 0x10, 0x0F, 0x0E, true},
        {"Z (A), directions selected", SDL_SCANCODE_Z, 0x20, 0x0F, 0x0E, false},
        {"right shift (Select), buttons selected", SDL_SCANCODE_RSHIFT, 0x10, 0x0F, 0x0B, true},
        {"return (Start), none selected", SDL_SCANCODE_RETURN, 0x30, 0x0F, 0x07, false},
        {"unbound key", SDL_SCANCODE_Q, 0x00, 0x0F, 0x0F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select_groups(c.p1);
        // Takes any request pending before the press, which would otherwise be counted as this
        // key's.
        take_interrupt();
        EXPECT_TRUE(key(c.key, true));
        EXPECT_EQ(take_interrupt(), c.interrupt);
        EXPECT_EQ(directions_read(), c.directions);
        EXPECT_EQ(buttons_read(), c.buttons);
        key(c.key, false);
        EXPECT_EQ(directions_read(), 0x0F);
        EXPECT_EQ(buttons_read(), 0x0F);
        EXPECT_FALSE(take_interrupt()) << "a release never interrupts";
    }
}

TEST_F(Joypad, RepeatsAndSecondKeysOfAHeldLineDoNotInterruptAgain) {
    key(SDL_SCANCODE_LEFT, true);
    EXPECT_TRUE(take_interrupt());
    // The third argument marks the event as a key repeat, which leaves the line low and so makes
    // no new edge.
    key(SDL_SCANCODE_LEFT, true, true);
    EXPECT_FALSE(take_interrupt());
    key(SDL_SCANCODE_A, true);  // the other key of Left: the line is already low
    EXPECT_FALSE(take_interrupt());
    key(SDL_SCANCODE_LEFT, false);
    EXPECT_EQ(directions_read(), 0x0D) << "Left stays held through its second key";
    // The line rises when its last held key goes up; until then the read stayed at 0x0D, bit 1
    // low.
    key(SDL_SCANCODE_A, false);
    EXPECT_EQ(directions_read(), 0x0F);
    EXPECT_EQ(input_packed_state(), 0xFF);
}

TEST_F(Joypad, ScriptedPressHidesTheEdgeOfTheSameLine) {
    runtime_script_directions = 0xFE;  // the script holds Right
    // The mask was set directly, so the bits are recomputed here to have Right low before the key
    // arrives; the press then makes no falling edge.
    input_update_joypad_bits();
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_FALSE(take_interrupt());
    key(SDL_SCANCODE_UP, true);
    EXPECT_TRUE(take_interrupt());
    EXPECT_EQ(directions_read(), 0x0A);
    EXPECT_EQ(input_live_joypad().directions, 0xFA);
    key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(directions_read(), 0x0A) << "the script still holds Right";
    // The live state leaves the script out: with both keys down it was 0xFA, and with Up alone it
    // is 0xFB, although the game still reads 0x0A.
    EXPECT_EQ(input_live_joypad().directions, 0xFB);
}

TEST_F(Joypad, OpenMenuHidesHeldKeysAndSwallowsInput) {
    key(SDL_SCANCODE_DOWN, true);
    ASSERT_EQ(directions_read(), 0x07);
    // Takes the request of the Down press, so that the check after X below sees X alone.
    ASSERT_TRUE(take_interrupt());
    key(SDL_SCANCODE_ESCAPE, true);
    key(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(ui_settings_open());
    EXPECT_EQ(directions_read(), 0x0F);
    EXPECT_EQ(gb_joypad_published.directions, 0xFF);
    EXPECT_EQ(gb_joypad_published.buttons, 0xFF);

    key(SDL_SCANCODE_X, true);  // B, while the menu is open
    EXPECT_FALSE(take_interrupt());
    EXPECT_EQ(buttons_read(), 0x0F);
    EXPECT_FALSE(input_action_held(INPUT_B));

    key(SDL_SCANCODE_F10, true);  // the toggle-menu key closes it
    EXPECT_FALSE(ui_settings_open());
    EXPECT_FALSE(input_action_held(INPUT_DOWN)) << "opening and closing the menu drops held state";
    // Down had no key-up event, so a state kept across the menu would read 0x07 here.
    EXPECT_EQ(directions_read(), 0x0F);
    EXPECT_EQ(buttons_read(), 0x0F);
}

TEST_F(Joypad, EscapeInTheMenuRespectsTextInputAndPopups) {
    ui_open_settings();
    ui_menu_toggled();
    ui_popup_or_active = true;
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(ui_settings_open()) << "Escape closes the popup, not the menu";
    ui_popup_or_active = false;
    ui_text_input = true;
    tap(SDL_SCANCODE_F10);
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(ui_settings_open()) << "keys go to the text field";
    ui_text_input = false;
    tap(SDL_SCANCODE_AC_BACK);
    EXPECT_FALSE(ui_settings_open());
}

TEST_F(Joypad, QuitAndWindowCloseStopTheProgram) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(deliver(quit));
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_FALSE(input_handle_event(&close, ctx)) << "no window: any close event quits";
    SDL_Event other{};
    other.type = SDL_USEREVENT;
    EXPECT_TRUE(input_handle_event(&other, ctx));
}

TEST_F(Joypad, ShortcutsActOnTheirRisingEdge) {
    tap(SDL_SCANCODE_F1);
    EXPECT_TRUE(g_prefs.diag_show_overlay);
    EXPECT_NE(read_text(*state / "runtime_prefs.ini").find("diag.show_overlay=1\n"), std::string::npos);
    key(SDL_SCANCODE_M, true);
    key(SDL_SCANCODE_M, true, true);  // a repeat is no new edge
    key(SDL_SCANCODE_M, false);
    // Had the repeat toggled too, the second flip would have set this back to false.
    EXPECT_TRUE(g_prefs.audio_muted);

    tap(SDL_SCANCODE_O);  // frame advance while running pauses
    EXPECT_TRUE(runtime_paused());
    EXPECT_EQ(runtime_pending_frame_advances(), 0);
    // Now that the game is paused, each tap queues one frame; nothing runs frames here, so the
    // count stays at 2.
    tap(SDL_SCANCODE_O);
    tap(SDL_SCANCODE_O);
    EXPECT_EQ(runtime_pending_frame_advances(), 2);
    tap(SDL_SCANCODE_P);
    EXPECT_FALSE(runtime_paused());

    tap(SDL_SCANCODE_GRAVE);
    EXPECT_TRUE(runtime_fast_forward_toggle());
    // Tab holds fast forward while it is down, whereas the toggle of the grave key outlasts its
    // release.
    key(SDL_SCANCODE_TAB, true);
    EXPECT_TRUE(runtime_fast_forward_held());
    key(SDL_SCANCODE_TAB, false);
    EXPECT_FALSE(runtime_fast_forward_held());

    tap(SDL_SCANCODE_F10);
    EXPECT_TRUE(ui_settings_open());
}

}  // namespace
