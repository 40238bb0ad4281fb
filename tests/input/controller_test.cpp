// Game controllers: a virtual controller plugged in, pressed, moved and
// pulled out reaches the joypad register; keyboard-like devices are
// refused; the family follows SDL's type, else the name.
#include "input_fixture.h"

namespace {

// The device member holds the SDL index of the last attached controller, and unplug acts on that
// index. A test with several controllers must save and set it by hand.
class Controller : public InputTest {
protected:
    // Attaches a virtual game controller and lets the input module see its
    // arrival. Returns its joystick for setting buttons and axes.
    SDL_Joystick* plug(const char* name) {
        device = attach_controller(name);
        const int id = input_controller_instance_id();
        // The joystick belongs to whichever controller the input module has open, which is not the
        // new one if another was open already. The result is null when none is open, as after a
        // refused device.
        return id >= 0 ? SDL_JoystickFromInstanceID(id) : nullptr;
    }
    void unplug() {
        // SDL renumbers devices after a detach, so the index must be current. Draining then
        // delivers the removal to the input module, which is where the controller is closed.
        SDL_JoystickDetachVirtual(device);
        drain();
    }
    void press(SDL_Joystick* joy, SDL_GameControllerButton b, bool down) {
        // Setting a virtual button just stores its state. SDL turns the change into an event when
        // drain polls the queue, so without that call the input module would see nothing.
        SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        drain();
    }
    void move(SDL_Joystick* joy, SDL_GameControllerAxis a, int16_t value) {
        SDL_JoystickSetVirtualAxis(joy, a, value);
        drain();
    }
    int device = -1;
};

TEST_F(Controller, PluggedControllerDrivesTheJoypadUntilItIsRemoved) {
    SDL_Joystick* joy = plug("Test Pad");
    ASSERT_NE(joy, nullptr) << "the added controller was opened";
    EXPECT_EQ(std::string(input_controller_name()), "Test Pad");

    // The buttons group is selected before the presses because the joypad interrupt depends on the
    // selected lines. The call after it discards any request already pending, so the first check
    // sees just the new press.
    select_groups(0x10);
    take_interrupt();
    press(joy, SDL_CONTROLLER_BUTTON_A, true);  // south face: Game Boy B
    // Held lines read as 0. B is bit 1, so 0x0F becomes 0x0D; adding A on bit 0 gives 0x0C, and
    // releasing B leaves 0x0E.
    EXPECT_EQ(buttons_read(), 0x0D);
    EXPECT_TRUE(take_interrupt());
    press(joy, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);  // second Game Boy A slot
    EXPECT_EQ(buttons_read(), 0x0C);
    EXPECT_TRUE(take_interrupt());
    press(joy, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(buttons_read(), 0x0E);

    select_groups(0x20);
    struct AxisCase {
        SDL_GameControllerAxis axis;
        int16_t value;
        uint8_t directions;
    };
    // The rows build on each other, since an axis keeps its position until it is moved again. The
    // left stick's X is returned to 0 before Y is tried, and Y is still down at 20000 in the last
    // row, which is why that row reads 0x07. -32768 is included because it has no positive
    // counterpart in 16 bits.
    const AxisCase axes[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 16000, 0x0E},   // right
        {SDL_CONTROLLER_AXIS_LEFTX, 15999, 0x0F},   // just short of held
        {SDL_CONTROLLER_AXIS_LEFTX, -16000, 0x0D},  // left
        {SDL_CONTROLLER_AXIS_LEFTX, 0, 0x0F},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 0x0B},  // up
        {SDL_CONTROLLER_AXIS_LEFTY, 20000, 0x07},   // down
        {SDL_CONTROLLER_AXIS_RIGHTX, 30000, 0x07},  // an axis no direction uses
    };
    for (const AxisCase& c : axes) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " at " << c.value);
        move(joy, c.axis, c.value);
        EXPECT_EQ(directions_read(), c.directions);
    }
    // The request flag is not cleared between rows, so this covers the whole run of axis
    // movements, not one of them.
    EXPECT_TRUE(take_interrupt());

    // The right shoulder and the downward stick are still held at this point. No release events
    // were sent by the test, so removal itself has to free both groups.
    unplug();
    EXPECT_EQ(input_controller_instance_id(), -1);
    EXPECT_EQ(directions_read(), 0x0F) << "held controller input goes with the controller";
    EXPECT_EQ(buttons_read(), 0x0F);
}

