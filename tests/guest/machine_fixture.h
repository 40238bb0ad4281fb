// Machines running the synthetic cartridge, for the generated-code tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/gb.h"
#include "synth/synthetic_image.h"
#include "synth/translation.h"

namespace guest_test {

struct context_deleter {
    void operator()(gb_context* ctx) const { gb_destroy(ctx); }
};
using machine = std::unique_ptr<gb_context, context_deleter>;

// A colour machine with the synthetic cartridge attached and reset into the
// post-boot state.
inline machine make_machine() {
    gb_config config{};
    config.model = 1;
    config.cgb_supported = 1;
    config.reserved1 = 1;
    config.serial_enabled = 1;
    config.reserved2 = 100;
    machine m(gb_create(&config));
    static const std::vector<uint8_t> rom = synth::build_image();
    gb_load_rom(m.get(), rom.data(), rom.size());
    m->mbc_type = rom[0x147];
    gb_reset(m.get(), true);
    return m;
}

// Runs the synthetic translation's page dispatcher for `pc`, as one pass of
// the dispatch loop does.
inline void dispatch(gb_context* ctx, uint16_t pc) {
    ctx->pc = pc;
    const uint8_t bank = pc >= 0x4000 ? static_cast<uint8_t>(ctx->rom_bank) : 0;
    kt_synth::page_table.pages[pc >> 8](ctx, pc, bank);
}

// The machine state an instruction may change, field by field.
inline std::string state_difference(const gb_context* x, const gb_context* y) {
    std::string out;
    auto field = [&](const char* name, unsigned a, unsigned b) {
        if (a != b) out += std::string(name) + " " + std::to_string(a) + " vs " + std::to_string(b) + "; ";
    };
#define KT_FIELD(f) field(#f, x->f, y->f)
    KT_FIELD(a); KT_FIELD(f); KT_FIELD(b); KT_FIELD(c); KT_FIELD(d); KT_FIELD(e); KT_FIELD(h); KT_FIELD(l);
    KT_FIELD(sp); KT_FIELD(pc); KT_FIELD(f_z); KT_FIELD(f_n); KT_FIELD(f_h); KT_FIELD(f_c);
    KT_FIELD(ime); KT_FIELD(ime_pending); KT_FIELD(halted); KT_FIELD(stopped); KT_FIELD(stop_mode_active);
    KT_FIELD(halt_bug); KT_FIELD(cgb_double_speed); KT_FIELD(cycles); KT_FIELD(div_counter); KT_FIELD(rom_bank);
    KT_FIELD(dma.active); KT_FIELD(dma.source_high); KT_FIELD(dma.progress); KT_FIELD(frame_cycles);
#undef KT_FIELD
    if (std::memcmp(x->wram, y->wram, GB_WRAM_SIZE)) out += "wram; ";
    if (std::memcmp(x->hram, y->hram, GB_HRAM_SIZE)) out += "hram; ";
    if (std::memcmp(x->io, y->io, GB_IO_SIZE)) out += "io; ";
    return out;
}

// The interpreter's fallback log stays off in the tests.
class quiet_interpreter : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = interp_log_enabled;
        interp_log_enabled = false;
    }
    void TearDown() override { interp_log_enabled = saved_; }

private:
    bool saved_ = true;
};

}  // namespace guest_test
