// Reading .slangp presets with their reference chains: the fixture table,
// and the helpers the builder uses.
#include <gtest/gtest.h>

#include "shaders/preset_fixtures.h"

// Loads each fixture from disk and compares the outcome as text: the dump of the preset when the
// load succeeds, the error message when it fails. The remaining tests take single pieces: how a
// relative root path is resolved, how values and numbered keys are read, and how options and
// parameters are changed in memory. Except for the working directory, which one test changes and
// puts back, they share no state.
TEST(PresetRead, FixtureTable) {
    for (const preset_fixture& f : preset_fixtures()) {
        temp_folder folder;
        lay_out(f, folder);
        // A failed load must leave the preset as it was.
        slang_preset preset;
        // This content serves both outcomes. After a failure it must still be there; after a
        // success it must be gone, since no expected dump holds it, which shows that a load
        // replaces the preset and does not add to it.
        preset.passes.push_back({"/kept.slang", {{"filter_linear", "true"}}});
        preset.parameters.push_back({"kept", "1"});
        const slang_preset before = preset;
        std::string error = "untouched";
        const bool ok = slang_preset_load((folder.dir() / "root.slangp").string(), &preset, &error);
        if (f.fails()) {
            EXPECT_FALSE(ok) << f.what;
            EXPECT_EQ("error: " + at_folder(error, folder.dir()), f.expect) << f.what;
            EXPECT_EQ(preset, before) << f.what;
        } else {
            EXPECT_TRUE(ok) << f.what << ": " << error;
            EXPECT_EQ(preset_dump(preset, folder.dir()), f.expect) << f.what;
            // A successful load does not touch the error text, not even to empty it.
            EXPECT_EQ(error, "untouched") << f.what;
        }
    }
}

TEST(PresetRead, RelativeRootPathsAndReferencesResolveAgainstAbsoluteFolders) {
    temp_folder folder;
    folder.write("presets/crt/root.slangp", "#reference ../common/base.slangp\n");
    folder.write("presets/common/base.slangp", "shaders = 1\nshader0 = ../../shaders/crt.slang\n");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder.dir() / "presets");
    slang_preset preset;
    std::string error;
    // The reference leads from presets/crt to presets/common/base.slangp. The shader path climbs
    // two folders from there and ends at shaders/crt.slang in the temporary folder.
    const bool ok = slang_preset_load("crt/./root.slangp", &preset, &error);
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // which would leave the test at once and strand later tests in a deleted folder.
    fs::current_path(cwd);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(preset.passes.size(), 1u);
    EXPECT_EQ(preset.passes[0].path, slang_path_string(folder.dir() / "shaders/crt.slang"));
}

TEST(PresetRead, TextHelpers) {
    struct row {
        const char* text;
        const char* unquoted;
        bool number;
    } rows[] = {
        {"  \"quoted\"  ", "quoted", false},
        {"\"open", "open", false},
        {"\"", "", false},
        {"plain\t", "plain", false},
        {" 1.5; ", "1.5;", true},
        {"-2e3", "-2e3", true},
        {"1.5x", "1.5x", false},
        {" ;\t", ";", false},
    };
    // The two helpers treat a final semicolon differently: "1.5;" counts as a number, yet
    // unquoting keeps the semicolon. A semicolon alone is no number.
    for (const row& r : rows) {
        EXPECT_EQ(slang_unquote(r.text), r.unquoted) << r.text;
        EXPECT_EQ(slang_is_number(r.text), r.number) << r.text;
    }
    std::string base;
    uint64_t n = 0;
    EXPECT_TRUE(slang_split_key_index("scale_x0", &base, &n));
    EXPECT_EQ(base, "scale_x");
    EXPECT_EQ(n, 0u);
    // The largest value 64 bits hold is accepted. One more is refused below, where wrapping round
    // would have given pass 0.
    EXPECT_TRUE(slang_split_key_index("shader18446744073709551615", &base, &n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_FALSE(slang_split_key_index("shader18446744073709551616", &base, &n)) << "one past 64 bits";
    EXPECT_FALSE(slang_split_key_index("12", &base, &n)) << "nothing before the digits";
    EXPECT_FALSE(slang_split_key_index("shader", &base, &n));
}

TEST(PresetRead, BuilderOperations) {
    // filter_linear is there twice: reading gives the first value, and removing must take both.
    slang_pass pass{"/a.slang", {{"filter_linear", "true"}, {"wrap_mode", "repeat"}, {"filter_linear", "x"}}};
    EXPECT_EQ(slang_kv_value(pass, "filter_linear"), "true");
    EXPECT_EQ(slang_kv_value(pass, "alias"), "");
    // A known key changes in place and a new one goes to the end, so wrap_mode stays ahead of
    // alias.
    slang_pass_set_option(&pass, "wrap_mode", "mirrored_repeat");
    slang_pass_set_option(&pass, "alias", "first");
    slang_pass_set_option(&pass, "filter_linear", "");  // removes every pair with the key
    const slang_kv_list want = {{"wrap_mode", "mirrored_repeat"}, {"alias", "first"}};
    EXPECT_EQ(pass.options, want);
    slang_preset preset;
    slang_preset_set_param(&preset, "gamma", "2.2");
    slang_preset_set_param(&preset, "gamma", "1.8");
    // A null preset is ignored.
    slang_preset_set_param(nullptr, "gamma", "1.0");
    EXPECT_EQ(preset.parameters, (slang_kv_list{{"gamma", "1.8"}}));
}
