// The translator's decoder, code discovery, consistency checks and emitted
// forms, on small in-memory cartridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>

#include "tools/translator/translator.h"

namespace {

using namespace translator;

// A cartridge of `banks` banks filled with RET, so that stray
// decoding stops at once; `type` is the cartridge-type byte.
image make_image(unsigned banks, uint8_t type) {
    image img;
    img.bytes.assign(static_cast<size_t>(banks) * 0x4000, 0xC9);
    img.bytes[0x147] = type;
    return img;
}

void put(image& img, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) img.bytes[at++] = b;
}

translation translate(const image& img, std::vector<location> seeds = {}) {
    translation t;
    t.img = &img;
    t.opts.seeds = std::move(seeds);
    discover(t);
    form_regions(t);
    return t;
}

TEST(TranslatorDecode, LengthsKindsAndTargets) {
    struct row {
        std::vector<uint8_t> bytes;
        uint8_t length;
        flow kind;
        uint16_t target;
        const char* text;
    } rows[] = {
        {{0x00}, 1, flow::next, 0, "NOP"},
        {{0x18, 0xFE}, 2, flow::jump, 0x1000, "JR 0x1000"},
        {{0x20, 0x02}, 2, flow::branch, 0x1004, "JR NZ,0x1004"},
        {{0xC3, 0x34, 0x12}, 3, flow::jump, 0x1234, "JP 0x1234"},
        {{0xCD, 0x00, 0xC0}, 3, flow::call, 0xC000, "CALL 0xC000"},
        {{0xFF}, 1, flow::call, 0x0038, "RST 0x38"},
        {{0xD8}, 1, flow::ret_cond, 0, "RET C"},
        {{0xE9}, 1, flow::ret, 0, "JP (HL)"},
        {{0x10, 0x00}, 2, flow::halt, 0, "STOP"},
        {{0xCB, 0x7E}, 2, flow::next, 0, "BIT 7,(HL)"},
        {{0xE0, 0x46}, 2, flow::next, 0, "LDH (0x46),A"},
        {{0xF8, 0xFE}, 2, flow::next, 0, "LD HL,SP+-2"},
        {{0xD3}, 0, flow::next, 0, "(not decodable)"},
        {{0xC3, 0x34}, 0, flow::next, 0, "(not decodable)"},  // operand past the window
    };
    for (const row& r : rows) {
        instruction ins = decode(0x1000, r.bytes.data(), r.bytes.size());
        EXPECT_EQ(ins.length, r.length) << r.text;
        if (!r.length) continue;
        EXPECT_EQ(ins.kind, r.kind) << r.text;
        EXPECT_EQ(ins.target, r.target) << r.text;
        EXPECT_EQ(disassemble(ins), r.text);
    }
}

TEST(TranslatorDecode, CyclesFollowTheOperand) {
    EXPECT_EQ(cb_opcode(0x11).cycles, 8);   // RL C
    EXPECT_EQ(cb_opcode(0x46).cycles, 12);  // BIT 0,(HL)
    EXPECT_EQ(cb_opcode(0xC6).cycles, 16);  // SET 0,(HL)
    EXPECT_EQ(base_opcode(0x20).taken_cycles, 12);
    EXPECT_EQ(base_opcode(0xC4).taken_cycles, 24);
    EXPECT_EQ(base_opcode(0xC0).taken_cycles, 20);
}

TEST(TranslatorSeeds, ReadsTheFallbackLogFormat) {
    auto seeds = parse_seeds(
        "# Interpreter fallback log\n# bank addr count\n"
        "0 0x0150 1\n"
        "5 0x4ABC 12\n"
        "garbage\n"
        "300 0x4000 1\n"     // no such 8-bit bank
        "2 0x12345 1\n");    // no such address
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0], (location{0, 0x0150}));
    EXPECT_EQ(seeds[1], (location{5, 0x4ABC}));
}

