// The launcher's search order, each verification outcome and the
// enhancement patch, all inside a temporary state folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "bps_encoder.h"
#include "frontend/launcher.h"
#include "frontend/shared/gb_sha256.h"
#include "rom_fixture.h"
#include "temp_state.h"

// The game layer's CRC-32 list, controlled per test (empty: SHA-256 mode).
std::vector<uint32_t> test_crc_list;
// Value handed out by game_rom_crc32(). The digest cases below leave it at 0, and with an empty
// list that leaves the SHA-256 comparison to decide; a non-zero value takes precedence over the
// digest.
uint32_t test_crc_single = 0;
// Defined here so that the launcher asks the test, not a real game, which images are acceptable.
// The returned pointer aims into test_crc_list, so it holds only until a test assigns or clears
// that vector.
const uint32_t* game_rom_crc32_list(int* count) {
    *count = int(test_crc_list.size());
    return test_crc_list.empty() ? nullptr : test_crc_list.data();
}
uint32_t game_rom_crc32(void) { return test_crc_single; }

namespace {

// Gives the lower-case hex form the launcher compares with. The buffer holds 64 digits for the
// 32-byte hash plus the terminating NUL.
std::string digest(const std::vector<uint8_t>& data) {
    char hex[65];
    gb_sha256_hex(data.data(), data.size(), hex);
    return hex;
}

std::deque<std::string> dialog_answers;  // empty string: cancel
int dialogs_shown = 0;
std::vector<std::string> wrong_rom_messages;

// Stands in for the file picker. A real answer is taken off the queue, so successive dialogs get
// successive answers. A cancel stays at the front, so later calls would cancel too, and an
// exhausted queue also cancels instead of hanging the test.
bool fake_dialog(char* out, size_t size) {
    ++dialogs_shown;
    if (dialog_answers.empty() || dialog_answers.front().empty()) return false;
    std::snprintf(out, size, "%s", dialog_answers.front().c_str());
    dialog_answers.pop_front();
    return true;
}
// Keeps the message instead of showing a box, so a test can check both its text and how many boxes
// the player would have seen.
void record_wrong_rom(const char* text) { wrong_rom_messages.emplace_back(text); }

const char* kPatch = "Enhance.bps";

// Gives each test its own state folder, scripted dialogs and an expected digest of the good image.
// The launcher keeps its settings in process-wide state, so SetUp must put every piece back to a
// known value before a test changes it.
class Launcher : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the environment variables already point into the
    // temporary folder when the paths are worked out.
    void SetUp() override {
        std::filesystem::create_directory(state / "assets");
        launcher_ui_hooks = {fake_dialog, record_wrong_rom};
        dialog_answers.clear();
        dialogs_shown = 0;
        wrong_rom_messages.clear();
        test_crc_list.clear();
        test_crc_single = 0;
        // Directories are resolved once and then remembered. Without this reset before
        // launcher_init_paths(), a test could go on using the folder of the test that ran before
        // it.
        platform_reset_dirs();
        launcher_init_paths();
        launcher_set_selected_path("");
        launcher_set_expected_sha256(digest(good_rom()).c_str());
        launcher_set_patch_name(kPatch);
    }
    // Puts the real dialog hooks back and drops the remembered directories, which would otherwise
    // name a temporary folder that no longer belongs to any running test.
    void TearDown() override {
        launcher_ui_hooks = {launcher_default_choose_file, launcher_default_wrong_rom};
        platform_reset_dirs();
    }
    // Creates missing parent folders, so a name such as "kept/mine.gbc" works directly. The
    // returned string is the exact spelling the launcher is expected to report or store.
    std::string put(const std::string& name, const std::vector<uint8_t>& data) {
        auto p = state / name;
        std::filesystem::create_directories(p.parent_path());
        write_bytes(p, data);
        return p.string();
    }
    // Builds a patch that turns one image into the other and stores it under the name set with
    // launcher_set_patch_name(), in the folder KESTREL_ASSET_DIR names. The patch also carries the
    // source image's CRC, so it applies to that image alone.
    void put_patch(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
        put("assets/" + std::string(kPatch), bps_writer::replace_all(from, to));
    }
    // A second start of the program: the remembered answer is forgotten.
    void restart() { launcher_set_selected_path(""); }

