// PPU throughput: frames of a busy colour-mode picture (scrolled background,
// window, ten sprites on every line) stepped the way the core's catch-up
// does it, once in 4-dot steps (a catch-up after every instruction, the worst
// case) and once per mode change.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/gb_context.h"
#include "devices/ppu.h"

namespace {

struct machine {
    std::unique_ptr<gb_context> ctx{new gb_context{}};
    std::unique_ptr<ppu_state> ppu{new ppu_state{}};
    std::vector<uint8_t> vram = std::vector<uint8_t>(GB_VRAM_SIZE);
    std::vector<uint8_t> oam = std::vector<uint8_t>(GB_OAM_SIZE);
    std::vector<uint8_t> io = std::vector<uint8_t>(GB_IO_SIZE);

    machine() {
        ctx->config.model = 1;
        ctx->vram = vram.data();
        ctx->oam = oam.data();
        ctx->io = io.data();
        ctx->ppu = ppu.get();
        ppu_init(ppu.get());
        ppu_reset(ppu.get(), ctx.get());
        uint32_t seed = 12345;
        for (auto& b : vram) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        for (int i = 0; i < 64; ++i) {
            ppu->bg_palette_ram[i] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
            ppu->obj_palette_ram[i] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        }
        for (int i = 0; i < 40; ++i) {
            oam[i * 4] = uint8_t(16 + (i % 4) * 36);  // ten sprites on every line
            oam[i * 4 + 1] = uint8_t(8 + i * 4);
            oam[i * 4 + 2] = uint8_t(i);
            oam[i * 4 + 3] = uint8_t(i & 0x8F);
        }
        ppu_write_register(ppu.get(), ctx.get(), 0xFF43, 3);
        ppu_write_register(ppu.get(), ctx.get(), 0xFF4A, 40);
        ppu_write_register(ppu.get(), ctx.get(), 0xFF4B, 87);
        ppu_write_register(ppu.get(), ctx.get(), 0xFF40, 0x00);
        ppu_write_register(ppu.get(), ctx.get(), 0xFF40, 0xF7);
    }

    // Runs `frames` frames in steps of `step` dots; returns microseconds per frame.
    double run(int frames, uint32_t step) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            ppu_clear_frame_ready(ppu.get());
            for (uint32_t t = 0; t < CYCLES_PER_FRAME; t += step) {
                ctx->cycles += step;
                ppu_step(ppu.get(), ctx.get(), step);
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return s * 1e6 / frames;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    machine m;
    const double per_instruction = m.run(frames, 4);
    const double per_mode = m.run(frames, 76);
    std::printf("ppu: %d frames; %.1f us per frame in 4-dot steps, %.1f us per frame in 76-dot steps "
                "(%.0fx / %.0fx real time; checksum %u)\n",
                frames, per_instruction, per_mode, 16742.7 / per_instruction, 16742.7 / per_mode,
                unsigned(m.ppu->rgb_framebuffer[12345]));
    return 0;
}
