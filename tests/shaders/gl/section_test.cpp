// The presets section drawn on its own in a real window and driven by mouse
// and keys: the picker's word filter, deleting saved presets through the
// modal into a temporary home trash, a parameter slider snapped to its step,
// the builder's widgets, and the lines shown without a usable library.
#include "frontend/accessors.h"
#include <cstring>

#include "frontend/accessors.h"
#include "frontend/settings_menu.h"
#include "gl_fixture.h"
#include "support/ui_driver.h"

namespace {

// Stands in for the spawn hook and reports failure with -1, so no process is started. The base
// TearDown puts the default hook back.
pid_t no_child(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) { return -1; }

// Adds three folder presets and two saved ones to the started platform, sends the trash into the
// scratch folder, and draws the section through `ui`. Tests click widgets by ImGui ID, so a
// changed label or ID scope in the section breaks the click rather than the text check.
class PresetsSection : public PresetsGl {
protected:
    PresetsSection() {
        // Set in the constructor because the base SetUp reads the size before it starts the
        // platform; a value set later would miss the window's creation.
        start_w = 1000;
        start_h = 900;
    }
    void SetUp() override {
        // Has to come first: it creates the scratch folder and resets the preferences and hooks
        // that the lines below build on.
        PresetsGl::SetUp();
        fs::create_directories(*scratch / "data");
        xdg = std::make_unique<scoped_env>("XDG_DATA_HOME", (*scratch / "data").c_str());
        // Selections load in-process (no probe child): the gate's test runs are covered elsewhere.
        slang_probe_os_hooks.spawn = no_child;
        // The three names split the words of the filter test: the first holds both "crt" and
        // "royale", the second only "crt", the third only "royale".
        preset("crt/crt-royale.slangp", "fake_color = ff0000\n");
        preset("crt/crt-geom.slangp", "fake_color = 00ff00\n");
        preset("handheld/royale-lcd.slangp", "fake_color = 0000ff\n");
        // Two files the scan has to pass over, one inside a dot folder and one with nothing before
        // its extension. The count of 3 in the first test depends on both being left out.
        preset(".hidden/crt-royale.slangp", "");
        preset(".slangp", "");
        fs::create_directories(*scratch / "shader_presets");
        write_text(*scratch / "shader_presets" / "My Royale CRT.slangp", "shaders = 0\n");
        write_text(*scratch / "shader_presets" / "Night.slangp", "shaders = 0\n");
        // The base SetUp scanned while both folders were still empty, so the files just written
        // need a second scan to be listed.
        slang_scan_presets();
        slang_presets_window_request_open();
    }
    void TearDown() override {
        // The variable points into the scratch folder, which the base TearDown gives up, so its
        // holder goes first.
        xdg.reset();
        PresetsGl::TearDown();
    }
    // The ID of a widget at the section's top level. Widgets in a row, popup or modal hash from
    // another seed and need `pushed`, `combo_popup` or the modal's ID instead.
    static ImGuiID at(const char* label) { return ui_driver::id(label, ui_driver::seed()); }
    // The path on disk, not the "saved:" name that the preferences and the preset list use.
    std::string saved(const char* name) const { return (*scratch / "shader_presets" / name).string(); }
    // Built with the fixture, before the platform starts, so no frame can be drawn until SetUp is
    // done. The gate runs ahead of the section, so a preset picked while drawing is loaded at the
    // start of the next frame.
    ui_driver ui{[] {
        slang_test_gate();
        slang_presets_window();
    }};
    std::unique_ptr<scoped_env> xdg;
};

TEST_F(PresetsSection, TwoWordFilterThenPickingAPreset) {
    ui.frames(2);
    // The two saved presets are not in the count: only the folder's own three are.
    EXPECT_TRUE(ui.shows("3 presets in " + slang_path_string(shaders.dir()) + ", and the ones you saved"))
        << "no dot folder, no bare .slangp: " << ui.text();
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Preset")));
    ASSERT_TRUE(ui.click(ui_driver::combo_popup(), ui_driver::id("##filter", ui_driver::combo_popup())));
    // Case and word order both differ from the names, yet "crt/crt-royale.slangp" and "My Royale
    // CRT" match. Names with just one of the words, or neither, drop out.
    ui.type("ROYALE crt");
    EXPECT_TRUE(ui.shows("crt/crt-royale.slangp")) << ui.text();
    EXPECT_TRUE(ui.shows("Saved: My Royale CRT"));
    EXPECT_FALSE(ui.shows("crt/crt-geom.slangp"));
    EXPECT_FALSE(ui.shows("handheld/royale-lcd.slangp"));
    EXPECT_FALSE(ui.shows("Saved: Night"));
    // The entry's identity is its index in the whole list: saved first, then the folder's.
    const std::vector<std::string>& list = slang_preset_list();
    // For a missing name this gives the list's size, an index no entry has, so the click below
    // would fail.
    const int index = int(std::find(list.begin(), list.end(), "crt/crt-royale.slangp") - list.begin());
    ASSERT_TRUE(ui.click(ui_driver::combo_popup(),
                         ui_driver::id("crt/crt-royale.slangp", ui_driver::pushed(index, ui_driver::combo_popup()))));
    ui.frames(2);
    EXPECT_EQ(g_prefs.shader_slang, "crt/crt-royale.slangp");
    EXPECT_EQ(slang_working_preset(), "crt/crt-royale.slangp") << "the gate loaded it";
    EXPECT_EQ(drawn_colour(), 0xFF0000);
    // Read while the program still runs, so the pick itself has to write the preferences, not the
    // shutdown.
    EXPECT_NE(read_text(*scratch / "runtime_prefs.ini").find("shader.slang=crt/crt-royale.slangp\n"),
              std::string::npos);
    EXPECT_EQ(*slang_builder_state().origin, "crt/crt-royale.slangp") << "the pick was loaded into the builder";
}

TEST_F(PresetsSection, DeletingTheSelectedSavedPresetToTheTrash) {
    slang_select_preset("saved:My Royale CRT.slangp");
    // Planted by hand under the preset's full path, since no probe ran to record a result. It
    // gives the deletion something to remove, so the empty file checked below means something.
    slang_probe_cache()[saved("My Royale CRT.slangp")] = {1, SLANG_TEST_OK};
    slang_probe_cache_save();
    ui.frames(3);
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Delete Preset")));
    // ImGui hashes a name only from "###" on, so this ID holds whatever title stands in front of
    // it, such as the preset's name.
    const ImGuiID modal = ImHashStr("###slang_delete");
    EXPECT_TRUE(ui.shows("Delete Saved: My Royale CRT?")) << ui.text();
    EXPECT_TRUE(ui.shows("Deleted presets go to the Trash, where they can be restored."));
    EXPECT_TRUE(ui.shows("The presets in the shader folder stay as they are."));
    // Cancel, and Escape, close it with nothing deleted.
    ASSERT_TRUE(ui.click(modal, ui_driver::id("Cancel", modal)));
    EXPECT_FALSE(ui.shows("Delete Saved: My Royale CRT?"));
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Delete Preset")));
    EXPECT_TRUE(ui.shows("Delete Saved: My Royale CRT?"));
    ui.key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui.shows("Delete Saved: My Royale CRT?"));
    EXPECT_TRUE(fs::exists(saved("My Royale CRT.slangp")));

    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Delete Preset")));
    ASSERT_TRUE(ui.click(modal, ui_driver::id("Delete", modal)));
    EXPECT_TRUE(ui.shows("Deleted 1 preset (in the Trash).")) << ui.text();
    EXPECT_FALSE(fs::exists(saved("My Royale CRT.slangp")));
    EXPECT_TRUE(fs::exists(*scratch / "data" / "Trash" / "files" / "My Royale CRT.slangp"));
    const std::string info = read_text(*scratch / "data" / "Trash" / "info" / "My Royale CRT.slangp.trashinfo");
    // The trash record percent-encodes the spaces but keeps the slashes. Only the end of the path
    // is compared because the scratch folder comes before it.
    EXPECT_NE(info.find("/shader_presets/My%20Royale%20CRT.slangp\n"), std::string::npos) << info;
    EXPECT_EQ(g_prefs.shader_slang, "") << "the selection is Off";
    EXPECT_EQ(read_text(*scratch / "librashader_probe.txt"), "") << "its records are gone";
    EXPECT_EQ(slang_saved_presets(), (std::vector<std::string>{"saved:Night.slangp"}));
}

