// Cheats: the .cht reader, the code decoders, Game Genie patches in the ROM
// image (bank search, overlapping patches) and GameShark writes, the last
// through the frame loop's per-slice call.
#include "frontend/cheats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/headless.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "startup/temp_state.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace fs = std::filesystem;

namespace {

// A Game Genie code text for (value, address, compare): the digits that the
// decoder reads back.
std::string gg(uint8_t value, uint16_t address, int compare = -1) {
    // The digits are value, address bits 8-11, address bits 0-7, then the top address digit XOR
    // 15. For value 0x3E at 0x4A17 that gives 3E, A, 17 and 4 ^ 15 = B, so "3EA-17B".
    const char* hex = "0123456789ABCDEF";
    std::string s;
    s += hex[value >> 4];
    s += hex[value & 15];
    s += hex[(address >> 8) & 15];
    s += '-';
    s += hex[(address >> 4) & 15];
    s += hex[address & 15];
    s += hex[((address >> 12) ^ 15) & 15];
    // A negative compare leaves out the third group and gives a six-digit code, which patches
    // without checking the old byte.
    if (compare >= 0) {
        // Compare 0xC8 gives 0xC8 ^ 0xBA = 0x72, and rotated left by 2 that is 0xC9, so the last
        // group reads "C79". The decoder undoes the two steps in reverse order.
        const int c = (compare ^ 0xBA) & 0xFF;
        const int r = ((c << 2) | (c >> 6)) & 0xFF;  // the decoder rotates right by 2
        s += '-';
        s += hex[r >> 4];
        s += '7';  // not used by the decoder
        s += hex[r & 15];
    }
    return s;
}

void write_cht(const fs::path& path, const std::string& text) {
    // The game folders do not exist in a new temp_state, so they are created before the file is
    // written.
    fs::create_directories(path.parent_path());
    write_text(path, text);
}

// Lists the table in record order, so that comparing it also checks the order in which files were
// read.
std::vector<std::string> descriptions() {
    std::vector<std::string> out;
    for (int i = 0; i < cheats_count(); ++i) out.push_back(cheats_get(i)->description);
    return out;
}

// The cheat table is global, so each test starts and ends with a load that has neither a name nor
// the all flag and therefore leaves it empty.
class Cheats : public ::testing::Test {
protected:
    void SetUp() override { cheats_load(nullptr, 0); }
    void TearDown() override { cheats_load(nullptr, 0); }
    // The table holds what `text` gives as the game's own file.
    void load_text(const std::string& text) {
        write_cht(state / "cheats" / "GAME" / "game.cht", text);
        cheats_load("GAME", 0);
    }
    // Supplies the folder that cheats_dir() lies in. As a member it exists before SetUp runs and
    // outlives TearDown, so both loads look in the temporary place.
    temp_state state;
};

}  // namespace

