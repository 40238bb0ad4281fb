// APU frame sequencer, mixer, DC filter and sample output.
#include <array>
#include <cstdint>
#include <cstring>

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
    if (uint64_t(out + 32768) <= 65535) {  // the usual case: in 16-bit range, no clamp
        *prev_out = int32_t(out);
        return int16_t(out);
    }
    *prev_out = int32_t(clamp64(out, INT32_MIN, INT32_MAX));
    return int16_t(clamp64(out, -32768, 32767));
}

// The original mixer: channel by channel through the duty table and NR51.
void mix_reference(const apu_state* apu, int32_t levels[4], apu_mix_info* info, int32_t* left_sum,
                   int32_t* right_sum) {
    levels[0] = square_level(apu->ch1_en, apu->nr11, apu->nr12, apu->ch1_pos, apu->ch1_vol);
    levels[1] = square_level(apu->ch2_en, apu->nr21, apu->nr22, apu->ch2_pos, apu->ch2_vol);
    levels[2] = wave_level(apu);
    levels[3] = noise_level(apu);
    *left_sum = *right_sum = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const bool right = (apu->nr51 >> ch) & 1;
        const bool left = (apu->nr51 >> (ch + 4)) & 1;
        if (right) *right_sum += levels[ch];
        if (left) *left_sum += levels[ch];
        info->level[ch] = float(levels[ch]);
        info->route[ch * 2] = left;
        info->route[ch * 2 + 1] = right;
    }
}

// The duty patterns, one byte per duty, bit p the output at position p.
constexpr uint32_t DUTY_BITS = 0x7EE18180u;

// Byte i of the entry is 0xFF when bit i of its index is set.
constexpr std::array<uint32_t, 16> BYTE_MASK = [] {
    std::array<uint32_t, 16> t{};
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t b = 0; b < 4; ++b)
            if (i >> b & 1) t[i] |= 0xFFu << (8 * b);
    return t;
}();

// apu_mix_info::route for each NR51 value, as one little-endian word.
constexpr std::array<uint64_t, 256> ROUTES = [] {
    std::array<uint64_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t ch = 0; ch < 4; ++ch)
            t[v] |= uint64_t(v >> (ch + 4) & 1) << (16 * ch) | uint64_t(v >> ch & 1) << (16 * ch + 8);
    return t;
}();

// The shadow render's turn at the pair in last_left / last_right: `info`
// holds the levels and routes, or is null to have them built from `levels`.
__attribute__((noinline)) void shadow_pair(apu_state* apu, const int32_t levels[4], apu_mix_info* info) {
    apu_mix_info built;
    if (!info) {
        info = &built;
        for (int ch = 0; ch < 4; ++ch) info->level[ch] = float(levels[ch]);
        std::memcpy(info->route, &ROUTES[apu->nr51], sizeof(info->route));
    }
    info->left_volume = (apu->nr50 >> 4) & 7;
    info->right_volume = apu->nr50 & 7;
    int16_t left = apu->last_left, right = apu->last_right;
    apu_psg_shadow_mix(info, apu->last_left, apu->last_right, &left, &right);
    apu->last_left = left;
    apu->last_right = right;
}

// The filtered pair of the side sums, and its hand-over; `info` (levels and
// routes filled in) goes to the shadow render, or null to have it built only
// when the shadow render is on.
__attribute__((always_inline)) inline void finish_sample(gb_context* ctx, apu_state* apu, const int32_t levels[4],
                                                         int32_t left_sum, int32_t right_sum, apu_mix_info* info) {
    const int32_t left_volume = (apu->nr50 >> 4) & 7;
    const int32_t right_volume = apu->nr50 & 7;
    apu->last_left = dc_filter(left_sum * (left_volume + 1) * 64, &apu->hp_in_left, &apu->hp_out_left);
    apu->last_right = dc_filter(right_sum * (right_volume + 1) * 64, &apu->hp_in_right, &apu->hp_out_right);
    // Switched off, the shadow render passes the pair through unchanged.
    if (info || apu_psg_shadow_enabled()) shadow_pair(apu, levels, info);
    if (apu_debug_sampling) [[unlikely]]
        apu_debug_sample(ctx, apu, levels, apu->last_left, apu->last_right);
    apu_emit_sample(ctx, apu->last_left, apu->last_right);
}

