// Start-up: where the image comes from, its check and when the file dialog
// opens; choosing an image; the file dialog's arguments.
#include "package.h"

namespace {

using ModLoaderStartup = loader_test;

TEST_F(ModLoaderStartup, FindsTheImageOrAsksForIt) {
    // The flag beside a path decides whether player_rom or other_rom is written there. A null
    // status stands for the text about a wrong image, which holds a checksum and so is put
    // together in the loop.
    struct Case {
        const char* what;
        const char* loader_ini;  // null: no loader.ini
        std::vector<std::pair<std::string, bool>> images;  // path, is the player's image
        std::vector<std::string> folders;
        const char* chosen;  // path under the package, "" for none
        bool ok;
        int dialogs;
        const char* status;
    };
    const char* verified = "Original ROM verified (SHA-256 matches). Ready to play.";
    // Folder and extension outrank the name: roms/z.gbc is taken before roms/a.gb and a.gbc. In
    // the last case roms/0.gbc and roms/a.gbc are both folders, the second because a file is put
    // inside it, so roms/b.GBC is the first real file. A Rom line that names an existing file wins
    // over the search even if the image is wrong; otherwise the good one in roms/ would have been
    // taken.
    const Case cases[] = {
        {"first start, image in roms/", nullptr, {{"roms/game.gbc", true}}, {}, "roms/game.gbc", true, 0, verified},
        {"no image anywhere: the dialog at once", nullptr, {}, {}, "", false, 1,
         "No ROM selected. Click \"Browse ROM...\"."},
        {"a wrong image is not taken", nullptr, {{"roms/a.gbc", false}}, {}, "", false, 1,
         "No ROM selected. Click \"Browse ROM...\"."},
        {"Rom names a file that is gone: the search", "[Loader]\nRom=/nowhere/x.gbc\n", {{"game.gb", true}}, {},
         "game.gb", true, 0, verified},
        {"Rom names a folder: the search", "[Loader]\nRom=roms\n", {{"roms/b.gb", true}}, {}, "roms/b.gb", true, 0,
         verified},
        {"Rom names a wrong image: kept, no box", "[loader]\nrom = wrong.gb\n",
         {{"wrong.gb", false}, {"roms/good.gbc", true}}, {}, "wrong.gb", false, 0, nullptr},
        {"a relative Rom is taken against the loader's folder", "[Loader]\nRom=mine/my.gb\n", {{"mine/my.gb", true}},
         {}, "mine/my.gb", true, 0, verified},
        {"roms/*.gbc before roms/*.gb before the loader's folder", nullptr,
         {{"a.gbc", true}, {"roms/a.gb", true}, {"roms/z.gbc", true}}, {}, "roms/z.gbc", true, 0, verified},
        {"extensions in any case, names in order, folders skipped", nullptr,
         {{"roms/b.GBC", true}, {"roms/c.gbc", true}, {"roms/a.gbc/x", true}}, {"roms/0.gbc"}, "roms/b.GBC", true, 0,
         verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The package is emptied for each case, since an image left by the last one would be found
        // by the search.
        fs::remove_all(pkg.dir());
        fs::create_directories(pkg.dir());
        // The record of dialogs and boxes is shared by the cases, so it has to be cleared or the
        // counts would add up.
        hooks_seen() = hook_record{};
        if (c.loader_ini) pkg.put_text("loader.ini", c.loader_ini);
        for (const auto& [path, good] : c.images) pkg.put(path, good ? player_rom() : other_rom());
        for (const std::string& f : c.folders) fs::create_directories(pkg / f);
        start();
        EXPECT_EQ(loader.rom, *c.chosen ? (pkg / c.chosen).string() : std::string());
        EXPECT_EQ(loader.rom_ok, c.ok);
        EXPECT_EQ(hooks_seen().dialogs, c.dialogs);
        EXPECT_TRUE(hooks_seen().boxes.empty());
        if (c.status) {
            EXPECT_EQ(loader.status, c.status);
        } else {
            // The status shows the first 16 hex digits of the checksum, computed here from the
            // same image.
            EXPECT_EQ(loader.status,
                      "This is not the expected ROM (USA). File SHA-256: " + sha256_of(other_rom()).substr(0, 16) + "...");
        }
        // Start-up itself writes nothing.
        EXPECT_EQ(fs::exists(pkg / "loader.ini"), c.loader_ini != nullptr);
    }
}

TEST_F(ModLoaderStartup, ChoosingAnImageChecksItAndSavesIt) {
    pkg.put_text("loader.ini", "; mine\n[Window]\nx=1\n[Loader]\nMods=\nOther=keep\n");
    const std::string wrong = pkg.put("elsewhere/wrong.gbc", other_rom());
    const std::string good = pkg.put("elsewhere/good.gbc", player_rom());
    // An empty answer stands for a cancelled dialog. The search does not reach the folder
    // elsewhere, so the start finds no image and asks once.
    hooks_seen().answers = {""};
    start();
    ASSERT_EQ(hooks_seen().dialogs, 1);
    EXPECT_EQ(ini(), "; mine\n[Window]\nx=1\n[Loader]\nMods=\nOther=keep\n") << "cancel changes nothing";

    hooks_seen().answers = {wrong};
    browse_rom(&loader);
    EXPECT_FALSE(loader.rom_ok);
    ASSERT_EQ(hooks_seen().boxes.size(), 1u);
    EXPECT_EQ(hooks_seen().boxes[0].first, BOX_WARNING);
    // The box comes from choosing a wrong image by hand; the start-up test above expects none for
    // a wrong image named in loader.ini.
    EXPECT_EQ(hooks_seen().boxes[0].second,
              "This ROM does not match the expected version of Pallwick: Quorvell (GBC, USA).\n\nChoose the original, "
              "unmodified ROM.");
    // The path is saved even though the image failed its check, as a new line at the end of the
    // section.
    EXPECT_EQ(ini(), "; mine\n[Window]\nx=1\n[Loader]\nMods=\nOther=keep\nRom=" + wrong + "\n");

    hooks_seen().answers = {good};
    browse_rom(&loader);
    EXPECT_TRUE(loader.rom_ok);
    // The count is still 1 from the wrong image: a good one is taken without a box.
    EXPECT_EQ(hooks_seen().boxes.size(), 1u);
    // This time the Rom line exists and is replaced where it stands, with no second one added.
    EXPECT_EQ(ini(), "; mine\n[Window]\nx=1\n[Loader]\nMods=\nOther=keep\nRom=" + good + "\n");
}

// The desktop's chooser gets the build's title and filters as separate
// arguments; an unattended run never opens it.
TEST_F(ModLoaderStartup, DefaultDialogGetsTheBuildsTitleAndFilters) {
    const fs::path bin = pkg / "bin";
    // This script stands in for the chooser. It writes its arguments one to a line, so a title
    // split at its spaces or two filters joined into one would change the text. The path it prints
    // ends in a line break, which must be gone from the result.
    pkg.put_text("bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"" +
                                   (pkg / "args.txt").string() + "\"\necho /roms/picked.gbc\n");
    chmod((bin / "zenity").c_str(), 0755);
    // The script's folder comes first, so it is found before an installed zenity; the other two
    // folders supply what the script itself needs.
    scoped_env path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    struct Case {
        const modloader_build* build;
        const char* args;
    };
    const Case cases[] = {
        {&modloader_basic_build,
         "--file-selection\n--title=Select the original Quorvell ROM (GBC)\n"
         "--file-filter=Game Boy ROMs (*.gbc;*.gb) | *.gbc *.gb\n--file-filter=All files (*.*)   | *\n"},
        {&modloader_full_build,
         "--file-selection\n--title=Select the original Quorvell ROM (GBC)\n"
         "--file-filter=ROMs Game Boy (*.gbc;*.gb) | *.gbc *.gb\n--file-filter=All files | *\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build->program_name);
        // The file of the previous build has to go, or the check that no chooser ran would find
        // it.
        fs::remove(pkg / "args.txt");
        std::string out;
        {
            // With CI set the call must fail before the chooser is started; the missing args.txt
            // proves that it never ran.
            scoped_env ci("CI", "true");
            EXPECT_FALSE(modloader_default_choose_file(*c.build, &out));
            EXPECT_FALSE(fs::exists(pkg / "args.txt"));
        }
        // The test may itself run unattended, so the four variables are unset here; one left over
        // from outside could keep the chooser shut and fail the second half.
        scoped_env ci("CI", nullptr), headless("KESTREL_HEADLESS", nullptr), no("KESTREL_NO_LAUNCHER", nullptr),
            bench("KESTREL_BENCHMARK", nullptr);
        ASSERT_TRUE(modloader_default_choose_file(*c.build, &out));
        // No file exists at this path: the chooser's answer is handed on as it is, and checking
        // the image is left to the caller.
        EXPECT_EQ(out, "/roms/picked.gbc");
        EXPECT_EQ(read_text(pkg / "args.txt"), c.args);
    }
}

}  // namespace
