/*
 * Exercises the lockstep comparison harness from its parts up to whole runs: parsing and applying
 * input scripts, comparing two contexts field by field, reading memory without disturbing it, and
 * then diff_run, which uses two contexts at once. A test builds a tiny looping ROM, makes one or
 * two contexts from it, plants a difference or a script, and reads the outcome from the message,
 * the result and the captured stderr. The runs also touch process-wide switches and the contexts'
 * joypad pointers, so some tests check that these come back unchanged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/gb.h"
#include "support/context_ptr.h"
#include "state/diff.h"
#include "state/hash.h"

namespace {

// A 32 KiB ROM-only image whose entry point runs a counting loop:
// 0100: INC A; LD (C000),A; INC B; JR 0100
std::vector<uint8_t> loop_rom() {
    // The zero fill also sets the cartridge type byte at 0147 to 0, which means ROM only.
    std::vector<uint8_t> rom(0x8000, 0x00);
    // The last byte, 0xF9, is -7: the seven bytes end at 0107, and the jump returns to 0100.
    const uint8_t code[] = {0x3C, 0xEA, 0x00, 0xC0, 0x04, 0x18, 0xF9};
    std::copy(std::begin(code), std::end(code), rom.begin() + 0x100);
    const char title[] = "DIFFLOOP";
    std::copy(title, title + 8, rom.begin() + 0x134);
    uint8_t sum = 0;
    // This is the header checksum over 0134 to 014C, so it has to follow the title. The title's
    // letters add up to 595 and the 25 bytes take off one more each: -620 modulo 256 is 0x94.
    for (int i = 0x134; i <= 0x14C; ++i) sum = uint8_t(sum - rom[i] - 1);
    rom[0x14D] = sum;
    return rom;
}

// The type byte is copied into the context by hand, and before the reset. If creation fails, the
// null pointer is handed back without touching the ROM.
ctx_ptr make_ctx(const std::vector<uint8_t>& rom) {
    ctx_ptr c(gb_create(nullptr));
    if (!c) return c;
    gb_load_rom(c.get(), rom.data(), rom.size());
    c->mbc_type = rom[0x147];
    gb_reset(c.get(), true);
    return c;
}

TEST(DiffScript, RefusesOversizeScriptsAndBadTokens) {
    static diff_script script;
    char error[256];
    std::string text;
    // Builds "0:A:1,1:A:1,..." with 257 valid entries, one above the limit, so only the count can
    // be at fault.
    for (int i = 0; i < 257; ++i) text += (i ? "," : "") + std::to_string(i) + ":A:1";
    EXPECT_FALSE(diff_script_parse(text.c_str(), &script, error));
    EXPECT_STREQ(error, "input script exceeds 256 entries");

    EXPECT_FALSE(diff_script_parse("1:A:1, 5:B ", &script, error));
    // Tokens are cut at the commas and not trimmed, so the message repeats the blanks on both
    // sides of " 5:B ".
    EXPECT_STREQ(error, "invalid input script token:  5:B ");

    EXPECT_TRUE(diff_script_parse(nullptr, &script, error));
    // A null script is valid and empty. The object is static and has been through two refused
    // parses, so the count must be reset here.
    EXPECT_EQ(script.count, 0u);
    // A lower-case prefix is accepted, and "UA" names two buttons in one entry, which still counts
    // once.
    EXPECT_TRUE(diff_script_parse("c10:UA:5,F2:S:1", &script, error));
    EXPECT_EQ(script.count, 2u);
}

TEST(DiffScript, PressInTheSelectedGroupRaisesTheJoypadInterrupt) {
    auto rom = loop_rom();
    auto c = make_ctx(rom);
    static diff_script script;
    char error[256];
    ASSERT_TRUE(diff_script_parse("0:A:2", &script, error));
    gb_joypad_lines lines{0xFF, 0xFF};
    // The select bits are active low: 0x10 leaves bit 5 clear, which picks the button group that A
    // belongs to.
    c->io[0] = 0x10;  // buttons selected
    c->io[0x0F] = 0;
    c->halted = 1;
    diff_script_apply(&script, c.get(), &lines);
    // A is bit 0 and pressed means low, so 0xFF becomes 0xFE. The same press must set bit 4 of the
    // interrupt flags and wake the halted CPU.
    EXPECT_EQ(lines.buttons, 0xFE);
    EXPECT_TRUE(c->io[0x0F] & 0x10);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->last_joypad, 0xFE);

    // Held, not newly pressed: no second request.
    c->io[0x0F] = 0;
    diff_script_apply(&script, c.get(), &lines);
    EXPECT_EQ(c->io[0x0F], 0);
}

TEST(DiffCompare, ReportsTheFirstDifferenceInItsFormat) {
    auto rom = loop_rom();
    auto a = make_ctx(rom), b = make_ctx(rom);
    char msg[256];
    EXPECT_TRUE(diff_compare_contexts(a.get(), b.get(), true, msg));

    // 2^32 has all its low 32 bits clear, so a comparison or a print cut to 32 bits would see 0 on
    // both sides.
    b->rtc.last_time = 0x100000000ull;
    EXPECT_FALSE(diff_compare_contexts(a.get(), b.get(), true, msg));
    EXPECT_STREQ(msg, "rtc.last_time mismatch: 0 != 4294967296");
    // The comparison stops at its first difference, so each one is undone before the next is
    // planted.
    b->rtc.last_time = 0;

    b->serial_cycles_remaining = -1;
    a->serial_cycles_remaining = 5;
    EXPECT_FALSE(diff_compare_contexts(a.get(), b.get(), true, msg));
    EXPECT_STREQ(msg, "serial_cycles_remaining mismatch: 5 != -1");
    a->serial_cycles_remaining = -1;

    b->wram[0x1234] = 0x5A;
    // With the flag false the WRAM difference goes unreported; the same pair fails as soon as it
    // is true.
    EXPECT_TRUE(diff_compare_contexts(a.get(), b.get(), false, msg));
    EXPECT_FALSE(diff_compare_contexts(a.get(), b.get(), true, msg));
    EXPECT_STREQ(msg, "WRAM mismatch at offset 0x1234: 00 != 5A");
}

TEST(DiffPeek, ReadsBackingMemoryWithoutSideEffects) {
    auto rom = loop_rom();
    auto c = make_ctx(rom);
    c->wram[0x123] = 0x77;
    c->io[GB_IO_IE_INDEX] = 0x1F;
    // Taken after the setup writes, so that only the peeks lie between the two hashes.
    uint64_t before = hash_state(c.get(), nullptr);
    EXPECT_EQ(diff_peek8(c.get(), 0xFEA0), 0xFF);
    // E000 and up mirrors C000, so E123 and C123 both read wram[0x123].
    EXPECT_EQ(diff_peek8(c.get(), 0xE123), 0x77);
    EXPECT_EQ(diff_peek8(c.get(), 0xC123), 0x77);
    EXPECT_EQ(diff_peek8(c.get(), 0xFFFF), 0x1F);
    EXPECT_EQ(diff_peek8(c.get(), 0x0100), 0x3C);
    EXPECT_EQ(diff_peek8(c.get(), 0xA000), 0xFF);  // no cartridge RAM
    EXPECT_EQ(hash_state(c.get(), nullptr), before);
}

TEST(DiffRun, InterpreterAgainstItselfMatchesWithProgressLines) {
    auto rom = loop_rom();
    auto a = make_ctx(rom), b = make_ctx(rom);
    diff_options opt;
    opt.steps = 3000;
    opt.log = 1000;
    diff_result r;
    testing::internal::CaptureStderr();
    bool ok = diff_run(a.get(), b.get(), &opt, &r);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << r.message << "\n" << log;
    EXPECT_EQ(r.steps, 3000u);
    EXPECT_STREQ(r.message, "matched");
    size_t p1 = log.find("[DIFF] Matched 1000/3000 steps");
    size_t p2 = log.find("[DIFF] Matched 2000/3000 steps");
    size_t p3 = log.find("[DIFF] Matched 3000/3000 steps");
    size_t fin = log.find("[DIFF] Matched generated and interpreter execution for 3000 steps");
    // find gives npos, the largest size_t, for a missing line, so the ordering already fails if
    // any of the first three is absent; only the last needs its own test.
    EXPECT_TRUE(p1 < p2 && p2 < p3 && p3 < fin && fin != std::string::npos) << log;
}

TEST(DiffRun, StopsAtTheFirstDifferenceAndRestoresTheSwitches) {
    auto rom = loop_rom();
    auto a = make_ctx(rom), b = make_ctx(rom);
    // Steps are counted from 1, unlike the co-simulation's checkpoints, so a difference present at
    // the start is reported as step 1. The log names the address before that step and the three
    // bytes found there.
    b->b = 1;  // B differs from the start
    instruction_limit = 0;
    // The interpreted context's steps must not reach the fallback log.
    interp_log_enabled = true;
    bool log_on = interp_log_enabled;
    diff_options opt;
    opt.steps = 100;
    diff_result r;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(diff_run(a.get(), b.get(), &opt, &r));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.failed_step, 1u);
    EXPECT_STREQ(r.message, "b mismatch: 0 != 1");
    EXPECT_NE(log.find("[DIFF] Mismatch at step 1 before 000:0100 opcode=3C EA 00"), std::string::npos) << log;
    EXPECT_NE(log.find("[DIFF] Generated PC="), std::string::npos);
    EXPECT_EQ(interp_log_enabled, log_on);
    EXPECT_EQ(log.find("[INTERP]"), std::string::npos) << "the interpreted steps were logged";
    EXPECT_EQ(a->joypad_override, nullptr);
}

TEST(DiffRun, ScriptedRunPutsTheCallersJoypadOverridesBack) {
    auto rom = loop_rom();
    auto a = make_ctx(rom), b = make_ctx(rom);
    const gb_joypad_lines own_a{0xFF, 0xFF}, own_b{0xFF, 0xFF};
    a->joypad_override = &own_a;
    b->joypad_override = &own_b;
    diff_options opt;
    opt.steps = 100;
    opt.log = 0;
    // The press outlasts the 100 steps, so A is still held when the run ends and last_joypad can
    // show it. The callers' own lines are all released and would have left 0xFF.
    opt.input = "0:A:1000";
    diff_result r;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(diff_run(a.get(), b.get(), &opt, &r)) << r.message;
    testing::internal::GetCapturedStderr();
    // The script drove both machines through the harness's own lines ...
    EXPECT_EQ(a->last_joypad, 0xFE);
    EXPECT_EQ(b->last_joypad, 0xFE);
    // ... which lived on its stack: neither context may keep pointing there.
    EXPECT_EQ(a->joypad_override, &own_a);
    EXPECT_EQ(b->joypad_override, &own_b);
}

TEST(DiffRun, FrameLimitWithoutStepLimitAndBadScript) {
    auto rom = loop_rom();
    auto a = make_ctx(rom), b = make_ctx(rom);
    diff_options opt;
    // Zero steps means no step limit here, so the frame count alone has to end the run.
    opt.steps = 0;
    opt.frames = 2;
    opt.log = 0;
    diff_result r;
    testing::internal::CaptureStderr();
    bool ok = diff_run(a.get(), b.get(), &opt, &r);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << r.message;
    EXPECT_EQ(r.frames, 2u);
    // The four instructions of the loop take 36 cycles, 9 on average, and a frame has 70224, or
    // some 7800 steps. More than 10000 therefore takes over one frame's worth.
    EXPECT_GT(r.steps, 10000u);

    opt.input = "nonsense";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(diff_run(a.get(), b.get(), &opt, &r));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[DIFF] invalid input script token: nonsense"),
              std::string::npos);
    // The result still held the first run's count, so a refused script must reset it too.
    EXPECT_EQ(r.steps, 0u);
}

}  // namespace