// The same mix with the four levels packed one per byte: each side's sum is
// the byte sum of the levels NR51 routes to it (at most 60, so no byte
// carries into the next).
void produce_fast(gb_context* ctx, apu_state* apu) {
    int32_t levels[4] = {};
    uint32_t packed = 0;
    if (apu->ch1_en && apu->nr12 > 7 && (DUTY_BITS >> ((apu->nr11 >> 6) * 8 + (apu->ch1_pos & 7)) & 1)) {
        levels[0] = apu->ch1_vol & 15;
        packed = uint32_t(levels[0]);
    }
    if (apu->ch2_en && apu->nr22 > 7 && (DUTY_BITS >> ((apu->nr21 >> 6) * 8 + (apu->ch2_pos & 7)) & 1)) {
        levels[1] = apu->ch2_vol & 15;
        packed |= uint32_t(levels[1]) << 8;
    }
    if (const uint32_t level = (apu->nr32 >> 5) & 3; level != 0 && apu->ch3_en && (apu->nr30 & 0x80)) {
        const uint32_t pos = uint32_t(apu->ch3_pos) & 31;
        levels[2] = int32_t(((apu->wave_ram[pos >> 1] >> (~pos & 1) * 4) & 15) >> (level - 1));
        packed |= uint32_t(levels[2]) << 16;
    }
    if (apu->ch4_en && apu->nr42 > 7 && !(apu->ch4_lfsr & 1)) {
        levels[3] = apu->ch4_vol & 15;
        packed |= uint32_t(levels[3]) << 24;
    }
    const int32_t left_sum = int32_t(((packed & BYTE_MASK[apu->nr51 >> 4]) * 0x01010101u) >> 24);
    const int32_t right_sum = int32_t(((packed & BYTE_MASK[apu->nr51 & 15]) * 0x01010101u) >> 24);
    finish_sample(ctx, apu, levels, left_sum, right_sum, nullptr);
}

void produce_reference(gb_context* ctx, apu_state* apu) {
    int32_t levels[4];
    apu_mix_info info;
    int32_t left_sum, right_sum;
    mix_reference(apu, levels, &info, &left_sum, &right_sum);
    finish_sample(ctx, apu, levels, left_sum, right_sum, &info);
}

}  // namespace

void apu_produce_sample(gb_context* ctx, apu_state* apu) {
    audio_stats_count_generated();
    if (apu_fast_path)
        produce_fast(ctx, apu);
    else
        produce_reference(ctx, apu);
}


namespace {

// Clocks the sequencer once per falling edge in `remaining` counts from `old_div`.
__attribute__((noinline)) void sequencer_edges(apu_state* apu, uint16_t old_div, uint16_t remaining, uint16_t mask) {
    while (remaining != 0) {
        const uint32_t step = uint32_t(~old_div & mask) + 1;  // distance to the next falling edge
        if (remaining < step) break;
        sequencer_clock(apu);
        old_div = uint16_t(old_div + step);
        remaining = uint16_t(remaining - step);
    }
}

}  // namespace

void apu_frame_sequencer(apu_state* apu, uint16_t old_div, uint16_t new_div, bool double_speed) {
    if (!apu || !powered(apu)) return;
    const uint16_t mask = double_speed ? 0x3FFF : 0x1FFF;
    const uint16_t remaining = uint16_t(new_div - old_div);
    if (remaining < uint32_t(~old_div & mask) + 1) return;  // no falling edge passed
    sequencer_edges(apu, old_div, remaining, mask);
}

void apu_on_div_reset(apu_state* apu, uint16_t old_div, bool double_speed) {
    apu_frame_sequencer(apu, old_div, 0, double_speed);
}

uint32_t apu_dots_to_sample(const apu_state* apu) { return apu ? apu_sample_due_dots(apu) : 0; }

void apu_emit_sample(gb_context* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

void apu_last_sample(const apu_state* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