TEST(TranslatorDiscovery, FollowsCallsReturnsAndAConstantBankSwitch) {
    image img = make_image(8, 0x01);
    // 0x0100: LD A,3; LD (0x2000),A; CALL 0x4000; JP 0x0150
    put(img, 0x100, {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0xC3, 0x50, 0x01});
    put(img, 0x150, {0x00, 0x18, 0xFD});  // NOP; JR 0x0150
    put(img, 3 * 0x4000, {0x3C, 0xC9});   // bank 3: INC A; RET
    translation t = translate(img);
    EXPECT_TRUE(t.code.count({3, 0x4000})) << "the bank selected before the call";
    EXPECT_FALSE(t.code.count({1, 0x4000}));
    EXPECT_TRUE(t.relation.count({0, 0x0108})) << "the return address";
    EXPECT_TRUE(t.relation.count({0, 0x0151}));
    EXPECT_TRUE(self_check(t).empty());
    // Bank-0 code cannot know the bank at run time: no direct call.
    location at;
    EXPECT_FALSE(fixed_target(t, 0, 0x4000, &at));
    EXPECT_TRUE(fixed_target(t, 3, 0x4001, &at));
}

TEST(TranslatorDiscovery, WindowWithoutAMapperIsBankOne) {
    image img = make_image(2, 0x00);
    put(img, 0x100, {0xC3, 0x00, 0x40});
    put(img, 0x4000, {0x18, 0xFE});
    translation t = translate(img);
    EXPECT_TRUE(t.code.count({1, 0x4000}));
    location at;
    EXPECT_TRUE(fixed_target(t, 0, 0x4000, &at));
}

TEST(TranslatorDiscovery, SitesTheTranslatorCannotCompile) {
    image img = make_image(4, 0x01);
    put(img, 0x100, {0xC3, 0xFE, 0x3F});  // JP 0x3FFE
    put(img, 0x3FFE, {0x00, 0x21});       // NOP; LD HL,nn crosses into the window
    put(img, 0x0038, {0xDD});             // unused opcode at a vector
    translation t = translate(img);
    auto crossing = t.code.find({0, 0x3FFF});
    ASSERT_NE(crossing, t.code.end());
    EXPECT_FALSE(crossing->second.translated);
    EXPECT_EQ(crossing->second.reason, untranslated_reason::crosses_window);
    EXPECT_EQ(t.code.at({0, 0x0038}).reason, untranslated_reason::unused_opcode);
    location at;
    EXPECT_FALSE(fixed_target(t, 0, 0x0038, &at)) << "transfers to a site go back to the dispatch loop";
    EXPECT_TRUE(self_check(t).empty());
}

TEST(TranslatorDiscovery, ImagesAboveTwoHundredFiftySixBanksKeepToBankZero) {
    image img = make_image(512, 0x19);
    put(img, 0x100, {0x3E, 0x05, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40});
    translation t = translate(img, {{7, 0x4000}});
    for (const auto& [at, d] : t.code) EXPECT_EQ(at.bank, 0) << std::hex << at.addr;
}