TEST_F(Controller, GuideOpensTheMenuAndATriggerHoldsFastForward) {
    SDL_Joystick* joy = plug("Test Pad");
    ASSERT_NE(joy, nullptr);
    // The trigger is an axis binding for an action that is held: passing the threshold starts fast
    // forward, and falling below it must end it.
    move(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    EXPECT_TRUE(runtime_fast_forward_held());
    move(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // a trigger's rest on the raw axis
    EXPECT_FALSE(runtime_fast_forward_held());

    press(joy, SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_TRUE(ui_settings_open());
    press(joy, SDL_CONTROLLER_BUTTON_GUIDE, false);
    press(joy, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(directions_read(), 0x0F) << "the menu hides the controller too";
    press(joy, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    // Unlike the D-pad press above, this one still takes effect with the menu open; otherwise a
    // controller could not close what it opened.
    press(joy, SDL_CONTROLLER_BUTTON_LEFTSTICK, true);  // toggle-menu binding closes it
    EXPECT_FALSE(ui_settings_open());
}

TEST_F(Controller, KeyboardLikeDevicesAreNeverOpened) {
    // The three names cover three different words, in differing case and at different places in
    // the name.
    for (const char* name : {"USB KEYBOARD Receiver", "Gaming Keypad", "Qwerty Remote"}) {
        SCOPED_TRACE(name);
        plug(name);
        EXPECT_EQ(input_controller_instance_id(), -1);
        // Asking for the device directly is refused as well, so the check does not rest with the
        // arrival event alone.
        EXPECT_FALSE(input_open_controller(device));
        unplug();
    }
    EXPECT_FALSE(input_open_controller(-1));
    // Valid indices end at SDL_NumJoysticks() - 1, so this is the first one past the end, as -1 is
    // the first one before the start.
    EXPECT_FALSE(input_open_controller(SDL_NumJoysticks()));
}

TEST_F(Controller, RemovingTheOpenControllerFallsBackToTheNextOne) {
    SDL_Joystick* first = plug("First Pad");
    ASSERT_NE(first, nullptr);
    // The next plug overwrites device, so the first index is kept here to detach that controller
    // later.
    const int first_device = device;
    const int first_id = input_controller_instance_id();
    plug("Second Pad");
    EXPECT_EQ(input_controller_instance_id(), first_id) << "one controller at a time";
    const int second_device = device;
    device = first_device;
    // The second controller's arrival was already handled while the first was open. No new arrival
    // follows, so the removal must itself look for a remaining device to open.
    unplug();
    EXPECT_EQ(std::string(input_controller_name()), "Second Pad");
    // With indices 0 and 1, for example, detaching 0 moves the second controller from 1 to 0.
    device = second_device - 1;  // indices move down after a detach
    unplug();
    EXPECT_EQ(input_controller_instance_id(), -1);
}

TEST(ControllerFamily, FromTypeElseFromName) {
    struct Case {
        int type;
        const char* name;
        int family;
    };
    // A known type decides without regard to the name, which may then be null or misleading. The
    // unknown and virtual types leave it to words in the name, matched without regard to case, and
    // a null, empty or unrecognised name ends as generic.
    const Case cases[] = {
        {SDL_CONTROLLER_TYPE_XBOX360, "Generic Pad", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_XBOXONE, nullptr, INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_AMAZON_LUNA, "", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_GOOGLE_STADIA, "x", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, "x", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_PS3, "Xbox lookalike", INPUT_FAMILY_PLAYSTATION},  // the type wins
        {SDL_CONTROLLER_TYPE_PS4, "x", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_PS5, "x", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, "x", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "x", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, "x", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "x", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "XInput Controller", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_VIRTUAL, "Razer Kishi", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "AYN Odin", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Retroid Pocket", INPUT_FAMILY_XBOX},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Wireless DUALSENSE", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "DualShock 4", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Sony PlayStation Pad", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "PS3 clone", INPUT_FAMILY_PLAYSTATION},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Joy-Con (L)", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "joycon grip", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Nintendo Online Pad", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Switch adapter", INPUT_FAMILY_NINTENDO},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Generic USB Gamepad", INPUT_FAMILY_GENERIC},
        {SDL_CONTROLLER_TYPE_UNKNOWN, nullptr, INPUT_FAMILY_GENERIC},
        {SDL_CONTROLLER_TYPE_VIRTUAL, "", INPUT_FAMILY_GENERIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << (c.name ? c.name : "(null)"));
        EXPECT_EQ(input_family_for(c.type, c.name), c.family);
    }
    EXPECT_STREQ(input_controller_type_name(SDL_CONTROLLER_TYPE_PS5), "PlayStation 5");
    EXPECT_STREQ(input_controller_type_name(SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR), "Joy-Con Pair");
    // A type number without a name of its own gets the same text as the unknown type, not a null
    // pointer.
    EXPECT_STREQ(input_controller_type_name(14), "Unknown");
    EXPECT_STREQ(input_controller_type_name(0), "Unknown");
}

}  // namespace
