// The mod list: mod folders with and without mod.ini, loose patches, what is
// skipped, the limits, and the ticks kept in loader.ini.
#include "modloader/mod_text.h"
#include "package.h"

namespace {

using ModScan = loader_test;

// Drops the folders but keeps the order, so the tests can compare which patches were found and in
// what sequence. Where the folder matters they compare the full path instead.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) out.push_back(fs::path(p).filename().string());
    return out;
}

TEST_F(ModScan, ListsFoldersAndLoosePatches) {
    // One IPS patch serves for the files of this test, even those named .bps or .txt: the list is
    // made from names, and the contents are not looked at until a patch is applied.
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    // NameX must not be taken for Name, the key is found in lower case, and the blanks, the tab
    // and the carriage return around the values go. The empty pieces between the semicolons of
    // Patch are dropped.
    pkg.put_text("mods/Characters/Knight/mod.ini",
                 "[Mod]\n# comment\nNameX = 1\n  name = Sir Knight  \r\nAuthor=\tAnn\nVersion = 1.2\n"
                 "Description = Brave.\nPatch = a.ips; ;b.bps;;  c.ips\n");
    // The file unused.ips is there to show that a filled Patch key replaces the search by
    // extension: it must not turn up in the mod's patches.
    for (const char* f : {"a.ips", "b.bps", "c.ips", "unused.ips"}) pkg.put(std::string("mods/Characters/Knight/") + f, ips);
    pkg.put("mods/Characters/Plain/x.ips", ips);
    pkg.put("mods/Characters/Plain/y.BPS", ips);
    // A folder whose name ends in .ips is not a patch, nor is the file inside it picked up for the
    // mod.
    pkg.put("mods/Characters/Plain/sub.ips/z.ips", ips);
    // Keys with nothing after them count as not given: the name comes from the folder and the
    // patches from the search by extension.
    pkg.put_text("mods/Characters/Blank/mod.ini", "Name=\nPatch=\n");
    pkg.put("mods/Characters/Blank/p.ips", ips);
    // This folder has a name but no patch, so it is not listed.
    pkg.put_text("mods/Characters/Empty/mod.ini", "Name = Nothing here\n");
    pkg.put("mods/Characters/_disabled/a.ips", ips);
    pkg.put("mods/Characters/.hidden/a.ips", ips);
    pkg.put("mods/Scenarios/Castle.big.ips", ips);
    pkg.put("mods/Scenarios/_off.ips", ips);
    // The name is nothing but an extension and starts with a dot, so it is skipped like a hidden
    // file.
    pkg.put("mods/Scenarios/.ips", ips);
    pkg.put("mods/Scenarios/notes.txt", ips);
    pkg.put("mods/Minigames/Race.bps", ips);
    start();

    // The four are Knight, Plain, Blank and Castle.big.ips; Race.bps lies in a category this build
    // does not have.
    ASSERT_EQ(loader.mods.size(), 4u);
    const mod_entry* knight = mod(0, "Knight");
    ASSERT_NE(knight, nullptr);
    EXPECT_EQ(knight->name, "Sir Knight");
    EXPECT_EQ(knight->author, "Ann");
    EXPECT_EQ(knight->version, "1.2");
    EXPECT_EQ(knight->desc, "Brave.");
    EXPECT_EQ(names_of(knight->patches), (std::vector<std::string>{"a.ips", "b.bps", "c.ips"}));
    EXPECT_EQ(knight->patches[0], fs::canonical(pkg / "mods/Characters/Knight/a.ips").string());

    const mod_entry* plain = mod(0, "Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->name, "Plain");
    // The file y.BPS comes before x.ips, so the order is not that of the names alone.
    EXPECT_EQ(names_of(plain->patches), (std::vector<std::string>{"y.BPS", "x.ips"}));

    const mod_entry* blank = mod(0, "Blank");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->name, "Blank") << "Name= with nothing after it keeps the folder name";
    EXPECT_EQ(names_of(blank->patches), std::vector<std::string>{"p.ips"});

    // A loose patch is looked up by its full file name, while the name shown loses just the last
    // extension and keeps the dot in Castle.big.
    const mod_entry* castle = mod(1, "Castle.big.ips");
    ASSERT_NE(castle, nullptr);
    EXPECT_EQ(castle->name, "Castle.big");
    EXPECT_EQ(castle->patches, std::vector<std::string>{(pkg / "mods/Scenarios/Castle.big.ips").string()});

    // The two-category build neither lists nor creates a Minigames folder of
    // its own; every category folder it knows is created.
    EXPECT_TRUE(fs::is_directory(pkg / "mods/Scenarios"));
    EXPECT_EQ(mod(2, "Race.bps"), nullptr);
    EXPECT_EQ(loader.description, "Select a mod to see its description.");

    // The second start reads the same package with the build that has the third category, so the
    // one mod more must be Race.bps.
    start(modloader_full_build);
    ASSERT_EQ(loader.mods.size(), 5u);
    EXPECT_NE(mod(2, "Race.bps"), nullptr);
    EXPECT_EQ(loader.description, "Select a mod to view its description.");
}

