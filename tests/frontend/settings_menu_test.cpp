// The settings menu in Dear ImGui frames without a renderer (the font atlas
// built, the library's own asserts on): every state the window can be in
// draws with its Begin/End, ID and style pushes balanced, and the controls
// that need more than one frame (a cheat's editor, a dragged slider, combos)
// are driven with the mouse and keys the way a player drives them.
#include "frontend/settings_menu.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/gb.h"
#include "frontend/accessors.h"
#include "frontend/audio.h"
#include "frontend/cheats.h"
#include "frontend/frame_driver.h"
#include "frontend/game_profile.h"
#include "frontend/input.h"
#include "frontend/overlays.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "guest/game_hooks.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "startup/temp_state.h"
#include "state/snapshots.h"
#include "state/state_files.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh ImGui context and puts the global settings, profile, cheats and capture
// back to a known state, since the menu keeps them outside the fixture. Tests act through `click`,
// `key` and `type`, which feed ImGui's input and run frames, and look at results through the
// rectangles the menu recorded, the preferences in memory and the file on disk. `state` is a
// member, so it exists before SetUp runs and goes after TearDown.
class SettingsMenu : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_Init(SDL_INIT_EVENTS);
        g_prefs = runtime_prefs{};
        pacing_reset();
        prefs_set_game_identifier("");
        profile_reset();
        ui_settings_reset();
        ui_open_settings();
        state_status_line[0] = 0;
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its window layout, so one run cannot
        // move the windows of the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // Gives each named key its own slot in KeysDown. `key` goes through this map, so the
        // actual numbers do not matter as long as they differ.
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k + 1;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame insists on; the pixels
        // themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ui_apply_theme(0);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        ui_settings_reset();
        cheats_load(nullptr, 0);
        // A test's own context is destroyed when its body ends, before TearDown, so the global
        // pointer to it must not be kept.
        active_context = nullptr;
        prefs_set_game_identifier("");
        profile_reset();
        input_cancel_capture();
        SDL_Quit();
    }

    // One UI frame as the presenter builds it: the menu, then the overlays.
    void frame() {
        ImGui::NewFrame();
        ui_draw_menu_and_overlays();
        // Render also ends the frame, and that is where ImGui checks that windows begun were
        // ended.
        ImGui::Render();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    ImVec2 centre_of(const std::string& key) {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        EXPECT_TRUE(ui_settings_item_rect(key.c_str(), &x0, &y0, &x1, &y1)) << key << " was not drawn";
        return ImVec2((x0 + x1) / 2, (y0 + y1) / 2);
    }
    bool drawn(const std::string& key) {
        return ui_settings_item_rect(key.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    static ImGuiWindow* scroll_child() {
        // ImGui adds the child's ID to its name, so the first 22 characters are compared. The list
        // is missing until a frame has drawn it.
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strncmp(w->Name, "Kestrel/SettingsScroll", 22) == 0) return w;
        return nullptr;
    }
    // The menu's list scrolled so that `key` shows, as a player scrolls to it.
    void scroll_to(const std::string& key) {
        frame();
        float y0 = 0, y1 = 0;
        bool visible = true;
        ASSERT_TRUE(ui_settings_item_rect(key.c_str(), nullptr, &y0, nullptr, &y1, &visible)) << key;
        if (visible) return;
        ImGuiWindow* list = scroll_child();
        ASSERT_NE(list, nullptr);
        const ImRect clip = list->InnerClipRect;
        // Moves the item's middle to the middle of the visible part: with the item at 900, a clip
        // from 100 to 500 and no scroll yet, the target is 600. It takes effect as later frames
        // begin the list, and they record the new rectangle.
        ImGui::SetScrollY(list, list->Scroll.y + (y0 + y1) / 2 - (clip.Min.y + clip.Max.y) / 2);
        frames(2);
    }
    // Press and release the left button over what the menu drew under `key`.
    void click(const std::string& key) {
        scroll_to(key);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre_of(key);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frames(2);
    }
    // Press and release one of the library's named keys.
    void key(ImGuiKey name, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        // One frame with the key down and one with it up, so a second call counts as a new press.
        io.KeysDown[io.KeyMap[name]] = true;
        frame();
        io.KeysDown[io.KeyMap[name]] = false;
        io.KeyCtrl = false;
        frame();
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
            frame();
        }
    }
    // Collapsing headers of the scrolling list open as if clicked before.
    void open_header(const char* label) {
        frame();
        // An open header is a 1 in the window's state storage under the label's ID. That ID is
        // taken at the window's own level, so this works for headers that are not inside another
        // pushed ID.
        if (ImGuiWindow* list = scroll_child()) list->StateStorage.SetInt(list->GetID(label), 1);
        frame();
    }
    // Reads from disk, so a match shows that the setting was saved and not merely changed in
    // memory.
    std::string prefs_file() { return read_text(state / "runtime_prefs.ini"); }

    temp_state state;
};