    // Must stay the first member: asset_env builds its value from it. Members are destroyed in
    // reverse order, so the variables are restored before the folder object goes.
    temp_state state;
    scoped_env asset_env{"KESTREL_ASSET_DIR", (state / "assets").c_str()};
    scoped_env no_rom_env{"KESTREL_ROM_PATH", nullptr};
    scoped_env headless{"KESTREL_HEADLESS", "1"};
};

// Both rom.cfg and the roms folder offer a good image here, so a null result proves that a bad
// handed-over path ends the search instead of falling through to them.
TEST_F(Launcher, HandedOverPathIsTheOnlySourceTried) {
    put("roms/good.gb", good_rom());
    write_text(state / "rom.cfg", (state / "roms/good.gb").string() + "\n");
    std::string wrong = put("elsewhere/wrong.gb", wrong_rom());
    {
        scoped_env rom("KESTREL_ROM_PATH", wrong.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_find_rom(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[Launcher] Selected ROM is missing or does not match this build: " + wrong + "\n");
        EXPECT_TRUE(wrong_rom_messages.empty()) << "checks of the search itself are quiet";
    }
    std::string good = put("elsewhere/good.gbc", good_rom());
    // The variable is unset again at this point, so the path passed to
    // launcher_set_selected_path() is the single handed-over source for the second half.
    restart();
    launcher_set_selected_path(good.c_str());  // a caller's choice counts the same
    testing::internal::CaptureStdout();
    EXPECT_STREQ(launcher_find_rom(), good.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + good + " (selected)\n");
    EXPECT_EQ(read_text(state / "rom.cfg"), (state / "roms/good.gb").string() + "\n") << "rom.cfg is not written";
}

// a.gb would satisfy the folder scan as well, so the returned path and the "(cached)" label
// together show which source won. The CRLF ending checks that the carriage return is not taken as
// part of the path.
TEST_F(Launcher, RememberedPathComesBeforeTheFolderScan) {
    put("a.gb", good_rom());
    std::string remembered = put("kept/mine.gbc", good_rom());
    write_text(state / "rom.cfg", remembered + "\r\n");
    testing::internal::CaptureStdout();
    EXPECT_STREQ(launcher_find_rom(), remembered.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + remembered + " (cached)\n");
    // Once found, the answer holds for every later context of the process.
    std::filesystem::remove(remembered);
    // The file is gone by now, so a new search could not return this path; it must come from the
    // remembered answer.
    EXPECT_STREQ(launcher_find_rom(), remembered.c_str());
}

// Only rom.cfg's first line counts, so only its first bytes are read: a
// file of 10 MiB gives its line like a short one. A line holding a NUL byte
// would name another file and is no line.
TEST_F(Launcher, RomCfgGivesItsFirstLineOfAnySize) {
    // The good image lies in kept/, which the folder scan does not visit, so finding it depends on
    // rom.cfg being read correctly.
    const std::string remembered = put("kept/mine.gbc", good_rom());
    write_text(state / "rom.cfg", remembered + "\n" + std::string(10u << 20, 'x'));
    char line[LAUNCHER_PATH_SIZE];
    ASSERT_TRUE(launcher_read_rom_cfg(line));
    EXPECT_EQ(line, remembered);
    testing::internal::CaptureStdout();
    EXPECT_STREQ(launcher_find_rom(), remembered.c_str());
    testing::internal::GetCapturedStdout();

    // Without any newline the whole 10 MiB is one line, which cannot fit the path buffer. It has
    // to be refused, not shortened.
    write_text(state / "rom.cfg", std::string(10u << 20, 'x'));
    EXPECT_FALSE(launcher_read_rom_cfg(line)) << "a first line longer than any path";
    // The NUL is added as a counted string because a plain literal would end there. Read as a C
    // string, the line would look exactly like the valid remembered path.
    write_text(state / "rom.cfg", remembered + std::string(1, '\0') + ".bak\n");
    EXPECT_FALSE(launcher_read_rom_cfg(line));
}

// The scan has to get past several obstacles: a stale rom.cfg, a wrong image that sorts first ('a'
// before 'g'), a file with no name before its extension and one with a foreign extension. The
// upper-case .GBC shows that case does not matter in the extension.
TEST_F(Launcher, FolderScanTakesNamesInByteOrder) {
    write_text(state / "rom.cfg", (state / "gone.gb").string() + "\n");  // stale entry
    put("game.GBC", good_rom());
    put("a.gb", wrong_rom());
    put(".gb", good_rom());  // only an extension: not a candidate
    put("B.txt", good_rom());
    testing::internal::CaptureStdout();
    const char* found = launcher_find_rom();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), state.dir().string() + "/game.GBC");
    // A successful scan replaces the stale entry, so the next start finds the image without
    // scanning.
    EXPECT_EQ(read_text(state / "rom.cfg"), std::string(found) + "\n");
    EXPECT_TRUE(wrong_rom_messages.empty());

    // What remains is a.gb with the wrong contents, plus .gb and B.txt, which hold a good image
    // but are not candidates. The search must therefore fail even though matching bytes are in the
    // folder.
    restart();
    std::filesystem::remove(state / "game.GBC");
    std::filesystem::remove(state / "rom.cfg");
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_find_rom(), nullptr) << "a file named only .gb is never tried";
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares just the first line, newline included, because the hints that follow contain folder
    // names and are checked separately.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "[Launcher] Unattended launch requires a matching KESTREL_ROM_PATH or rom.cfg\n");
    // Then where it looked and how to point the program at an image.
    const std::string folder = state.dir().string() + "/";
    EXPECT_NE(err.find("looked at " + folder + "rom.cfg, in " + folder + " and in " + folder + "roms/."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("KESTREL_ROM_PATH=/path/to/image.gbc"), std::string::npos);
    EXPECT_EQ(dialogs_shown, 0);
}