TEST_F(ModScan, TextsAreCutOnWholeCharactersAndReadAsLatin1WhenNotUtf8) {
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    std::string long_name;
    // Each character takes two bytes, so the name is 260 bytes long and has to be cut.
    for (int i = 0; i < 130; ++i) long_name += "\xC3\xA9";  // é
    // The file starts with a byte order mark. Were it not skipped, the first line's key would not
    // match Name and the mod would be called Utf8 after its folder.
    pkg.put_text("mods/Characters/Utf8/mod.ini", "\xEF\xBB\xBFName=" + long_name + "\nAuthor=" +
                                                     std::string(100, 'a') + "\nVersion=" + std::string(40, 'v') +
                                                     "\nDescription=" + std::string(600, 'd') + "\n");
    pkg.put("mods/Characters/Utf8/p.ips", ips);
    // E9 followed by a space is not valid UTF-8, so the text is read as Latin-1. The literal is
    // split after \xFC because a hex escape takes in every hex digit that follows, and d and e are
    // hex digits.
    pkg.put_text("mods/Characters/Latin/mod.ini", "Name=Caf\xE9 M\xFC" "de\n");
    pkg.put("mods/Characters/Latin/p.ips", ips);
    start();
    const mod_entry* utf8 = mod(0, "Utf8");
    ASSERT_NE(utf8, nullptr);
    // The limit is 255 bytes, which would end in the middle of a character; 127 whole ones make
    // 254. The texts below are plain ASCII and fill their limits of 95, 31 and 511 bytes exactly.
    EXPECT_EQ(utf8->name, long_name.substr(0, 127 * 2));
    EXPECT_EQ(utf8->author.size(), 95u);
    EXPECT_EQ(utf8->version.size(), 31u);
    EXPECT_EQ(utf8->desc.size(), 511u);
    const mod_entry* latin = mod(0, "Latin");
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(latin->name, "Caf\xC3\xA9 M\xC3\xBC" "de");
}