TEST(CheatCodes, DecodersTakeWellFormedCodesAndRefuseTheRest) {
    // A compare of -1 means that the code has none. GameShark text is type, value, then the
    // address low byte first: "01FF10C0" is type 01, value 0xFF and address 0xC010. The fields of
    // refused rows are not compared.
    struct row {
        const char* text;
        bool game_genie;
        bool ok;
        int32_t type;
        uint8_t value;
        uint16_t address;
        int32_t compare;
    } rows[] = {
        {"3E2-E4A", true, true, CHEAT_CODE_ROM, 0x3E, 0x52E4, -1},
        {"00A-17B-C49", true, true, CHEAT_CODE_ROM, 0x00, 0x4A17, 0xC8},
        {"00a-17b-c49", true, true, CHEAT_CODE_ROM, 0x00, 0x4A17, 0xC8},
        {"01FF10C0", false, true, CHEAT_CODE_RAM, 0xFF, 0xC010, -1},
        {"91FF10C0", false, true, CHEAT_CODE_IGNORED, 0xFF, 0xC010, -1},  // kept, never applied
        {"XYZ-GHI-JKL", true, false, 0, 0, 0, 0},                        // letters beyond F
        {"3E2-E4", true, false, 0, 0, 0, 0},                             // 5 digits
        {"3E2-E4A-B", true, false, 0, 0, 0, 0},                          // 7 digits
        {"123-456-789-ABC-DEF", true, false, 0, 0, 0, 0},                // 15 digits: over the piece limit
        {"01FF10C", false, false, 0, 0, 0, 0},
        {"01FF10C0A", false, false, 0, 0, 0, 0},
        {"01FG10C0", false, false, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        cheat_code c{};
        const bool ok = r.game_genie ? cheats_decode_game_genie(r.text, &c) : cheats_decode_gameshark(r.text, &c);
        ASSERT_EQ(ok, r.ok) << r.text;
        if (!ok) continue;
        EXPECT_EQ(c.type, r.type) << r.text;
        EXPECT_EQ(c.value, r.value) << r.text;
        EXPECT_EQ(c.address, r.address) << r.text;
        EXPECT_EQ(c.compare, r.compare) << r.text;
    }
    uint8_t b = 0;
    EXPECT_TRUE(cheats_hex_byte("aF", &b));
    EXPECT_EQ(b, 0xAF);
    EXPECT_FALSE(cheats_hex_byte("A", &b));
    EXPECT_FALSE(cheats_hex_byte("G0", &b));
}

TEST_F(Cheats, CodeLinesKeepTheGoodPiecesAndSkipTheRest) {
    // Forty valid codes joined by '+', more than a record can take; the first has no '+' in front.
    std::string many;
    for (int i = 0; i < 40; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%s01%02X00C0", i ? "+" : "", i);
        many += code;
    }
    load_text("cheat0_desc = \"Mixed\"\n"
              "cheat0_code = \"01FF10C0+XYZ-GHI-JKL\"\n"
              "cheat1_desc = Many\n"
              "cheat1_code = " + many + "\n"
              "cheat2_desc = Spaced\n"
              "cheat2_code =  3E2-E4A +  + 01FF10C0 \r\n");
    ASSERT_EQ(cheats_count(), 3);
    const cheat_record* mixed = cheats_get(0);
    EXPECT_STREQ(mixed->description, "Mixed");
    ASSERT_EQ(mixed->code_count, 1);
    EXPECT_EQ(mixed->codes[0].type, CHEAT_CODE_RAM);
    EXPECT_EQ(mixed->codes[0].value, 0xFF);
    EXPECT_EQ(mixed->codes[0].address, 0xC010);
    // Codes beyond the limit are dropped, while the record and its first CHEATS_MAX_CODES codes
    // stay.
    EXPECT_EQ(cheats_get(1)->code_count, CHEATS_MAX_CODES);
    // The blanks around a piece are trimmed, the empty piece between two '+' signs is skipped, and
    // the carriage return at the line's end does no harm to the last code.
    EXPECT_EQ(cheats_get(2)->code_count, 2);
    EXPECT_EQ(cheats_get(2)->codes[0].type, CHEAT_CODE_ROM);
    // Valid indexes run from 0 to cheats_count() - 1; others give null, so a caller can probe
    // without checking first.
    EXPECT_EQ(cheats_get(3), nullptr);
    EXPECT_EQ(cheats_get(-1), nullptr);
}

TEST_F(Cheats, RecordNumbersLeaveGapsAndRefuseWhatIsOutOfBounds) {
    // Only a description for cheat 5: six records, none dropped, none listed.
    load_text("cheat5_desc = Later\n");
    // The number in the key is the record's index, so cheat 5 makes records 0 to 4 exist as empty
    // ones. They stay because a later record has content.
    ASSERT_EQ(cheats_count(), 6);
    EXPECT_STREQ(cheats_get(5)->description, "Later");
    EXPECT_EQ(cheats_get(0)->description[0], 0);
    // The search lists only cheats with at least one code, even for an empty text.
    EXPECT_TRUE(cheats_search("").empty());

    // Keys that are no cheat lines, and numbers beyond the table.
    load_text("cheats = 3\n"
              "cheat99999999999999999999999_desc = overflow\n"
              "cheat2048_desc = past the end\n"
              "cheat-1_desc = negative\n"
              "cheat_desc = no number\n"
              "cheat1desc = no underscore\n"
              "no equals sign\n"
              "cheat0_desc = kept\n");
    // Each refused line is passed over by itself, so the valid one at the end is still read.
    EXPECT_EQ(cheats_count(), 1);
    EXPECT_EQ(descriptions(), std::vector<std::string>{"kept"});
    load_text("cheat2047_desc = the last record\n");
    // The last valid number is CHEATS_MAX - 1. Here that is 2047, which makes 2048 above the first
    // one refused.
    EXPECT_EQ(cheats_count(), CHEATS_MAX);

    // Trailing records of a file with neither description nor codes go.
    load_text("cheat0_desc = a\ncheat3_code = ZZZZ\ncheat4_code =\n");
    // "ZZZZ" is no code and cheat 4 has an empty one, so records 1 to 4 hold nothing and the count
    // falls back from 5 to 1.
    EXPECT_EQ(cheats_count(), 1);
}

TEST_F(Cheats, ALongLineIsSkippedWholeNotSplit) {
    // Split at the reader's limit, this line's tail would read as a line of
    // its own and add cheat 3.
    const std::string filler(CHEATS_LINE_MAX, 'x');
    // "cheat1_desc = " is 14 characters, so this line has exactly CHEATS_LINE_MAX and is the
    // longest one still read. Its line ending is not counted.
    const std::string longest = "cheat1_desc = " + std::string(CHEATS_LINE_MAX - 14, 'y');
    ASSERT_EQ(longest.size(), size_t(CHEATS_LINE_MAX));
    load_text("cheat0_desc = first\n" + filler + "cheat3_desc = injected\n" + longest + "\r\n");
    ASSERT_EQ(cheats_count(), 2);
    EXPECT_STREQ(cheats_get(0)->description, "first");
    // The text is cut to leave room for the terminating zero.
    EXPECT_EQ(std::string(cheats_get(1)->description), std::string(CHEATS_DESC_SIZE - 1, 'y'));
}

TEST_F(Cheats, DescriptionsLoseOnePairOfQuotesAndDecodeTheirEntities) {
    load_text("cheat0_desc = \"&lt;B&gt; &amp; &quot;x&quot; &apos;s caf&eacute; &Eacute;t&eacute; &copy; &amp\"\n"
              "cheat1_desc = \"\"quoted\"\"\n"
              "cheat2_desc = \"\n");
    ASSERT_EQ(cheats_count(), 3);
    // Accented letters become plain ones to give "cafe Ete". An entity that the reader does not
    // know, and one without its semicolon, stay as written.
    EXPECT_STREQ(cheats_get(0)->description, "<B> & \"x\" 's cafe Ete &copy; &amp");
    EXPECT_STREQ(cheats_get(1)->description, "\"quoted\"");
    // A single quote mark is no pair, so it is kept.
    EXPECT_STREQ(cheats_get(2)->description, "\"");
}

TEST_F(Cheats, FilesAreReadGameFolderFirstInByteOrderWithTheNameFilter) {
    const fs::path cheats = state / "cheats";
    write_cht(cheats / "GAME" / "b.cht", "cheat0_desc = own b\n");
    write_cht(cheats / "GAME" / "a.CHT", "cheat0_desc = own a\ncheat1_desc = own a2\n");
    write_cht(cheats / "GAME.cht", "cheat0_desc = top GAME\n");
    write_cht(cheats / "game-extra.cht", "cheat0_desc = top game-extra\n");
    write_cht(cheats / "Other.cht", "cheat0_desc = top Other\n");
    write_cht(cheats / "notes.txt", "cheat0_desc = not a cheat file\n");
    // A link to a missing target is found in the folder listing but cannot be opened.
    fs::create_symlink(cheats / "missing", cheats / "broken.cht");

    testing::internal::CaptureStderr();
    // Without the all flag a file directly in the cheats folder must match the game's name,
    // ignoring case: "game-extra.cht" does and "Other.cht" does not. The extension ignores case
    // too, as "a.CHT" shows.
    EXPECT_EQ(cheats_load("GAME", 0), 5);
    std::string log = testing::internal::GetCapturedStderr();
    // Numbers count from the start of each file's own records: cheat0 of b.cht lands after the two
    // records of a.CHT instead of replacing the first.
    EXPECT_EQ(descriptions(),
              (std::vector<std::string>{"own a", "own a2", "own b", "top GAME", "top game-extra"}));
    EXPECT_STREQ(cheats_game_name(), "GAME");
    EXPECT_EQ(std::string(cheats_dir()), (state / "cheats").string());
    EXPECT_NE(log.find("[cheats] loaded 5 cheats from " + (state / "cheats").string() + "\n"), std::string::npos)
        << log;

    // All files: every .cht file of the cheats folder after the game's own,
    // "Other" before "game-extra" (byte order); an unreadable one still
    // gets its line.
    testing::internal::CaptureStderr();
    // GAME.cht fits both the name and the all flag but is read once, so the total grows only by
    // "Other".
    EXPECT_EQ(cheats_load("GAME", 1), 6);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"own a", "own a2", "own b", "top GAME", "top Other",
                                                         "top game-extra"}));
    EXPECT_NE(log.find("[cheats] read " + (cheats / "broken.cht").string() + "\n"), std::string::npos) << log;

    // Without a name only the all flag reads anything.
    EXPECT_EQ(cheats_load("", 0), 0);
    // The three readable files directly in the cheats folder; the GAME folder is not entered
    // without its name.
    EXPECT_EQ(cheats_load(nullptr, 1), 3);

    // A name with a folder part picks a folder inside the cheats folder only.
    write_cht(state / "outside" / "evil.cht", "cheat0_desc = outside\n");
    // The file does exist at that path, so 0 shows that the name was refused and not merely that
    // nothing was found.
    EXPECT_EQ(cheats_load("../outside", 0), 0);
}

