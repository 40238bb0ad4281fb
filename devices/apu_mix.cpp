// APU frame sequencer, mixer, DC filter and sample output.
#include <cstdint>

#include "core/gb_context.h"
#include "devices/apu.h"
#include "devices/apu_debug.h"
#include "devices/apu_internal.h"
#include "devices/audio_stats.h"

namespace {

bool powered(const apu_state* apu) { return (apu->nr52 & 0x80) != 0; }

void sequencer_clock(apu_state* apu) {
    const int32_t step = (apu->frame_seq_step + 1) & 7;
    apu->frame_seq_step = step;
    if ((step & 1) == 0) apu_clock_lengths(apu);
    if ((step & 3) == 2) apu_clock_sweep(apu);
    if (step == 7) apu_clock_envelopes(apu);
}

int32_t square_level(uint8_t en, uint8_t nrx1, uint8_t nrx2, int32_t pos, int32_t vol) {
    if (!en || nrx2 <= 7 || !DUTY_TABLE[nrx1 >> 6][pos & 7]) return 0;
    return vol & 15;
}

int32_t wave_level(const apu_state* apu) {
    if (!apu->ch3_en || !(apu->nr30 & 0x80)) return 0;
    const int32_t level = (apu->nr32 >> 5) & 3;
    if (level == 0) return 0;
    const int32_t pos = apu->ch3_pos & 31;
    const uint8_t byte = apu->wave_ram[pos >> 1];
    const int32_t sample = (pos & 1) ? (byte & 0x0F) : (byte >> 4);
    return sample >> (level - 1);
}

int32_t noise_level(const apu_state* apu) {
    if (!apu->ch4_en || apu->nr42 <= 7 || (apu->ch4_lfsr & 1)) return 0;
    return apu->ch4_vol & 15;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One-pole high-pass: out = in - previous in + floor(previous out x 255/256).
// Computed in 64 bits so a loaded filter state cannot overflow.
int16_t dc_filter(int32_t in, int32_t* prev_in, int32_t* prev_out) {
    const int64_t decayed = (int64_t(*prev_out) * 255) >> 8;  // arithmetic shift: floor
    const int64_t out = int64_t(in) - *prev_in + decayed;
    *prev_in = in;
    *prev_out = int32_t(clamp64(out, INT32_MIN, INT32_MAX));
    return int16_t(clamp64(out, -32768, 32767));
}

__attribute__((noinline)) void produce_sample(gb_context* ctx, apu_state* apu) {
    audio_stats_count_generated();
    const int32_t levels[4] = {
        square_level(apu->ch1_en, apu->nr11, apu->nr12, apu->ch1_pos, apu->ch1_vol),
        square_level(apu->ch2_en, apu->nr21, apu->nr22, apu->ch2_pos, apu->ch2_vol),
        wave_level(apu),
        noise_level(apu),
    };
    apu_mix_info info{};
    int32_t left_sum = 0, right_sum = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const bool right = (apu->nr51 >> ch) & 1;
        const bool left = (apu->nr51 >> (ch + 4)) & 1;
        if (right) right_sum += levels[ch];
        if (left) left_sum += levels[ch];
        info.level[ch] = float(levels[ch]);
        info.route[ch * 2] = left;
        info.route[ch * 2 + 1] = right;
    }
    info.left_volume = (apu->nr50 >> 4) & 7;
    info.right_volume = apu->nr50 & 7;
    const int32_t in_left = left_sum * (info.left_volume + 1) * 64;
    const int32_t in_right = right_sum * (info.right_volume + 1) * 64;
    const int16_t left = dc_filter(in_left, &apu->hp_in_left, &apu->hp_out_left);
    const int16_t right = dc_filter(in_right, &apu->hp_in_right, &apu->hp_out_right);

    int16_t out_left = left, out_right = right;
    apu_psg_shadow_mix(&info, left, right, &out_left, &out_right);
    apu->last_left = out_left;
    apu->last_right = out_right;
    apu_debug_sample(ctx, apu, levels, out_left, out_right);
    apu_emit_sample(ctx, out_left, out_right);
}

// The samples that fell due in a tick, `phase` past the first of them.
__attribute__((noinline)) void emit_due_samples(gb_context* ctx, apu_state* apu, uint64_t phase) {
    while (phase >= APU_SAMPLE_PERIOD_FP) {
        phase -= APU_SAMPLE_PERIOD_FP;
        produce_sample(ctx, apu);
        if (!powered(apu)) return;  // the host powered the APU off from its callback
    }
    apu->sample_phase = uint32_t(phase);
}

}  // namespace

void apu_frame_sequencer(apu_state* apu, uint16_t old_div, uint16_t new_div, bool double_speed) {
    if (!apu || !powered(apu)) return;
    const uint16_t mask = double_speed ? 0x3FFF : 0x1FFF;
    uint16_t remaining = uint16_t(new_div - old_div);
    while (remaining != 0) {
        const uint32_t step = uint32_t(~old_div & mask) + 1;  // distance to the next falling edge
        if (remaining < step) break;
        sequencer_clock(apu);
        old_div = uint16_t(old_div + step);
        remaining = uint16_t(remaining - step);
    }
}

void apu_on_div_reset(apu_state* apu, uint16_t old_div, bool double_speed) {
    apu_frame_sequencer(apu, old_div, 0, double_speed);
}

void apu_tick(gb_context* ctx, uint32_t cycles) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu || !powered(apu)) return;
    apu->apu_cycles += cycles;
    // Most ticks move every enabled channel's timer without finishing a step.
    if ((apu->ch1_en | apu->ch2_en | apu->ch3_en | apu->ch4_en) && !apu_channels_quiet_advance(apu, cycles))
        apu_advance_channels(apu, cycles);
    // 64-bit accumulation: one long tick (or a loaded phase) cannot wrap.
    uint64_t phase = uint64_t(apu->sample_phase) + uint64_t(cycles) * 65536u;
    if (phase < APU_SAMPLE_PERIOD_FP) {
        apu->sample_phase = uint32_t(phase);
        return;
    }
    emit_due_samples(ctx, apu, phase);
}

uint32_t apu_dots_to_sample(const apu_state* apu) { return apu ? apu_sample_due_dots(apu) : 0; }

void apu_emit_sample(gb_context* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

void apu_last_sample(const apu_state* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
