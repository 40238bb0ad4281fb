// Co-simulation on a small colour cartridge that polls the buttons, keeps
// every button it saw pressed in C001 and counts in B.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ppu.h"
#include "state/cosim.h"
#include "state/hash.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

// The button lines are active low, so CPL and AND 0x0F leave a 1 for each held button, and OR (HL)
// adds them to what C001 already holds: a button seen once stays recorded after its release. The
// jump offset 0xEF is -17, counted from 0x0161, and so lands on 0x0150; an opcode added to or
// taken from the loop changes that offset.
std::vector<uint8_t> polling_cart() {
    return cart::builder()
        .cgb_flag(0x80)
        .title("COSIM")
        .code(0x0150, {
                          0x3E, 0x10,        // ld a,0x10: select the buttons
                          0xE0, 0x00,        // ldh (0x00),a
                          0xF0, 0x00,        // ldh a,(0x00)
                          0x2F,              // cpl
                          0xE6, 0x0F,        // and 0x0F
                          0x21, 0x01, 0xC0,  // ld hl,0xC001
                          0xB6,              // or (hl)
                          0x77,              // ld (hl),a
                          0x04,              // inc b
                          0x18, 0xEF,        // jr 0x0150
                      })
        .build();
}

ctx_ptr boot(const std::vector<uint8_t>& rom) {
    gb_config cfg{};
    cfg.model = 1;
    cfg.cgb_supported = 1;
    return boot_context(rom, cfg);
}

// Two contexts booted from the same image and configuration, so a difference between them comes
// from the test or the run. The member order matters: rom is initialised before the two boot calls
// read it, and is destroyed after both contexts.
struct Pair {
    std::vector<uint8_t> rom = polling_cart();
    ctx_ptr a = boot(rom), b = boot(rom);
};

struct Outcome {
    bool ok;
    verify_result r;
    std::string log;
};

// Steps both contexts inside a stderr capture, since the harness reports there as well as in the
// result. Captures cannot be nested, so a test must not hold one of its own around this call. The
// contexts stay in p afterwards, advanced, for the test to inspect.
Outcome run(Pair& p, const cosim_options& opt) {
    Outcome out;
    testing::internal::CaptureStderr();
    out.ok = cosim_run(p.a.get(), p.b.get(), &opt, &out.r);
    out.log = testing::internal::GetCapturedStderr();
    return out;
}

struct WindowLine {
    unsigned long long cp;
    uint32_t cycles;
    bool split;
};

// Picks the checkpoint window out of a captured log and ignores every line that does not parse.
// Blanks in a scanf format match any run of blanks, so per-checkpoint progress lines of the form
// "[COSIM] cp=0 cyc=" would be taken as well; use it only on runs that leave opt.log alone.
std::vector<WindowLine> window_lines(const std::string& log) {
    std::vector<WindowLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        WindowLine w{};
        // Both numbers have to convert; the window's header line stops at "cp=" and yields none.
        if (std::sscanf(line.c_str(), "[COSIM]   cp=%llu cyc=%u", &w.cp, &w.cycles) == 2) {
            w.split = line.find("  <-- SPLIT") != std::string::npos;
            lines.push_back(w);
        }
    }
    return lines;
}

// `cycles` and every record of the machine that holds a value of it, moved
// by the same amount; a multiple of 256 keeps the tick's catch-up phase.
void move_cycle_anchors(gb_context* c, uint32_t by) {
    // The additions are modulo 2^32, so a huge `by` acts as a step backwards, and the distances
    // between the counter and its anchors stay as they were. An anchor left out would see a false
    // jump in elapsed time.
    c->cycles += by;
    c->last_sync_cycles += by;
    c->slice_start += by;
    c->lcd_off_start_cycles += by;
    c->ppu->line_start_cycle += by;
    c->ppu->stat_change_cycle += by;
}

// One injected fault and where it has to surface. `name` serves twice: as the subsystem in the
// expected divergence line and as the suffix of the test's name. `part` is the index of the state
// hash part that must split first.
struct FaultCase {
    const char* name;
    int32_t inject;
    int part;
    const char* message;  // start of the exact comparison's text
};