TEST_F(Cheats, SearchPagesAndCounts) {
    std::string text;
    for (int i = 0; i < 23; ++i)
        text += "cheat" + std::to_string(i) + "_desc = " + (i % 2 ? "Infinite Lives " : "Max money ") +
                std::to_string(i) + "\ncheat" + std::to_string(i) + "_code = 01FF10C0\n";
    text += "cheat23_desc = Infinite lives without codes\n";
    load_text(text);
    // A null text matches everything, but cheat 23 has no code and is left out.
    EXPECT_EQ(cheats_search(nullptr).size(), 23u);
    const std::vector<int> lives = cheats_search("INFINITE lives");
    // The odd numbers from 1 to 21. The search ignores case and returns table indexes, not
    // positions in the result.
    ASSERT_EQ(lives.size(), 11u);
    EXPECT_EQ(lives[0], 1);
    // A page holds ten entries, and an empty list still has one page. Page numbers start at 0, so
    // with 11 entries page 5 is clamped to 1.
    EXPECT_EQ(cheats_page_count(0), 1);
    EXPECT_EQ(cheats_page_count(10), 1);
    EXPECT_EQ(cheats_page_count(11), 2);
    EXPECT_EQ(cheats_clamp_page(5, 11), 1);
    EXPECT_EQ(cheats_clamp_page(-1, 11), 0);
    cheats_set_enabled(nullptr, 1, true);
    cheats_set_enabled(nullptr, 3, true);
    EXPECT_EQ(cheats_enabled_count(), 2);
}