std::string cheat_file(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char codes[64];
        // Three GameShark codes each: the values 0x11, 0x22 and 0x33 at C0nn.
        std::snprintf(codes, sizeof codes, "0111%02XC0+0122%02XC0+0133%02XC0", i, i, i);
        // Keys count from 0 and descriptions from 1: cheat 1 is called Cheat 2.
        text += "cheat" + std::to_string(i) + "_desc = \"Cheat " + std::to_string(i + 1) + "\"\n";
        text += "cheat" + std::to_string(i) + "_code = \"" + codes + "\"\n";
    }
    return text;
}

}  // namespace

// EXPECT_DEATH runs the block in a child process, so this program survives; the empty pattern
// accepts any message.
TEST_F(SettingsMenu, LibraryAssertsAreOn) {
    // A frame that ends a window it never began stops the program: the
    // state tests below would catch a Begin/End or push/pop fault the same way.
    EXPECT_DEATH(
        {
            ImGui::NewFrame();
            ImGui::End();
            ImGui::Render();
        },
        "");
}

TEST_F(SettingsMenu, EveryStateDrawsBalanced) {
    ctx_ptr ctx = boot_context(cart::builder().sgb(true).build(), *game_default_config());
    active_context = ctx.get();
    frames(2);
    EXPECT_TRUE(drawn("Resume"));
    EXPECT_TRUE(drawn("Speed %"));
    EXPECT_FALSE(drawn("Hardware Mode")) << "no game identifier";

    // A game with its profile, cheats and the interpreter's figures.
    std::filesystem::create_directories(state / "cheats");
    write_text(state / "cheats" / "game.cht", cheat_file(12));
    // Applying the profile also loads the game's cheats, which is why the file has to be written
    // first.
    prefs_apply_game_profile(ctx.get(), "game");
    ASSERT_EQ(cheats_count(), 12);
    ctx->total_fallbacks = 3;
    ctx->coverage_gap = 1;
    frame();
    EXPECT_TRUE(drawn("Hardware Mode"));
    for (const char* header : {"Cheats", "Network", "Advanced"}) open_header(header);
    frames(2);
    EXPECT_TRUE(drawn("Search##cheats"));
    EXPECT_TRUE(drawn("Fullscreen"));
    EXPECT_TRUE(drawn("Rewind Buffer (MB)"));
    EXPECT_TRUE(drawn("Coverage Gap: 00 at 000:0000"));

    // The editor popup, then a capture running, then rewind off.
    click("cheat_edit#3");
    EXPECT_TRUE(drawn("cheat_value#2"));
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    EXPECT_TRUE(ui_popup_or_active);
    click("Close##cheat_editor");
    EXPECT_FALSE(drawn("cheat_value#0"));
    input_begin_capture(INPUT_KIND_CONTROLLER, INPUT_PAUSE, 1);
    frame();
    EXPECT_TRUE(drawn("Waiting for controller input for Pause slot 2"));
    EXPECT_TRUE(drawn("Cancel Capture"));
    click("Cancel Capture");
    EXPECT_FALSE(input_capture().active);
    g_prefs.emulation_rewind = false;
    frame();
    EXPECT_FALSE(drawn("Rewind Buffer (MB)"));

    // The leave dialog in each of its states.
    ui_set_launcher_available(true);
    for (const char* button : {"Return to Launcher", "Quit"}) {
        click(button);
        EXPECT_NE(ui_settings_leave_state(), 0) << button;
        EXPECT_TRUE(drawn("leave/Cancel")) << button;
        click("leave/Cancel");
        EXPECT_EQ(ui_settings_leave_state(), 0) << button;
    }
    ui_set_launcher_available(false);
}