// Nothing in the state folder itself matches, so the search moves on to roms/. The image there
// also covers the .sgb extension.
TEST_F(Launcher, RomsFolderIsScannedSecond) {
    put("roms/x.sgb", good_rom());
    testing::internal::CaptureStdout();
    const char* found = launcher_find_rom();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Launcher] ROM: " + state.dir().string() + "/roms/x.sgb (found beside the program)\n");
    ASSERT_NE(found, nullptr);
}

TEST_F(Launcher, DialogAsksAgainAfterAWrongImage) {
    // The fixture sets KESTREL_HEADLESS and a build machine may set CI; either one would suppress
    // the dialog, so both are unset for this test.
    scoped_env attended("KESTREL_HEADLESS", nullptr);
    scoped_env not_ci("CI", nullptr);
    std::string wrong = put("picked/wrong.gb", wrong_rom());
    std::string good = put("picked/good.gb", good_rom());
    // Three rounds: the wrong image shows a box and asks again, the missing file asks again
    // without a box, and the good image ends the loop. That gives three dialogs but one message.
    dialog_answers = {wrong, (state / "picked/missing.gb").string(), good};
    testing::internal::CaptureStdout();
    EXPECT_STREQ(launcher_find_rom(), good.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + good + "\n");
    EXPECT_EQ(dialogs_shown, 3);
    ASSERT_EQ(wrong_rom_messages.size(), 1u) << "only the wrong image shows the box";
    EXPECT_EQ(wrong_rom_messages[0].rfind("ROM SHA-256 mismatch!", 0), 0u);
    EXPECT_EQ(read_text(state / "rom.cfg"), good + "\n");

    restart();
    std::filesystem::remove(state / "rom.cfg");
    // Cancelling ends the search with no image, where a wrong pick would have opened the dialog
    // again.
    dialog_answers = {""};
    EXPECT_EQ(launcher_find_rom(), nullptr);
}

TEST_F(Launcher, NeverADialogWhenUnattended) {
    struct Case {
        const char* name;
        const char* value;
    };
    // Each variable is tried alone, so every one of them has to be enough by itself. "yes" shows
    // that KESTREL_HEADLESS is not tied to the value 1.
    for (const Case& c : {Case{"CI", "true"}, Case{"KESTREL_NO_LAUNCHER", "1"}, Case{"KESTREL_BENCHMARK", "1"},
                          Case{"KESTREL_HEADLESS", "yes"}}) {
        SCOPED_TRACE(c.name);
        scoped_env attended("KESTREL_HEADLESS", nullptr);
        scoped_env not_ci("CI", nullptr);
        // Must come after the two lines that clear variables: in the last case it sets
        // KESTREL_HEADLESS, which one of them has just unset.
        scoped_env flag(c.name, c.value);
        restart();
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_find_rom(), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(dialogs_shown, 0);
    }
}