namespace {

// 8 banks of 16 KiB (MBC1), each byte holding its bank's number.
std::vector<uint8_t> banked_rom() { return cart::builder(0x20000).type(0x01).number_banks().build(); }

// Adds a loaded ROM whose bytes are known in each bank. `rom` stays the reference that live() is
// compared with after patches are undone.
class CheatPatches : public Cheats {
protected:
    void SetUp() override {
        Cheats::SetUp();
        rom = banked_rom();
        // Address 0x4A17 is offset 0x0A17 in the switchable window. Banks 3 and 5 get the same
        // byte there, so a compare of 0x77 fits both; the 0x55 in bank 2 stands at address 0x5000.
        rom[3 * 0x4000 + 0x0A17] = 0x77;
        rom[5 * 0x4000 + 0x0A17] = 0x77;
        rom[2 * 0x4000 + 0x1000] = 0x55;
        ctx.reset(gb_create(nullptr));
        ASSERT_TRUE(gb_load_rom(ctx.get(), rom.data(), rom.size()));
    }
    std::vector<uint8_t> live() const { return {ctx->rom, ctx->rom + ctx->rom_size}; }
    // Enables cheat `index` and returns what it printed.
    std::string enable(int index, bool on = true) {
        // The capture must begin before the switch, since resolving a bank prints its line during
        // that call.
        testing::internal::CaptureStderr();
        cheats_set_enabled(ctx.get(), index, on);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<uint8_t> rom;
    ctx_ptr ctx;
};

}  // namespace

TEST_F(CheatPatches, BankSearchPicksTheHighestFittingBankOrFallsBackToBankOne) {
    load_text("cheat0_desc = six digits\ncheat0_code = " + gg(0x3E, 0x4A17) +
              "\ncheat1_desc = banks 3 and 5\ncheat1_code = " + gg(0x42, 0x4A17, 0x77) +
              "\ncheat2_desc = nowhere\ncheat2_code = " + gg(0x43, 0x4A17, 0x99) +
              "\ncheat3_desc = bank 0\ncheat3_code = " + gg(0x44, 0x0150, 0x12) + "\n");
    // Without a compare there is nothing to search for, so bank 1 is patched and no line is
    // printed.
    EXPECT_EQ(enable(0), "");
    EXPECT_EQ(ctx->rom[0x4A17], 0x3E) << "bank 1";
    EXPECT_EQ(gb_read8(ctx.get(), 0x4A17), 0x3E) << "what the game reads through the bus";
    // Cheats 0 and 2 both end up at 0x4A17 of bank 1, so each is switched off before the next
    // check.
    enable(0, false);

    // Both banks fit and the higher one wins: the patch goes to 5 x 0x4000 + 0x0A17 = 0x14A17, and
    // bank 3 keeps its 0x77.
    EXPECT_EQ(enable(1), "[cheats] GG \"banks 3 and 5\": resolved to bank 5\n");
    EXPECT_EQ(ctx->rom[5 * 0x4000 + 0x0A17], 0x42);
    EXPECT_EQ(ctx->rom[3 * 0x4000 + 0x0A17], 0x77);
    enable(1, false);

    EXPECT_EQ(enable(2), "[cheats] GG \"nowhere\": no bank satisfies all compares; patching bank 1 as fallback (may "
                         "corrupt code/data)\n");
    // At this offset the banks hold their own number or 0x77, so 0x99 fits none and the byte in
    // bank 1 is patched regardless of the compare.
    EXPECT_EQ(ctx->rom[0x4A17], 0x43);
    enable(2, false);

    EXPECT_EQ(enable(3), "") << "bank 0 is never searched";
    EXPECT_EQ(ctx->rom[0x0150], 0x44);
    enable(3, false);
    EXPECT_EQ(live(), rom) << "every switch-off restored exactly the bytes it changed";
}

TEST_F(CheatPatches, AddressesFromEightThousandUpAreNoRom) {
    // With a compare byte found at 0x5000 of bank 2, the search would pick
    // bank 2 and patch bank 2 x 0x4000 + 0x9000 - 0x4000, an unrelated bank.
    load_text("cheat0_desc = vram\ncheat0_code = " + gg(0x12, 0x9000, 0x55) + "+" + gg(0x13, 0x4A17) + "\n");
    const std::string log = enable(0);
    EXPECT_EQ(log, "[cheats] GG addr $9000 out of ROM range\n");
    // The refused code does not stop the second one of the same cheat: the whole image may differ
    // from the original in that single byte.
    std::vector<uint8_t> want = rom;
    want[0x4A17] = 0x13;
    EXPECT_EQ(live(), want);
    enable(0, false);
    EXPECT_EQ(live(), rom);
}

TEST_F(CheatPatches, OverlappingPatchesRestoreTheRomInEitherOrder) {
    // A and B both patch 0x4A17 of bank 1; A also patches 0x4100.
    load_text("cheat0_desc = A\ncheat0_code = " + gg(0xA1, 0x4A17) + "+" + gg(0xA2, 0x4100) +
              "\ncheat1_desc = B\ncheat1_code = " + gg(0xB1, 0x4A17) + "\n");
    // Saving the byte found when a patch goes in would not be enough. B finds A's 0xA1, so with A
    // switched off first, B would put 0xA1 back into the ROM instead of the original byte.
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A off first" : "B off first");
        enable(0);
        enable(1);
        EXPECT_EQ(ctx->rom[0x4A17], 0xB1) << "the later patch shows";
        EXPECT_EQ(ctx->rom[0x4100], 0xA2);
        enable(a_first ? 0 : 1, false);
        EXPECT_EQ(ctx->rom[0x4A17], a_first ? 0xB1 : 0xA1) << "the cheat still on keeps its byte";
        // A's second patch is not shared with B, so it comes and goes with A alone.
        EXPECT_EQ(ctx->rom[0x4100], a_first ? rom[0x4100] : 0xA2);
        enable(a_first ? 1 : 0, false);
        EXPECT_EQ(live(), rom);
    }
    // Disable-all and a reload leave the image as it was too.
    enable(0);
    enable(1);
    cheats_disable_all(ctx.get());
    EXPECT_EQ(live(), rom);
    EXPECT_EQ(cheats_enabled_count(), 0);
    enable(1);
    // The reload replaces the records, so B's patch has to be undone as well. The count of 2 shows
    // the file was read again, with both cheats off.
    cheats_reload(ctx.get());
    EXPECT_EQ(live(), rom);
    EXPECT_EQ(cheats_count(), 2);
    EXPECT_EQ(cheats_enabled_count(), 0);
}

