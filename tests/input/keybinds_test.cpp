// keybinds.ini: generated with the defaults when missing, read back with
// SDL key names and aliases, bad lines ignored, conflicting keys dropped.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "frontend/keybinds.h"
#include "startup/temp_state.h"

namespace {

class Keybinds : public ::testing::Test {
protected:
    // A null text writes nothing, so the loader meets whatever is in the folder: no file at first,
    // or the one an earlier call left. The return value is what the loader printed to standard
    // output.
    std::string load(const std::string* text) {
        if (text) write_text(state / "keybinds.ini", *text);
        testing::internal::CaptureStdout();
        input_load_keybinds();
        return testing::internal::GetCapturedStdout();
    }
    int32_t value(int key) const { return input_keybinds().scancode[key]; }
    temp_state state;
};

const char* const GENERATED =
    "# Game Boy Keybinds\n"
    "# Edit key names to customize. Uses SDL key names.\n"
    "# Common: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A-Z letters, Space, Left Shift, Right Shift, Backspace\n"
    "\n"
    "[controls]\n"
    "a = Z\n"
    "b = X\n"
    "select = Right Shift\n"
    "start = Return\n"
    "up = Up\n"
    "down = Down\n"
    "left = Left\n"
    "right = Right\n"
    "turbo = Tab\n";

TEST_F(Keybinds, MissingFileIsGeneratedAndReadsBackAsTheDefaults) {
    const std::string out = load(nullptr);
    const std::string path = (state / "keybinds.ini").string();
    EXPECT_EQ(out, "[Keybinds] Generated " + path + "\n");
    EXPECT_EQ(read_text(state / "keybinds.ini"), GENERATED);

    // The second null load finds the file the first one wrote, so this checks that the generated
    // names parse back to the default scancodes.
    EXPECT_EQ(load(nullptr), "[Keybinds] Loaded " + path + "\n");
    for (int k = 0; k < KEYBIND_COUNT; ++k) EXPECT_EQ(value(k), input_keybinds_defaults().scancode[k]) << k;
    EXPECT_EQ(read_text(state / "keybinds.ini"), GENERATED) << "reading never rewrites the file";
}

TEST_F(Keybinds, ValuesNamesAliasesAndBadLines) {
    // Lines with no =, with an unknown key or with an empty key change nothing. The last line is
    // cut after "b = " and 251 spaces, which leaves b an empty value; K falls in the next piece,
    // which has no =.
    const std::string text =
        "a = Q\n"  // before any section: ignored
        "[other]\n"
        "b = Q\n"
        "  [controls]  \n"
        "   UP   =   w   \n"  // keys are lower-cased, SDL names ignore case
        "down = Enter\n"      // no SDL name and no alias (aliases are lower case)
        "left = enter\n"
        "right = rshift\n"
        "start = Keypad Enter\n"
        "turbo = nonsense\n"
        "select\n"
        "; select = Space\n"
        "# select = Space\n"
        "jump = Space\n"
        "= Space\n"
        "b = " + std::string(300, ' ') + "K\n";  // past 255 characters the line goes on as another
    load(&text);
    EXPECT_EQ(value(KEYBIND_A), 29);
    EXPECT_EQ(value(KEYBIND_B), 27);
    EXPECT_EQ(value(KEYBIND_UP), SDL_SCANCODE_W);
    EXPECT_EQ(value(KEYBIND_DOWN), 81);
    // The alias enter gives Return, 40. That is Start's default, but Start moved to the keypad, so
    // there is no conflict.
    EXPECT_EQ(value(KEYBIND_LEFT), 40);
    EXPECT_EQ(value(KEYBIND_RIGHT), 229) << "Right Shift is Select's default, so the changed key keeps it";
    // 0 is SDL_SCANCODE_UNKNOWN: Select lost its key to Right and is left without one.
    EXPECT_EQ(value(KEYBIND_SELECT), 0);
    EXPECT_EQ(value(KEYBIND_START), SDL_SCANCODE_KP_ENTER);
    EXPECT_EQ(value(KEYBIND_TURBO), 43);
}

TEST_F(Keybinds, SharedKeyStaysWithTheKeyThatChangedIt) {
    // a = Z writes the default, so a counts as unchanged and loses Z to up. b and turbo both
    // differ from their defaults, and b, the earlier one, wins.
    const std::string text = "[controls]\na = Z\nup = z\nb = Space\nturbo = Space\n";
    const std::string out = load(&text);
    EXPECT_EQ(value(KEYBIND_UP), SDL_SCANCODE_Z);
    EXPECT_EQ(value(KEYBIND_A), 0);
    EXPECT_EQ(value(KEYBIND_B), SDL_SCANCODE_SPACE) << "two changed keys: the first one keeps it";
    EXPECT_EQ(value(KEYBIND_TURBO), 0);
    EXPECT_NE(out.find("[Keybinds] Conflict: \"Z\" drove both up and a; kept up, dropped a\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[Keybinds] Conflict: \"Space\" drove both b and turbo; kept b, dropped turbo\n"),
              std::string::npos)
        << out;
}

TEST_F(Keybinds, FileWithoutControlsKeepsDefaultsAndAPathNamesTheFolder) {
    const std::string text = "a = Q\nb = W\n";
    load(&text);
    EXPECT_EQ(value(KEYBIND_A), 29);
    EXPECT_EQ(value(KEYBIND_B), 27);

    std::filesystem::create_directories(state / "bin");
    write_text(state / "bin" / "keybinds.ini", "[controls]\nturbo = space\n");
    // The argument is the path of a program, which need not exist; its folder is where
    // keybinds.ini is looked for.
    const std::string program = (state / "bin" / "kestrel").string();
    testing::internal::CaptureStdout();
    input_load_keybinds(program.c_str());
    testing::internal::GetCapturedStdout();
    // The file one folder up sets no turbo, so Space can have come from bin alone.
    EXPECT_EQ(value(KEYBIND_TURBO), SDL_SCANCODE_SPACE);

    testing::internal::CaptureStdout();
    input_load_keybinds((std::string(600, 'd') + "/kestrel").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a path that does not fit builds nothing";
}

TEST(KeybindsTrim, TrimsBothEnds) {
    char text[] = " \t a = b \r\n";
    // Trimming works in the buffer itself, hence arrays instead of literals; spaces inside the
    // text stay, and a line of blanks ends up empty.
    input_trim_line(text);
    EXPECT_STREQ(text, "a = b");
    char blank[] = " \n";
    input_trim_line(blank);
    EXPECT_STREQ(blank, "");
}

}  // namespace