TEST_F(PresetsSection, DeletingTwoOfWhichOneIsMissing) {
    ui.frames(2);
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Delete All My Presets")));
    EXPECT_TRUE(ui.shows("Delete all 2 presets you saved?")) << "[[" << ui.text() << "]]";
    // Removed after the modal opened, so the list being deleted still names it.
    fs::remove(saved("Night.slangp"));  // gone behind the menu's back
    const ImGuiID modal = ImHashStr("###slang_delete");
    ASSERT_TRUE(ui.click(modal, ui_driver::id("Delete", modal)));
    // One failure does not stop the rest: of the two asked for, one is counted as deleted and the
    // other is named.
    EXPECT_TRUE(ui.shows("Deleted 1 preset (in the Trash). Could not delete Saved: Night.")) << ui.text();
}

TEST_F(PresetsSection, SliderSnapsToItsStepAndItsInitialValueDropsTheOverride) {
    // After the name and description come the initial value, minimum, maximum and step. "strength"
    // starts at 0.25 and runs from 0 to 1 in steps of 0.25; "fixed" has 1 as both ends, so there
    // is nothing to slide.
    preset("params.slangp", "fake_param = strength;Strength;0.25;0;1;0.25\nfake_param = fixed;Fixed value;1;1;1;0\n");
    slang_select_preset("params.slangp");
    ui.frames(3);
    ASSERT_TRUE(slang_chain_active());
    EXPECT_TRUE(ui.shows("Parameters (2)")) << ui.text();
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("###slang_params")));
    EXPECT_TRUE(ui.shows("Fixed value")) << "a parameter without a range is its description";
    const int index = slang_param_index("strength");
    // "fixed" sorts before "strength", which leaves index 1 for the slider; that index is also
    // part of the widget's ID.
    ASSERT_EQ(index, 1) << "neither is declared by a pass: name order";
    const ImGuiID slider = ui_driver::id("Strength", ui_driver::pushed(index, ui_driver::seed()));
    // A failed ASSERT in here leaves only the lambda, so the test goes on to the checks after the
    // call.
    const auto enter = [&](const char* text) {
        ASSERT_TRUE(ui.focus(ui_driver::seed(), slider));
        ui.key(SDL_SCANCODE_RETURN);  // text entry on the slider
        ui.type(text);
        ui.key(SDL_SCANCODE_RETURN);
    };
    // 0.6 is 2.4 steps above the minimum and goes to the nearest one, 2 x 0.25 = 0.5.
    enter("0.6");
    EXPECT_FLOAT_EQ(slang_param_at(index)->value, 0.5f);
    EXPECT_EQ(g_prefs.shader_slang_params, (std::map<std::string, float>{{"strength", 0.5f}}));
    EXPECT_NE(read_text(*scratch / "runtime_prefs.ini").find("shader.slang_param.strength=0.5\n"), std::string::npos)
        << "saved when the slider was let go";
    // 0.3 is 1.2 steps and lands on 0.25. That equals the initial value, so the override is
    // dropped rather than stored.
    enter("0.3");
    EXPECT_FLOAT_EQ(slang_param_at(index)->value, 0.25f);
    EXPECT_TRUE(g_prefs.shader_slang_params.empty()) << "back at its initial value";
    EXPECT_EQ(read_text(*scratch / "runtime_prefs.ini").find("shader.slang_param."), std::string::npos);
}