TEST_F(CheatPatches, ValuesAndSwitchesWithoutAContext) {
    load_text("cheat0_desc = A\ncheat0_code = " + gg(0xA1, 0x4A17) + "\ncheat1_desc = B\ncheat1_code = " +
              gg(0xB1, 0x4A17) + "\n");
    enable(0);
    // The arguments after the context are the cheat's index, the code's index in that cheat and
    // the new value.
    cheats_set_value(ctx.get(), 0, 0, 0xC3);
    EXPECT_EQ(ctx->rom[0x4A17], 0xC3) << "a patch in place takes the new value";
    enable(1);
    cheats_set_value(ctx.get(), 0, 0, 0xC4);
    EXPECT_EQ(ctx->rom[0x4A17], 0xB1) << "covered by the later patch";
    enable(1, false);
    // The value set while B covered the address was stored, and it appears once B is gone.
    EXPECT_EQ(ctx->rom[0x4A17], 0xC4);
    cheats_set_value(ctx.get(), 0, 5, 0x00);  // no such code
    cheats_set_value(ctx.get(), 9, 0, 0x00);  // no such cheat
    EXPECT_EQ(cheats_get(0)->codes[0].value, 0xC4);
    enable(0, false);
    EXPECT_EQ(live(), rom);

    // Without a context only the flag moves; the next switch with one
    // patches and restores as usual.
    cheats_set_enabled(nullptr, 0, true);
    EXPECT_TRUE(cheats_get(0)->enabled);
    EXPECT_EQ(live(), rom);
    // The flag is on but no patch is in place, so this switch-off must not write any bytes; the
    // next line then patches normally.
    enable(0, false);
    enable(0);
    EXPECT_EQ(ctx->rom[0x4A17], 0xC4);
    // Clears the flag while the patch is still in the ROM. Switching on again must not take 0xC4
    // for the original byte, or the last switch-off would restore the wrong value.
    cheats_set_enabled(nullptr, 0, false);
    enable(0);
    enable(0, false);
    EXPECT_EQ(live(), rom);
}

