// Co-simulation speed on the demo cartridge at the default stride of 456
// cycles: checkpoints and emulated frames per second for the default pair
// (generated code against the interpreter) and for both contexts on one
// engine. Every instruction is single-stepped in both contexts and both
// states are hashed at each checkpoint, so this is the harness's own cost,
// not the game program's speed. A last row checkpoints once a frame (stride
// 70224) to show what the stepping alone costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/gb.h"
#include "demo_cart.h"
#include "demo_translated/translation.h"
#include "state/cosim.h"

int main(int argc, char** argv) {
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 600;
    const std::vector<uint8_t> rom = demo_cart_image();
    if (rom.size() < 0x150) {
        std::fprintf(stderr, "cannot read %s\n", KESTREL_DEMO_CART);
        return 1;
    }
    gb_set_page_table(&kt_demo_translated::page_table);
    struct {
        const char* name;
        int32_t mode_a, mode_b;
        uint32_t stride;
    } pairs[] = {{"generated vs interpreter", 0, 1, 456},
                 {"generated vs generated", 0, 0, 456},
                 {"interpreter vs interpreter", 1, 1, 456},
                 {"generated vs interpreter", 0, 1, CYCLES_PER_FRAME}};
    std::printf("co-simulation, demo cartridge, %llu frames\n", (unsigned long long)frames);
    for (const auto& p : pairs) {
        gb_context* a = demo_cart_boot(rom);
        gb_context* b = demo_cart_boot(rom);
        cosim_options opt;
        opt.mode_a = p.mode_a;
        opt.mode_b = p.mode_b;
        opt.stride = p.stride;
        opt.frames = frames;
        verify_result r;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = cosim_run(a, b, &opt, &r);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %-26s stride %-5u %s: %llu checkpoints in %.2f s, %.0f checkpoints/s, %.1f frames/s\n",
                    p.name, p.stride, ok ? "matched" : "DIVERGED", (unsigned long long)r.checkpoints, s, double(r.checkpoints) / s,
                    double(r.frames) / s);
        gb_destroy(a);
        gb_destroy(b);
    }
    return 0;
}
