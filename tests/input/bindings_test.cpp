// Bindings: their text form, rebinding by capture with the conflict rule,
// the clean-up of conflicting lines in runtime_prefs.ini, and names.
#include "input_fixture.h"

namespace {

using Bindings = InputTest;

// The first index is the action and the second the slot, counted from 0. The table is read anew at
// each call, so a check made after a rebind sees the new binding.
input_binding kb(int action, int slot) { return input_keyboard_bindings()[action][slot]; }
input_binding pad(int action, int slot) { return input_controller_bindings()[action][slot]; }
constexpr input_binding KEY(int16_t sc) { return {INPUT_BIND_KEY, sc}; }
// Serves both as the expected value of an emptied slot and as the argument that clears one through
// input_bind.
constexpr input_binding NOTHING = {INPUT_BIND_NONE, 0};

// Each accepted text is parsed, written out and parsed again. The two parsed bindings are compared
// rather than the two texts, because the parser also takes forms that need not come back letter
// for letter, such as "axis:2:x".
TEST(BindingText, ReadsBackWhatIsWrittenAndRefusesOthers) {
    struct Case {
        int kind;
        const char* text;
        bool ok;
        input_binding want;
    };
    // The rows sit on both sides of each limit: keys 1 to 511, buttons 0 to 20, axes 0 to 5. 65579
    // is 65536 + 43, so a check made after narrowing to 16 bits would see 43 and accept it. A sign
    // of "x" reads as negative, while an axis with no sign at all is accepted as an unbound slot,
    // not refused.
    const Case cases[] = {
        {INPUT_KIND_KEYBOARD, "key:43", true, {INPUT_BIND_KEY, 43}},
        {INPUT_KIND_KEYBOARD, "key:511", true, {INPUT_BIND_KEY, 511}},
        {INPUT_KIND_KEYBOARD, "none", true, NOTHING},
        {INPUT_KIND_KEYBOARD, "key:0", false, {}},
        {INPUT_KIND_KEYBOARD, "key:512", false, {}},
        {INPUT_KIND_KEYBOARD, "key:-1", false, {}},
        {INPUT_KIND_KEYBOARD, "key:65579", false, {}},  // would wrap onto key 43
        {INPUT_KIND_KEYBOARD, "key:", false, {}},
        {INPUT_KIND_KEYBOARD, "button:3", false, {}},  // keyboard lines take keys only
        {INPUT_KIND_CONTROLLER, "key:43", false, {}},
        {INPUT_KIND_CONTROLLER, "button:20", true, {INPUT_BIND_BUTTON, 20}},
        {INPUT_KIND_CONTROLLER, "button:21", false, {}},
        {INPUT_KIND_CONTROLLER, "axis:5:+", true, {INPUT_BIND_AXIS_POSITIVE, 5}},
        {INPUT_KIND_CONTROLLER, "axis:0:-", true, {INPUT_BIND_AXIS_NEGATIVE, 0}},
        {INPUT_KIND_CONTROLLER, "axis:2:x", true, {INPUT_BIND_AXIS_NEGATIVE, 2}},
        {INPUT_KIND_CONTROLLER, "axis:2", true, NOTHING},
        {INPUT_KIND_CONTROLLER, "axis:6:+", false, {}},
        {INPUT_KIND_CONTROLLER, "gamepad", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a value that no row expects, so a parser that returns true without filling
        // the result fails the comparison below.
        input_binding got{-1, -1};
        ASSERT_EQ(input_binding_from_text(c.kind, c.text, &got), c.ok);
        // For refused text the return value alone is checked; what is left in the output is no
        // part of this test.
        if (!c.ok) continue;
        EXPECT_EQ(got, c.want);
        char text[64];
        input_binding_to_text(got.type, got.code, text);
        input_binding again{-1, -1};
        EXPECT_TRUE(input_binding_from_text(c.kind, text, &again)) << text;
        EXPECT_EQ(again, got);
    }
    char text[64];
    // A binding type outside the known ones is written as "none", so it would read back as an
    // empty slot.
    input_binding_to_text(7, 3, text);
    EXPECT_STREQ(text, "none");
    EXPECT_FALSE(input_binding_valid(INPUT_BIND_BUTTON, -1));
}

// Names must match exactly: a capital letter or a trailing space is enough to be refused. In the
// other direction there is no failure value, and a number outside the actions, here 20 or -1,
// gives the name of action 0, "right".
TEST(BindingText, ActionNames) {
    int action = -1;
    EXPECT_TRUE(input_action_from_name("frame_advance", &action));
    EXPECT_EQ(action, INPUT_FRAME_ADVANCE);
    EXPECT_FALSE(input_action_from_name("Pause", &action));
    EXPECT_FALSE(input_action_from_name("pause ", &action));
    EXPECT_STREQ(input_action_name(INPUT_TOGGLE_MAX_SPEED), "toggle_max_speed");
    EXPECT_STREQ(input_action_name(20), "right");
    EXPECT_STREQ(input_action_name(-1), "right");
}

TEST_F(Bindings, CapturedKeyMovesFromTheSlotThatHadIt) {
    // Capture stays armed until a fitting input arrives, so the F5 press below is taken as the new
    // binding for Load State. F5 starts out as the first Save State key, which sets up the
    // conflict.
    input_begin_capture(INPUT_KIND_KEYBOARD, INPUT_LOAD_STATE, 1);
    testing::internal::CaptureStderr();
    key(SDL_SCANCODE_F5, true);
    const std::string err = testing::internal::GetCapturedStderr();
    key(SDL_SCANCODE_F5, false);

    EXPECT_FALSE(input_capture().active);
    EXPECT_EQ(kb(INPUT_LOAD_STATE, 1), KEY(SDL_SCANCODE_F5));
    EXPECT_EQ(kb(INPUT_SAVE_STATE, 0), NOTHING);
    // The message counts slots from 1 for the player, while the table and the file count from 0:
    // "Save State slot 1" here is kb(INPUT_SAVE_STATE, 0) and keyboard.save_state.0.
    EXPECT_NE(err.find("[SDL] Input conflict: key \"F5\" was also bound to Save State slot 1; cleared it (it now "
                       "drives Load State only)"),
              std::string::npos)
        << err;
    // The test never calls prefs_save, so finding both lines shows that finishing a capture writes
    // the file itself, with the cleared slot as well as the new one. 62 is the scancode of F5.
    const std::string file = read_text(*state / "runtime_prefs.ini");
    EXPECT_NE(file.find("keyboard.save_state.0=none\n"), std::string::npos);
    EXPECT_NE(file.find("keyboard.load_state.1=key:62\n"), std::string::npos);
}

TEST_F(Bindings, CaptureSwallowsOtherInputAndEscapeOrGuideCancels) {
    input_begin_capture(INPUT_KIND_CONTROLLER, INPUT_A, 0);
    key(SDL_SCANCODE_RIGHT, true);  // keyboard input while capturing a controller
    EXPECT_TRUE(input_capture().active);
    // Right would normally pull bit 0 low and give 0x0E. 0x0F means the key was swallowed,
    // although it is of the wrong kind to end the capture.
    EXPECT_EQ(directions_read(), 0x0F);
    key(SDL_SCANCODE_RIGHT, false);

    // The event is built by hand and no controller is attached, so capture works from the event's
    // axis and value alone.
    SDL_Event axis{};
    axis.type = SDL_CONTROLLERAXISMOTION;
    axis.caxis.axis = SDL_CONTROLLER_AXIS_RIGHTY;
    axis.caxis.value = -15999;
    deliver(axis);
    EXPECT_TRUE(input_capture().active) << "not far enough";
    // 16000 is the first distance that counts, in either direction. The sign of the value picks
    // the binding type, so -16000 gives the negative half of the axis.
    axis.caxis.value = -16000;
    deliver(axis);
    EXPECT_FALSE(input_capture().active);
    EXPECT_EQ(pad(INPUT_A, 0), (input_binding{INPUT_BIND_AXIS_NEGATIVE, SDL_CONTROLLER_AXIS_RIGHTY}));

    input_begin_capture(INPUT_KIND_CONTROLLER, INPUT_B, 1);
    SDL_Event guide{};
    guide.type = SDL_CONTROLLERBUTTONDOWN;
    guide.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
    deliver(guide);
    EXPECT_FALSE(input_capture().active);
    EXPECT_FALSE(ui_settings_open()) << "the cancelling Guide press opens nothing";
    // The left shoulder is the default for this slot; a cancelled capture leaves the old binding
    // in place and does not bind Guide.
    EXPECT_EQ(pad(INPUT_B, 1), (input_binding{INPUT_BIND_BUTTON, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}));

    // This slot is empty by default, so NOTHING afterwards shows that Escape was not itself bound
    // as the captured key.
    input_begin_capture(INPUT_KIND_KEYBOARD, INPUT_START, 1);
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(input_capture().active);
    EXPECT_EQ(kb(INPUT_START, 1), NOTHING);
    EXPECT_FALSE(ui_settings_open());
}

TEST_F(Bindings, ClearingASlotAndBindingAnAxisTakeEffectAtOnce) {
    key(SDL_SCANCODE_D, true);  // second Right key
    ASSERT_EQ(directions_read(), 0x0E);
    // D is still held down here. Clearing the slot has to recompute the joypad bits at once,
    // because the later key-up no longer belongs to any Right slot and could not release the
    // direction: 0x0E goes back to 0x0F.
    input_bind(INPUT_KIND_KEYBOARD, INPUT_RIGHT, 1, NOTHING);
    EXPECT_EQ(directions_read(), 0x0F) << "a cleared slot lets go of its line";
    key(SDL_SCANCODE_D, false);

    // Slots are 0 and 1, so a request for slot 2 must not disturb the action's existing keys.
    input_bind(INPUT_KIND_KEYBOARD, INPUT_RIGHT, 2, KEY(SDL_SCANCODE_Q));
    EXPECT_EQ(kb(INPUT_RIGHT, 0), KEY(SDL_SCANCODE_RIGHT)) << "slot 2 does not exist";
}

TEST_F(Bindings, SavedConflictKeepsTheChangedSlotAndRewritesOnlyBindingLines) {
    // The text mixes CRLF and LF endings, spaces around one equals sign, an unknown action and a
    // last line without a newline, so that any needless rewriting shows up in the comparison
    // below.
    const std::string file =
        "# my settings\r\n"
        "window.scale=3\r\n"
        "keyboard.pause.0=key:43\r\n"
        "keyboard.fast_forward.0 = key:43\r\n"
        "keyboard.bogus.0=key:43\n"
        "ui.theme=2\n"
        "keyboard.rewind.0=key:7";  // also Right's second key by default; no final newline
    write_text(*state / "runtime_prefs.ini", file);
    testing::internal::CaptureStderr();
    prefs_load();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(kb(INPUT_PAUSE, 0), KEY(SDL_SCANCODE_TAB));
    EXPECT_EQ(kb(INPUT_FAST_FORWARD, 0), NOTHING);
    EXPECT_EQ(kb(INPUT_REWIND, 0), KEY(SDL_SCANCODE_D));
    // The file has no line for this slot. Its default D still takes part in the conflict check and
    // loses to the saved Rewind binding.
    EXPECT_EQ(kb(INPUT_RIGHT, 1), NOTHING);
    EXPECT_NE(err.find("[SDL] Input conflict in saved prefs: key \"Tab\" drove both Pause slot 1 and Fast Forward "
                       "(Hold) slot 1; kept Pause slot 1, dropped the other"),
              std::string::npos)
        << err;
    // Just the losing Fast Forward line changes: it is written afresh without the spaces but keeps
    // its CRLF. Right's emptied second slot had no line, and none is added for it.
    EXPECT_EQ(read_text(*state / "runtime_prefs.ini"),
              "# my settings\r\n"
              "window.scale=3\r\n"
              "keyboard.pause.0=key:43\r\n"
              "keyboard.fast_forward.0=none\r\n"
              "keyboard.bogus.0=key:43\n"
              "ui.theme=2\n"
              "keyboard.rewind.0=key:7");
    EXPECT_EQ(g_prefs.window_scale, 3);
}

// Both slots of a row differ from their defaults, so being changed cannot decide between them. The
// lower slot number wins first, and the lower action number settles a tie.
TEST_F(Bindings, KeeperRuleAmongSlotsOfOneClass) {
    struct Case {
        const char* what;
        int a1, s1, a2, s2;  // two slots given the same (non-default) key
        int keep_a, keep_s;
    };
    const Case cases[] = {
        {"lower slot wins over lower action", INPUT_A, 1, INPUT_PAUSE, 0, INPUT_PAUSE, 0},
        {"same slot: lower action", INPUT_PAUSE, 0, INPUT_LEFT, 0, INPUT_LEFT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous row, whose surviving F12 would otherwise be a third holder of the
        // key and alter the count of dropped bindings.
        input_reset_default_bindings();
        input_binding_table& t = input_keyboard_bindings();
        t[c.a1][c.s1] = t[c.a2][c.s2] = KEY(SDL_SCANCODE_F12);
        // The conflict message is caught to keep it out of the test output. Each capture must be
        // ended before the next row begins one, since googletest allows one stderr capture at a
        // time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(input_drop_conflicting_bindings(t, input_keyboard_defaults(), "key"), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t[c.keep_a][c.keep_s], KEY(SDL_SCANCODE_F12));
        // Works out which of the two slots should have lost, so the next line can check that this
        // one was emptied.
        const bool kept_first = c.keep_a == c.a1 && c.keep_s == c.s1;
        EXPECT_EQ(kept_first ? t[c.a2][c.s2] : t[c.a1][c.s1], NOTHING);
    }
    input_reset_default_bindings();
    EXPECT_EQ(input_drop_conflicting_bindings(input_controller_bindings(), input_controller_defaults(),
                                              "controller input"),
              0)
        << "the defaults do not conflict";
}

TEST_F(Bindings, BindingLinesOfTheFile) {
    write_text(*state / "runtime_prefs.ini",
               "keyboard.start.1=key:44\n"
               "keyboard.start.2=key:45\n"
               "keyboard.up.0=none\n"
               "keyboard.down.0=button:3\n"
               "keyboard.left.0=key:9999\n"
               "controller.a.0=axis:3:+\n"
               "controller.b.1=axis:1\n"
               "controller.select.0=key:4\n"
               "controller..0=button:1\n");
    // Refused values and a cleared slot end differently. "button:3" on a keyboard line, "key:9999"
    // and "key:4" on a controller line leave the defaults standing, while "none" and the unsigned
    // "axis:1" empty the slot. The line for Start slot 2 does not replace slot 1.
    prefs_load();
    EXPECT_EQ(kb(INPUT_START, 1), KEY(SDL_SCANCODE_SPACE));
    EXPECT_EQ(kb(INPUT_UP, 0), NOTHING);
    EXPECT_EQ(kb(INPUT_DOWN, 0), KEY(SDL_SCANCODE_DOWN));
    EXPECT_EQ(kb(INPUT_LEFT, 0), KEY(SDL_SCANCODE_LEFT));
    EXPECT_EQ(pad(INPUT_A, 0), (input_binding{INPUT_BIND_AXIS_POSITIVE, 3}));
    EXPECT_EQ(pad(INPUT_B, 1), NOTHING);
    EXPECT_EQ(pad(INPUT_SELECT, 0), (input_binding{INPUT_BIND_BUTTON, SDL_CONTROLLER_BUTTON_BACK}));

    ASSERT_TRUE(prefs_save());
    const std::string text = read_text(*state / "runtime_prefs.ini");
    // Lines are saved by action number and then by slot, the whole keyboard table before the
    // controller one. Scancodes 79 and 7 are the Right arrow and D.
    const size_t first = text.find("keyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.left.0=");
    const size_t pads = text.find("controller.right.0=button:14\ncontroller.right.1=axis:0:+\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(pads, std::string::npos) << text;
    EXPECT_LT(first, pads);
    EXPECT_NE(text.find("keyboard.frame_advance.1=none\ncontroller.right.0="), std::string::npos);
    size_t lines = 0;
    // The first search has no leading newline, so it also finds a line at the very start of the
    // file; later ones require the newline.
    for (size_t at = text.find("keyboard."); at != std::string::npos; at = text.find("\nkeyboard.", at + 1)) ++lines;
    for (size_t at = text.find("\ncontroller."); at != std::string::npos; at = text.find("\ncontroller.", at + 1))
        ++lines;
    // 20 actions with 2 slots each, for 2 kinds of device, make 80. Unbound slots are counted too,
    // as they are saved as "none".
    EXPECT_EQ(lines, 80u);
}

TEST_F(Bindings, DisplayNamesFollowTheControllerFamily) {
    EXPECT_EQ(input_binding_display_name(KEY(SDL_SCANCODE_RSHIFT)), "Right Shift");
    // A scancode that SDL has no name for is shown by its number.
    EXPECT_EQ(input_binding_display_name(KEY(500)), "Scancode 500");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 0}), "South / Bottom");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 14}), "D-Pad Right");
    // Button 15 lies within the range a binding accepts but has no name of its own, so it gets the
    // general one.
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 15}), "Controller Button");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_AXIS_NEGATIVE, 1}), "Left Stick Up");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_AXIS_POSITIVE, 4}), "Left Trigger");
    EXPECT_EQ(input_binding_display_name(NOTHING), "Unbound");

    // From here the same bindings are named for the connected family, which is found from
    // "DualSense" in the device name.
    const int device = attach_controller("Wireless DualSense");
    ASSERT_GE(device, 0);
    ASSERT_EQ(input_controller_family(), INPUT_FAMILY_PLAYSTATION);
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 0}), "Cross (Bottom)");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 4}), "Create / Share");
    EXPECT_EQ(input_binding_display_name({INPUT_BIND_BUTTON, 2}), "West Face");

    input_bind(INPUT_KIND_KEYBOARD, INPUT_SAVE_STATE, 0, NOTHING);
    // The label looks through the keyboard slots before the controller's, which is why Select
    // below still shows Backspace with a controller connected.
    EXPECT_EQ(input_binding_label(INPUT_SAVE_STATE), "West Face") << "first valid slot: the controller's";
    input_bind(INPUT_KIND_CONTROLLER, INPUT_SAVE_STATE, 0, NOTHING);
    EXPECT_EQ(input_binding_label(INPUT_SAVE_STATE), "Unbound");
    EXPECT_EQ(input_binding_label(INPUT_SELECT), "Backspace");
    SDL_JoystickDetachVirtual(device);
    drain();
}

}  // namespace
