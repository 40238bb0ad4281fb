// What the presets window decides, without drawing: the scan of the two
// folders, the list order, the word filter, step snapping, and deleting
// saved presets (to the trash or, without one, for good) with the notice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "preset_fixtures.h"
#include "shaders/slang_builder.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"
#include "startup/temp_state.h"

namespace {

// Checks the presets window's decisions through its functions and the files, preferences and lists
// they leave behind. The first test is pure string and number work. The fixture tests write preset
// files into temporary folders, call slang_scan_presets, and then read the scanned lists or delete
// through slang_delete_presets and read the notice. The lists, g_prefs, the probe cache and the
// notice are shared across the process, so files must be written before the scan that should find
// them.
TEST(PresetsWindow, WordFilterSnappingAndOrder) {
    struct filter_row {
        const char* filter;
        const char* name;
        bool shown;
    } filters[] = {
        {"", "anything", true},
        {"crt", "Saved: My CRT", true},
        {"handheld gbc", "handheld/console-border/gbc-lcd.slangp", true},
        {"gbc handheld", "handheld/console-border/gbc-lcd.slangp", true},
        {"handheld gba", "handheld/console-border/gbc-lcd.slangp", false},
        {"  crt   ", "crt-royale.slangp", true},
        {"royale", "crt/crt-geom.slangp", false},
    };
    // The filter is split at blanks and each word must occur somewhere in the name, in no set
    // order and ignoring case. "gbc handheld" therefore matches the handheld path, while "handheld
    // gba" fails on its second word. A filter without words shows everything.
    for (const filter_row& r : filters) EXPECT_EQ(slang_filter_matches(r.filter, r.name), r.shown) << r.filter;

    struct snap_row {
        float v, minimum, step, want;
    } snaps[] = {
        {0.6f, 0.0f, 0.25f, 0.5f}, {0.63f, 0.0f, 0.25f, 0.75f}, {2.4f, 1.0f, 1.0f, 2.0f},
        {-0.3f, -1.0f, 0.5f, -0.5f}, {0.37f, 0.0f, 0.0f, 0.37f}, {0.37f, 0.0f, -1.0f, 0.37f},
    };
    // The rows agree with rounding (v - minimum) / step to the nearest whole step: 0.63 / 0.25 is
    // 2.52, so three steps give 0.75, and 2.4 from a minimum of 1 is 1.4 steps, so one step gives
    // 2. A step of zero or less leaves the value as it is.
    for (const snap_row& r : snaps) EXPECT_FLOAT_EQ(slang_snap_to_step(r.v, r.minimum, r.step), r.want) << r.v;

    std::vector<std::string> list = {"b.slangp", "A.slangp", "crt/z.slangp", "crt", "Crt/a.slangp", "a"};
    // A plain byte order would put "A.slangp" and "Crt/a.slangp" ahead of all the lower-case
    // names. Here case is ignored, and a name that is a prefix of another, as "crt" is of
    // "Crt/a.slangp", comes first.
    std::sort(list.begin(), list.end(), slang_less_nocase);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "A.slangp", "b.slangp", "crt", "Crt/a.slangp", "crt/z.slangp"}));
    EXPECT_TRUE(slang_ends_with_nocase("a.SlangP", ".slangp"));
    // The suffix alone does not count, since a file called just ".slangp" has no name left to
    // show.
    EXPECT_FALSE(slang_ends_with_nocase(".slangp", ".slangp"));
}

// Gives each test its own trash home and saved-presets folder inside the temporary state folder,
// so deletions never reach the user's real trash.
class PresetsFolders : public presets_state_test {
protected:
    void SetUp() override {
        presets_state_test::SetUp();
        // The trash home has to exist: the last test points the same variable at an absent folder
        // and gets permanent deletion instead.
        fs::create_directories(state / "trash-home");
        fs::create_directories(state / "shader_presets");
    }
    void TearDown() override {
        presets_state_test::TearDown();
        // The scan lists outlive the test, so they are rebuilt after the base teardown, from
        // whatever folders apply by then.
        slang_scan_presets();
    }
    std::string saved(const std::string& name) const { return (state / "shader_presets" / name).string(); }
    // Being a member of the derived class, this is initialised after the base, so state is ready
    // for use here. The variable is already set when SetUp creates the folder it names.
    scoped_env xdg{"XDG_DATA_HOME", (state / "trash-home").c_str()};
};