class CosimFault : public testing::TestWithParam<FaultCase> {};

// Runs the default pair with one fault at checkpoint 10 and checks the same verdict twice, in the
// result and in the log.
TEST_P(CosimFault, IsCaughtAtItsCheckpointInItsPart) {
    const FaultCase& fc = GetParam();
    Pair p;
    cosim_options opt;
    opt.inject = fc.inject;
    opt.inject_at = 10;
    Outcome out = run(p, opt);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.r.matched, 0);
    EXPECT_EQ(out.r.failed_checkpoint, 10u);
    // Checkpoints are numbered from 0, so 0 to 9 have matched before number 10 fails and the count
    // equals the failing index.
    EXPECT_EQ(out.r.checkpoints, 10u);
    EXPECT_EQ(out.r.diverging_part, fc.part);
    EXPECT_EQ(out.r.cycles, p.a->cycles);
    // rfind with position 0 can only match at the very start, which makes it a prefix test; the
    // differing values after the prefix are left open.
    EXPECT_EQ(std::string(out.r.message).rfind(fc.message, 0), 0u) << out.r.message;

    char start[128];
    // The options leave stride and audit unset, so this line also pins their defaults, 456 and 0.
    std::snprintf(start, sizeof start, "[COSIM] start pair=(generated vs interpreter) stride=456 audit=0 inject=%d@10\n",
                  fc.inject);
    EXPECT_EQ(out.log.rfind(start, 0), 0u) << out.log;
    char injected[96];
    std::snprintf(injected, sizeof injected, "[COSIM] injected fault target=%d at checkpoint 10\n", fc.inject);
    EXPECT_NE(out.log.find(injected), std::string::npos);
    char divergence[96];
    std::snprintf(divergence, sizeof divergence, "[COSIM] FIRST DIVERGENCE at checkpoint 10 cyc=%u subsystem=%s\n",
                  out.r.cycles, fc.name);
    // Searching for both lines as one string also demands that the detail line follows the
    // divergence line directly.
    EXPECT_NE(out.log.find(divergence + std::string("[COSIM] ") + out.r.message + "\n"), std::string::npos)
        << out.log;
    EXPECT_NE(out.log.find("[DIFF] A PC="), std::string::npos);
    EXPECT_NE(out.log.find("[DIFF] B PC="), std::string::npos);
}

// The lambda turns the case name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CosimFault,
                         testing::Values(FaultCase{"wram", COSIM_INJECT_WRAM, 7, "WRAM mismatch at offset 0x123: "},
                                         FaultCase{"ppu", COSIM_INJECT_PPU, 5, "PPU field mode_cycles mismatch: "},
                                         FaultCase{"apu", COSIM_INJECT_APU, 6, "APU internal state mismatch: "},
                                         FaultCase{"cpu", COSIM_INJECT_CPU, 0, "b mismatch: "},
                                         FaultCase{"timer", COSIM_INJECT_TIMER, 1, "div_counter mismatch: "}),
                         [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// The window holds at most 64 checkpoints. A fault at 100 shows 37 to 100, while one at 5 has only
// 0 to 5 to show, six lines.
TEST(Cosim, WindowShowsTheLastCheckpointsOldestFirst) {
    struct Case {
        uint64_t inject_at;
        size_t lines;
    } cases[] = {{100, 64}, {5, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inject_at);
        Pair p;
        cosim_options opt;
        opt.inject = COSIM_INJECT_CPU;
        opt.inject_at = c.inject_at;
        Outcome out = run(p, opt);
        char header[64];
        std::snprintf(header, sizeof header, "[COSIM] window (last %zu checkpoints):\n", c.lines);
        EXPECT_NE(out.log.find(header), std::string::npos) << out.log;
        auto lines = window_lines(out.log);
        ASSERT_EQ(lines.size(), c.lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // The last line is the failing checkpoint itself. For the fault at 100 the first line
            // is 100 + 1 - 64 + 0 = 37, and i = 63 gives 100.
            EXPECT_EQ(lines[i].cp, c.inject_at + 1 - c.lines + i);
            EXPECT_EQ(lines[i].split, i + 1 == lines.size());
            if (i) {
                EXPECT_GT(lines[i].cycles, lines[i - 1].cycles);
            }
        }
    }
}

// Covers the fallback message, when the hashes differ but the field-by-field comparison finds
// nothing to name. The difference is planted before the run, so the first checkpoint must already
// report it.
TEST(Cosim, HashSplitTheExactCompareCannotPlaceIsSaidSo) {
    Pair p;
    // Hashed with the PPU but outside every field the exact comparison reads.
    p.a->ppu->bg_priority_row[255] = 1;
    cosim_options opt;
    Outcome out = run(p, opt);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.r.failed_checkpoint, 0u);
    EXPECT_EQ(out.r.diverging_part, 5);
    EXPECT_STREQ(out.r.message, "hash split in subsystem 'ppu' not localized by exact compare");
}

