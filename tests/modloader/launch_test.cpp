// Starting the game: the plan of each button, the patching order, the header
// checksums, every failure (which changes nothing but its box) and one real
// start of a stub game.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "package.h"

namespace {

using ModLaunch = loader_test;

std::vector<uint8_t> one_byte_ips(uint32_t offset, uint8_t value) { return ips_patch({{offset, {value}}}); }

bool has(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}
// Comparing name.size() + 1 characters takes in the =, so a longer name that merely starts with
// this one is not counted.
size_t count_named(const std::vector<std::string>& env, const std::string& name) {
    return size_t(std::count_if(env.begin(), env.end(),
                                [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; }));
}

// The global checksum is stored high byte first. Both fields are read by index, so rom must reach
// past them: with 335 bytes the low byte, at 0x14F, would lie beyond the end.
bool checksums_valid(const std::vector<uint8_t>& rom) {
    return rom[cart::HDR_CHECKSUM] == cart::header_checksum(rom.data()) &&
           (rom[cart::HDR_GLOBAL_CHECKSUM] << 8 | rom[cart::HDR_GLOBAL_CHECKSUM + 1]) ==
               cart::global_checksum(rom.data(), rom.size());
}

TEST_F(ModLaunch, EachButtonHandsTheGameItsImage) {
    pkg.game();
    const std::string rom = pkg.put("roms/game.gbc", player_rom());
    pkg.put("mods/Characters/Knight/a.ips", one_byte_ips(0x1000, 0x11));
    pkg.put_text("loader.ini", "[Loader]\nMods=0:Knight\n");
    // These are in the loader's own environment when the plan is made. The first two must be
    // replaced or removed in the game's copy, and the third passed on unchanged.
    scoped_env mode("QUORVELL_MOD_MODE", "0"), path("KESTREL_ROM_PATH", "/old.gbc"), mark("KESTREL_TEST_MARK", "kept");
    start();
    ASSERT_TRUE(loader.rom_ok);

    ASSERT_TRUE(launch_game(&loader, true));
    EXPECT_TRUE(loader.quit);
    EXPECT_TRUE(hooks_seen().boxes.empty());
    ASSERT_EQ(hooks_seen().plans.size(), 1u);
    // A reference into the recorded plans, valid until they are cleared for the second launch.
    const launch_plan& with = hooks_seen().plans[0];
    const std::string game = (pkg / "game/Quorvell").string();
    const std::string modded = (pkg / "cache/modded.gbc").string();
    EXPECT_EQ(with.program, game);
    EXPECT_EQ(with.args, std::vector<std::string>{game});
    EXPECT_EQ(with.folder, (pkg / "game").string());
    EXPECT_TRUE(has(with.env, "QUORVELL_MOD_MODE=1"));
    EXPECT_TRUE(has(with.env, "KESTREL_ROM_PATH=" + modded));
    EXPECT_TRUE(has(with.env, "KESTREL_TEST_MARK=kept"));
    EXPECT_EQ(count_named(with.env, "QUORVELL_MOD_MODE"), 1u);
    EXPECT_EQ(count_named(with.env, "KESTREL_ROM_PATH"), 1u);
    const std::vector<uint8_t> image = read_bytes(modded);
    ASSERT_EQ(image.size(), player_rom().size());
    EXPECT_EQ(image[0x1000], 0x11);
    // The patched byte counts in the global checksum, so the loader has to recompute it after
    // patching.
    EXPECT_TRUE(checksums_valid(image));
    EXPECT_EQ(ini(), "[Loader]\nMods=0:Knight\nRom=" + rom + "\n");
    EXPECT_EQ(read_bytes(rom), player_rom()) << "the player's image is never written";

    // Play Without Mods with the mod still ticked: the player's image, no
    // mod mode, and modded.gbc as it was.
    write_text(modded, "previous");
    start();
    hooks_seen().plans.clear();
    ASSERT_TRUE(launch_game(&loader, false));
    ASSERT_EQ(hooks_seen().plans.size(), 1u);
    const launch_plan& without = hooks_seen().plans[0];
    EXPECT_EQ(without.program, game);
    EXPECT_EQ(without.folder, (pkg / "game").string());
    // The loader's own value 0 is taken out altogether, not passed on.
    EXPECT_EQ(count_named(without.env, "QUORVELL_MOD_MODE"), 0u);
    EXPECT_TRUE(has(without.env, "KESTREL_ROM_PATH=" + rom));
    EXPECT_EQ(count_named(without.env, "KESTREL_ROM_PATH"), 1u);
    EXPECT_EQ(read_text(modded), "previous");
}

// Categories in order, mods in list order within each: when two patches
// write the same byte, the later one wins.
TEST_F(ModLaunch, CategoriesInOrderTheLaterPatchWinning) {
    pkg.game();
    pkg.put("roms/game.gbc", player_rom());
    pkg.put("mods/Minigames/Race.ips", ips_patch({{0x2000, {4}}, {0x2003, {4}}}));
    pkg.put("mods/Scenarios/Castle.ips", ips_patch({{0x2000, {3}}, {0x2002, {3}}}));
    // B lists two patches. The 5 at 0x2004 in the results shows that two.ips was applied as well,
    // though its 5 at 0x2000 is overwritten later.
    pkg.put_text("mods/Characters/B/mod.ini", "Patch=two.ips;one.ips\n");
    pkg.put("mods/Characters/B/one.ips", one_byte_ips(0x2000, 2));
    pkg.put("mods/Characters/B/two.ips", ips_patch({{0x2000, {5}}, {0x2004, {5}}}));
    pkg.put("mods/Characters/A/a.ips", ips_patch({{0x2000, {1}}, {0x2001, {1}}}));
    struct Case {
        const modloader_build* build;
        std::vector<uint8_t> bytes;  // at 0x2000..0x2004
    };
    // At 0x2000 Castle's 3 follows the characters, and in the full build Race's 4 follows Castle.
    // The basic build leaves Race out, so 0x2003 keeps the player's byte. The other three bytes
    // have one writer each and show that no earlier patch is lost.
    const Case cases[] = {
        {&modloader_basic_build, {3, 1, 3, player_rom()[0x2003], 5}},
        {&modloader_full_build, {4, 1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build->program_name);
        // Written afresh for each build, since a launch saves loader.ini. The list runs against
        // the category order, so the outcome cannot come from the order in the file.
        pkg.put_text("loader.ini", "[Loader]\nMods=2:Race.ips|1:Castle.ips|0:B|0:A\n");
        start(*c.build);
        ASSERT_TRUE(launch_game(&loader, true));
        const std::vector<uint8_t> image = read_bytes(pkg / "cache/modded.gbc");
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x2000, image.begin() + 0x2005), c.bytes);
    }
}

