// The HALT wait jumps over quiet halted steps. Two machines run the same
// image, one with the wait and one with plain 4-cycle steps, and must agree
// on the whole machine (registers, counters, devices, memories, frame
// buffers), the audio samples and the serial bytes after every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/apu.h"
#include "devices/ppu.h"
#include "state/diff.h"
#include "state/hash.h"
#include "tests/support/cart_builder.h"
#include "tests/support/testroms.h"

namespace {

struct Output {
    std::vector<int16_t> samples;
    std::vector<uint8_t> serial;
};

std::map<const gb_context*, Output>& outputs() {
    static std::map<const gb_context*, Output> m;
    return m;
}

void on_sample(gb_context* ctx, int16_t left, int16_t right) {
    Output& o = outputs()[ctx];
    o.samples.push_back(left);
    o.samples.push_back(right);
}

void on_serial(gb_context* ctx, uint8_t sent) { outputs()[ctx].serial.push_back(sent); }

gb_context* boot(const std::vector<uint8_t>& image, bool cgb) {
    gb_config cfg{};
    cfg.model = cgb ? 1 : 0;
    cfg.cgb_supported = cgb;
    cfg.reserved1 = 1;
    cfg.serial_enabled = 1;
    cfg.reserved2 = 100;
    gb_context* ctx = gb_create(&cfg);
    if (!ctx || !gb_load_rom(ctx, image.data(), image.size())) return ctx;
    ctx->mbc_type = image[0x147];
    gb_reset(ctx, true);
    platform_callbacks cb{};
    cb.audio_sample = on_sample;
    cb.serial_byte = on_serial;
    gb_set_platform_callbacks(ctx, &cb);
    outputs()[ctx] = Output{};
    return ctx;
}

struct Pair {
    gb_context* stepped;
    gb_context* waited;
    Pair(const std::vector<uint8_t>& image, bool cgb) : stepped(boot(image, cgb)), waited(boot(image, cgb)) {}
    ~Pair() {
        outputs().erase(stepped);
        outputs().erase(waited);
        gb_destroy(stepped);
        gb_destroy(waited);
        gb_halt_fast_forward = true;
    }
};

// One frame on one machine: whole frames, or slices of `slice` cycles.
void run_frame(gb_context* ctx, bool wait, uint32_t slice) {
    gb_halt_fast_forward = wait;
    gb_begin_frame(ctx);
    if (slice == 0) {
        gb_run_cycles(ctx, 0);
        return;
    }
    for (int i = 0; i < 200 && !ctx->frame_done; ++i) gb_run_cycles(ctx, slice);
}

// Presses and releases the buttons now and then, as the front end does
// between frames.
void apply_input(gb_context* ctx, int frame, gb_joypad_lines* lines) {
    const bool press = frame % 40 == 20;
    const bool release = frame % 40 == 25;
    if (!press && !release) return;
    lines->buttons = press ? 0xF6 : 0xFF;  // A and Start
    lines->directions = press ? 0xFE : 0xFF;
    ctx->joypad_override = lines;
    if (press && (~ctx->io[0x00] & 0x30)) gb_request_joypad_interrupt(ctx);
}

// Runs both machines `frames` frames and compares them after each one.
void expect_same_run(const std::vector<uint8_t>& image, bool cgb, int frames, uint32_t slice = 0) {
    Pair p(image, cgb);
    ASSERT_NE(p.stepped, nullptr);
    ASSERT_NE(p.waited, nullptr);
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    uint64_t halted_frames = 0;
    for (int f = 0; f < frames; ++f) {
        apply_input(p.stepped, f, &lines_a);
        apply_input(p.waited, f, &lines_b);
        run_frame(p.stepped, false, slice);
        run_frame(p.waited, true, slice);
        if (p.stepped->halted) ++halted_frames;
        char message[256] = {};
        ASSERT_TRUE(diff_compare_contexts(p.stepped, p.waited, true, message)) << "frame " << f << ": " << message;
        ASSERT_EQ(hash_state(p.stepped, nullptr), hash_state(p.waited, nullptr)) << "frame " << f;
        ASSERT_EQ(0, std::memcmp(p.stepped->apu, p.waited->apu, sizeof(apu_state))) << "frame " << f;
        ASSERT_EQ(0, std::memcmp(p.stepped->ppu, p.waited->ppu, sizeof(ppu_state))) << "frame " << f;
        ASSERT_EQ(0, std::memcmp(p.stepped->io, p.waited->io, GB_IO_SIZE)) << "frame " << f;
        ASSERT_EQ(p.stepped->stopped, p.waited->stopped) << "frame " << f;
        ASSERT_EQ(p.stepped->rtc.last_time, p.waited->rtc.last_time) << "frame " << f;
        ASSERT_EQ(p.stepped->total_lcd_off_cycles, p.waited->total_lcd_off_cycles) << "frame " << f;
        const Output& a = outputs()[p.stepped];
        const Output& b = outputs()[p.waited];
        ASSERT_EQ(a.samples.size(), b.samples.size()) << "frame " << f;
        ASSERT_TRUE(a.samples == b.samples) << "frame " << f;
        ASSERT_TRUE(a.serial == b.serial) << "frame " << f;
    }
    EXPECT_GT(outputs()[p.stepped].samples.size(), 0u);
    (void)halted_frames;
}

// A program that sets registers from a table of (FFxx, value) pairs, enables
// interrupts and halts in a loop. Handlers: VBlank retriggers channel 1,
// STAT counts in C, timer counts in B, serial starts the next transfer,
// joypad counts in D.
std::vector<uint8_t> halting_cart(std::initializer_list<std::pair<uint8_t, uint8_t>> writes, bool cgb = false,
                                  bool double_speed = false, bool ei_halt = false) {
    std::vector<uint8_t> code = {0xF3, 0x31, 0xFE, 0xDF};  // di; ld sp,DFFE
    if (double_speed) {
        for (uint8_t b : {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00}) code.push_back(b);  // ld a,1; ldh (4D),a; stop
    }
    for (const auto& [reg, value] : writes) {
        code.push_back(0x3E);
        code.push_back(value);
        code.push_back(0xE0);
        code.push_back(reg);
    }
    const size_t loop = 0x150 + code.size();
    if (ei_halt) {
        for (uint8_t b : {0xFB, 0x76, 0x00, 0xF3}) code.push_back(b);  // ei; halt; nop; di
        code.push_back(0x18);
        code.push_back(uint8_t(loop - (0x150 + code.size() + 1)));
    } else {
        for (uint8_t b : {0xFB, 0x76, 0x00}) code.push_back(b);  // ei; halt; nop
        code.push_back(0x18);
        code.push_back(uint8_t(int(loop + 1) - int(0x150 + code.size() + 1)));  // back to the halt
    }
    cart::builder b;
    if (cgb) b.cgb_flag(0x80);
    b.type(0x10).ram_code(2);                                // MBC3 with clock
    b.code(0x40, {0x3E, 0x87, 0xE0, 0x14, 0xD9});            // vblank: retrigger ch1; reti
    b.code(0x48, {0x0C, 0xD9});                              // stat: inc c; reti
    b.code(0x50, {0x04, 0xD9});                              // timer: inc b; reti
    b.code(0x58, {0x3E, 0x81, 0xE0, 0x02, 0xD9});            // serial: next transfer; reti
    b.code(0x60, {0x14, 0xD9});                              // joypad: inc d; reti
    b.at(0x150, code.data(), code.size());
    return b.build();
}

// Sound on: channel 1 square, channel 2 square, channel 3 wave, channel 4 noise.
#define SOUND_ON {0x26, 0x80}, {0x24, 0x77}, {0x25, 0xFF}, {0x11, 0x80}, {0x12, 0xF3}, {0x13, 0x83}, {0x14, 0x87}, \
                 {0x16, 0x40}, {0x17, 0xA7}, {0x18, 0x20}, {0x19, 0x86}, {0x30, 0x12}, {0x31, 0xEF},             \
                 {0x1A, 0x80}, {0x1C, 0x20}, {0x1D, 0x10}, {0x1E, 0x87}, {0x21, 0xF1}, {0x22, 0x3A}, {0x23, 0x80}

TEST(HaltWait, MatchesSingleStepsOnHaltingPrograms) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool cgb;
        uint32_t slice;
    };
    const Case cases[] = {
        // VBlank and LYC STAT interrupts with all four channels playing.
        {"vblank and lyc", halting_cart({SOUND_ON, {0x45, 0x40}, {0x41, 0x40}, {0xFF, 0x03}}), false, 0},
        // Timer interrupts at every rate, with the STAT HBlank and OAM sources.
        {"timer 4096 Hz", halting_cart({SOUND_ON, {0x06, 0xF0}, {0x07, 0x04}, {0xFF, 0x05}}), false, 0},
        {"timer 262144 Hz", halting_cart({{0x06, 0x00}, {0x07, 0x05}, {0xFF, 0x04}}), false, 0},
        {"timer 65536 Hz, stat", halting_cart({SOUND_ON, {0x06, 0x80}, {0x07, 0x06}, {0x41, 0x28}, {0xFF, 0x06}}),
         false, 0},
        // A timer that overflows with its interrupt masked: only the frame wakes.
        {"masked timer", halting_cart({SOUND_ON, {0x06, 0x10}, {0x07, 0x07}, {0xFF, 0x01}}), false, 0},
        // Serial transfers on the internal clock, one after the other.
        {"serial", halting_cart({{0x01, 0x5A}, {0x02, 0x81}, {0xFF, 0x09}}), false, 0},
        // LCD off: nothing but the timer and the frame cap end the wait.
        {"lcd off", halting_cart({SOUND_ON, {0x40, 0x00}, {0x07, 0x04}, {0xFF, 0x04}}), false, 0},
        // Nothing enabled at all: the frame caps end every frame.
        {"nothing enabled", halting_cart({SOUND_ON, {0xFF, 0x00}}), false, 0},
        // EI; HALT each time round, the joypad interrupt from the front end.
        {"ei halt", halting_cart({SOUND_ON, {0xFF, 0x11}}, false, false, true), false, 0},
        // The run loop's caller slices the frame at odd budgets.
        {"sliced", halting_cart({SOUND_ON, {0x07, 0x05}, {0xFF, 0x05}}), false, 1234},
        {"sliced small", halting_cart({SOUND_ON, {0x45, 0x10}, {0x41, 0x40}, {0xFF, 0x03}}), false, 37},
        // Colour hardware at double speed.
        {"double speed", halting_cart({SOUND_ON, {0x07, 0x04}, {0x45, 0x20}, {0x41, 0x48}, {0xFF, 0x0F}}, true, true),
         true, 0},
        {"double speed serial", halting_cart({{0x01, 0x33}, {0x02, 0x83}, {0xFF, 0x08}}, true, true), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_run(c.image, c.cgb, 90, c.slice);
    }
}