TEST(Cosim, StrideZeroPlacesTheCheckpointsOfTheDefaultStride) {
    std::vector<std::string> logs;
    // The zero stride runs first, so logs[0], which the closing checks read, belongs to it.
    for (uint32_t stride : {0u, 456u}) {
        Pair p;
        cosim_options opt;
        opt.stride = stride;
        opt.checkpoints = 20;
        opt.log = 1;
        Outcome out = run(p, opt);
        EXPECT_TRUE(out.ok) << out.r.message;
        EXPECT_EQ(out.r.checkpoints, 20u);
        EXPECT_NE(out.log.find("stride=456 "), std::string::npos);
        logs.push_back(out.log);
    }
    // The logs carry each cycle count and the final chain, so equal text means equal checkpoint
    // positions and equal hashes.
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_NE(logs[0].find("[COSIM] cp=0 cyc="), std::string::npos);
    EXPECT_NE(logs[0].find("[COSIM] cp=19 cyc="), std::string::npos);
    EXPECT_NE(logs[0].find("[COSIM] MATCHED 20 checkpoints / 0 frames; chain="), std::string::npos);
}

TEST(Cosim, EveryPairMatchesToItsLimitWithTheSameChain) {
    struct Case {
        const char* name;
        int32_t mode_a, mode_b;
    } pairs[] = {{"generated vs interpreter", 0, 1}, {"generated vs generated", 0, 0},
                 {"interpreter vs interpreter", 1, 1}};
    // Zero stands for "no pair has run yet": the first pair only sets the value, and each later
    // one is compared with its predecessor.
    uint64_t chain = 0;
    for (const Case& c : pairs) {
        SCOPED_TRACE(c.name);
        Pair p;
        const uint32_t start = p.a->cycles;
        cosim_options opt;
        opt.mode_a = c.mode_a;
        opt.mode_b = c.mode_b;
        opt.frames = 2;
        Outcome out = run(p, opt);
        EXPECT_TRUE(out.ok) << out.r.message;
        EXPECT_EQ(out.r.frames, 2u);
        // Zero is also what a failure at the first checkpoint reports, so this field alone does
        // not tell a match; ok and diverging_part = -1 do.
        EXPECT_EQ(out.r.failed_checkpoint, 0u);
        EXPECT_EQ(out.r.diverging_part, -1);
        EXPECT_STREQ(out.r.message, "matched");
        EXPECT_EQ(out.r.pc_a, p.a->pc);
        EXPECT_EQ(out.r.pc_b, p.b->pc);
        // One checkpoint per stride run; the step that ends the last frame
        // ends the run before a checkpoint it may have reached.
        const uint64_t strides = (p.a->cycles - start) / 456;
        EXPECT_TRUE(out.r.checkpoints == strides || out.r.checkpoints + 1 == strides) << out.r.checkpoints;
        EXPECT_NE(out.log.find(std::string("[COSIM] start pair=(") + c.name + ")"), std::string::npos);
        if (chain) {
            EXPECT_EQ(out.r.chain, chain);
        }
        chain = out.r.chain;
    }
    // A chain still equal to the seed would satisfy the comparisons above without any checkpoint
    // having been mixed in.
    EXPECT_NE(chain, HASH_SEED);

    // A fault number beyond the five is logged and changes nothing.
    Pair p;
    cosim_options opt;
    opt.inject = 9;
    opt.inject_at = 3;
    opt.checkpoints = 10;
    Outcome out = run(p, opt);
    EXPECT_TRUE(out.ok) << out.r.message;
    EXPECT_NE(out.log.find("[COSIM] injected fault target=9 at checkpoint 3\n"), std::string::npos);
}