TEST_F(ModScan, PatchesOutsideTheModFolderAreSkipped) {
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    const std::string outside = pkg.put("outside/x.ips", ips);
    // This file makes ../x.ips a patch that really exists, so it must be refused for where it lies
    // and not for being absent.
    pkg.put("mods/Characters/x.ips", ips);
    pkg.put("mods/Characters/Evil/sub/in.ips", ips);
    // One link leads to a file and the next to a folder: with the second, dir/x.ips looks like a
    // path inside the mod until the link is followed.
    fs::create_symlink(outside, pkg / "mods/Characters/Evil/link.ips");
    fs::create_symlink(pkg / "outside", pkg / "mods/Characters/Evil/dir");
    // Dangling links: their targets outside may appear before the game starts.
    fs::create_symlink(pkg / "outside/later.ips", pkg / "mods/Characters/Evil/later.ips");
    fs::create_symlink(pkg / "outside/later", pkg / "mods/Characters/Evil/ldir");
    // Of the ten pieces just sub/in.ips and missing.ips stay inside the folder. The long one goes
    // from sub back to Evil, to Characters and to mods, so it ends in mods/outside, where nothing
    // was put; it is refused all the same. So is dir/y.ips, whose folder leads out though the file
    // does not exist.
    pkg.put_text("mods/Characters/Evil/mod.ini", "Patch=../x.ips;" + outside +
                                                     ";link.ips;dir/x.ips;sub/../../../outside/x.ips;later.ips;"
                                                     "ldir/x.ips;dir/y.ips;sub/in.ips;missing.ips\n");
    // Links among the loose patches are not patches of the category folder.
    fs::create_directories(pkg / "mods/Scenarios");
    fs::create_symlink(outside, pkg / "mods/Scenarios/Linked.ips");
    // Found by extension, a link out is skipped too.
    fs::create_directories(pkg / "mods/Scenarios/Ext");
    fs::create_symlink(outside, pkg / "mods/Scenarios/Ext/out.ips");
    fs::create_directories(pkg / "mods/Scenarios/Dangling");
    fs::create_symlink(pkg / "outside/gone.bps", pkg / "mods/Scenarios/Dangling/gone.bps");
    // The warnings are printed during the scan, so the capture has to begin before start.
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();

    const mod_entry* evil = mod(0, "Evil");
    ASSERT_NE(evil, nullptr);
    // Patch paths are listed with their links resolved. The expected ones are built from the
    // resolved folder too, so the test also holds when the package itself is reached through a
    // link.
    const std::string real = fs::canonical(pkg / "mods/Characters/Evil").string();
    // The file missing.ips is kept although it is not there: the scan checks where a patch lies,
    // and its absence is reported when it is applied.
    EXPECT_EQ(evil->patches, (std::vector<std::string>{real + "/sub/in.ips", real + "/missing.ips"}));
    for (const std::string& piece :
         std::vector<std::string>{"../x.ips", outside, "link.ips", "dir/x.ips", "sub/../../../outside/x.ips",
                                  "later.ips", "ldir/x.ips", "dir/y.ips"})
        EXPECT_NE(err.find("[Mod Loader] mods/Characters/Evil: patch \"" + piece +
                           "\" lies outside the mod folder; skipped\n"),
                  std::string::npos)
            << piece;
    EXPECT_EQ(mod(1, "Linked.ips"), nullptr);
    // The link was the folder's one patch, so with it skipped the mod has none left and drops out
    // of the list. Dangling below goes the same way.
    EXPECT_EQ(mod(1, "Ext"), nullptr);
    EXPECT_NE(err.find("mods/Scenarios/Ext: patch \"out.ips\" lies outside"), std::string::npos);
    EXPECT_EQ(mod(1, "Dangling"), nullptr);
    EXPECT_NE(err.find("mods/Scenarios/Dangling: patch \"gone.bps\" lies outside"), std::string::npos);
}

TEST_F(ModScan, AtMost512ModsAnd8Patches) {
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    for (int i = 0; i < 10; ++i) pkg.put("mods/Characters/Many/p" + std::to_string(i) + ".ips", ips);
    // Counting from 1000 gives the names the same number of digits, so their sorted order is also
    // their numeric order.
    for (int i = 0; i < 520; ++i) pkg.put("mods/Scenarios/m" + std::to_string(1000 + i) + ".ips", ips);
    start();
    ASSERT_EQ(loader.mods.size(), 512u);
    EXPECT_EQ(names_of(mod(0, "Many")->patches),
              (std::vector<std::string>{"p0.ips", "p1.ips", "p2.ips", "p3.ips", "p4.ips", "p5.ips", "p6.ips", "p7.ips"}));
    // The limit counts mods over both categories. Many takes the first place and leaves 511 for
    // the loose patches, m1000 to m1510, which makes m1511 the first one left out.
    EXPECT_NE(mod(1, "m1510.ips"), nullptr);
    EXPECT_EQ(mod(1, "m1511.ips"), nullptr);
}

