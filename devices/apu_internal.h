// Channel clocks shared by the register side and the sample side of the APU.
#pragma once

#include <cstdint>

#include "devices/apu.h"

// Advances the enabled channels' frequency timers by `cycles` dots.
void apu_advance_channels(apu_state* apu, uint32_t cycles);

// Dots per step of the channels' frequency timers (channel 4: per shift of
// its noise register).
__attribute__((always_inline)) inline int64_t apu_ch1_step_dots(const apu_state* apu) {
    return int64_t(2048u - ((apu->nr14 & 7u) << 8 | apu->nr13)) * 4;
}
__attribute__((always_inline)) inline int64_t apu_ch2_step_dots(const apu_state* apu) {
    return int64_t(2048u - ((apu->nr24 & 7u) << 8 | apu->nr23)) * 4;
}
__attribute__((always_inline)) inline int64_t apu_ch3_step_dots(const apu_state* apu) {
    return int64_t(2048u - ((apu->nr34 & 7u) << 8 | apu->nr33)) * 2;
}
__attribute__((always_inline)) inline int64_t apu_ch4_step_dots(const apu_state* apu) {
    const uint32_t divisor = uint32_t(NOISE_DIVISORS[apu->nr43 & 7]) << (apu->nr43 >> 4);
    return divisor < 8 ? 8 : divisor;
}

// The same advance when no enabled channel finishes a step (or shifts its
// noise register) within `cycles`: true when done, false (nothing changed)
// when apu_advance_channels has to do it.
__attribute__((always_inline)) inline bool apu_channels_quiet_advance(apu_state* apu, uint32_t cycles) {
    const int64_t c = cycles;
    const int64_t t1 = apu->ch1_en ? apu->ch1_freq_timer + c : 0;
    const int64_t t2 = apu->ch2_en ? apu->ch2_freq_timer + c : 0;
    const int64_t t3 = apu->ch3_en ? apu->ch3_freq_timer + c : 0;
    const int64_t t4 = apu->ch4_en ? apu->ch4_timer + c : 0;
    if (apu->ch1_en && t1 >= apu_ch1_step_dots(apu)) return false;
    if (apu->ch2_en && t2 >= apu_ch2_step_dots(apu)) return false;
    if (apu->ch3_en && t3 >= apu_ch3_step_dots(apu)) return false;
    if (apu->ch4_en && t4 >= apu_ch4_step_dots(apu)) return false;
    if (apu->ch1_en) apu->ch1_freq_timer = int32_t(t1);
    if (apu->ch2_en) apu->ch2_freq_timer = int32_t(t2);
    if (apu->ch3_en) apu->ch3_freq_timer = int32_t(t3);
    if (apu->ch4_en) apu->ch4_timer = int32_t(t4);
    return true;
}

// Dots from now to the first step of an enabled channel: an advance by fewer
// dots is quiet. 0 when a step is due already, UINT32_MAX without one.
inline uint32_t apu_channels_quiet_dots(const apu_state* apu) {
    int64_t quiet = UINT32_MAX;
    auto bound = [&quiet](uint8_t en, int32_t timer, int64_t step) {
        if (en && step - timer < quiet) quiet = step - timer;
    };
    bound(apu->ch1_en, apu->ch1_freq_timer, apu_ch1_step_dots(apu));
    bound(apu->ch2_en, apu->ch2_freq_timer, apu_ch2_step_dots(apu));
    bound(apu->ch3_en, apu->ch3_freq_timer, apu_ch3_step_dots(apu));
    bound(apu->ch4_en, apu->ch4_timer, apu_ch4_step_dots(apu));
    return quiet > 0 ? uint32_t(quiet) : 0;
}
// apu_dots_to_sample inline.
inline uint32_t apu_sample_due_dots(const apu_state* apu) {
    if (!(apu->nr52 & 0x80)) return 0;
    if (apu->sample_phase >= APU_SAMPLE_PERIOD_FP) return 1;
    return (APU_SAMPLE_PERIOD_FP - apu->sample_phase + 65535u) >> 16;
}

void apu_clock_lengths(apu_state* apu);
void apu_clock_sweep(apu_state* apu);
void apu_clock_envelopes(apu_state* apu);

// The rest of a powered apu_tick in which samples fall due: `phase` is the
// sample accumulator after the tick (at least one period).
void apu_tick_samples(gb_context* ctx, apu_state* apu, uint32_t cycles, uint64_t phase);

// apu_tick with the common case inline: no sample falls due in the tick.
__attribute__((always_inline)) inline void apu_tick_inline(gb_context* ctx, apu_state* apu, uint32_t cycles) {
    if (!(apu->nr52 & 0x80)) return;
    const uint64_t phase = uint64_t(apu->sample_phase) + uint64_t(cycles) * 65536u;
    if (phase >= APU_SAMPLE_PERIOD_FP) {
        apu_tick_samples(ctx, apu, cycles, phase);
        return;
    }
    apu->apu_cycles += cycles;
    if ((apu->ch1_en | apu->ch2_en | apu->ch3_en | apu->ch4_en) && !apu_channels_quiet_advance(apu, cycles))
        apu_advance_channels(apu, cycles);
    apu->sample_phase = uint32_t(phase);
}

// The noise register after `shifts` shifts (7-bit mode: `narrow`).
uint16_t apu_lfsr_advance(uint16_t lfsr, uint32_t shifts, bool narrow);
// Mixes, filters and hands over one output sample.
void apu_produce_sample(gb_context* ctx, apu_state* apu);