// The planted difference is outside the hash, so only the byte comparison that audit adds at a
// checkpoint can find it. No hash part split, hence diverging_part stays -1 although the run
// failed.
TEST(Cosim, AuditFindsWhatTheHashSkipsFromCheckpointZero) {
    Pair p;
    p.b->last_joypad = 0x0F;  // compared exactly, never hashed
    cosim_options opt;
    opt.audit = 1;
    Outcome out = run(p, opt);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.r.failed_checkpoint, 0u);
    EXPECT_EQ(out.r.diverging_part, -1);
    EXPECT_STREQ(out.r.message, "audit failure (hash/byte disagree): last_joypad mismatch: 255 != 15");
    // The three escaped bytes are the UTF-8 form of an em dash, written out so that the match does
    // not depend on the source file's encoding.
    EXPECT_NE(out.log.find("[COSIM] AUDIT FAILURE at checkpoint 0: hashes matched but bytes differ "
                           "(last_joypad mismatch: 255 != 15) \xE2\x80\x94 TOOL BUG\n"),
              std::string::npos)
        << out.log;

    // Without the audit the same pair runs to its limit.
    Pair q;
    // A fresh pair gets the same difference, because the first run has already advanced p. The
    // match over 50 checkpoints also shows that the stale value does not leak into hashed state.
    q.b->last_joypad = 0x0F;
    opt.audit = 0;
    opt.checkpoints = 50;
    EXPECT_TRUE(run(q, opt).ok);
}

TEST(Cosim, OneScriptDrivesBothContextsAlike) {
    Pair p;
    cosim_options opt;
    opt.frames = 3;
    // One entry is placed by F and one by C, so both kinds of position are exercised in a single
    // script.
    opt.input = "F1:A:1,C1000:S:500";
    Outcome out = run(p, opt);
    EXPECT_TRUE(out.ok) << out.r.message << "\n" << out.log;
    // Both saw A (bit 0) and Start (bit 3) pressed.
    EXPECT_EQ(p.a->wram[1], 0x09);
    EXPECT_EQ(p.b->wram[1], 0x09);
    EXPECT_EQ(p.a->joypad_override, nullptr);
    EXPECT_EQ(p.b->joypad_override, nullptr);
}

// The token lacks its third field. The log is compared whole, so not even the start line may
// precede the error, and the unchanged counters prove that neither context stepped.
TEST(Cosim, BadScriptEndsTheRunBeforeTheFirstStep) {
    Pair p;
    const uint32_t cycles = p.a->cycles;
    cosim_options opt;
    opt.input = "5:A";
    Outcome out = run(p, opt);
    EXPECT_FALSE(out.ok);
    EXPECT_STREQ(out.r.message, "invalid input script token: 5:A");
    EXPECT_EQ(out.log, "[COSIM] invalid input script token: 5:A\n");
    EXPECT_EQ(p.a->cycles, cycles);
    EXPECT_EQ(p.b->cycles, cycles);
}

