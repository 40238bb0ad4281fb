// Rewind and preemptive frames: what a capture and a step back cost, how
// large the captured states are (the demo cartridge and a busy game from the
// public test ROMs), the memory a ring filled to its 20 MiB budget holds, and
// the frame time with preemptive frames off and at 4.
//
//   bench_rewind [rom]   (default: $KESTREL_TESTROMS/homebrew/catmario-gb/catmario-gb.gbc)
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/gb.h"
#include "demo_cart.h"
#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/prefs.h"
#include "state/rewind.h"
#include "state/save_state.h"
#include "state/snapshots.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::vector<uint8_t> read_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

gb_context* boot_image(const std::vector<uint8_t>& rom) {
    gb_config config{};
    const uint8_t flag = rom[0x143];
    config.model = (flag & 0x80) ? 1 : 0;
    config.cgb_supported = (flag & 0x80) ? 1 : 0;
    config.cgb_only = flag == 0xC0;
    config.reserved1 = 1;
    config.reserved2 = 100;
    gb_context* c = gb_create(&config);
    gb_load_rom(c, rom.data(), rom.size());
    c->mbc_type = rom[0x147];
    gb_reset(c, true);
    return c;
}

// One frame as the frame loop runs it without LCD smoothing.
void run_frame(gb_context* ctx) {
    gb_begin_frame(ctx);
    ctx->stopped = 0;
    gb_run_cycles(ctx, 0xFFFFFFFFu);
}

// A player who presses Start now and then and otherwise runs right with A
// held on and off, so a game leaves its title screen and keeps moving.
void play(gb_joypad_lines* lines, int frame) {
    uint8_t buttons = 0xFF;                    // active low: A bit 0, Start bit 3
    if (frame % 240 < 4) buttons &= 0xF7;      // Start
    if ((frame / 20) % 2) buttons &= 0xFE;     // A
    lines->buttons = buttons;
    lines->directions = 0xFE;                  // right
}

long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory malloc hands out (small chunks and mapped ones).
double malloc_mib() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1 << 20);
}

// Captures and steps of one machine: 600 frames played, a capture after each
// (the ring keeps the last 512), then steps back one state at a time until
// one is left.
void capture_and_step(const char* name, gb_context* ctx, int warm_frames) {
    gb_joypad_lines lines{0xFF, 0xFF};
    ctx->joypad_override = &lines;
    for (int f = 0; f < warm_frames; ++f) {
        play(&lines, f);
        run_frame(ctx);
    }
    rewind_create(ctx, 600, 1024ull << 20);
    double capture_ms = 0;
    const int captures = 600;
    for (int f = 0; f < captures; ++f) {
        play(&lines, warm_frames + f);
        run_frame(ctx);
        const auto t0 = clock_type::now();
        rewind_capture(ctx);
        capture_ms += ms_between(t0, clock_type::now());
    }
    uint64_t largest = 0;
    const rewind_store* store = ctx->rewind_ring->store;
    for (uint32_t i = 0; i < store->capacity; ++i)
        if (store->slots[i].valid) largest = std::max(largest, store->slots[i].size);
    rewind_stats s;
    rewind_get_stats(&s, ctx);
    const uint32_t held = s.count;
    double step_ms = 0;
    uint32_t steps = 0;
    for (;;) {
        const auto t0 = clock_type::now();
        if (!rewind_restore(ctx, 1)) break;
        step_ms += ms_between(t0, clock_type::now());
        ++steps;
    }
    std::printf("%s: capture %.3f ms (mean of %d), step back %.3f ms (mean of %u)\n", name, capture_ms / captures,
                captures, steps ? step_ms / steps : 0.0, steps);
    std::printf("  states held %u, mean %.0f bytes, largest %llu bytes\n", held, double(s.bytes) / held,
                (unsigned long long)largest);
    ctx->joypad_override = nullptr;
}