TEST_F(PresetsFolders, ScanListsPresetsAndShadersButNoDotEntriesOrLinkedFolders) {
    shaders.write("crt/royale.slangp", "");
    shaders.write("crt/royale.slang", "");
    shaders.write("Handheld/GBC.SLANGP", "");
    shaders.write("b.slangp", "");
    shaders.write(".slangp", "");
    shaders.write(".hidden/secret.slangp", "");
    shaders.write("crt/.cache/x.slangp", "");
    shaders.write("notes.txt", "");
    // A folder whose name ends like a preset must not be listed as one.
    fs::create_directories(shaders.dir() / "folder.slangp");
    fs::create_symlink(shaders.dir(), shaders.dir() / "crt" / "loop");  // a link back up: never entered
    // A link to a file is listed like the file itself, unlike the folder link above.
    fs::create_symlink(shaders.dir() / "b.slangp", shaders.dir() / "linked.slangp");
    fs::create_directories(shaders.dir() / "locked");
    shaders.write("locked/x.slangp", "");
    // The preset is written first, as the folder can't be entered afterwards. An unreadable folder
    // must not stop the scan from listing the rest.
    fs::permissions(shaders.dir() / "locked", fs::perms::none);
    fs::create_directories(state / "shader_presets" / "sub");
    write_text(saved("Mine.slangp"), "");
    write_text(saved("alpha.SLANGP"), "");
    write_text(saved(".builder.slangp"), "");
    write_text(saved(".slangp"), "");
    // Saved presets are taken from the top folder only, so this one is expected to be missing from
    // the list.
    write_text(saved("sub/deep.slangp"), "");
    slang_scan_presets();
    // The permissions come back before any check, so that the temporary folder can be removed
    // whatever the outcome.
    fs::permissions(shaders.dir() / "locked", fs::perms::owner_all);
    std::vector<std::string> found = slang_found_presets();
    // Root reads a folder without permissions all the same; anyone else skips it.
    std::erase(found, "locked/x.slangp");
    EXPECT_EQ(found, (std::vector<std::string>{"b.slangp", "crt/royale.slangp", "Handheld/GBC.SLANGP",
                                               "linked.slangp"}));
    EXPECT_EQ(slang_found_shaders(), (std::vector<std::string>{"crt/royale.slang"}));
    EXPECT_EQ(slang_saved_presets(), (std::vector<std::string>{"saved:alpha.SLANGP", "saved:Mine.slangp"}));
    // The combined list is three blocks, not one sorted whole: the working reference, then the
    // saved presets, then the found ones. That is why "saved:Mine.slangp" stands before
    // "b.slangp".
    std::vector<std::string> combined = slang_preset_list();
    std::erase(combined, "locked/x.slangp");
    EXPECT_EQ(combined,
              (std::vector<std::string>{SLANG_WORKING_REFERENCE, "saved:alpha.SLANGP", "saved:Mine.slangp", "b.slangp",
                                        "crt/royale.slangp", "Handheld/GBC.SLANGP", "linked.slangp"}));
}

