/*
 * Checks the instruction limit, the trace and log outputs, and the infrared port. The limit
 * counters and trace switches are process-wide, and some settings are read from the environment
 * only once, so tests that end the process or need fresh settings run in a death-test child and
 * report through its exit code. Tests that change such state in the main process put it back
 * before they finish, since later tests share it.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ir.h"
#include "machine.h"

namespace {

// Only builds the path; creating and removing the file is left to the caller.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("kestrel_tick_") + name)).string();
}

// A file that can't be opened gives an empty string, so the caller's comparison fails instead of
// an exception being thrown.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstructionLimit, CountedTicksEndTheProcessAtTheLimit) {
    // With a limit of 3 the uncounted tick leaves the counter alone, two counted ticks bring it to
    // 2, and the third ends the process with code 0. The regex anchors the end of stderr, so any
    // output after "still running" fails the test, as does the fallback exit code 3.
    EXPECT_EXIT(
        {
            Machine m;
            instruction_counter = 0;
            instruction_limit = 3;
            gb_tick_ex(m.ctx, 4, false);  // uncounted
            gb_tick(m.ctx, 4);
            gb_tick(m.ctx, 4);
            std::fprintf(stderr, "still running\n");
            gb_tick(m.ctx, 4);
            std::fprintf(stderr, "not reached\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "still running\n$");
}

TEST(InstructionLimit, DispatchCheckStopsOnceTheCounterHasReachedIt) {
    // Passing needs one of the three calls to end the process with code 0 and the message on
    // stderr; running through all of them exits with 3.
    EXPECT_EXIT(
        {
            instruction_counter = 0;
            instruction_limit = 2;
            gb_limit_check(false);
            gb_limit_check(false);
            gb_limit_check(false);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "\\[LIMIT\\] Reached instruction limit 2");
}

TEST(InstructionLimit, AllSitesShareOneCounterAndNoLimitMeansNoCount) {
    instruction_limit = 0;
    instruction_counter = 0;
    // Without a limit gb_limit_count leaves the counter at 0, while gb_limit_check below still
    // adds one. Once the limit is 100 both add to the same counter: 1 + 1 + 1 = 3.
    gb_limit_count();
    EXPECT_EQ(instruction_counter, 0u);
    gb_limit_check(false);
    EXPECT_EQ(instruction_counter, 1u);
    instruction_limit = 100;
    gb_limit_count();
    gb_limit_check(true);
    EXPECT_EQ(instruction_counter, 3u);
    // These globals outlive the test; a limit left at 100 would let counted ticks in later tests
    // end the whole test run.
    instruction_limit = 0;
    instruction_counter = 0;
}

// The PPU trace settings are read once per process: each case runs in a
// child process with its own environment.
void expect_trace_window(const char* frames, uint64_t frame, bool traced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, settings unread
    // The answer comes back as exit code 10 or 20, which can't be confused with the usual 0 or 1.
    // With null frames the variable is unset, so a value inherited from the parent can't narrow
    // the window.
    EXPECT_EXIT(
        {
            const std::string path = temp_path("ppu_trace.txt");
            setenv("KSRT_PPU_TRACE", path.c_str(), 1);
            if (frames)
                setenv("KSRT_PPU_TRACE_FRAMES", frames, 1);
            else
                unsetenv("KSRT_PPU_TRACE_FRAMES");
            Machine m;
            std::exit(gb_trace_enabled(m.ctx, frame) ? 10 : 20);
        },
        ::testing::ExitedWithCode(traced ? 10 : 20), "")
        << (frames ? frames : "(unset)") << " frame " << frame;
}

TEST(PpuTrace, FrameWindow) {
    // A single number selects just that frame, a range includes both ends, and no setting selects
    // every frame.
    expect_trace_window("5", 5, true);
    expect_trace_window("5", 4, false);
    expect_trace_window("5", 6, false);
    expect_trace_window("3-7", 3, true);
    expect_trace_window("3-7", 7, true);
    expect_trace_window("3-7", 8, false);
    expect_trace_window(nullptr, 1, true);
    expect_trace_window(nullptr, 999, true);
}

TEST(PpuTrace, WithoutAFileNothingIsTraced) {
    // Runs in the main process, where the trace variable isn't set by these tests: they set it
    // only inside children.
    Machine m;
    EXPECT_FALSE(gb_trace_enabled(m.ctx, 1));
    EXPECT_FALSE(gb_trace_enabled(nullptr, 1));
}

TEST(PpuTrace, IrqServiceLineInTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // IF 0xE6 masked with IE 0x1F leaves 0x06, STAT and timer both pending. The lower bit wins,
    // giving bit 02 and vector 0x48, and if_before still shows IF as it was before servicing. The
    // Machine is destroyed before the file is read, and the whole text must match, so a second
    // line would fail too.
    EXPECT_EXIT(
        {
            const std::string path = temp_path("irq_trace.txt");
            setenv("KSRT_PPU_TRACE", path.c_str(), 1);
            unsetenv("KSRT_PPU_TRACE_FRAMES");
            {
                Machine m;
                m.ctx->ime = 1;
                m.ctx->pc = 0x4321;
                m.ctx->rom_bank = 3;
                m.ctx->sp = 0xDFF0;
                m.ctx->frame_cycles = 77;
                m.io(0xFF0F) = 0xE6;
                m.io(0xFFFF) = 0x1F;
                gb_service_interrupts(m.ctx);
            }
            const std::string text = slurp(path);
            const char* want =
                "[IRQ-SVC] frame=1 cyc=77 pc=4321 bank=3 sp=DFF0 vec=0048 name=STAT bit=02 if_before=E6 ie=1F\n";
            std::exit(text == want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TickTrace, AtMostOneLinePer10000Cycles) {
    Machine m;
    m.ctx->cycles = 0;
    trace_enabled = 1;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10000; i++) gb_tick(m.ctx, 4);  // 40000 cycles
    const std::string err = testing::internal::GetCapturedStderr();
    trace_enabled = 0;
    size_t lines = 0;
    // Searching again from p + 1 moves past the match just counted; restarting at p would find it
    // forever.
    for (size_t p = err.find("[TICK] Cycles: "); p != std::string::npos; p = err.find("[TICK] Cycles: ", p + 1))
        lines++;
    EXPECT_GE(lines, 3u);
    EXPECT_LE(lines, 4u);
}

TEST(RegsLog, PacksTheFlagsFirst) {
    const std::string path = temp_path("regs.log");
    Machine m;
    m.ctx->a = 0x12;
    // Left at zero on purpose: F=90 can then come only from the separate flags, Z as 0x80 and C as
    // 0x10.
    m.ctx->f = 0x00;
    m.ctx->f_z = 1;
    m.ctx->f_n = 0;
    m.ctx->f_h = 0;
    m.ctx->f_c = 1;
    m.ctx->b = 1, m.ctx->c = 2, m.ctx->d = 3, m.ctx->e = 4, m.ctx->h = 5, m.ctx->l = 6;
    m.ctx->sp = 0xCFF0;
    m.ctx->pc = 0x0150;
    setenv("KSRT_REGS_LOG", path.c_str(), 1);
    gb_write_regs_log(m.ctx);
    unsetenv("KSRT_REGS_LOG");
    EXPECT_EQ(slurp(path), "A=12 F=90 B=01 C=02 D=03 E=04 H=05 L=06 SP=CFF0 PC=0150\n");
    std::filesystem::remove(path);
}

TEST(EntryTrace, CreateOpensTheRememberedPathAndDispatchesAppend) {
    const std::string path = temp_path("entries.txt");
    // Must come before the Machine is created, because creation is what opens the file and turns
    // entry_trace_on.
    gb_set_entry_trace_path(path.c_str());
    testing::internal::CaptureStderr();
    {
        Machine m;
        EXPECT_EQ(m.ctx->entry_trace_on, 1);
        gb_record_dispatch(m.ctx, 3, 0x4ABC);
        gb_record_dispatch(m.ctx, 0, 0x0150);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Clears the remembered path, so the Machine created below, and those of later tests, start
    // untraced.
    gb_set_entry_trace_path(nullptr);
    EXPECT_NE(err.find("[KSRT] Tracing entry points to " + path + "\n"), std::string::npos);
    EXPECT_EQ(slurp(path), "3:4abc\n0:0150\n");
    std::filesystem::remove(path);
    Machine untraced;
    EXPECT_EQ(untraced.ctx->entry_trace_on, 0);
}

// ---- infrared port -------------------------------------------------------------

int led_calls = 0;
uint8_t led_last = 0xFF;
// The callback is a plain function and the test passes no user pointer, so the results are kept in
// globals.
void on_led(void*, uint8_t led) {
    led_calls++;
    led_last = led;
}

TEST(Infrared, ReadBackAndLedCallback) {
    led_calls = 0;
    ir_port* ir = ir_create();
    ASSERT_NE(ir, nullptr);
    EXPECT_EQ(ir_read_rp(ir), 0x3E);
    ir_set_led_callback(ir, on_led, nullptr);
    ir_write_rp(ir, 0xC1);
    EXPECT_EQ(led_calls, 1);
    EXPECT_EQ(led_last, 1);
    // Bits 2 to 5 read as set, and so does bit 1 while no light is seen: 0xC1 | 0x3E is 0xFF.
    EXPECT_EQ(ir_read_rp(ir), 0xFF);
    ir_set_light(ir, 1);
    EXPECT_EQ(ir_read_rp(ir), 0xFD);  // bit 1 low: light seen while reading is enabled
    // Bits 6 and 7 must both be set for light to show. With only bit 6 set, bit 1 reads high again
    // although the light is still on: 0x41 | 0x3E is 0x7F.
    ir_write_rp(ir, 0x41);            // reading not fully enabled; LED unchanged
    EXPECT_EQ(led_calls, 1);
    EXPECT_EQ(ir_read_rp(ir), 0x7F);
    ir_reset(ir);
    EXPECT_EQ(ir_read_rp(ir), 0x3E);
    ir_write_rp(ir, 0x01);
    // One call more than before the reset, so the reset and the write together report the LED just
    // once.
    EXPECT_EQ(led_calls, 2);  // the callback survives a reset
    EXPECT_EQ(ir_read_rp(nullptr), 0xFF);
    ir_free(ir);
}

TEST(Infrared, StateBlockRoundTripAndRefusals) {
    ir_port* ir = ir_create();
    ir_write_rp(ir, 0xC1);
    ir_set_light(ir, 1);
    uint8_t block[3];
    ASSERT_EQ(ir_state_size(), 3u);
    ASSERT_TRUE(ir_save_state(ir, block, 3));
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[2], 0xC0);
    // The size must match exactly; a larger buffer is refused as well.
    EXPECT_FALSE(ir_save_state(ir, block, 4));

    ir_port* other = ir_create();
    EXPECT_TRUE(ir_load_state(other, block, 3));
    EXPECT_EQ(ir_read_rp(other), ir_read_rp(ir));
    // The LED and light bytes accept only 0 or 1, and the last byte only bits 6 and 7. A partly
    // applied block would alter the 0xFD that the port reads, so the comparison below also shows
    // that a refused load changes nothing visible.
    const uint8_t bad[][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 0x01}, {0, 0, 0x20}};
    for (const auto& b : bad) {
        EXPECT_FALSE(ir_load_state(other, b, 3));
        EXPECT_EQ(ir_read_rp(other), ir_read_rp(ir));  // unchanged
    }
    EXPECT_FALSE(ir_load_state(other, block, 2));
    ir_free(other);
    ir_free(ir);
}

}  // namespace