TEST_F(Cheats, RamCodesWriteStraightIntoTheMemoriesTheyName) {
    ctx_ptr ctx(gb_create(nullptr));
    const std::vector<uint8_t> image = cart::builder(0x8000).type(0x03).ram_code(0x01).build();  // 2 KiB RAM
    ASSERT_TRUE(gb_load_rom(ctx.get(), image.data(), image.size()));
    ASSERT_EQ(ctx->eram_size, 0x800u);
    // C000, DFFF, A000, A7FF (last RAM byte), A800 (past it), FF80, FFFE,
    // FFFF (the interrupt enable register) and 8000 (VRAM).
    load_text("cheat0_desc = all\ncheat0_code = 0111 00C0+0112FFDF+011300A0+0114FFA7+011500A8+011680FF+0117FEFF+"
              "0118FFFF+01190080\ncheat1_desc = off\ncheat1_code = 01EE01C0\n");
    cheats_set_enabled(ctx.get(), 0, true);
    // Both cells are cleared so that the 0x18 and 0x19 aimed at them would be seen if they were
    // written.
    ctx->io[0x80] = 0;  // IE
    ctx->vram[0] = 0;
    cheats_apply_ram(ctx.get());
    // Without a context there is no memory to write to, and the call simply returns.
    cheats_apply_ram(nullptr);
    EXPECT_EQ(ctx->wram[0], 0x00) << "a piece with a space inside is no code";
    // Indexes are relative to the start of each memory: 0xDFFF - 0xC000 = 0x1FFF here, and 0xFFFE
    // - 0xFF80 = 0x7E for the high RAM below.
    EXPECT_EQ(ctx->wram[0x1FFF], 0x12);
    EXPECT_EQ(ctx->eram[0], 0x13);
    EXPECT_EQ(ctx->eram[0x7FF], 0x14);
    EXPECT_EQ(ctx->hram[0], 0x16);
    EXPECT_EQ(ctx->hram[0x7E], 0x17);
    EXPECT_EQ(ctx->io[0x80], 0);
    EXPECT_EQ(ctx->vram[0], 0);
    EXPECT_EQ(ctx->wram[1], 0x00) << "a cheat that is off writes nothing";
}

