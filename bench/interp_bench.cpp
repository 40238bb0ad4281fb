// Interpreter throughput with no translation: whole frames of a busy guest
// loop, once in ROM (the general decoder) and once copied to work RAM (the
// RAM fast paths plus the decoder), with the LCD off so that the figure is
// the CPU side's: decode, flag operations, bus and tick.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/gb.h"

namespace {

// LD HL,C100; LD B,0; loop: LD A,(HL+); ADD A,B; XOR 5Ah; LD (HL-),A; INC HL;
// RLCA; ADC A,C; LD C,A; DEC B; JR NZ,loop; CALL sub; JR start; sub: RET
const uint8_t kLoop[] = {0x21, 0x00, 0xC1, 0x06, 0x00, 0x2A, 0x80, 0xEE, 0x5A, 0x32, 0x23, 0x07, 0x89,
                         0x4F, 0x05, 0x20, 0xF4, 0xCD, 0x16, 0x00, 0x18, 0xE9, 0xC9};

double run(gb_context* ctx, uint16_t base, int frames) {
    ctx->pc = base;
    const uint64_t before = instruction_counter;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) gb_run_frame(ctx);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %s: %.1f us per frame (%.0fx real time), %.1f M counted steps/s (instructions and dispatches)\n",
                base < 0x8000 ? "ROM " : "WRAM", s * 1e6 / frames, 16742.7 / (s * 1e6 / frames),
                double(instruction_counter - before) / s / 1e6);
    return s;
}

// The loop assembled for `base` (the CALL target and both jumps are absolute
// or relative to it).
void place(uint8_t* dst, uint16_t base) {
    for (size_t i = 0; i < sizeof kLoop; ++i) dst[i] = kLoop[i];
    dst[0x12] = uint8_t((base + 0x16) & 0xFF);
    dst[0x13] = uint8_t((base + 0x16) >> 8);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    std::vector<uint8_t> rom(0x8000, 0);
    place(&rom[0x150], 0x0150);
    gb_context* ctx = gb_create(nullptr);
    if (!ctx || !gb_load_rom(ctx, rom.data(), rom.size())) return 1;
    gb_reset(ctx, true);
    interp_log_enabled = false;
    gb_set_page_table(nullptr);
    ctx->ime = 0;
    gb_write8(ctx, 0xFF40, 0x00);  // LCD off
    std::printf("interpreter, %d frames each:\n", frames);
    run(ctx, 0x0150, frames);
    uint8_t ram[sizeof kLoop];
    place(ram, 0xC000);
    for (size_t i = 0; i < sizeof kLoop; ++i) gb_write8(ctx, uint16_t(0xC000 + i), ram[i]);
    run(ctx, 0xC000, frames);
    gb_destroy(ctx);
    return 0;
}