TEST_F(SettingsMenu, EditingOneCheatLeavesTheOthersAlone) {
    std::filesystem::create_directories(state / "cheats");
    write_text(state / "cheats" / "game.cht", cheat_file(3));
    ASSERT_EQ(cheats_load("game", 0), 3);
    open_header("Cheats");
    click("cheat_edit#1");
    click("cheat_value#1");
    key(ImGuiKey_A, true);  // select what the field holds
    type("7F");
    click("Close##cheat_editor");
    // Nine values are checked and one differs: code 1 of cheat 1 holds 0x7F, while its neighbours
    // keep 0x11 and 0x33 and the other two cheats keep all three.
    for (int c = 0; c < 3; ++c) {
        const uint8_t base[3] = {0x11, 0x22, 0x33};
        for (int cheat : {0, 2}) EXPECT_EQ(cheats_get(cheat)->codes[c].value, base[c]) << "cheat " << cheat;
        EXPECT_EQ(cheats_get(1)->codes[c].value, c == 1 ? 0x7F : base[c]) << "code " << c;
    }
    // Switching the second cheat on switches only it.
    click("cheat#1");
    EXPECT_EQ(cheats_enabled_count(), 1);
    EXPECT_TRUE(cheats_get(1)->enabled);
}

TEST_F(SettingsMenu, CheatSearchPagesAndReload) {
    std::filesystem::create_directories(state / "cheats");
    write_text(state / "cheats" / "game.cht", cheat_file(25));
    ASSERT_EQ(cheats_load("game", 0), 25);
    open_header("Cheats");
    click("Next >##cheat_page");
    click("Next >##cheat_page");
    EXPECT_EQ(ui_settings_cheat_page(), 2);
    click("Next >##cheat_page");
    EXPECT_EQ(ui_settings_cheat_page(), 2) << "Next > on the last page does nothing";
    EXPECT_TRUE(drawn("cheat#20"));
    EXPECT_FALSE(drawn("cheat#19"));
    // Typing a search goes back to the first page.
    click("Search##cheats");
    // Matches Cheat 2 and Cheat 20 to 25, seven entries that fit on the first page; they are
    // cheats 1 and 19 to 24.
    type("CHEAT 2");
    EXPECT_STREQ(ui_settings_cheat_search(), "CHEAT 2");
    EXPECT_EQ(ui_settings_cheat_page(), 0);
    EXPECT_TRUE(drawn("cheat#1")) << "\"Cheat 2\"";
    EXPECT_TRUE(drawn("cheat#19")) << "\"Cheat 20\"";
    EXPECT_FALSE(drawn("cheat#0"));
    EXPECT_TRUE(ui_text_input) << "the search field holds the keyboard";
    // A longer search than the field holds stops at 63 characters.
    type(std::string(80, 'x').c_str());
    // The field already holds seven characters, so 56 of the 80 get in.
    EXPECT_EQ(std::strlen(ui_settings_cheat_search()), 63u);
}

