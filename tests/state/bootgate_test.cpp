// The boot gate with synthetic boot images of our own (tests/boot, assembled
// at build time) on small in-memory cartridges.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ppu.h"
#include "state/bootgate.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

// Reads the whole image as raw bytes. A missing file is not reported here but gives an empty
// vector, so Gate prints the size when loading fails.
std::vector<uint8_t> boot_image(const char* name) {
    std::ifstream in(std::string(KESTREL_BOOT_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A cartridge with `at_150` at 0150 (data for the long image, RET for the
// escaping one) and a spin at 0200, where the long image's own code must
// run instead.
std::vector<uint8_t> cartridge(uint8_t at_150) {
    // 18 FE is a relative jump by -2, from 0202 back to 0200, so code fetched from the cartridge
    // there never gets any further.
    return cart::builder().cgb_flag(0x80).title("BOOTGATE").code(0x0150, {at_150}).code(0x0200, {0x18, 0xFE}).build();
}

// Model 1 is the colour machine and model 0 the DMG. Colour support follows the model, so both
// settings always agree.
ctx_ptr context(const std::vector<uint8_t>& rom, uint8_t model) {
    gb_config cfg{};
    cfg.model = model;
    cfg.cgb_supported = model == 1;
    return boot_context(rom, cfg);
}

// A pair of machines with the same cartridge and model. lle gets the boot image and runs it; hle
// keeps the built-in state after boot and is what lle is compared with. The default byte C9 is a
// RET.
struct Gate {
    ctx_ptr lle, hle;
    Gate(const char* image, uint8_t at_150 = 0xC9, uint8_t model = 1) {
        auto rom = cartridge(at_150);
        lle = context(rom, model);
        hle = context(rom, model);
        auto bytes = boot_image(image);
        EXPECT_TRUE(gb_load_boot_rom(lle.get(), bytes.data(), bytes.size())) << image << ": " << bytes.size();
        // The reset has to follow the load, so that lle starts in the boot image instead of the
        // state boot_context left it in.
        gb_reset(lle.get(), false);
    }
    bool ok = false;
    verify_result r{};
    std::string log;
    // Runs the gate and keeps its verdict, details and log. A cap of 0 does not mean zero cycles:
    // tests that pass none expect a complete hand-off.
    void run(uint64_t cap = 0) {
        testing::internal::CaptureStderr();
        ok = bootgate_run(lle.get(), hle.get(), cap, &r);
        log = testing::internal::GetCapturedStderr();
    }
};

// The search resumes one character after each hit, so overlapping matches would count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Follows the DIV line only when the two machines disagree. The escaped bytes are a dash in UTF-8.
const char* const kDivSuffix =
    " \xE2\x80\x94 boot-timing fidelity signal; SameBoy (Phase B) arbitrates whether our boot timing or the HLE DIV "
    "constant is off\n";

TEST(BootGate, ImageWithTheBuiltInRegistersMatchesAndReportsDivApart) {
    Gate g("cgb_match");
    g.run();
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_EQ(g.r.matched, 1);
    EXPECT_STREQ(g.r.message, "0 CPU-handoff diffs");
    EXPECT_EQ(g.r.pc_a, 0x0100);
    EXPECT_EQ(g.r.pc_b, 0x0100);
    EXPECT_EQ(g.r.cycles, g.lle->cycles);
    EXPECT_EQ(g.r.diverging_part, -1);
    EXPECT_EQ(g.lle->boot_rom_mapped, 0);
    char handoff[128];
    // The cycle is taken from the machine, so the check does not depend on how long the image
    // takes.
    std::snprintf(handoff, sizeof handoff,
                  "[BOOTGATE] boot ROM handed off at cycle %u: LLE pc=0100 sp=FFFE vs HLE pc=0100 sp=FFFE\n",
                  g.lle->cycles);
    EXPECT_EQ(g.log.rfind(handoff, 0), 0u) << g.log;
    EXPECT_EQ(g.log.find("]  DIFF "), std::string::npos);
    // The suffix is only expected for differing dividers, so the check below needs this first. The
    // difference is reported but not counted, which is why the run above still matches.
    ASSERT_NE(g.lle->div_counter, g.hle->div_counter);
    char div[96];
    std::snprintf(div, sizeof div, "[BOOTGATE] (info) DIV: LLE div_counter=%04X vs HLE=0000", g.lle->div_counter);
    EXPECT_NE(g.log.find(div + std::string(kDivSuffix)), std::string::npos) << g.log;
    EXPECT_NE(g.log.find("[BOOTGATE] (info) APU state hash: LLE="), std::string::npos);
    EXPECT_NE(g.log.find("[BOOTGATE] 0 CPU-handoff diff(s). HLE post-boot CPU state MATCHES the real BIOS handoff.\n"),
              std::string::npos);

    // The same hand-off against a DIV that agrees: no suffix.
    const uint16_t lle_div = g.lle->div_counter;
    Gate same("cgb_match");
    // The same image on the same cartridge takes the same path, so the first run's final divider
    // is what this run will reach.
    same.hle->div_counter = lle_div;
    same.run();
    EXPECT_TRUE(same.ok);
    // The line break directly after the second value proves that no suffix was added.
    std::snprintf(div, sizeof div, "[BOOTGATE] (info) DIV: LLE div_counter=%04X vs HLE=%04X\n", lle_div, lle_div);
    EXPECT_NE(same.log.find(div), std::string::npos) << same.log;
}

TEST(BootGate, ZeroFlagAloneIsOneDifferenceNamedF) {
    Gate g("cgb_zclear");
    g.run();
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.r.matched, 0);
    EXPECT_STREQ(g.r.message, "1 CPU-handoff diffs");
    EXPECT_EQ(count(g.log, "]  DIFF "), 1u) << g.log;
    // 80 is the zero flag, the top bit of F. A single differing bit is enough to fail the gate.
    EXPECT_NE(g.log.find("[BOOTGATE]  DIFF f            LLE=00  HLE=80\n"), std::string::npos) << g.log;
    EXPECT_NE(g.log.find("[BOOTGATE] 1 CPU-handoff diff(s). HLE CPU state differs from the real BIOS handoff (see "
                         "DIFFs above).\n"),
              std::string::npos);
}

TEST(BootGate, ImageThatNeverUnmapsEndsAtTheCapWithoutComparing) {
    // The cap counts the cycles the gate ran, also across the wrap of the
    // machine's 32-bit counter.
    for (uint32_t start_offset : {0u, 0u - 4096u}) {
        SCOPED_TRACE(start_offset);
        Gate g("never_unmaps");
        g.lle->cycles += start_offset;
        // These timestamps are compared with the cycle counter, so they move by the same offset.
        // Otherwise the devices would see a huge stretch of elapsed time.
        g.lle->last_sync_cycles += start_offset;
        g.lle->ppu->line_start_cycle += start_offset;
        g.lle->ppu->stat_change_cycle += start_offset;
        const uint32_t start = g.lle->cycles;
        g.run(10000);
        EXPECT_FALSE(g.ok);
        EXPECT_STREQ(g.r.message, "boot did not hand off");
        EXPECT_EQ(g.log, "[BOOTGATE] boot ROM did NOT hand off within 10000 cycles (pc=0000)\n");
        EXPECT_EQ(g.lle->boot_rom_mapped, 1);
        // Unsigned subtraction gives the right distance across the wrap: from FFFFF000 to 00001710
        // is 10000.
        const uint32_t ran = g.lle->cycles - start;
        EXPECT_GE(ran, 10000u);
        // The gate stops between instructions, so it may pass the cap by a few cycles.
        EXPECT_LT(ran, 10012u);
    }
}

TEST(BootGate, DmgImageLeavingTheBootAreaReportsAtMostEightEscapes) {
    struct Case {
        const char* name;
        uint8_t model;
        size_t escapes;
    } cases[] = {{"DMG", 0, 8}, {"colour model: not reported", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate g("dmg_escapes", 0xC9, c.model);
        g.run();
        EXPECT_EQ(count(g.log, "[BOOTGATE] ESCAPE #"), c.escapes) << g.log;
        EXPECT_NE(g.log.find("[BOOTGATE] boot ROM handed off at cycle "), std::string::npos) << g.log;
        if (c.escapes) {
            // The CALL at 0005 pushed its return address 0008.
            EXPECT_EQ(g.log.find("[BOOTGATE] ESCAPE #1: pc 0005 -> 0150 (BIOS still mapped) sp=FFFC [sp]=0008 ime=0 "
                                 "IF="),
                      0u)
                << g.log;
            // The eighth report has the same source and target as the first: the RET at 0150
            // returns to the image, which comes round to the CALL again.
            EXPECT_NE(g.log.find("[BOOTGATE] ESCAPE #8: pc 0005 -> 0150"), std::string::npos);
        }
    }
}

TEST(BootGate, LongImageRunsItsUpperAreaAndReadsTheCartridgeBelowIt) {
    struct Case {
        uint8_t cart_byte;
        bool matched;
    } cases[] = {{0x11, true}, {0x13, false}};  // odd: the write of A to FF50 unmaps
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cart_byte));
        Gate g("cgb_long", c.cart_byte);
        g.run();
        EXPECT_EQ(g.ok, c.matched) << g.log;
        EXPECT_EQ(g.lle->a, c.cart_byte);
        EXPECT_EQ(g.r.pc_a, 0x0100);
        if (!c.matched) {
            EXPECT_NE(g.log.find("[BOOTGATE]  DIFF a            LLE=13  HLE=11\n"), std::string::npos) << g.log;
        }
    }
}

TEST(BootGate, BothWaysOutPutTheProcessSwitchesBack) {
    const uint64_t saved_counter = instruction_counter, saved_limit = instruction_limit;
    const bool saved_log = interp_log_enabled;
    // One image ends by handing off and the other by reaching the cap, so both ways out of the
    // gate are covered.
    for (const char* image : {"cgb_match", "never_unmaps"}) {
        SCOPED_TRACE(image);
        Gate g(image);
        // Recognisable values that the gate must put back. The instruction limit is far above what
        // 20000 cycles can execute.
        instruction_counter = 77;
        instruction_limit = 1000000000000ull;
        interp_log_enabled = true;
        g.run(20000);
        EXPECT_EQ(instruction_counter, 77u);
        EXPECT_EQ(instruction_limit, 1000000000000ull);
        EXPECT_TRUE(interp_log_enabled);
    }
    // These switches are global, so the values from before the test are restored for whatever runs
    // next.
    instruction_counter = saved_counter;
    instruction_limit = saved_limit;
    interp_log_enabled = saved_log;
}

}  // namespace