TEST_F(PresetsFolders, DeletingTheSelectedPresetToTheTrash) {
    write_text(saved("Mine.slangp"), "shaders = 0\n");
    write_text(saved("Other.slangp"), "shaders = 0\n");
    slang_scan_presets();
    // The preset is referred to from three places that deletion must clear: the selection, the
    // stored builder origin and the live builder state.
    g_prefs.shader_slang = "saved:Mine.slangp";
    g_prefs.shader_slang_builder_origin = "saved:Mine.slangp";
    slang_builder_load("saved:Mine.slangp");
    // Both presets get a cached result, so the test can tell removing one entry from emptying the
    // cache. The keys go through slang_presets_relative, the form the cache file is later checked
    // against.
    slang_probe_cache()[slang_presets_relative(saved("Mine.slangp"))] = {1, SLANG_TEST_OK};
    slang_probe_cache()[slang_presets_relative(saved("Other.slangp"))] = {1, SLANG_TEST_FAILED};
    // Writing the cache file now means the later check proves that deletion rewrote it.
    slang_probe_cache_save();

    slang_delete_presets({"saved:Mine.slangp"});
    EXPECT_EQ(slang_deletion_notice(), "Deleted 1 preset (in the Trash).");
    EXPECT_FALSE(fs::exists(saved("Mine.slangp")));
    // A trashed file comes as a pair: the file itself under files and its .trashinfo record under
    // info.
    EXPECT_TRUE(fs::exists(state / "trash-home" / "Trash" / "files" / "Mine.slangp"));
    EXPECT_TRUE(fs::exists(state / "trash-home" / "Trash" / "info" / "Mine.slangp.trashinfo"));
    EXPECT_EQ(g_prefs.shader_slang, "") << "the selection is Off";
    EXPECT_TRUE(g_prefs.shader_slang_builder_origin.empty());
    EXPECT_TRUE(slang_builder_state().origin->empty());
    EXPECT_EQ(slang_saved_presets(), (std::vector<std::string>{"saved:Other.slangp"}));
    EXPECT_EQ(read_text(state / "librashader_probe.txt"), "failed 1 " + saved("Other.slangp") + "\n");
    // The line break straight after the equals sign shows that the empty selection was also
    // written to disk.
    EXPECT_NE(read_text(state / "runtime_prefs.ini").find("shader.slang=\n"), std::string::npos);
}

TEST_F(PresetsFolders, MixedAndRefusedDeletionsAndNoTrash) {
    write_text(saved("A.slangp"), "");
    write_text(saved("C.slangp"), "");
    slang_scan_presets();
    // One missing, one outside the folder, one deleted; plain paths are not the window's to delete.
    slang_delete_presets({"saved:A.slangp", "saved:Missing.slangp", "saved:../../escape.slangp", "crt/x.slangp"});
    // The notice names only failed saved presets, without their suffix. The plain path
    // "crt/x.slangp" is skipped silently and counts neither as deleted nor as failed.
    EXPECT_EQ(slang_deletion_notice(),
              "Deleted 1 preset (in the Trash). Could not delete Saved: Missing, Saved: ../../escape.");
    EXPECT_EQ(slang_saved_presets(), (std::vector<std::string>{"saved:C.slangp"}));
    slang_delete_presets({"saved:Missing.slangp"});
    EXPECT_EQ(slang_deletion_notice(), "Deleted 0 presets. Could not delete Saved: Missing.");

    // Without a home trash the file is removed for good, and the notice names no trash.
    scoped_env no_xdg("XDG_DATA_HOME", (state / "absent").c_str());
    // HOME has to be redirected too, because it is the usual fallback for finding the trash when
    // XDG_DATA_HOME gives none.
    scoped_env no_home("HOME", (state / "absent").c_str());
    write_text(saved("B.slangp"), "");
    slang_scan_presets();
    // C.slangp is left over from the first half of the test, which makes two deletions.
    slang_delete_presets({"saved:B.slangp", "saved:C.slangp"});
    EXPECT_EQ(slang_deletion_notice(), "Deleted 2 presets.");
    EXPECT_FALSE(fs::exists(saved("B.slangp")));
    // Looking for a trash must not create the missing home folder.
    EXPECT_FALSE(fs::exists(state / "absent"));
    EXPECT_TRUE(slang_saved_presets().empty());

    // Selecting a preset clears the notice.
    slang_select_preset("");
    EXPECT_TRUE(slang_deletion_notice().empty());
}

}  // namespace