namespace {

class CheatsInTheFrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before platform_init(), as the headless request is read from the
        // environment.
        setenv("KESTREL_HEADLESS", "1", 1);
        g_prefs = runtime_prefs{};
        pacing_reset();
        ASSERT_TRUE(platform_init(2));
    }
    void TearDown() override {
        platform_shutdown();
        ctx.reset();
        cheats_load(nullptr, 0);
        // The profile name, the cheat table and the headless and benchmark flags are global and
        // would otherwise carry over into later tests.
        prefs_set_game_identifier("");
        unsetenv("KESTREL_HEADLESS");
        platform_set_headless(false);
        platform_set_benchmark(false);
    }
    temp_state state;
    ctx_ptr ctx;
};

}  // namespace

TEST_F(CheatsInTheFrameLoop, AGameSharkCodeWritesWorkRamAfterEveryRunSlice) {
    write_cht(state / "cheats" / "CHEATGAME" / "own.cht", "cheat0_desc = Lives\ncheat0_code = 016300C0\n");
    write_cht(state / "cheats" / "other.cht", "cheat0_desc = Other\ncheat0_code = 015A90FF\n");
    ctx.reset(gb_create(nullptr));
    // The name has to be set before runtime_start(), which uses it to choose the cheat folder and
    // the preference profile.
    gb_set_save_name(ctx.get(), "CHEATGAME");
    runtime_start(ctx.get());
    // The start-up table: the game's folder first, then every file of the
    // cheats folder; the game's profile is in force.
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Lives", "Other"}));
    EXPECT_STREQ(prefs_game_identifier(), "CHEATGAME");
    // di; loop: jr loop
    const std::vector<uint8_t> image = cart::builder(0x8000).code(0x150, {0xF3, 0x18, 0xFE}).build();
    // The program only disables interrupts and jumps to itself. It does not write to work RAM, so
    // a change at 0xC000 must come from the cheat.
    ASSERT_TRUE(gb_load_rom(ctx.get(), image.data(), image.size()));
    ASSERT_TRUE(gb_boot_hle(ctx.get()));
    runtime_loop_options one;
    one.frame_limit = 1;
    ctx->wram[0] = 0x01;
    ASSERT_EQ(runtime_run_frames(ctx.get(), one), 1u);
    // Control run: the cheat is loaded but still off, so the byte survives a frame.
    EXPECT_EQ(ctx->wram[0], 0x01);
    cheats_set_enabled(ctx.get(), 0, true);
    ASSERT_EQ(runtime_run_frames(ctx.get(), one), 1u);
    EXPECT_EQ(ctx->wram[0], 0x63);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), 0x63);
    // The second file's code names 0xFF90, which is index 0x10 of the high RAM, and was left
    // disabled.
    EXPECT_NE(ctx->hram[0x10], 0x5A) << "only enabled cheats write";
}

TEST_F(CheatsInTheFrameLoop, AGameGenieCodeReachesCodeRunInTheInterpreter) {
    // ld a,$12; ld ($C000),a; jr $ : the code patches the operand $12. The
    // test program has no translated code, so the interpreter reads it.
    write_cht(state / "cheats" / "GGGAME" / "own.cht",
              "cheat0_desc = Operand\ncheat0_code = " + gg(0x99, 0x0151) + "\n");
    ctx.reset(gb_create(nullptr));
    gb_set_save_name(ctx.get(), "GGGAME");
    runtime_start(ctx.get());
    const std::vector<uint8_t> image =
        cart::builder(0x8000).code(0x150, {0x3E, 0x12, 0xEA, 0x00, 0xC0, 0x18, 0xFE}).build();
    ASSERT_TRUE(gb_load_rom(ctx.get(), image.data(), image.size()));
    ASSERT_TRUE(gb_boot_hle(ctx.get()));
    // Switched on only after gb_load_rom(), because the patch goes into the ROM image held by the
    // context.
    cheats_set_enabled(ctx.get(), 0, true);
    runtime_loop_options one;
    one.frame_limit = 1;
    ASSERT_EQ(runtime_run_frames(ctx.get(), one), 1u);
    // The unpatched program would store 0x12 here, so 0x99 shows that the patched operand was the
    // one fetched.
    EXPECT_EQ(ctx->wram[0], 0x99);
}