// Calls the check directly, without a search. The columns after the path are the expected digest,
// the CRC list, the single CRC, the wanted result and, where it matters, the exact error text.
TEST_F(Launcher, VerificationOutcomes) {
    const std::string good = put("in/good.gb", good_rom());
    const std::string wrong = put("in/wrong.gb", wrong_rom());
    const uint32_t good_crc = bps_crc32(good_rom().data(), good_rom().size());
    struct Case {
        const char* what;
        std::string path;
        std::string expected;
        std::vector<uint32_t> crcs;
        uint32_t single;
        int want;
        std::string error;
    };
    char wrong_crc_text[64];
    // The message is built from the wrong image's real CRC, printed as eight upper-case hex
    // digits, so the case keeps working if the fixture image changes.
    std::snprintf(wrong_crc_text, sizeof wrong_crc_text, "ROM CRC32 mismatch (got %08X)",
                  bps_crc32(wrong_rom().data(), wrong_rom().size()));
    const std::string good_digest = digest(good_rom());
    const Case cases[] = {
        {"matching digest", good, good_digest, {}, 0, 1, ""},
        {"other digest, no patch file", wrong, good_digest, {}, 0, 0, ""},
        {"upper-case digest never matches", good, [&] { std::string d = good_digest; for (char& c : d) c = char(toupper(c)); return d; }(), {}, 0, 0, ""},
        {"no digest expected: anything goes", wrong, "", {}, 0, 1, ""},
        {"missing file", state.dir().string() + "/in/none.gb", good_digest, {}, 0, 0, ""},
        {"CRC list match ignores the digest", good, "0000", {0x1234, good_crc}, 0, 1, ""},
        {"CRC list mismatch", wrong, "", {good_crc}, 0, 0, wrong_crc_text},
        {"single CRC match", good, "0000", {}, good_crc, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        launcher_set_expected_sha256(c.expected.c_str());
        // Set for each case, so a CRC from an earlier row cannot decide a later one. As the table
        // shows, a CRC list or single CRC takes the digest's place.
        test_crc_list = c.crcs;
        test_crc_single = c.single;
        wrong_rom_messages.clear();
        char out[LAUNCHER_PATH_SIZE];
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_verify_rom(c.path.c_str(), out), c.want);
        testing::internal::GetCapturedStderr();
        // The output path is compared on acceptance alone; after a refusal its contents are not
        // relied on.
        if (c.want) {
            EXPECT_EQ(out, c.path);
        }
        if (!c.error.empty()) {
            EXPECT_EQ(launcher_last_error(), c.error);
        }
        // Even a missing file shows the box here, unlike during the search, where a candidate that
        // fails is passed over quietly.
        EXPECT_EQ(wrong_rom_messages.size(), c.want ? 0u : 1u) << "a refusal outside the search shows the box";
    }
}

// The stock image fails the digest check, the patch is then tried on it, and the result is checked
// against the expected digest. The state folder ends up with a stock copy (.gbc), the patched
// image (.extended.gbc) and a rom.cfg naming the latter.
TEST_F(Launcher, EnhancementPatchTurnsTheStockImageIntoTheExpectedOne) {
    put_patch(stock_rom(), good_rom());
    const std::string stock = put("stock.gb", stock_rom());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const char* found = launcher_find_rom();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string extended = state.dir().string() + "/stock.extended.gbc";
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), extended);
    EXPECT_EQ(err, "[Launcher] applied enhancement patch -> " + extended + "\n");
    EXPECT_EQ(read_bytes(extended), good_rom());
    EXPECT_EQ(read_bytes(state / "stock.gbc"), stock_rom());
    EXPECT_EQ(read_bytes(stock), stock_rom()) << "the player's own image stays as it was";
    EXPECT_EQ(read_text(state / "rom.cfg"), extended + "\n");

    // Next start: rom.cfg names the patched image, which is accepted directly.
    restart();
    testing::internal::CaptureStdout();
    EXPECT_STREQ(launcher_find_rom(), extended.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + extended + " (cached)\n");
}