TEST_F(ModLaunch, HeaderChecksumsAreRepairedAbove335Bytes) {
    pkg.game();
    // Changes the first title byte, which the header checksum covers, and writes 0x00 0x12 over
    // 0x14D and 0x14E, so a repair has to replace what the patch put there.
    pkg.put("mods/Characters/Header/a.ips", ips_patch({{0x134, {'Z'}}, {0x14D, {0x00, 0x12}}}));
    pkg.put_text("loader.ini", "[Loader]\nRom=rom.gb\nMods=0:Header\n");
    struct Case {
        size_t size;
        bool repaired;
    };
    // 336 bytes is the smallest image that holds the whole global checksum, at 0x14E and 0x14F; at
    // 335 its second byte is missing.
    for (const Case c : {Case{0x8000, true}, Case{336, true}, Case{335, false}}) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> rom = player_rom();
        rom.resize(c.size);
        pkg.put("rom.gb", rom);
        // Called directly because the cut image has its own digest; start() would pass that of the
        // full player_rom().
        modloader_init(&loader, &modloader_basic_build, pkg.dir().string(), sha256_of(rom));
        ASSERT_TRUE(launch_game(&loader, true)) << (hooks_seen().boxes.empty() ? "" : hooks_seen().boxes[0].second);
        const std::vector<uint8_t> image = read_bytes(pkg / "cache/modded.gbc");
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(image[0x134], 'Z');
        if (c.repaired) {
            EXPECT_TRUE(checksums_valid(image));
        } else {
            // Unrepaired means that the patch's own bytes are still there. checksums_valid() does
            // not fit this size, as it would read past the end.
            EXPECT_EQ(image[0x14D], 0x00);
            EXPECT_EQ(image[0x14E], 0x12);
        }
    }
}