TEST_F(SettingsMenu, ClickedControlsWriteTheirKeysAndSave) {
    click("Show FPS");
    EXPECT_TRUE(g_prefs.diag_show_fps);
    EXPECT_NE(prefs_file().find("diag.show_fps=1"), std::string::npos);

    click("Menu Theme");
    // The first click opens the list and the second picks from it; an item's key is the combo's
    // label, a slash and the item's text.
    click("Menu Theme/Classic");
    EXPECT_EQ(g_prefs.ui_theme, 2);
    EXPECT_NE(prefs_file().find("ui.theme=2"), std::string::npos);
    // "Classic" is the classic colour set: its window background.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // A style built here by the library itself gives the colour to compare with, so the test does
    // not repeat its numbers.
    ImGuiStyle classic;
    ImGui::StyleColorsClassic(&classic);
    EXPECT_EQ(std::memcmp(&bg, &classic.Colors[ImGuiCol_WindowBg], sizeof bg), 0);

    // A speed slider clicked near its right end stores unlimited.
    g_prefs.speed_fast_forward_percent = 250;
    frame();
    float x0, y0, x1, y1;
    ASSERT_TRUE(ui_settings_item_rect("Fast Forward (Hold) Speed %", &x0, &y0, &x1, &y1));
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x0 + (x1 - x0) * 0.25f, (y0 + y1) / 2);  // the label is on the right: the grab area is left
    frame();
    io.MouseDown[0] = true;
    frame();
    // Read while the button is still down: the value must already be snapped to a ten during the
    // drag, and the same value is looked for in the file after the release.
    const int32_t dragged = g_prefs.speed_fast_forward_percent;
    EXPECT_EQ(dragged % 10, 0) << dragged;
    io.MouseDown[0] = false;
    frame();
    EXPECT_NE(prefs_file().find("speed.fast_forward_percent=" + std::to_string(dragged)), std::string::npos);
}

TEST_F(SettingsMenu, PercentSliderSavesWhenTheDragEnds) {
    g_prefs.ui_menu_dim = 60;
    frame();
    float x0, y0, x1, y1;
    ASSERT_TRUE(ui_settings_item_rect("Game Dimming %", &x0, &y0, &x1, &y1));
    const float y = (y0 + y1) / 2;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x0 + 20, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    // Moves 40 pixels with the button held, so the slider changes in the middle of a drag and not
    // just at the press.
    io.MousePos = ImVec2(x0 + 60, y);
    frames(2);
    EXPECT_NE(g_prefs.ui_menu_dim, 60) << "the setting follows the drag";
    EXPECT_FALSE(fs::exists(state / "runtime_prefs.ini")) << "nothing is saved while dragging";
    io.MouseDown[0] = false;
    // The release frame is the one that saves, though the pointer has not moved since the last
    // change.
    frame();
    EXPECT_NE(prefs_file().find("ui.menu_dim=" + std::to_string(g_prefs.ui_menu_dim)), std::string::npos);
}

TEST_F(SettingsMenu, PerGameOptionsOnlyWithAGameIdentifier) {
    // The same control is used twice, without and with a game identifier. The plain setting
    // changes both times; the per-game entry appears just the second time.
    click("Palette");
    click("Palette/Game Boy Pocket");
    EXPECT_EQ(g_prefs.video_palette, 1);
    EXPECT_TRUE(g_prefs.game_options.empty()) << "no game: nothing per game";
    prefs_set_game_identifier("QUORVELL");
    click("Palette");
    click("Palette/Black & White");
    EXPECT_EQ(g_prefs.video_palette, 3);
    EXPECT_EQ(g_prefs.game_options["QUORVELL"]["palette"], "3");
    EXPECT_NE(prefs_file().find("game.QUORVELL.palette=3"), std::string::npos);
    click("Hardware Mode");
    click("Hardware Mode/CGB");
    // The profile keeps the mode as the number 3 and the preferences keep it as the word cgb.
    EXPECT_EQ(profile_hardware_mode(), 3);
    EXPECT_EQ(g_prefs.game_options["QUORVELL"]["hardware_mode"], "cgb");
    EXPECT_FALSE(drawn("Palette")) << "CGB hides the monochrome palettes";
    EXPECT_TRUE(drawn("Color Correction"));
}