// Output names come from the source's base name and land in the state folder. So mine.gbc would be
// copied onto itself, and sub/two.gb would be copied onto the unrelated two.gbc.
TEST_F(Launcher, PatchingNeverReplacesThePlayersFiles) {
    put_patch(stock_rom(), good_rom());
    const std::string stock = put("mine.gbc", stock_rom());  // stock copy would land on this very file
    const std::string other = put("two.gbc", wrong_rom());   // an unrelated image of the player
    const std::string source = put("sub/two.gb", stock_rom());
    char out[LAUNCHER_PATH_SIZE];
    testing::internal::CaptureStderr();
    // Result 2 means accepted through the patch, as opposed to 1 for an image that matches as it
    // is. It is still returned when the stock copy is skipped.
    EXPECT_EQ(launcher_verify_rom(stock.c_str(), out), 2);
    EXPECT_EQ(launcher_verify_rom(source.c_str(), out), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(stock), stock_rom());
    EXPECT_EQ(read_bytes(other), wrong_rom()) << "an existing file is not replaced by the stock copy";
    EXPECT_EQ(read_bytes(state / "two.extended.gbc"), good_rom());
}

TEST_F(Launcher, PatchThatDoesNotHelpIsRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> from, to;
        std::string line;
    };
    // The first patch is rejected by its source CRC before any output is made. The second applies
    // cleanly but yields an image with the wrong digest, so the result must be checked as well as
    // the patching.
    const Case cases[] = {
        {"patch for another image", wrong_rom(), good_rom(),
         "[Launcher] patch did not apply: source ROM CRC mismatch (wrong ROM for this patch)\n"},
        {"patch that makes the wrong image", stock_rom(), wrong_rom(),
         "[Launcher] patched ROM does not match expected build\n"},
    };
    const std::string stock = put("in/stock.gb", stock_rom());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_patch(c.from, c.to);
        wrong_rom_messages.clear();
        char out[LAUNCHER_PATH_SIZE];
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_verify_rom(stock.c_str(), out), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(wrong_rom_messages.size(), 1u);
        // Outputs go to the state folder, not beside the source in in/, so this is where a
        // rejected patch result would have appeared.
        EXPECT_FALSE(std::filesystem::exists(state / "stock.extended.gbc"));
    }
}

// Goes through the failures in the order the function meets them: no patch name, no patch file, a
// patch for another image, then a result with the wrong digest. Each leaves its own text in
// launcher_last_error().
TEST_F(Launcher, PatchRequests) {
    const std::vector<uint8_t>& stock = stock_rom();
    uint8_t* out = nullptr;
    size_t size = 0;
    const std::string good_digest = digest(good_rom());
    EXPECT_FALSE(launcher_patch_rom(nullptr, stock.data(), stock.size(), &out, &size, ""));
    EXPECT_STREQ(launcher_last_error(), "internal: bad patch request");
    EXPECT_FALSE(launcher_patch_rom(kPatch, stock.data(), stock.size(), &out, &size, ""));
    EXPECT_STREQ(launcher_last_error(), "patch file not found next to the executable: Enhance.bps");

    put_patch(stock, good_rom());
    EXPECT_FALSE(launcher_patch_rom(kPatch, wrong_rom().data(), wrong_rom().size(), &out, &size, ""));
    EXPECT_STREQ(launcher_last_error(),
                 "Enhance.bps does not apply to this ROM: source ROM CRC mismatch (wrong ROM for this patch)");
    EXPECT_FALSE(launcher_patch_rom(kPatch, stock.data(), stock.size(), &out, &size, digest(wrong_rom()).c_str()));
    EXPECT_STREQ(launcher_last_error(), "Enhance.bps produced an image this build was not compiled from");
    // On success the buffer belongs to the caller, who releases it with free(), and the error text
    // of the earlier failures is cleared.
    ASSERT_TRUE(launcher_patch_rom(kPatch, stock.data(), stock.size(), &out, &size, good_digest.c_str()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), good_rom());
    EXPECT_STREQ(launcher_last_error(), "");
    std::free(out);
}

