// A bare machine for APU tests: a zeroed context that owns only an APU, a
// divider that drives the frame sequencer, and a host callback that keeps
// every sample.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "core/gb_context.h"
#include "devices/apu.h"

struct apu_sample_pair {
    int16_t left;
    int16_t right;
};

class apu_machine {
public:
    apu_machine() : ctx_(std::make_unique<gb_context>()) {
        ctx_->apu = apu_create();
        apu_reset(ctx_->apu);
        ctx_->callbacks.audio_sample = &apu_machine::on_sample;
        machines()[ctx_.get()] = this;
    }
    ~apu_machine() {
        machines().erase(ctx_.get());
        apu_destroy(ctx_->apu);
    }
    apu_machine(const apu_machine&) = delete;
    apu_machine& operator=(const apu_machine&) = delete;

    gb_context* ctx() { return ctx_.get(); }
    apu_state* apu() { return ctx_->apu; }
    uint8_t read(uint16_t addr) { return apu_read(ctx(), addr); }
    void write(uint16_t addr, uint8_t value) { apu_write(ctx(), addr, value); }
    struct reg_write {
        uint16_t addr;
        uint8_t value;
    };
    // A register program: writes in order.
    void program(std::initializer_list<reg_write> writes) {
        for (const reg_write& w : writes) write(w.addr, w.value);
    }

    // Runs `dots` device cycles in instruction-sized steps, divider first,
    // the way the core's tick orders them.
    void run(uint64_t dots, uint32_t step = 4) {
        while (dots > 0) {
            const uint32_t n = dots < step ? uint32_t(dots) : step;
            const uint16_t old = div_;
            div_ = uint16_t(div_ + n);
            apu_frame_sequencer(apu(), old, div_, false);
            apu_tick(ctx(), n);
            dots -= n;
        }
    }
    // Advances the divider alone to its next bit-12 falling edge.
    void sequencer_clock() {
        const uint16_t old = div_;
        div_ = uint16_t((div_ | 0x1FFF) + 1);
        apu_frame_sequencer(apu(), old, div_, false);
    }

    std::vector<apu_sample_pair> samples;

private:
    static std::map<gb_context*, apu_machine*>& machines() {
        static std::map<gb_context*, apu_machine*> by_context;
        return by_context;
    }
    static void on_sample(gb_context* ctx, int16_t left, int16_t right) {
        auto it = machines().find(ctx);
        if (it != machines().end()) it->second->samples.push_back({left, right});
    }

    std::unique_ptr<gb_context> ctx_;
    uint16_t div_ = 0;
};

inline constexpr double DOTS_PER_SECOND = 4194304.0;

// The noise register after `shifts` shifts, one at a time (7-bit mode: `narrow`).
inline uint16_t lfsr_one_by_one(uint16_t l, uint32_t shifts, bool narrow) {
    for (uint32_t i = 0; i < shifts; ++i) {
        const uint16_t b = (l ^ (l >> 1)) & 1;
        l = uint16_t((l >> 1) | (b << 14));
        if (narrow) l = uint16_t((l & ~0x40) | (b << 6));
    }
    return l;
}