// A ring filled to its 20 MiB budget. The demo's states are a few KB, so 512
// of them never reach it; noise in work RAM and video RAM makes each state
// about 50 KB, so the budget, not the slot count, ends the history.
void budget_memory(gb_context* ctx) {
    const uint64_t budget = 20ull << 20;
    std::mt19937 noise(1);
    const long rss_before = resident_kib();
    const double malloc_before = malloc_mib();
    rewind_create(ctx, 600, budget);
    for (int f = 0; f < 600; ++f) {
        for (uint32_t i = 0; i < 32768; ++i) ctx->wram[i] = uint8_t(noise());
        for (uint32_t i = 0; i < 16384; ++i) ctx->vram[i] = uint8_t(noise());
        rewind_capture(ctx);
    }
    rewind_stats s;
    rewind_get_stats(&s, ctx);
    state_header h;
    state_header_fill(ctx, &h);
    const uint64_t unshrunk = uint64_t(s.count) * (STATE_HEADER_SIZE + compressBound(h.payload_size));
    std::printf("ring at its budget: %u states, %.2f MiB stored of %.0f MiB\n", s.count, double(s.bytes) / (1 << 20),
                double(budget) / (1 << 20));
    std::printf("  resident memory +%.2f MiB, malloc in use +%.2f MiB (buffers of the serialiser's size would "
                "hold about %.0f MiB)\n",
                double(resident_kib() - rss_before) / 1024, malloc_mib() - malloc_before,
                double(unshrunk) / (1 << 20));
    rewind_free(ctx);
}

// The frame loop's cost per frame with preemptive frames: the frame, then
// pacing's step (one state save, and on an input change N loads and runs).
void preempt_frame_time(gb_context* ctx, int frames_setting, bool input_changes) {
    g_prefs.emulation_preemptive_frames = frames_setting;
    g_prefs.video_smooth_slow_frames = false;
    active_context = ctx;
    preempt_reset();
    const int frames = 600;
    double ms = 0;
    for (int f = 0; f < frames; ++f) {
        const auto t0 = clock_type::now();
        run_frame(ctx);
        runtime_script_buttons = input_changes && f % 2 ? 0xFE : 0xFF;
        input_update_joypad_bits();
        preempt_frame();
        ms += ms_between(t0, clock_type::now());
    }
    std::printf("  preemptive frames %d%s: %.3f ms per frame\n", frames_setting,
                frames_setting ? (input_changes ? ", input changing every frame" : ", input held") : "",
                ms / frames);
    runtime_script_buttons = 0xFF;
    input_update_joypad_bits();
    preempt_reset();
    active_context = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    interp_log_enabled = false;  // the cartridges run in the interpreter here
    const std::vector<uint8_t> demo = demo_cart_image();
    if (demo.size() < 0x150) {
        std::fprintf(stderr, "cannot read %s\n", KESTREL_DEMO_CART);
        return 1;
    }
    gb_context* ctx = demo_cart_boot(demo);
    gb_set_save_name(ctx, "DEMO");
    capture_and_step("demo cartridge", ctx, 300);

    std::string busy;
    if (argc > 1) {
        busy = argv[1];
    } else if (const char* roms = std::getenv("KESTREL_TESTROMS")) {
        busy = std::string(roms) + "/homebrew/catmario-gb/catmario-gb.gbc";
    }
    const std::vector<uint8_t> image = busy.empty() ? std::vector<uint8_t>{} : read_image(busy);
    if (image.size() >= 0x150) {
        gb_context* game = boot_image(image);
        gb_set_save_name(game, "BUSY");
        capture_and_step(busy.c_str(), game, 600);
        gb_destroy(game);
    } else {
        std::printf("busy game: no image (give a path or set KESTREL_TESTROMS)\n");
    }

    gb_destroy(ctx);

    ctx = demo_cart_boot(demo);
    gb_set_save_name(ctx, "DEMO");
    budget_memory(ctx);
    gb_destroy(ctx);

    ctx = demo_cart_boot(demo);
    gb_set_save_name(ctx, "DEMO");
    for (int f = 0; f < 300; ++f) run_frame(ctx);
    std::printf("frame time, demo cartridge:\n");
    preempt_frame_time(ctx, 0, false);
    preempt_frame_time(ctx, 4, false);
    preempt_frame_time(ctx, 4, true);
    gb_destroy(ctx);
    return 0;
}