// Code that only the values along a straight line lead to: each row builds a
// cartridge (MBC1, eight banks) whose only way to `found` is the idiom named.
TEST(TranslatorDiscovery, FindsCodeReachedThroughComputedTransfers) {
    struct row {
        const char* idiom;
        std::function<void(image&)> build;
        location found;
    } rows[] = {
        {"a routine that reads a target, a bank and a pad byte after its CALL",
         [](image& img) {
             put(img, 0x150, {0xCD, 0x00, 0x02, 0x00, 0x40, 0x02, 0x00, 0x18, 0xFE});
             // POP HL; LD E,(HL); INC HL; LD D,(HL); INC HL; LD A,(HL+); INC HL; PUSH HL;
             // LD (0x2000),A; LD HL,0x0220; PUSH HL; LD L,E; LD H,D; JP (HL)
             put(img, 0x200, {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0x23, 0xE5, 0xEA, 0x00, 0x20, 0x21, 0x20, 0x02,
                              0xE5, 0x6B, 0x62, 0xE9});
             put(img, 0x220, {0xE1, 0x3E, 0x01, 0xEA, 0x00, 0x20, 0xE9});  // POP HL; restore bank 1; JP (HL)
             put(img, 2 * 0x4000, {0x3C, 0xC9});
         },
         {2, 0x4000}},
        {"a target in HL and its bank in E, called through RST 20 (JP (HL))",
         [](image& img) {
             put(img, 0x150, {0x1E, 0x03, 0x21, 0x00, 0x50, 0xCD, 0x00, 0x02, 0x18, 0xFE});
             put(img, 0x020, {0xE9});
             put(img, 0x200, {0x7B, 0xEA, 0x00, 0x20, 0xE7, 0x3E, 0x01, 0xEA, 0x00, 0x20, 0xC9});
             put(img, 3 * 0x4000 + 0x1000, {0x3C, 0xC9});
         },
         {3, 0x5000}},
        {"a handler given in BC to a routine that keeps it in RAM",
         [](image& img) {
             put(img, 0x150, {0x01, 0x00, 0x03, 0xCD, 0x00, 0x02, 0x18, 0xFE});
             put(img, 0x200, {0x21, 0x00, 0xC0, 0x71, 0x23, 0x70, 0xC9});  // LD HL,C000; LD (HL),C; INC HL; LD (HL),B
             put(img, 0x300, {0x3C, 0x3C, 0xC9});
         },
         {0, 0x0300}},
        {"a bank pushed as a byte for a routine that reads it through SP",
         [](image& img) {
             // LD A,5; PUSH AF; INC SP; CALL 0x0200; ADD SP,1; CALL 0x4000
             put(img, 0x150, {0x3E, 0x05, 0xF5, 0x33, 0xCD, 0x00, 0x02, 0xE8, 0x01, 0xCD, 0x00, 0x40, 0x18, 0xFE});
             put(img, 0x200, {0xF8, 0x02, 0x7E, 0xEA, 0x00, 0x20, 0xC9});  // LD HL,SP+2; LD A,(HL); LD (0x2000),A
             put(img, 5 * 0x4000, {0x3C, 0xC9});
         },
         {5, 0x4000}},
        {"bank-0 code called from bank 4 code that calls into the window",
         [](image& img) {
             put(img, 0x150, {0x3E, 0x04, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0x18, 0xFE});
             put(img, 4 * 0x4000, {0xCD, 0x00, 0x02, 0xC9});
             put(img, 0x200, {0xCD, 0x00, 0x60, 0xC9});
             put(img, 4 * 0x4000 + 0x2000, {0x3C, 0xC9});
         },
         {4, 0x6000}},
        {"a computed jump into a run of one repeated instruction",
         [](image& img) {
             put(img, 0x150, {0x26, 0x08, 0x68, 0xE9});  // LD H,8; LD L,B; JP (HL)
             put(img, 0x800, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0xC9});
         },
         {0, 0x0803}},
    };
    for (const row& r : rows) {
        image img = make_image(8, 0x01);
        put(img, 0x100, {0x00, 0xC3, 0x50, 0x01});
        r.build(img);
        translation t = translate(img);
        EXPECT_TRUE(t.code.count(r.found)) << r.idiom;
        EXPECT_TRUE(t.relation.count(r.found)) << r.idiom;
        EXPECT_TRUE(self_check(t).empty()) << r.idiom;
    }
}

