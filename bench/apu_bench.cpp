// APU throughput: emulated seconds of a four-channel register program run
// through apu_frame_sequencer and apu_tick in 4-dot instruction steps, with a
// host callback that only sums the samples.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/gb_context.h"
#include "devices/apu.h"

namespace {

// Printed at the end as a checksum, so runs of equal length can be compared between builds.
int64_t g_sum = 0;
uint64_t g_samples = 0;

void sink(gb_context*, int16_t left, int16_t right) {
    // Both operands promote to int, so 32767 + 32767 gives 65534 instead of wrapping at 16 bits.
    g_sum += left + right;
    ++g_samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    auto ctx = std::make_unique<gb_context>();
    ctx->apu = apu_create();
    apu_reset(ctx->apu);
    ctx->callbacks.audio_sample = sink;
    const uint16_t program[][2] = {
        {0xFF25, 0xFF}, {0xFF24, 0x77}, {0xFF11, 0x80}, {0xFF12, 0xF3}, {0xFF13, 0x00}, {0xFF14, 0x86},
        {0xFF16, 0x40}, {0xFF17, 0xA5}, {0xFF18, 0x80}, {0xFF19, 0x85}, {0xFF1A, 0x80}, {0xFF1C, 0x20},
        {0xFF1D, 0x40}, {0xFF1E, 0x87}, {0xFF21, 0xF1}, {0xFF22, 0x35}, {0xFF23, 0x80},
    };
    // Wave RAM gets the ramp 0x00, 0x11 up to 0xFF before the program's 0xFF1E write triggers the
    // wave channel.
    for (int i = 0; i < 16; ++i) apu_write(ctx.get(), uint16_t(0xFF30 + i), uint8_t(i * 0x11));
    for (const auto& w : program) apu_write(ctx.get(), w[0], uint8_t(w[1]));

    // Widened before multiplying, since 512 seconds would already reach 2^31 dots.
    const uint64_t dots = uint64_t(seconds) * 4194304;
    uint16_t div = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t t = 0; t < dots; t += 4) {
        const uint16_t old = div;
        // Wraps every 16384 steps, from 0xFFFC to 0; the sequencer gets the values on both sides
        // of each step, so it can see bits fall, at the wrap too.
        div = uint16_t(div + 4);
        apu_frame_sequencer(ctx->apu, old, div, false);
        apu_tick(ctx.get(), 4);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The default 60 seconds make 62914560 ticks to divide the elapsed time by.
    std::printf("apu: %d emulated s in %.3f s (%.1fx real time), %llu samples, %.1f ns per 4-dot tick (checksum %lld)\n",
                seconds, elapsed, seconds / elapsed, (unsigned long long)g_samples, elapsed * 1e9 / double(dots / 4),
                (long long)g_sum);
    apu_destroy(ctx->apu);
    return 0;
}