// Every way a start can fail: one box, and nothing written or started.
TEST_F(ModLaunch, FailuresShowTheirBoxAndChangeNothingElse) {
    struct Case {
        const char* what;
        const modloader_build* build;
        bool with_mods;
        // Runs once the loader has started, so the change is one that happens while its window is
        // open.
        std::function<void(package&)> arrange;  // after start-up
        box_icon icon;
        const char* text;
        bool ini_written = false;  // the start was reached
        // True when modded.gbc was finished before the start was tried; that image stays after a
        // failed start.
        bool modded_written = false;
    };
    // The two builds word some failures differently, hence the paired rows. The bad patch names
    // offset 1 and length 1 and ends before the data byte, so it is cut short inside a record.
    const std::vector<Case> cases = {
        {"no game", &modloader_basic_build, true, [](package& p) { fs::remove(p / "game/Quorvell"); }, BOX_ERROR,
         "game/Quorvell not found. Extract the complete package."},
        {"no game, without mods", &modloader_full_build, false, [](package& p) { fs::remove(p / "game/Quorvell"); },
         BOX_ERROR, "game/Quorvell not found. Extract the complete package."},
        {"game/Quorvell is a folder", &modloader_basic_build, true,
         [](package& p) {
             fs::remove(p / "game/Quorvell");
             fs::create_directories(p / "game/Quorvell");
         },
         BOX_ERROR, "game/Quorvell not found. Extract the complete package."},
        {"no mod ticked", &modloader_basic_build, true, [](package& p) { p.put_text("loader.ini", ""); },
         BOX_INFORMATION, "No mod selected. Select at least one or use \"Play Without Mods\"."},
        {"no mod ticked (three categories)", &modloader_full_build, true,
         [](package& p) { p.put_text("loader.ini", ""); }, BOX_INFORMATION,
         "No mods selected. Select at least one mod or choose \"Play Without Mods\"."},
        {"the ROM is gone", &modloader_basic_build, true, [](package& p) { fs::remove(p / "roms/game.gbc"); },
         BOX_ERROR, "Could not read the ROM."},
        {"a patch fails", &modloader_basic_build, true,
         [](package& p) { p.put("mods/Scenarios/Bad/x.ips", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1}); }, BOX_ERROR,
         "Failed to apply mod \"Bad\":\ntruncated IPS file"},
        {"a patch fails (three categories)", &modloader_full_build, true,
         [](package& p) { p.put("mods/Scenarios/Bad/x.ips", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1}); }, BOX_ERROR,
         "Failed to apply mod \"Bad\":\nTruncated IPS file"},
        {"cache is a file", &modloader_basic_build, true, [](package& p) { p.put_text("cache", "x"); }, BOX_ERROR,
         "Could not write cache/modded.gbc."},
        {"the chosen ROM is modded.gbc itself", &modloader_basic_build, true,
         [](package& p) {
             // The player's image is moved to the output path and the ROM path made a link to it.
             // Writing the output would overwrite that image, so the link must not hide that both
             // paths lead to one file.
             fs::create_directories(p / "cache");
             fs::rename(p / "roms/game.gbc", p / "cache/modded.gbc");
             fs::create_symlink(p / "cache/modded.gbc", p / "roms/game.gbc");
         },
         BOX_ERROR, "Could not write cache/modded.gbc."},
        {"the game does not start", &modloader_basic_build, true, [](package&) { hooks_seen().spawn_result = false; },
         BOX_ERROR, "Could not start the game.", true, true},
        {"the game does not start (three categories)", &modloader_full_build, false,
         [](package&) { hooks_seen().spawn_result = false; }, BOX_ERROR, "Could not launch the game.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(pkg.dir());
        fs::create_directories(pkg.dir());
        // Also sets spawn_result back to true, which the rows of a failed start turn off.
        hooks_seen() = hook_record{};
        pkg.game();
        pkg.put("roms/game.gbc", player_rom());
        pkg.put("mods/Characters/Good/a.ips", one_byte_ips(0x1000, 0x11));
        pkg.put_text("loader.ini", "[Loader]\nMods=0:Good|1:Bad\n");
        start(*c.build);
        ASSERT_TRUE(loader.rom_ok);
        c.arrange(pkg);
        // The rows change ticks, mods and files after the loader has read them, and the new scan
        // makes it see them. The states compared below are taken after it, so that what the scan
        // does is not counted.
        scan_mods(&loader);
        const std::string ini_before = fs::exists(pkg / "loader.ini") ? ini() : "";
        const fs::path modded = pkg / "cache/modded.gbc";
        const bool had_modded = fs::exists(modded);
        const std::vector<uint8_t> modded_before = had_modded ? read_bytes(modded) : std::vector<uint8_t>{};

        EXPECT_FALSE(launch_game(&loader, c.with_mods));
        EXPECT_FALSE(loader.quit);
        ASSERT_EQ(hooks_seen().boxes.size(), 1u);
        EXPECT_EQ(hooks_seen().boxes[0].first, c.icon);
        EXPECT_EQ(hooks_seen().boxes[0].second, c.text);
        // Only a start that was tried saved the settings.
        EXPECT_EQ(hooks_seen().plans.size(), c.ini_written ? 1u : 0u);
        EXPECT_EQ(ini() != ini_before, c.ini_written);
        // An image that was there must keep its bytes; in the row with the link these are the
        // player's own.
        if (had_modded) {
            EXPECT_EQ(read_bytes(modded), modded_before);
        } else {
            EXPECT_EQ(fs::exists(modded), c.modded_written);
        }
    }
}