TEST_F(PresetsSection, BuilderWidgetsEditThePassAndSaveUnderACleanedName) {
    // Written directly instead of through `preset` because the pass needs options of its own. The
    // pass file is not created, which is why the row says it is missing.
    shaders.write("two.slangp",
                  "shaders = 1\nshader0 = crt/pass.slang\nfilter_linear0 = true\nscale_type0 = source\n");
    slang_select_preset("two.slangp");
    ui.frames(2);
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Edit Preset")));
    EXPECT_TRUE(ui.shows("Editing: two.slangp")) << ui.text();
    EXPECT_TRUE(ui.shows("1. crt/pass.slang  (file missing)"));
    const ImGuiID row = ui_driver::pushed(0, ui_driver::seed());
    // The IDs nest: the row's index, then the tree node, then the widgets inside it, which hash
    // from the node's ID.
    const ImGuiID node = ui_driver::id("##pass", row);
    ASSERT_TRUE(ui.click(ui_driver::seed(), node));
    EXPECT_TRUE(ui.shows("Scale")) << ui.text();
    // "Preset default" removes the option instead of writing an empty value.
    ASSERT_TRUE(ui.click(ui_driver::seed(), ui_driver::id("Filter", node)));
    ASSERT_TRUE(ui.click(ui_driver::combo_popup(),
                         ui_driver::id("Preset default", ui_driver::pushed(0, ui_driver::combo_popup()))));
    const slang_pass& pass = slang_builder_preset().passes.at(0);
    // Options are held without the pass number: "scale_type0" in the file is "scale_type" on pass
    // 0. Saving puts the number back, as the "float_framebuffer0" check below shows.
    EXPECT_EQ(pass.options, (slang_kv_list{{"scale_type", "source"}}));
    EXPECT_TRUE(slang_builder_state().changed);
    EXPECT_TRUE(ui.shows("Editing: two.slangp, changed"));
    ASSERT_TRUE(ui.click(ui_driver::seed(), ui_driver::id("Float Framebuffer", node)));
    EXPECT_EQ(slang_kv_value(slang_builder_preset().passes.at(0), "float_framebuffer"), "true");

    ASSERT_TRUE(ui.click(ui_driver::seed(), at("##save_name")));
    // Clears up to eight characters already in the field; anything left over would become part of
    // the saved name.
    for (int i = 0; i < 8; ++i) ui.key(SDL_SCANCODE_BACKSPACE);
    // The outer spaces and the slash are dropped and the extension is taken in any case, so this
    // becomes "NightMode.slangp" with no second extension.
    ui.type(" Night/Mode.SLANGP ");
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Save Preset")));
    const std::string path = saved("NightMode.slangp");
    EXPECT_TRUE(ui.shows("Saved " + path + ".")) << ui.text();
    EXPECT_EQ(g_prefs.shader_slang, "saved:NightMode.slangp");
    EXPECT_NE(read_text(path).find("float_framebuffer0 = \"true\""), std::string::npos);
    EXPECT_EQ(read_text(path).find("filter_linear0"), std::string::npos);
}

