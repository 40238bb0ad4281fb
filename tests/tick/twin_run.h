// Two machines on one image, run with a speed switch off and on, must agree
// on the whole machine (registers, counters, devices, memories, frame
// buffers), the audio samples and the serial bytes. Shared by the tests of
// the fast paths that keep a switch back to the plain path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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

namespace twin {

struct Output {
    std::vector<int16_t> samples;
    std::vector<uint8_t> serial;
};

inline std::map<const gb_context*, Output>& outputs() {
    static std::map<const gb_context*, Output> m;
    return m;
}

inline void on_sample(gb_context* ctx, int16_t left, int16_t right) {
    Output& o = outputs()[ctx];
    o.samples.push_back(left);
    o.samples.push_back(right);
}

inline void on_serial(gb_context* ctx, uint8_t sent) { outputs()[ctx].serial.push_back(sent); }

inline gb_context* boot(const std::vector<uint8_t>& image, bool cgb) {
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

// Machine `plain` runs with `*fast_switch` off, `fast` with it on.
struct Pair {
    gb_context* plain;
    gb_context* fast;
    bool* fast_switch;
    Pair(const std::vector<uint8_t>& image, bool cgb, bool* sw)
        : plain(boot(image, cgb)), fast(boot(image, cgb)), fast_switch(sw) {}
    ~Pair() {
        outputs().erase(plain);
        outputs().erase(fast);
        gb_destroy(plain);
        gb_destroy(fast);
        *fast_switch = true;
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

// Presses and releases the buttons now and then, as the front end does
// between frames.
inline void apply_input(gb_context* ctx, int frame, gb_joypad_lines* lines) {
    const bool press = frame % 40 == 20;
    const bool release = frame % 40 == 25;
    if (!press && !release) return;
    lines->buttons = press ? 0xF6 : 0xFF;  // A and Start
    lines->directions = press ? 0xFE : 0xFF;
    ctx->joypad_override = lines;
    if (press && (~ctx->io[0x00] & 0x30)) gb_request_joypad_interrupt(ctx);
}

// The two machines agree; with `whole`, also on the memories, the frame
// buffers and the state hash (slower, once a frame). The counters a quiet
// stretch left behind and the PPU are brought up to date first, as every
// reader outside the tick does (between run calls both already are).
inline ::testing::AssertionResult same_machine(gb_context* a, gb_context* b, bool whole) {
    gb_sync_ppu(a);
    gb_sync_ppu(b);
    char message[256] = {};
    if (!diff_compare_contexts(a, b, whole, message)) return ::testing::AssertionFailure() << message;
    if (whole && hash_state(a, nullptr) != hash_state(b, nullptr)) return ::testing::AssertionFailure() << "state hash";
    if (std::memcmp(a->apu, b->apu, sizeof(apu_state)) != 0) return ::testing::AssertionFailure() << "APU record";
    const size_t ppu_bytes = whole ? sizeof(ppu_state) : offsetof(ppu_state, framebuffer);
    if (std::memcmp(a->ppu, b->ppu, ppu_bytes) != 0) return ::testing::AssertionFailure() << "PPU record";
    if (std::memcmp(a->io, b->io, GB_IO_SIZE) != 0) return ::testing::AssertionFailure() << "I/O registers";
    if (a->cycles != b->cycles || a->frame_cycles != b->frame_cycles || a->div_counter != b->div_counter ||
        a->last_sync_cycles != b->last_sync_cycles || a->stopped != b->stopped || a->halted != b->halted ||
        a->ime != b->ime || a->ime_pending != b->ime_pending || a->cgb_double_speed != b->cgb_double_speed)
        return ::testing::AssertionFailure() << "counters or CPU control bytes";
    if (a->rtc.last_time != b->rtc.last_time || a->rtc.s != b->rtc.s)
        return ::testing::AssertionFailure() << "cartridge clock";
    if (a->total_lcd_off_cycles != b->total_lcd_off_cycles || a->frame_lcd_off_cycles != b->frame_lcd_off_cycles)
        return ::testing::AssertionFailure() << "LCD-off counters";
    // Between whole comparisons the newest samples stand for all of them.
    const Output& oa = outputs()[a];
    const Output& ob = outputs()[b];
    const size_t n = oa.samples.size();
    if (n != ob.samples.size()) return ::testing::AssertionFailure() << "audio sample count";
    const size_t from = whole || n < 64 ? 0 : n - 64;
    if (!std::equal(oa.samples.begin() + from, oa.samples.end(), ob.samples.begin() + from))
        return ::testing::AssertionFailure() << "audio samples";
    if (oa.serial != ob.serial) return ::testing::AssertionFailure() << "serial bytes";
    return ::testing::AssertionSuccess();
}

// One frame on one machine: whole frames, or slices of `slice` cycles.
inline void run_frame(gb_context* ctx, uint32_t slice) {
    gb_begin_frame(ctx);
    if (slice == 0) {
        gb_run_cycles(ctx, 0);
        return;
    }
    for (int i = 0; i < 200 && !ctx->frame_done; ++i) gb_run_cycles(ctx, slice);
}

// Runs both machines `frames` frames and compares them after each one.
inline void expect_same_run(const std::vector<uint8_t>& image, bool cgb, int frames, bool* fast_switch,
                            uint32_t slice = 0) {
    Pair p(image, cgb, fast_switch);
    ASSERT_NE(p.plain, nullptr);
    ASSERT_NE(p.fast, nullptr);
    gb_joypad_lines lines_a{0xFF, 0xFF}, lines_b{0xFF, 0xFF};
    for (int f = 0; f < frames; ++f) {
        apply_input(p.plain, f, &lines_a);
        apply_input(p.fast, f, &lines_b);
        *fast_switch = false;
        run_frame(p.plain, slice);
        *fast_switch = true;
        run_frame(p.fast, slice);
        ASSERT_TRUE(same_machine(p.plain, p.fast, true)) << "frame " << f;
    }
    EXPECT_GT(outputs()[p.plain].samples.size(), 0u);
}

// A program that sets registers from a table of (FFxx, value) pairs, enables
// interrupts and halts in a loop (or with `busy`, loops on NOPs without
// halting). Handlers: VBlank retriggers channel 1, STAT counts in C, timer
// counts in B, serial starts the next transfer, joypad counts in D.
inline std::vector<uint8_t> halting_cart(std::initializer_list<std::pair<uint8_t, uint8_t>> writes, bool cgb = false,
                                         bool double_speed = false, bool ei_halt = false, bool busy = false) {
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
    const uint8_t wait = busy ? 0x00 : 0x76;  // nop or halt
    const size_t loop = 0x150 + code.size();
    if (ei_halt) {
        for (uint8_t b : {uint8_t(0xFB), wait, uint8_t(0x00), uint8_t(0xF3)}) code.push_back(b);  // ei; halt; nop; di
        code.push_back(0x18);
        code.push_back(uint8_t(loop - (0x150 + code.size() + 1)));
    } else {
        for (uint8_t b : {uint8_t(0xFB), wait, uint8_t(0x00)}) code.push_back(b);  // ei; halt; nop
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

}  // namespace twin

// Sound on: channel 1 square, channel 2 square, channel 3 wave, channel 4 noise.
#define TWIN_SOUND_ON {0x26, 0x80}, {0x24, 0x77}, {0x25, 0xFF}, {0x11, 0x80}, {0x12, 0xF3}, {0x13, 0x83}, {0x14, 0x87}, \
                      {0x16, 0x40}, {0x17, 0xA7}, {0x18, 0x20}, {0x19, 0x86}, {0x30, 0x12}, {0x31, 0xEF},             \
                      {0x1A, 0x80}, {0x1C, 0x20}, {0x1D, 0x10}, {0x1E, 0x87}, {0x21, 0xF1}, {0x22, 0x3A}, {0x23, 0x80}