// A patch that became a link out of its folder after the scan is not read:
// in a mod folder, and loose in a category folder.
TEST_F(ModLaunch, APatchMadeALinkOutSinceTheScanIsNotApplied) {
    pkg.game();
    pkg.put("roms/game.gbc", player_rom());
    // Lies in the package but not under mods/, and writes 0x66 where the listed patch writes 0x11.
    const std::string outside = pkg.put("outside/x.ips", one_byte_ips(0x1000, 0x66));
    struct Case {
        const char* patch;  // under mods/
        const char* ticked;
        const char* name;
    };
    const Case cases[] = {
        {"Characters/Knight/a.ips", "0:Knight", "Knight"},
        {"Scenarios/Loose.ips", "1:Loose.ips", "Loose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        hooks_seen() = hook_record{};
        fs::remove_all(pkg / "mods");
        fs::remove_all(pkg / "cache");
        const std::string patch = pkg.put(std::string("mods/") + c.patch, one_byte_ips(0x1000, 0x11));
        pkg.put_text("loader.ini", std::string("[Loader]\nMods=") + c.ticked + "\n");
        start();
        // The scan in start() saw an ordinary file. Putting the link at the same path now leaves
        // the loader's list as it was, so the check has to be made again when the patch is read.
        fs::remove(patch);
        fs::create_symlink(outside, patch);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(launch_game(&loader, true));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(hooks_seen().boxes.size(), 1u);
        EXPECT_EQ(hooks_seen().boxes[0].second, std::string("Failed to apply mod \"") + c.name + "\":\npatch not found");
        EXPECT_FALSE(fs::exists(pkg / "cache/modded.gbc"));
    }
}

// A write that fails half way (a full disk) keeps the earlier modded.gbc
// whole and starts nothing.
TEST_F(ModLaunch, AFailedWriteKeepsTheEarlierImage) {
    pkg.game();
    pkg.put("roms/game.gbc", player_rom());
    pkg.put("mods/Characters/Good/a.ips", one_byte_ips(0x1000, 0x11));
    pkg.put_text("loader.ini", "[Loader]\nMods=0:Good\n");
    pkg.put_text("cache/modded.gbc", "earlier image");
    start();
    {
        // The image has 0x10000 bytes, so the write cannot get past 0x1000. The block ends the
        // limit before the checks that follow.
        file_size_limit limit(0x1000);
        EXPECT_FALSE(launch_game(&loader, true));
    }
    EXPECT_EQ(read_text(pkg / "cache/modded.gbc"), "earlier image");
    EXPECT_TRUE(hooks_seen().plans.empty());
    ASSERT_EQ(hooks_seen().boxes.size(), 1u);
    EXPECT_EQ(hooks_seen().boxes[0].second, "Could not write cache/modded.gbc.");
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(pkg / "cache")) leftovers += e.path().filename() != "modded.gbc";
    EXPECT_EQ(leftovers, 0u) << "no temporary file left behind";
}