TEST_F(Launcher, PathsTooLongToKeepAreRefusedNotCut) {
    // A 600-character path whose first 511 characters name a real image:
    // cutting it would silently pick that other file.
    std::string folder = state.dir().string();
    while (folder.size() + 1 + 200 < 511 - 3) folder += "/" + std::string(200, 'd');
    // Fills the folder up to exactly 508 characters, so that "/ok" makes 511. A 20-character start
    // grows to 221 and 422, the loop stops because 623 is too long, and 85 letters plus a slash
    // complete it. Components stay at 200 characters or fewer because file systems limit a single
    // name.
    folder += "/" + std::string(511 - 3 - folder.size() - 1, 'e');
    std::filesystem::create_directories(folder);
    write_bytes(folder + "/ok", good_rom());
    std::string cut = folder + "/ok";
    ASSERT_EQ(cut.size(), 511u);
    std::string full = cut + std::string(89, 'x');
    write_text(state / "rom.cfg", full + "\n");
    char out[LAUNCHER_PATH_SIZE];
    // The same over-long path is tried through all three entrances: the direct check, rom.cfg and
    // KESTREL_ROM_PATH. Each must refuse it, although the shortened form exists and holds a good
    // image.
    EXPECT_EQ(launcher_verify_rom(full.c_str(), out), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_find_rom(), nullptr) << "rom.cfg's over-long line is not cut to an existing file";
    testing::internal::GetCapturedStderr();
    {
        scoped_env rom("KESTREL_ROM_PATH", full.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_find_rom(), nullptr);
        testing::internal::GetCapturedStderr();
    }
}

// The default dialog runs whichever of zenity and kdialog is installed; fake
// ones on PATH stand in for them.
TEST_F(Launcher, DefaultDialogUsesWhicheverPickerIsInstalled) {
    const auto bin = state / "bin";
    std::filesystem::create_directory(bin);
    auto install = [&](const char* name, const std::string& body) {
        write_text(bin / name, "#!/bin/sh\n" + body + "\n");
        // The scripts need the execute permission, or they would count as not installed.
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    auto remove_all_pickers = [&] {
        std::filesystem::remove(bin / "zenity");
        std::filesystem::remove(bin / "kdialog");
    };
    // PATH holds nothing but the fake folder, so a picker on the developer's machine cannot open a
    // window. The scripts still run because the shell is named by its full path and echo and exit
    // are built into it.
    scoped_env path("PATH", bin.c_str());
    struct Case {
        const char* what;
        const char* zenity;   // script body, or null when not installed
        const char* kdialog;
        bool chosen;
        std::string want;
    };
    // The zenity cancel row installs kdialog too: a cancel is the player's answer and must not
    // lead to a second picker. The space in "my game.gbc" must survive the trip through the
    // script's output.
    const Case cases[] = {
        {"neither installed counts as cancel", nullptr, nullptr, false, ""},
        {"zenity answer", "echo '/roms/my game.gbc'", "echo /wrong", true, "/roms/my game.gbc"},
        {"zenity cancel", "exit 1", "echo /wrong", false, ""},
        {"kdialog when zenity is missing", nullptr, "echo /roms/k.gb", true, "/roms/k.gb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_all_pickers();
        if (c.zenity) install("zenity", c.zenity);
        if (c.kdialog) install("kdialog", c.kdialog);
        char out[LAUNCHER_PATH_SIZE] = "junk";
        EXPECT_EQ(launcher_default_choose_file(out, sizeof out), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(std::string(out), c.want);
        }
    }
}

TEST_F(Launcher, OversizeAndOddFilesAreRefusedUnread) {
    // With no digest expected, contents cannot be the reason for a refusal, so the failures below
    // come from the size, the file type or the missing file.
    launcher_set_expected_sha256("");
    const std::string big = (state / "huge.gb").string();
    {
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_EQ(ftruncate(fileno(f), off_t(LAUNCHER_ROM_MAX) + 1), 0);  // sparse: costs no disk
        std::fclose(f);
    }
    int32_t size = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_load_rom(big.c_str(), &size), nullptr);
    EXPECT_EQ(launcher_load_rom(state.dir().c_str(), &size), nullptr);
    EXPECT_EQ(launcher_load_rom((state / "none.gb").c_str(), &size), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Launcher] Cannot open ROM: " + (state / "none.gb").string() + "\n"), std::string::npos);

    // With the digest back in force, the full check must refuse the oversize file as well.
    launcher_set_expected_sha256(digest(good_rom()).c_str());
    char out[LAUNCHER_PATH_SIZE];
    EXPECT_EQ(launcher_verify_rom(big.c_str(), out), 0);
}

}  // namespace