TEST_F(PresetsSection, AskedToOpenOnceThenItStaysAsThePlayerLeftIt) {
    ui.frames(2);
    EXPECT_TRUE(ui.shows("Rescan Folder"));
    // The click folds the header. SetUp's request was used up by the earlier frames; if it still
    // held, the section would open again here.
    ASSERT_TRUE(ui.click(ui_driver::seed(), at("Shader Presets (librashader)")));
    ui.frames(2);
    EXPECT_FALSE(ui.shows("Rescan Folder")) << "closed by the player, it stays closed";
    slang_presets_window_request_open();
    ui.frames(1);
    EXPECT_TRUE(ui.shows("Rescan Folder"));
}

// The settings menu opened on its "shaders" page shows the section
// expanded, and the picker there lists the folder's presets.
TEST_F(PresetsSection, TheMenusShadersPageOpensTheSectionWithItsPresets) {
    // A second driver, because the fixture's own draws the section alone and this test needs it
    // inside the menu.
    ui_driver menu([] {
        slang_test_gate();
        ui_draw_settings_menu();
    });
    ui_open_menu("shaders", -1, -1, -1);
    menu.frames(2);
    EXPECT_TRUE(menu.shows("RetroArch .slangp presets.")) << menu.text();
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strncmp(w->Name, "Kestrel/SettingsScroll", 22) == 0) list = w;
    ASSERT_NE(list, nullptr);
    // The same "Preset" picker as in the other tests, but its ID hashes from the scrolling child
    // window it now sits in.
    ASSERT_TRUE(menu.click(list->ID, ui_driver::id("Preset", list->ID)));
    EXPECT_TRUE(menu.shows("crt/crt-royale.slangp")) << menu.text();
    EXPECT_TRUE(menu.shows("Saved: My Royale CRT")) << menu.text();
    menu.key(SDL_SCANCODE_ESCAPE);
    ui_settings_reset();
}

// Without a usable library (here the OpenGL ES 2.0 context refuses it) the
// section says why and shows nothing else; the game keeps its own programs.
TEST(PresetsSectionWithoutLibrary, ShowsTheStatusAndTheLine) {
    if (!std::getenv("KESTREL_EXPECT_NO_LIBRARY")) GTEST_SKIP() << "run by the OpenGL ES 2.0 test";
    temp_state scratch;
    g_prefs = runtime_prefs{};
    ASSERT_TRUE(start_platform());
    ASSERT_FALSE(slang_available());
    slang_presets_window_request_open();
    ui_driver ui([] { slang_presets_window(); });
    ui.frames(2);
    EXPECT_TRUE(ui.shows(slang_library_status() + ".")) << ui.text();
    // `rfind` from position 0 can match only at the start, so this checks the prefix and leaves
    // the context's version text open.
    EXPECT_EQ(slang_library_status().rfind("librashader needs OpenGL ES 3.0 or OpenGL 3.3; this context is ", 0), 0u);
    EXPECT_TRUE(ui.shows("Presets need librashader.so (built with its OpenGL runtime) beside the executable."));
    EXPECT_FALSE(ui.shows("Rescan Folder"));
    EXPECT_FALSE(ui.shows("RetroArch .slangp presets."));
    platform_shutdown();
    g_prefs = runtime_prefs{};
}

}  // namespace