TEST_F(SettingsMenu, OutOfRangeValuesShowInRangeAndStayUntilChanged) {
    g_prefs.emulation_rewind_buffer_mb = 5;
    g_prefs.window_scale = 5;
    open_header("Advanced");
    frames(3);
    // A control that clamped its own variable would write 10 back here merely by being drawn.
    EXPECT_EQ(g_prefs.emulation_rewind_buffer_mb, 5) << "shown as 10, stored as it was";
    EXPECT_FALSE(fs::exists(state / "runtime_prefs.ini")) << "drawing writes nothing";
    // A CGB BIOS palette index outside -1..11 shows "Auto" and stays too.
    ctx_ptr ctx = boot_context(cart::builder().build(), *game_default_config());
    ctx->boot_palette_index = 40;
    active_context = ctx.get();
    // The palette control needs CGB mode, a context and a monochrome cartridge, so those are set
    // up before the check.
    profile_set_hardware_mode(3);
    frames(2);
    EXPECT_TRUE(drawn("CGB BIOS Palette"));
    EXPECT_EQ(ctx->boot_palette_index, 40);
}

TEST_F(SettingsMenu, FailedSaveKeepsTheSettingAndSaysSo) {
    scoped_env nowhere("KESTREL_STATE_DIR", (state.dir() / "missing" / "deeper/").c_str());
    // Makes the directories be looked up again, now with the variable pointing below a folder that
    // does not exist, so the file cannot be written.
    platform_reset_dirs();
    testing::internal::CaptureStderr();
    click("Show FPS");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_prefs.diag_show_fps);
    EXPECT_NE(err.find("[SDL] Failed to save runtime prefs to"), std::string::npos) << err;
    platform_reset_dirs();
}

TEST_F(SettingsMenu, AudioPageNamesAMissingDevice) {
    open_header("Advanced");
    EXPECT_FALSE(drawn("Requested device unavailable; using default."));
    g_prefs.audio_device_name = "USB Headset";
    frame();
    EXPECT_TRUE(drawn("Requested device unavailable; using default."));
    EXPECT_TRUE(drawn("Active: Unavailable"));
}

TEST_F(SettingsMenu, BindingRowsCaptureAndClear) {
    open_header("Advanced");
    // The key is the section, the action's number and the slot, counted from 0; 10 is the
    // save-state action.
    click("Keyboard Shortcuts/10/0");
    ASSERT_TRUE(input_capture().active);
    EXPECT_EQ(input_capture().action, INPUT_SAVE_STATE);
    EXPECT_EQ(input_capture().kind, INPUT_KIND_KEYBOARD);
    // Cancelling leaves the default key in place, which the next line relies on before the clear
    // is tested.
    input_cancel_capture();
    ASSERT_EQ(input_keyboard_bindings()[INPUT_SAVE_STATE][0].type, INPUT_BIND_KEY);
    click("Keyboard Shortcuts/10/0/clear");
    EXPECT_EQ(input_keyboard_bindings()[INPUT_SAVE_STATE][0].type, INPUT_BIND_NONE);
    EXPECT_NE(prefs_file().find("keyboard.save_state.0=none"), std::string::npos);
    click("Reset Controls");
    EXPECT_EQ(input_keyboard_bindings()[INPUT_SAVE_STATE][0].type, INPUT_BIND_KEY);
}

TEST_F(SettingsMenu, SlotButtonsReportThroughTheStatusLine) {
    ctx_ptr ctx = boot_context(cart::builder().build(), *game_default_config());
    // The save name decides the slot file's name: slot 1 of MENU is MENU.state1.
    gb_set_save_name(ctx.get(), "MENU");
    active_context = ctx.get();
    frame();
    EXPECT_TRUE(drawn("Slot 1: Empty"));
    click("Delete Slot");
    EXPECT_STREQ(state_status_line, "Delete slot 1 failed: Slot file does not exist");
    click("Save State (F5)");
    EXPECT_TRUE(drawn("Slot 1: Present"));
    click("Delete Slot");
    EXPECT_EQ(std::string(state_status_line), "Delete slot 1 succeeded: " + (state / "MENU.state1").string());
    EXPECT_FALSE(fs::exists(state / "MENU.state1"));
    active_context = nullptr;
    click("Delete Slot");
    EXPECT_STREQ(state_status_line, "Delete slot 1 failed: No active game context");
}

