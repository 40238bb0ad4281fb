// Save-state cost on the demo cartridge: one state saved into a new buffer,
// saved into a reused snapshot buffer (what rewind and preemptive frames pay
// every frame) and loaded back, with the state's compressed size. The
// machine runs a few hundred frames first so its memories hold a real scene.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/gb.h"
#include "demo_cart.h"
#include "state/save_state.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start, int runs) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::vector<uint8_t> rom = demo_cart_image();
    if (rom.size() < 0x150 || runs < 1) {
        std::fprintf(stderr, "cannot read %s\n", KESTREL_DEMO_CART);
        return 1;
    }
    interp_log_enabled = false;  // the demo runs in the interpreter here
    gb_context* ctx = demo_cart_boot(rom);
    gb_set_save_name(ctx, "DEMO");
    gb_joypad_lines lines{0xFE, 0xFE};  // right and A held: the sprite moves, the tone plays
    ctx->joypad_override = &lines;
    for (int f = 0; f < 300; ++f) gb_run_frame(ctx);

    uint8_t* data = nullptr;
    size_t length = 0;
    auto start = clock_type::now();
    for (int i = 0; i < runs; ++i) {
        std::free(data);
        if (!state_save_buffer(ctx, &data, &length)) return 1;
    }
    const double save_ms = ms_since(start, runs);

    const uint64_t bound = state_size_bound(ctx);
    std::vector<uint64_t> words((bound + 7) / 8);
    state_snapshot* snapshot = reinterpret_cast<state_snapshot*>(words.data());
    start = clock_type::now();
    for (int i = 0; i < runs; ++i)
        if (!state_save_snapshot(ctx, snapshot)) return 1;
    const double snapshot_ms = ms_since(start, runs);

    start = clock_type::now();
    for (int i = 0; i < runs; ++i)
        if (!state_load_buffer(ctx, data, length)) return 1;
    const double load_ms = ms_since(start, runs);

    std::printf("save state, demo cartridge, %d runs each\n", runs);
    std::printf("  save (new buffer)      %.3f ms\n", save_ms);
    std::printf("  save (snapshot buffer) %.3f ms\n", snapshot_ms);
    std::printf("  load                   %.3f ms\n", load_ms);
    std::printf("  payload %u bytes, compressed %zu bytes (header included), snapshot bound %llu bytes\n",
                unsigned(370411 + ctx->eram_size), length, (unsigned long long)bound);
    std::free(data);
    gb_destroy(ctx);
    return 0;
}