TEST(HaltWait, MatchesSingleStepsOnGames) {
    const struct {
        const char* rom;
        bool cgb;
    } games[] = {
        {"homebrew/libbet/libbet.gb", false},
        {"homebrew/porklike-gb/porklike.gb", false},
        {"homebrew/crossconnect/CrossConnect.gbc", true},
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.rom);
        KESTREL_REQUIRE_TESTROM(path, g.rom);
        expect_same_run(testroms::read_file(path), g.cgb, 240);
    }
}

TEST(HaltWait, JumpsOverTheQuietSteps) {
    // A VBlank-only halt loop: the wait covers nearly a whole frame of
    // 4-cycle steps in a few hundred calls, and runs nothing when switched off.
    const auto image = halting_cart({SOUND_ON, {0xFF, 0x01}});
    gb_context* ctx = boot(image, false);
    ASSERT_NE(ctx, nullptr);
    for (int f = 0; f < 3; ++f) gb_run_frame(ctx);
    gb_begin_frame(ctx);
    for (int i = 0; i < 100 && !ctx->halted; ++i) gb_run_cycles(ctx, 4);
    ASSERT_TRUE(ctx->halted);
    gb_halt_fast_forward = false;
    EXPECT_EQ(gb_halt_wait(ctx, 1000), 0u);
    gb_halt_fast_forward = true;
    uint32_t calls = 0, steps = 0;
    while (!(ctx->io[0x0F] & ctx->io[GB_IO_IE_INDEX] & 0x1F) && calls < 100000) {
        const uint32_t s = gb_halt_wait(ctx, 1u << 20);
        ASSERT_GT(s, 0u);
        steps += s;
        ++calls;
    }
    EXPECT_GT(steps, 15000u);
    EXPECT_LT(calls, steps / 8);
    outputs().erase(ctx);
    gb_destroy(ctx);
}

}  // namespace