// A run may change three process-wide variables and both contexts' joypad pointers. The table
// takes it through a match, a divergence, an audit failure and a refused script, and each must
// leave all five as it found them.
TEST(Cosim, EveryWayOutPutsTheProcessSwitchesBack) {
    struct Case {
        const char* name;
        bool matched;
        const char* input;
        int32_t inject;
        uint64_t audit;
        uint8_t last_joypad_b;
    } cases[] = {
        {"matched", true, "F0:A:2", COSIM_INJECT_NONE, 0, 0xFF},
        {"diverged", false, "F0:A:2", COSIM_INJECT_CPU, 0, 0xFF},
        {"audit failure", false, nullptr, COSIM_INJECT_NONE, 1, 0x0F},
        {"bad script", false, "F0:A", COSIM_INJECT_NONE, 0, 0xFF},
    };
    // Saved because the loop overwrites these globals for the whole process. The checks inside are
    // non-fatal, so a failing case still reaches the restoring lines at the end.
    const uint64_t saved_counter = instruction_counter, saved_limit = instruction_limit;
    const bool saved_log = interp_log_enabled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        // 0xFF is the value context A holds after boot, so it leaves the pair equal; 0x0F plants
        // the difference for the audit case.
        p.b->last_joypad = c.last_joypad_b;
        const gb_joypad_lines own_a{0xFE, 0xFD}, own_b{0xFB, 0xF7};
        p.a->joypad_override = &own_a;
        p.b->joypad_override = &own_b;
        instruction_counter = 1234;
        instruction_limit = 1000000000000ull;
        interp_log_enabled = true;
        cosim_options opt;
        opt.input = c.input;
        opt.inject = c.inject;
        opt.inject_at = 2;
        opt.audit = c.audit;
        opt.checkpoints = 20;
        Outcome out = run(p, opt);
        EXPECT_EQ(out.ok, c.matched) << out.r.message;
        EXPECT_EQ(instruction_counter, 1234u);
        EXPECT_EQ(instruction_limit, 1000000000000ull);
        EXPECT_TRUE(interp_log_enabled);
        // Compared by address: a pointer to other lines with equal contents would not do.
        EXPECT_EQ(p.a->joypad_override, &own_a);
        EXPECT_EQ(p.b->joypad_override, &own_b);
        // own_a and own_b are declared after p and so are destroyed before it; clearing the
        // pointers keeps the contexts from holding dead addresses while they are torn down.
        p.a->joypad_override = p.b->joypad_override = nullptr;
    }
    instruction_counter = saved_counter;
    instruction_limit = saved_limit;
    interp_log_enabled = saved_log;
}

TEST(Cosim, CheckpointsKeepTheirStrideAcrossTheCycleCounterWrap) {
    Pair p;
    // 256 * 36 is 9216 cycles, or 20.2 strides of 456. The fault at checkpoint 30 comes after 31
    // strides, 14136 cycles, and so lies well past the wrap.
    const uint32_t by = 0u - 256u * 36u;  // the counter wraps some 20 strides in
    move_cycle_anchors(p.a.get(), by);
    move_cycle_anchors(p.b.get(), by);
    const uint32_t start = p.a->cycles;
    cosim_options opt;
    opt.inject = COSIM_INJECT_WRAM;
    opt.inject_at = 30;
    Outcome out = run(p, opt);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.r.failed_checkpoint, 30u);
    EXPECT_EQ(out.r.diverging_part, 7);
    // Only a wrapped counter can be below its starting value after running forward; without this
    // check the test could pass without meeting the wrap.
    EXPECT_LT(out.r.cycles, start) << "the counter did not wrap";
    auto lines = window_lines(out.log);
    // 31 lines fit in the window's 64, so every checkpoint from 0 is there and the index k is the
    // checkpoint's number.
    ASSERT_EQ(lines.size(), 31u);
    for (size_t k = 0; k < lines.size(); ++k) {
        // Checkpoint k comes at the first step that reaches (k + 1) strides.
        const uint32_t ran = lines[k].cycles - start;
        EXPECT_GE(ran, (k + 1) * 456) << "checkpoint " << k;
        // The allowance covers the overshoot of the instruction that crosses the boundary. It is
        // 24 for every k, so overshoots must not add up: a stride measured from the previous
        // checkpoint's actual cycle would drift out of it.
        EXPECT_LT(ran, (k + 1) * 456 + 24) << "checkpoint " << k;
    }
}

}  // namespace