TEST(TranslatorDiscovery, InlineParametersAreNotDecodedAndTheCallReturnsPastThem) {
    image img = make_image(8, 0x01);
    put(img, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(img, 0x150, {0xCD, 0x00, 0x02, 0xDD, 0xDD, 0x02, 0x00, 0x18, 0xFE});  // the target word reads DD DD
    put(img, 0x200, {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0x23, 0xE5, 0xC9});  // take four bytes, return past them
    translation t = translate(img);
    for (uint16_t a = 0x153; a < 0x157; ++a) EXPECT_FALSE(t.code.count({0, a})) << std::hex << a;
    EXPECT_TRUE(t.return_addresses.count({0, 0x157}));
    EXPECT_FALSE(t.return_addresses.count({0, 0x153}));
}

// What discovery finds is checked by decoding before it becomes code: an HL
// table at 0x0400 whose one entry is the candidate of each row.
TEST(TranslatorDiscovery, CandidatesThatDoNotDecodeAsCodeAreDropped) {
    struct row {
        const char* candidate;
        uint16_t entry;
        std::function<void(image&)> build;
        bool accepted;
    } rows[] = {
        {"plain code", 0x0300, [](image& img) { put(img, 0x300, {0x3C, 0x3C, 0xC9}); }, true},
        {"code whose call never returns, data after it", 0x0300,
         [](image& img) { put(img, 0x300, {0xCD, 0x10, 0x03, 0xD3, 0xD3}), put(img, 0x310, {0x18, 0xFE}); }, true},
        {"an unused opcode", 0x0300, [](image& img) { put(img, 0x300, {0x3C, 0x3C, 0xD3}); }, false},
        {"an unused opcode behind a branch", 0x0300,
         [](image& img) { put(img, 0x300, {0x28, 0x02, 0x3C, 0xC9, 0xE4}); }, false},
        {"unprogrammed ROM", 0x0300, [](image& img) { std::fill_n(img.bytes.begin() + 0x300, 16, 0xFF); }, false},
        {"bytes known to be inline parameters", 0x0152,
         [](image& img) {
             put(img, 0x200, {0xE1, 0x23, 0x23, 0xE5, 0xC9});  // returns past two parameter bytes
         },
         false},
    };
    for (const row& r : rows) {
        image img = make_image(8, 0x01);
        put(img, 0x100, {0x00, 0xC3, 0x50, 0x01});
        // CALL 0x0200 (parameters 00 00); CALL 0x0400 with A = 0; JR to itself.
        put(img, 0x150, {0xCD, 0x00, 0x02, 0x00, 0x00, 0xAF, 0xCD, 0x00, 0x04, 0x18, 0xFE});
        put(img, 0x200, {0xE1, 0x23, 0x23, 0xE5, 0xC9});
        // LD HL,0x0410; ADD A,A; LD E,A; LD D,0; ADD HL,DE; LD A,(HL+); LD H,(HL); LD L,A; JP (HL)
        put(img, 0x400, {0x21, 0x10, 0x04, 0x87, 0x5F, 0x16, 0x00, 0x19, 0x2A, 0x66, 0x6F, 0xE9});
        put(img, 0x410, {static_cast<uint8_t>(r.entry), static_cast<uint8_t>(r.entry >> 8), 0xD3, 0xD3});
        r.build(img);
        translation t = translate(img);
        EXPECT_EQ(t.code.count({0, r.entry}) != 0 && t.code.at({0, r.entry}).translated, r.accepted) << r.candidate;
        if (r.accepted) continue;
        for (const auto& [at, d] : t.code) EXPECT_TRUE(d.translated) << r.candidate << ": a site at " << std::hex << at.addr;
    }
}

// The manifest says why translated code leaves for code it does not know.
TEST(TranslatorEmit, ManifestListsUnresolvedExitsWithTheirReason) {
    image img = make_image(8, 0x01);
    put(img, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(img, 0x150, {0xCD, 0x00, 0xC0,                    // CALL 0xC000: into RAM
                     0x3E, 0x03, 0xEA, 0x00, 0x20,        // LD A,3; LD (0x2000),A
                     0xCD, 0x00, 0x41,                    // CALL 0x4100 in bank 3
                     0xCD, 0x00, 0x02,                    // CALL 0x0200
                     0xFA, 0x00, 0xC1, 0x6F, 0xFA, 0x01, 0xC1, 0x67,  // HL from RAM
                     0xE9});                              // JP (HL) at 0x0166
    put(img, 0x200, {0xFA, 0x00, 0xC2, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40});  // a bank from RAM; JP 0x4000
    put(img, 0x048, {0xCD, 0x00, 0x50, 0xD9});  // an interrupt handler calls into the window
    put(img, 3 * 0x4000 + 0x100, {0xFA, 0x00, 0xC3, 0xEA, 0x00, 0x20, 0x3C, 0xC9});  // switches to a bank from RAM
    translation t = translate(img);
    const std::string manifest = emit(t).at("manifest.tsv");
    for (const char* line : {"unresolved\t00\t0150\tram-code", "unresolved\t00\t0166\tcomputed-target",
                             "unresolved\t00\t0206\tunknown-bank", "unresolved\t00\t0048\tunknown-bank",
                             "unresolved\t03\t4103\twindow-switched"})
        EXPECT_NE(manifest.find(line), std::string::npos) << line;
}

TEST(TranslatorSelfCheck, ReportsARelationEntryOutsideItsRegion) {
    image img = make_image(2, 0x00);
    put(img, 0x100, {0x00, 0xC3, 0x00, 0x01});
    translation t = translate(img);
    ASSERT_TRUE(self_check(t).empty());
    t.relation[{0, 0x0101}] = {0, 0x0038};
    auto problems = self_check(t);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("00:0101"), std::string::npos);
}

TEST(TranslatorEmit, BankedStoresThroughPairsCheckTheBankRegister) {
    image img = make_image(4, 0x01);
    put(img, 0x100, {0x77, 0xC9});              // bank 0: LD (HL),A; RET
    put(img, 0x4000 + 0x100, {0x77, 0xC9});     // bank 1: the same
    translation t = translate(img, {{1, 0x4100}});
    auto files = emit(t);
    std::string all;
    for (const auto& [name, text] : files) all += text;
    const size_t banked = all.find("// 01:4100  LD (HL),A");
    const size_t fixed = all.find("// 00:0100  LD (HL),A");
    ASSERT_NE(banked, std::string::npos);
    ASSERT_NE(fixed, std::string::npos);
    const std::string check = "if (static_cast<uint16_t>(address - 0x2000) < 0x6000) return;";
    EXPECT_NE(all.substr(banked, 400).find(check), std::string::npos);
    EXPECT_EQ(all.substr(fixed, 300).find(check), std::string::npos);
}

// An installed translation of a test cartridge brings its game layer: the
// page table becomes active at start-up, the image's own digest is the
// expected one, and the configuration follows the header.
TEST(TranslatorEmit, InstalledLayerFollowsTheHeader) {
    struct row {
        uint8_t cgb_flag, sgb_flag, old_licensee;
        const char* config;
    } rows[] = {
        {0x00, 0x00, 0x01, "{0, 0, 0, 0, 0, 0, 1, 1, 0, 100}"},
        {0x80, 0x03, 0x33, "{1, 0, 1, 0, 1, 0, 1, 1, 0, 100}"},
        {0xC0, 0x03, 0x01, "{1, 0, 1, 1, 0, 0, 1, 1, 0, 100}"},  // SGB flag without the new licensee code
    };
    for (const row& r : rows) {
        image img = make_image(2, 0x00);
        img.bytes[0x143] = r.cgb_flag;
        img.bytes[0x146] = r.sgb_flag;
        img.bytes[0x14B] = r.old_licensee;
        translation t;
        t.img = &img;
        t.opts.name = "cart";
        t.opts.install = true;
        t.opts.header_config = true;
        discover(t);
        form_regions(t);
        const std::string layer = emit(t).at("layer.cpp");
        EXPECT_NE(layer.find(r.config), std::string::npos) << layer;
        EXPECT_NE(layer.find("gb_set_page_table(&kt_cart::page_table)"), std::string::npos);
        EXPECT_NE(layer.find("return \"" + sha256_hex(img.bytes) + "\";"), std::string::npos);
        EXPECT_NE(layer.find("return &kt_cart::code_fingerprints;"), std::string::npos);
    }
    // Not installed: only the page table, no hooks.
    image img = make_image(2, 0x00);
    translation t;
    t.img = &img;
    discover(t);
    form_regions(t);
    const std::string layer = emit(t).at("layer.cpp");
    EXPECT_EQ(layer.find("game_expected_sha256"), std::string::npos);
    EXPECT_EQ(layer.find("gb_set_page_table"), std::string::npos);
}

// An image other than the game's own names its saves from its header, so
// two images never share a .sav; the game's own image keeps the game's
// built-in identifier (the layer leaves the default in place).
TEST(TranslatorEmit, SaveIdentifierOfAnImageComesFromItsHeader) {
    struct row {
        const char* title;  // 15 header bytes at most
        uint8_t sum_hi, sum_lo;
        const char* identifier;
    } rows[] = {
        {"KESTREL DEMO", 0x3F, 0x2A, "KESTREL_DEMO_3F2A"},
        {"../..\\x", 0x00, 0x01, "______x_0001"},       // never a path
        {"", 0xBE, 0xEF, "game_BEEF"},                  // no title
        {"SPACED   ", 0x12, 0x34, "SPACED_1234"},      // trailing spaces dropped
        {"QUOTE\"", 0x00, 0x00, "QUOTE__0000"},
    };
    for (const row& r : rows) {
        image img = make_image(2, 0x00);
        std::fill(img.bytes.begin() + 0x134, img.bytes.begin() + 0x144, 0);
        std::copy(r.title, r.title + std::strlen(r.title), img.bytes.begin() + 0x134);
        img.bytes[0x14E] = r.sum_hi;
        img.bytes[0x14F] = r.sum_lo;
        EXPECT_EQ(image_save_identifier(img), r.identifier) << r.title;
        translation t;
        t.img = &img;
        t.opts.install = true;
        discover(t);
        form_regions(t);
        const std::string layer = emit(t).at("layer.cpp");
        EXPECT_NE(layer.find(std::string("game_save_identifier(void) { return \"") + r.identifier + "\"; }"),
                  std::string::npos)
            << layer;
        EXPECT_NE(layer.find(std::string("game_patch_name(void) { return \"") + r.identifier + ".bps\"; }"),
                  std::string::npos);
        t.opts.game_sha256 = sha256_hex(img.bytes);
        const std::string own = emit(t).at("layer.cpp");
        EXPECT_EQ(own.find("game_save_identifier"), std::string::npos) << "the game's own image keeps its name";
        EXPECT_NE(own.find("game_translated_title"), std::string::npos);
    }
}

// The fingerprinted bytes are those of the translated instructions: operands
// included, overlapping decodings merged, an untranslated site's opcode and
// every byte never decoded left out, banked code at its file offset.
TEST(TranslatorFingerprints, SpansCoverTheTranslatedInstructionBytes) {
    image img = make_image(4, 0x01);
    img.bytes.assign(img.bytes.size(), 0x76);  // HALT (not decoded unless reached)
    for (uint16_t v = 0x00; v <= 0x60; v += 8) img.bytes[v] = 0xC9;
    // LD A,2; LD (0x2000),A; CALL 0x4000; CALL 0x0160; JP 0x0150
    put(img, 0x100, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0xCD, 0x60, 0x01, 0xC3, 0x50, 0x01});
    put(img, 0x150, {0x3E, 0x3E, 0x18, 0xFD});  // LD A,0x3E; JR 0x0151 (LD A,0x18 in the operands)
    put(img, 0x160, {0x3C, 0xD3});              // INC A; an unused opcode
    put(img, 2 * 0x4000, {0x3C, 0xC9});         // bank 2: INC A; RET
    translation t = translate(img);
    ASSERT_TRUE(self_check(t).empty());
    const auto spans = region_spans(t);
    ASSERT_EQ(spans.size(), t.regions.size());
    std::set<uint32_t> covered;
    for (const auto& list : spans)
        for (size_t k = 0; k < list.size(); ++k) {
            if (k) {
                EXPECT_GT(list[k].offset, list[k - 1].offset + list[k - 1].length) << "merged and ascending";
            }
            for (uint32_t i = 0; i < list[k].length; ++i) covered.insert(list[k].offset + i);
        }
    std::set<uint32_t> expected;
    for (uint32_t v = 0x00; v <= 0x60; v += 8) expected.insert(v);
    for (uint32_t a = 0x100; a < 0x10E; ++a) expected.insert(a);
    for (uint32_t a = 0x150; a < 0x154; ++a) expected.insert(a);
    expected.insert(0x160);
    expected.insert(0x8000);
    expected.insert(0x8001);
    EXPECT_EQ(covered, expected);
}

TEST(TranslatorSha256, KnownDigests) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::vector<uint8_t> million(1000000, 'a');
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
