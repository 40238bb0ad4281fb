// The differential tester against real generated code: the demo cartridge's
// translation runs clean against the interpreter, and a copy of it with one
// wrong flag is caught at the step of that instruction.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/gb.h"
#include "support/context_ptr.h"
#include "demo_translated/translation.h"
#include "state/diff.h"

namespace {

std::vector<uint8_t> demo_image() {
    std::ifstream in(KESTREL_DEMO_CART, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ctx_ptr boot(const std::vector<uint8_t>& rom) {
    gb_config config{};
    config.model = 1;
    config.cgb_supported = 1;
    config.cgb_only = 1;
    config.reserved1 = 1;
    config.serial_enabled = 1;
    config.reserved2 = 100;
    ctx_ptr c(gb_create(&config));
    gb_load_rom(c.get(), rom.data(), rom.size());
    c->mbc_type = rom[0x147];
    gb_reset(c.get(), true);
    return c;
}

// The address of the demo's first "AND 0x01" (E6 01) after the header.
uint16_t first_and_one(const std::vector<uint8_t>& rom) {
    for (size_t i = 0x150; i + 1 < rom.size(); ++i)
        if (rom[i] == 0xE6 && rom[i + 1] == 0x01) return uint16_t(i);
    return 0;
}

// A translation that is the demo's own but for one instruction, whose
// generated form leaves the carry set where AND clears it.
uint16_t g_broken_at = 0;
gb_page_table g_broken;

void broken_page(gb_context* ctx, uint16_t addr, uint8_t bank) {
    if (addr == g_broken_at) {
        gb_alu_and8(ctx, 0x01);
        ctx->f_c = 1;  // the fault
        ctx->pc = uint16_t(addr + 2);
        gb_tick(ctx, 8);
        return;
    }
    kt_demo_translated::page_table.pages[addr >> 8](ctx, addr, bank);
}

struct Differential : ::testing::Test {
    // The tester leaves the fallback log as it finds it; keep the
    // interpreted context's sites out of the test folder.
    void SetUp() override {
        saved_log_ = interp_log_enabled;
        interp_log_enabled = false;
    }
    void TearDown() override {
        gb_set_page_table(nullptr);
        interp_log_enabled = saved_log_;
    }
    bool saved_log_ = true;
};

TEST_F(Differential, DemoTranslationMatchesTheInterpreter) {
    auto rom = demo_image();
    ASSERT_GT(rom.size(), 0x150u);
    gb_set_page_table(&kt_demo_translated::page_table);
    auto a = boot(rom), b = boot(rom);
    diff_options opt;
    opt.steps = 0;
    opt.frames = 3;
    opt.log = 0;
    opt.input = "F1:A:1,F2:RU:1";
    diff_result r;
    testing::internal::CaptureStderr();
    bool ok = diff_run(a.get(), b.get(), &opt, &r);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << r.message << "\n" << log;
    EXPECT_EQ(r.frames, 3u);
    EXPECT_GT(r.steps, 5000u);
}

TEST_F(Differential, OneWrongFlagIsCaughtAtItsStep) {
    auto rom = demo_image();
    g_broken_at = first_and_one(rom);
    ASSERT_NE(g_broken_at, 0);
    g_broken = kt_demo_translated::page_table;
    g_broken.pages[g_broken_at >> 8] = broken_page;
    gb_set_page_table(&g_broken);

    // Where the interpreter first reaches the instruction.
    auto probe = boot(rom);
    uint64_t expected_step = 0;
    for (uint64_t step = 1; step < 1000000 && !expected_step; ++step) {
        if (probe->pc == g_broken_at) expected_step = step;
        gb_single_step(probe.get(), 1);
        if (probe->frame_done) gb_begin_frame(probe.get());
    }
    ASSERT_NE(expected_step, 0u);

    auto a = boot(rom), b = boot(rom);
    diff_options opt;
    opt.steps = 1000000;
    opt.log = 0;
    diff_result r;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(diff_run(a.get(), b.get(), &opt, &r));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.failed_step, expected_step);
    EXPECT_EQ(r.pc, g_broken_at);
    EXPECT_STREQ(r.message, "f_c mismatch: 1 != 0");
    char line[96];
    std::snprintf(line, sizeof line, "[DIFF] Mismatch at step %llu before 000:%04X opcode=E6 01",
                  (unsigned long long)expected_step, g_broken_at);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("[DIFF] f_c mismatch: 1 != 0"), std::string::npos);
}

}  // namespace