TEST_F(SettingsMenu, QuitAsksFirstAndEscapeOrCancelTakeItBack) {
    click("Quit");
    // State 3 is the quit dialog; restart is 1.
    EXPECT_EQ(ui_settings_leave_state(), 3);
    EXPECT_TRUE(drawn("leave/Quit"));
    EXPECT_TRUE(ui_popup_or_active) << "Escape belongs to the dialog, not to the menu";
    key(ImGuiKey_Escape);
    EXPECT_EQ(ui_settings_leave_state(), 0);
    EXPECT_FALSE(drawn("leave/Quit"));
    EXPECT_TRUE(ui_settings_open());
    // Restart stays off without a boot snapshot.
    click("Restart Game");
    EXPECT_EQ(ui_settings_leave_state(), 0);
    click("Quit");
    // Empties the queue first, so a quit event found later comes from the confirm button.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    click("leave/Quit");
    EXPECT_EQ(ui_settings_leave_state(), 0);
    EXPECT_EQ(runtime_exit_kind(), 0);
    SDL_Event e;
    bool quit = false;
    while (SDL_PollEvent(&e)) quit = quit || e.type == SDL_QUIT;
    // Confirming asks through an SDL event and leaves the exit kind at 0; nothing ends at once.
    EXPECT_TRUE(quit) << "the program is asked to end";
}

TEST_F(SettingsMenu, RestartAsksFirstThenClosesTheMenuAndRestarts) {
    ctx_ptr ctx = boot_context(cart::builder().build(), *game_default_config());
    active_context = ctx.get();
    // The snapshot is global and may be left from an earlier test.
    state_clear_boot_snapshot();
    click("Restart Game");
    EXPECT_EQ(ui_settings_leave_state(), 0) << "no boot snapshot yet: the button is off";
    state_capture_boot_snapshot(ctx.get());
    ASSERT_TRUE(state_boot_snapshot_valid());
    click("Restart Game");
    EXPECT_EQ(ui_settings_leave_state(), 1);
    EXPECT_TRUE(drawn("The game starts over from the boot. Its own saves are kept."));
    click("leave/Restart");
    EXPECT_FALSE(ui_settings_open()) << "a restart closes the menu";
    EXPECT_EQ(ui_settings_leave_state(), 0);
    // Confirming leaves a request; calling this by hand carries it out, after the UI frame is
    // over.
    state_restart_game();  // where the frame driver serves the request
    EXPECT_STREQ(state_status_line, "Restarted the game.");
    state_clear_boot_snapshot();
}

TEST_F(SettingsMenu, ShadersPageExpandsThePresetSectionOnce) {
    ui_open_menu("shaders", -1, -1, -1);
    frames(2);
    ImGuiWindow* list = scroll_child();
    ASSERT_NE(list, nullptr);
    // The header's ID and its open flag are reached as in `open_header`, here to see what the page
    // itself did.
    const ImGuiID header = list->GetID("Shader Presets (librashader)");
    EXPECT_EQ(list->StateStorage.GetInt(header, 0), 1);
    list->StateStorage.SetInt(header, 0);  // the player closes it
    frames(2);
    EXPECT_EQ(list->StateStorage.GetInt(header, 0), 0) << "expanded once, not every frame";
    ui_open_menu("settings", -1, -1, -1);
    frames(2);
    EXPECT_EQ(list->StateStorage.GetInt(header, 0), 0) << "the settings page leaves it as it was";
}