// The real start: a stub game records what it was given.
TEST_F(ModLaunch, TheGameStartsWithItsArgumentsFolderAndEnvironment) {
    // Replaces the recording hook set by SetUp(), so that launch_game() really starts a process.
    // TearDown() puts the defaults back.
    modloader_ui_hooks.spawn = modloader_default_spawn;
    const std::string record = (pkg / "record.txt").string();
    // The record is written under another name and then renamed, so it is complete as soon as it
    // exists. ${QUORVELL_MOD_MODE-unset} prints unset for a missing variable but nothing for an
    // empty one, and /proc/$$/fd shows whether the descriptor was inherited.
    pkg.game("{ printf 'args=%s|%s\\n' \"$0\" \"$#\"; printf 'pwd=%s\\n' \"$(pwd)\";"
             " printf 'mode=%s\\nrom=%s\\n' \"${QUORVELL_MOD_MODE-unset}\" \"$KESTREL_ROM_PATH\";"
             " if [ -e /proc/$$/fd/$KESTREL_TEST_FD ]; then echo fd=open; else echo fd=closed; fi; } >\"" +
             record + ".tmp\"; mv \"" + record + ".tmp\" \"" + record + "\"");
    const std::string rom = pkg.put("roms/game.gbc", player_rom());
    pkg.put("mods/Characters/Good/a.ips", one_byte_ips(0x1000, 0x11));
    pkg.put_text("loader.ini", "[Loader]\nMods=0:Good\n");
    // A descriptor the loader holds open must not reach the game.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    const std::string fd_text = std::to_string(fd);
    // The stub learns the number from its environment. The mode is set to 1 so that the launch
    // without mods has something to remove.
    scoped_env fd_env("KESTREL_TEST_FD", fd_text.c_str()), mode("QUORVELL_MOD_MODE", "1");
    struct Case {
        bool with_mods;
        std::string expected;
    };
    const Case cases[] = {
        {true, "mode=1\nrom=" + (pkg / "cache/modded.gbc").string() + "\n"},
        {false, "mode=unset\nrom=" + rom + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with_mods);
        // Without this the wait below would end at once on the record of the case before.
        fs::remove(record);
        start();
        ASSERT_TRUE(launch_game(&loader, c.with_mods));
        // The game runs on its own after launch_game() returns, so its record is awaited for up to
        // about 5 seconds.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_text(record), "args=" + (pkg / "game/Quorvell").string() + "|0\npwd=" + (pkg / "game").string() +
                                         "\n" + c.expected + "fd=closed\n");
    }
    close(fd);

    // A game/Quorvell that cannot be run: the box, and the loader stays.
    chmod((pkg / "game/Quorvell").c_str(), 0644);
    // Without its execute bits the file still exists, so this gets past the check for a missing
    // game and fails at the start itself.
    start();
    EXPECT_FALSE(launch_game(&loader, false));
    EXPECT_FALSE(loader.quit);
    ASSERT_EQ(hooks_seen().boxes.size(), 1u);
    EXPECT_EQ(hooks_seen().boxes[0].second, "Could not start the game.");
}

TEST_F(ModLaunch, OpenModsFolderHandsTheFolderToXdgOpen) {
    start();
    modloader_open_mods_folder(&loader);
    EXPECT_EQ(hooks_seen().opened, std::vector<std::string>{(pkg / "mods").string()});

    pkg.put_text("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >\"" + (pkg / "opened.tmp").string() +
                                     "\"\nmv \"" + (pkg / "opened.tmp").string() + "\" \"" +
                                     (pkg / "opened.txt").string() + "\"\n");
    chmod((pkg / "bin/xdg-open").c_str(), 0755);
    // bin comes first so that the stub is found before any installed xdg-open; the system folders
    // stay for mv.
    scoped_env path("PATH", ((pkg / "bin").string() + ":/usr/bin:/bin").c_str());
    EXPECT_TRUE(modloader_default_open_folder((pkg / "mods").string()));
    for (int i = 0; i < 500 && !fs::exists(pkg / "opened.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 1 is the argument count: the folder reaches xdg-open whole, as a single argument.
    EXPECT_EQ(read_text(pkg / "opened.txt"), "1|" + (pkg / "mods").string() + "\n");
}

}  // namespace