TEST_F(ModScan, TicksLiveInLoaderIniAndSurviveRefresh) {
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    pkg.put("mods/Characters/Knight/a.ips", ips);
    pkg.put("mods/Characters/Mage/a.ips", ips);
    pkg.put("mods/Scenarios/Castle.big.ips", ips);
    pkg.put("mods/Scenarios/knight/a.ips", ips);
    pkg.put("roms/game.gbc", player_rom());
    // The Mods line under [Other] is a decoy that would tick Mage, and 1:Gone names a mod that is
    // not on disk. The line ends are CR LF, so the last entry must be read without the CR.
    pkg.put_text("loader.ini", "[Other]\r\nMods=0:Mage\r\n[Loader]\r\nMods=0:Knight|1:Castle.big.ips|1:Gone\r\nKeep=1\r\n");
    start();
    EXPECT_TRUE(mod(0, "Knight")->selected);
    EXPECT_FALSE(mod(0, "Mage")->selected) << "another section's Mods";
    EXPECT_TRUE(mod(1, "Castle.big.ips")->selected);
    EXPECT_FALSE(mod(1, "knight")->selected) << "folders compare case-sensitively";

    // These ticks exist in memory only. The refresh has to save them before it reads the folders
    // and loader.ini again, or Knight would come back ticked from the old file.
    mod(0, "Knight")->selected = false;
    mod(0, "Mage")->selected = true;
    pkg.put("mods/Characters/Newer/a.ips", ips);
    modloader_refresh(&loader);
    // The mods are looked up again after the refresh, since an entry found earlier need not
    // outlive a rebuilt list.
    EXPECT_FALSE(mod(0, "Knight")->selected);
    EXPECT_TRUE(mod(0, "Mage")->selected);
    EXPECT_NE(mod(0, "Newer"), nullptr);
    // Mods is rewritten in place from the mods now listed, which drops 1:Gone. Rom had no line and
    // is added at the end of its section, while Keep, the other section and the CR LF line ends
    // stay as they were.
    EXPECT_EQ(ini(), "[Other]\r\nMods=0:Mage\r\n[Loader]\r\nMods=0:Mage|1:Castle.big.ips\r\nKeep=1\r\nRom=" +
                         (pkg / "roms/game.gbc").string() + "\r\n");
}

// A name that holds "|" or a line break would tick another mod or add a key
// of its own: the mod is listed, but its tick is not saved. Nor is a ROM path
// with a line break.
TEST_F(ModScan, NamesThatCannotBeStoredAreListedButNotSaved) {
    const std::vector<uint8_t> ips = ips_patch({{0x200, {1}}});
    // Stored as it stands, this name would read back as two entries, 0:A and B.
    pkg.put("mods/Characters/A|B/a.ips", ips);
    // Stored as it stands, this name would end the Mods line and start a line Rom=x.
    pkg.put("mods/Characters/Line\nRom=x/a.ips", ips);
    pkg.put("mods/Characters/Fine/a.ips", ips);
    pkg.put_text("loader.ini", "[Loader]\nRom=/old/rom.gbc\n");
    start();
    ASSERT_EQ(loader.mods.size(), 3u);
    for (mod_entry& m : loader.mods) m.selected = true;
    // The path that cannot be stored must not wipe out the old one either, so the Rom line in the
    // file stays as it is.
    loader.rom = (pkg / "odd\nname.gbc").string();
    testing::internal::CaptureStderr();
    // Leaving out what cannot be stored is not a failure: the rest is written and the call still
    // returns true.
    EXPECT_TRUE(ini_write_cfg(&loader));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ini(), "[Loader]\nRom=/old/rom.gbc\nMods=0:Fine\n");
    EXPECT_NE(err.find("mods/Characters/A|B: the name holds \"|\" or a line break; its tick is not saved"),
              std::string::npos);
    EXPECT_NE(err.find("the ROM path holds a line break; it is not saved"), std::string::npos);
}

TEST(ModIni, KeysAndValues) {
    struct Case {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    };
    // Sections are not told apart, so the first matching line wins wherever it stands. Lines
    // starting with #, ; or [ are passed over, a key without = does not count, and the value
    // begins after the first =, which makes Name=a=b give a=b.
    const Case cases[] = {
        {"Name = Foo\n", "Name", true, "Foo"},
        {"name=Foo", "NAME", true, "Foo"},
        {"  \t Name\t =\t Foo bar \t\r\n", "Name", true, "Foo bar"},
        {"NameX = 1\nName = 2\n", "Name", true, "2"},
        {"# Name = 1\n; Name = 2\n[Name = 3]\n", "Name", false, ""},
        {"[Other]\nName = first\n[Mod]\nName = second\n", "Name", true, "first"},
        {"Name\n", "Name", false, ""},
        {"Name=\n", "Name", true, ""},
        {"Name", "Name", false, ""},
        {"Nam=1\n", "Name", false, ""},
        {"\n\n\nName=a=b\n", "Name", true, "a=b"},
    };
    for (const Case& c : cases) {
        // The value starts as junk because a key that is not found must leave an empty string and
        // not what the caller had in it.
        std::string out = "junk";
        EXPECT_EQ(ini_get(c.text, c.key, &out), c.found) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

}  // namespace
