// Preset references and the builder: resolving (a "saved:" reference names
// one file of the saved-presets folder, nothing else), the shader folder,
// display names, cleaning a save name, saving with the overrides baked in,
// applying through the working file, and the automatic apply's timing.
#include <gtest/gtest.h>

#include <string>

#include "frontend/prefs.h"
#include "preset_fixtures.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"
#include "startup/temp_state.h"

namespace {

// Fixture for the builder tests. It adds to the shared preset state a way to replace the builder's
// clock: the clock in use is remembered when the fixture is built and put back after the test, so
// a test may install its own without affecting the next.
class Builder : public presets_state_test {
protected:
    // Puts the clock back even when the test body stopped early at a failed ASSERT, then lets the
    // base class clean up.
    void TearDown() override {
        slang_builder_clock_ms = saved_clock;
        presets_state_test::TearDown();
    }
    std::string presets() const { return slang_path_string(state.dir() / "shader_presets"); }
    // Initialised while the fixture is constructed, which is before the test body can replace the
    // clock.
    uint64_t (*saved_clock)() = slang_builder_clock_ms;
};

TEST_F(Builder, ResolvingReferences) {
    const std::string dir = slang_path_string(shaders.dir());
    // An empty `want` means that the reference resolves to nothing. Outside the "saved:" form a
    // path may climb with ".." or be absolute; inside it the name has to be a single file name.
    struct row {
        const char* reference;
        std::string want;
    } rows[] = {
        {"", ""},
        {"crt/royale.slangp", dir + "/crt/royale.slangp"},
        {"../pack/a.slangp", slang_path_string(shaders.dir().parent_path() / "pack/a.slangp")},
        {"/opt/shaders/b.slangp", "/opt/shaders/b.slangp"},
        {"saved:Mine.slangp", presets() + "/Mine.slangp"},
        {"saved:.builder.slangp", presets() + "/.builder.slangp"},
        {"saved:my crt..slangp", presets() + "/my crt..slangp"},
        // Anything that would leave the saved-presets folder is refused.
        {"saved:../../x.slangp", ""},
        {"saved:..", ""},
        {"saved:.", ""},
        {"saved:", ""},
        {"saved:sub/x.slangp", ""},
        {"saved:/etc/passwd", ""},
        {"saved:a\\b.slangp", ""},
        {"saved:a\nb.slangp", ""},
    };
    // Two dots are refused only as a whole name: "saved:.." gives nothing, while "saved:my
    // crt..slangp" is an ordinary file name and resolves.
    for (const row& r : rows) EXPECT_EQ(slang_resolve_preset(r.reference), r.want) << r.reference;
}

// Walks down the sources of the shader folder in order of precedence: the preference, then
// KESTREL_SHADER_DIR, then a "shaders" folder among the assets or in the state folder.
TEST_F(Builder, ShaderFolderChoice) {
    EXPECT_EQ(slang_shader_dir(), slang_path_string(shaders.dir()));
    g_prefs.shader_slang_dir = shaders.dir().string() + "/";
    EXPECT_EQ(slang_shader_dir(), slang_path_string(shaders.dir())) << "no trailing separator";
    // With the preference empty, the environment variable gets its turn.
    g_prefs.shader_slang_dir.clear();
    {
        // Lasts for this block only, so the variable does not decide the checks further down.
        scoped_env env("KESTREL_SHADER_DIR", "/from/env");
        EXPECT_EQ(slang_shader_dir(), "/from/env");
    }
    // An empty value counts as no value, so the search goes on to the folders.
    scoped_env no_env("KESTREL_SHADER_DIR", "");
    scoped_env asset("KESTREL_ASSET_DIR", shaders.dir().c_str());
    // Has to come after KESTREL_ASSET_DIR is set, since the paths expected below lie under the
    // folder it names.
    platform_reset_dirs();
    const std::string asset_shaders = slang_path_string(shaders.dir() / "shaders");
    EXPECT_EQ(slang_shader_dir(), asset_shaders) << "neither exists: the asset folder's";
    // Created before the asset folder's one: at this point only the state folder has "shaders", so
    // it is chosen. Creating the other afterwards shows that the asset folder wins when both
    // exist.
    fs::create_directories(state / "shaders");
    EXPECT_EQ(slang_shader_dir(), slang_path_string(state / "shaders"));
    fs::create_directories(shaders.dir() / "shaders");
    EXPECT_EQ(slang_shader_dir(), asset_shaders);
    // The saved presets stay in the state folder whichever shader folder was chosen.
    EXPECT_EQ(slang_presets_dir(), presets());
}

TEST_F(Builder, DisplayNames) {
    // The origin matters only for the working file, where it tells what the edits started from. An
    // origin that is empty or the working file itself gives the plain "Built in the menu" text.
    struct row {
        const char* reference;
        const char* origin;
        const char* want;
    } rows[] = {
        {"", "", "Off"},
        {"crt/royale.slangp", "", "crt/royale.slangp"},
        {"saved:Mine.slangp", "", "Saved: Mine"},
        {"saved:Mine.SLANGP", "", "Saved: Mine.SLANGP"},
        {"saved:.slangp", "", "Saved: .slangp"},
        {"saved:x.slangp", "", "Saved: x"},
        {"saved:.builder.slangp", "", "Built in the menu (not saved)"},
        {"saved:.builder.slangp", "saved:.builder.slangp", "Built in the menu (not saved)"},
        {"saved:.builder.slangp", "crt/royale.slangp", "crt/royale.slangp, edited (not saved)"},
        {"saved:.builder.slangp", "saved:Mine.slangp", "Saved: Mine, edited (not saved)"},
    };
    for (const row& r : rows) {
        // The origin is read from the preferences and is not an argument, so it has to be set
        // before each call.
        g_prefs.shader_slang_builder_origin = r.origin;
        EXPECT_EQ(slang_preset_display_name(r.reference), r.want) << r.reference << " from " << r.origin;
    }
}

TEST_F(Builder, CleaningASaveName) {
    // The rows show the order of the steps: forbidden and control characters are dropped, spaces
    // and dots are trimmed from both ends, then one ".slangp" is removed in either case. So
    // "Night.slangp.slangp" keeps one suffix, and a name made only of dropped characters ends up
    // empty. The bytes of accented letters are kept.
    struct row {
        const char* typed;
        const char* want;
    } rows[] = {
        {"My CRT", "My CRT"},
        {"  . My CRT .  ", "My CRT"},
        {"crt/royale", "crtroyale"},
        {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
        {"tab\there\x01", "tabhere"},
        {"Night.SLANGP", "Night"},
        {"Night.slangp.slangp", "Night.slangp"},
        {".slangp", "slangp"},  // the leading dot is trimmed first
        {" . . ", ""},
        {"<>:|", ""},
        {"..", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const row& r : rows) EXPECT_EQ(slang_clean_save_name(r.typed), r.want) << r.typed;
}

TEST_F(Builder, LoadingFillsTheSaveNameAndFailsIntoTheNotice) {
    shaders.write("crt/royale.slangp", "shaders = 1\nshader0 = royale.slang\n");
    slang_builder_load("crt/royale.slangp");
    slang_builder_view b = slang_builder_state();
    // The pass list is empty after a failed load, so its size tells the two results apart.
    ASSERT_EQ(b.preset->passes.size(), 1u);
    EXPECT_EQ(*b.origin, "crt/royale.slangp");
    EXPECT_FALSE(b.changed);
    EXPECT_TRUE(b.notice->empty());
    // This reference resolves to no path, so the notice quotes the reference itself. The missing
    // file further down does resolve, and its notice gives the full path.
    slang_builder_load("saved:../../etc.slangp");
    // The view is fetched again after a load so that its flags describe the new state.
    b = slang_builder_state();
    EXPECT_TRUE(b.preset->passes.empty());
    EXPECT_EQ(*b.notice, "could not read saved:../../etc.slangp");
    slang_builder_load("missing.slangp");
    EXPECT_EQ(*slang_builder_state().notice, "could not read " + slang_path_string(shaders.dir() / "missing.slangp"));
    // For the working file the origin comes from this preference, and the builder counts as
    // changed at once, because its contents are edits not yet saved under a name. This test writes
    // no working file beforehand.
    g_prefs.shader_slang_builder_origin = "crt/royale.slangp";
    slang_builder_load(SLANG_WORKING_REFERENCE);
    b = slang_builder_state();
    EXPECT_TRUE(b.changed);
    EXPECT_EQ(*b.origin, "crt/royale.slangp");
}

TEST_F(Builder, SavingBakesTheOverridesAndApplyingKeepsThem) {
    shaders.write("crt/royale.slangp", "shaders = 1\nshader0 = royale.slang\n");
    // Fills the preset list with the file just written; the list checks below expect it there.
    slang_scan_presets();
    slang_builder_load("crt/royale.slangp");
    g_prefs.shader_slang = "crt/royale.slangp";
    // Both values are exactly representable as floats, so the text written for them later is
    // predictable.
    g_prefs.shader_slang_params = {{"curvature", 0.125f}, {"scanlines", 3.0f}};

    // Apply: through the working file, overrides kept.
    slang_builder_mark_edited();
    slang_builder_save_edits();
    EXPECT_EQ(g_prefs.shader_slang, SLANG_WORKING_REFERENCE);
    EXPECT_EQ(g_prefs.shader_slang_builder_origin, "crt/royale.slangp");
    EXPECT_EQ(g_prefs.shader_slang_params.size(), 2u);
    EXPECT_TRUE(g_prefs.shader_slang_wanted);
    EXPECT_TRUE(slang_take_retest_request());
    EXPECT_FALSE(slang_builder_state().dirty);
    // The shader was named relative to the preset in crt/. The working file lies in another
    // folder, so the path is rewritten to lead back from there.
    EXPECT_NE(read_text(presets() + "/.builder.slangp").find("shader0 = \"../"), std::string::npos);
    EXPECT_EQ(slang_preset_list().front(), SLANG_WORKING_REFERENCE);
    // The selection has also reached the preferences file on disk, not just the copy in memory.
    EXPECT_NE(read_text(state / "runtime_prefs.ini").find("shader.slang=saved:.builder.slangp\n"), std::string::npos);

    // Save under a name: overrides written into the file and cleared.
    g_prefs.shader_slang_wanted = false;
    // The wanted flag was cleared just before, so finding it set below shows that saving turns the
    // shader on by itself.
    slang_builder_save("My CRT");
    const std::string path = presets() + "/My CRT.slangp";
    const std::string text = read_text(path);
    // Overrides become ordinary preset parameters: a list of names, then one line for each. The
    // numbers are written short, 3.0f as "3".
    EXPECT_NE(text.find("parameters = \"curvature;scanlines\"\ncurvature = \"0.125\"\nscanlines = \"3\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(g_prefs.shader_slang, "saved:My CRT.slangp");
    // The values are now in the file, so the separate overrides are emptied together with the
    // switch to the saved preset.
    EXPECT_TRUE(g_prefs.shader_slang_params.empty());
    EXPECT_TRUE(g_prefs.shader_slang_wanted);
    EXPECT_TRUE(slang_take_retest_request());
    const slang_builder_view b = slang_builder_state();
    // The saved file becomes the new origin, so the builder no longer counts as changed.
    EXPECT_EQ(*b.origin, "saved:My CRT.slangp");
    EXPECT_FALSE(b.changed);
    EXPECT_EQ(*b.notice, "Saved " + path + ".");
    // The working file lies in the same folder but is not listed as a saved preset.
    EXPECT_EQ(slang_saved_presets(), (std::vector<std::string>{"saved:My CRT.slangp"}));
    // The order is the working file, then saved presets, then those of the shader folder.
    EXPECT_EQ(slang_preset_list(),
              (std::vector<std::string>{SLANG_WORKING_REFERENCE, "saved:My CRT.slangp", "crt/royale.slangp"}));
    // The builder's own preset keeps no baked parameters.
    EXPECT_TRUE(slang_builder_preset().parameters.empty());

    // A save that cannot be written keeps everything as it was.
    fs::remove(path);
    fs::create_directories(path);  // a folder where the file would go
    // An override that exists nowhere but here, so clearing it on a failed save would lose it.
    g_prefs.shader_slang_params = {{"curvature", 0.5f}};
    slang_builder_save("My CRT");
    // rfind with position 0 tests for a prefix, which leaves the rest of the notice open.
    EXPECT_EQ(slang_builder_state().notice->rfind("could not write ", 0), 0u) << *slang_builder_state().notice;
    EXPECT_EQ(g_prefs.shader_slang_params.size(), 1u);
}

TEST_F(Builder, AutomaticApplyWaitsFor400MsAndForTheControlToBeLetGo) {
    // Static because the clock is a plain function pointer: only a lambda without captures
    // converts to one, and such a lambda can still read a static.
    static uint64_t now_ms = 0;
    slang_builder_clock_ms = [] { return now_ms; };
    shaders.write("a.slangp", "shaders = 1\nshader0 = a.slang\n");
    slang_builder_load("a.slangp");
    now_ms = 10000;
    // The edit happens at 10000, so it is due from 10400 on.
    slang_builder_mark_edited();
    struct step {
        uint64_t at;
        bool open, active;
        bool applied;
    } steps[] = {
        {10399, true, false, false},  // 399 ms: not yet
        {10400, true, true, false},   // a slider is held
        {10400, false, false, false}, // the section is closed
        {10400, true, false, true},
    };
    // The steps share one pending edit and depend on their order. The first three must leave it
    // pending, or the last would have nothing to apply. The middle two are already due and fail
    // only because a control is held or the section is closed.
    for (const step& s : steps) {
        now_ms = s.at;
        slang_builder_auto_apply(s.open, s.active);
        EXPECT_EQ(g_prefs.shader_slang == SLANG_WORKING_REFERENCE, s.applied) << s.at << s.open << s.active;
    }
    EXPECT_FALSE(slang_builder_state().dirty);

    // Off, or without passes, nothing is applied.
    g_prefs.shader_slang.clear();
    slang_builder_mark_edited();
    slang_builder_set_auto_apply(false);
    // Far past the 400 ms, so only the switch can be holding the apply back.
    now_ms += 1000;
    slang_builder_auto_apply(true, false);
    EXPECT_TRUE(g_prefs.shader_slang.empty());
    // Back on with the edit still due, so the empty pass list is now the only thing that stops the
    // apply.
    slang_builder_set_auto_apply(true);
    slang_builder_preset().passes.clear();
    slang_builder_auto_apply(true, false);
    EXPECT_TRUE(g_prefs.shader_slang.empty());
}

TEST_F(Builder, WhatTheBuilderShowsIsOn) {
    shaders.write("a.slangp", "shaders = 1\nshader0 = a.slang\n");
    slang_builder_load("a.slangp");
    // Selecting the loaded preset is enough as long as it has no edits. Once edited, the builder
    // shows something other than the selected file until the edits are saved to the working file.
    g_prefs.shader_slang = "a.slangp";
    EXPECT_TRUE(slang_builder_is_on()) << "unchanged and selected";
    slang_builder_mark_edited();
    EXPECT_FALSE(slang_builder_is_on());
    slang_builder_save_edits();
    EXPECT_TRUE(slang_builder_is_on()) << "applied through the working file";
    // Choosing another preset means that what the builder holds is no longer what is drawn.
    g_prefs.shader_slang = "b.slangp";
    EXPECT_FALSE(slang_builder_is_on());
}

}  // namespace
