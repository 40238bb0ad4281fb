// APU registers, channel timers and the tick, envelope, sweep and length clocks, and the
// record's lifecycle, save, load and hash.
#include "devices/apu.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/gb_context.h"
#include "devices/apu_debug.h"
#include "devices/apu_internal.h"

// Keeps the sound registers and channel counters in one plain record and moves it forward along
// two paths. apu_write stores register bytes, and a trigger bit reloads that channel's counters;
// apu_tick then moves timers and positions by dots and asks for a sample when the 16.16 phase
// reaches the sample period. The length, sweep and envelope clocks are separate entry points that
// change volume, frequency and enable flags between ticks. The enable flags tie the paths
// together: while a channel's flag is 0, its timer and position stand still. Except for FF26 and
// wave RAM, writes need the power bit set first.
const uint8_t DUTY_TABLE[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

const uint8_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// Chooses between the closed-form noise shifts and the bit-by-bit loop in shift_noise; both must
// leave the same ch4_lfsr.
bool apu_fast_path = true;

namespace {

constexpr uint8_t POWER = 0x80;

bool powered(const apu_state* apu) { return (apu->nr52 & POWER) != 0; }

// A countdown that is reloaded from 0 with `8` stands in for period 0.
int32_t period_or_8(int32_t p) { return p ? p : 8; }

// The 11-bit frequency of NRx3 (low byte) and NRx4 bits 0-2.
uint16_t frequency(uint8_t low, uint8_t high) { return uint16_t((low | high << 8) & 0x7FF); }
uint16_t ch1_frequency(const apu_state* apu) { return frequency(apu->nr13, apu->nr14); }
uint16_t ch2_frequency(const apu_state* apu) { return frequency(apu->nr23, apu->nr24); }
uint16_t ch3_frequency(const apu_state* apu) { return frequency(apu->nr33, apu->nr34); }

const char* register_name(uint16_t addr) {
    static const char* const names[0x17] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", nullptr, "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
        "NR32", "NR33", "NR34", nullptr, "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    // The range test comes before the lookup so the subtraction stays inside the table. Addresses
    // with a null entry fall through to the last return, as do those past FF26.
    if (addr >= 0xFF10 && addr <= 0xFF26 && names[addr - 0xFF10]) return names[addr - 0xFF10];
    return "WAVE";
}

// Advances a square or wave channel: `timer` counts dots into the current
// step of `unit` x (2048 - `freq`) dots, `pos` the step modulo `mask + 1`.
// Loaded states may hold any timer value, so the steps are a quotient, never
// a loop.
__attribute__((always_inline)) inline void advance_position(int32_t* timer, int32_t* pos, uint32_t freq, uint32_t unit,
                                                            uint32_t cycles, uint32_t mask) {
    // Summed in 64 bits, because a loaded timer near the int32_t limit plus `cycles` would wrap in
    // 32.
    const int64_t t = int64_t(*timer) + cycles;
    // Tests t < (2048 - freq) * unit without a division, in signed arithmetic so that a negative
    // loaded timer still compares correctly. With freq 1750 and unit 4 the period is 1192: t =
    // 1100 gives 8100 < 8192 and ends no step, while t = 1200 ends one and leaves 8.
    if (t + int64_t(freq * unit) < int64_t(2048 * unit)) {  // t < period: no step ends
        *timer = int32_t(t);
        return;
    }
    // The frequency has 11 bits, so the period is at least `unit` and the division below cannot be
    // by zero.
    const uint32_t period = (2048u - freq) * unit;
    // Here t is at least one period, so the unsigned cast is exact. Example: period 4, t = 73 and
    // mask 7 give 18 steps and timer 1; position 6 moves by 18 & 7 = 2 and wraps to 0.
    const uint64_t steps = uint64_t(t) / period;
    *timer = int32_t(uint64_t(t) % period);
    *pos = int32_t((uint32_t(*pos) + uint32_t(steps & mask)) & mask);
}

// Dots per shift of the noise register for each NR43 value (never below 8).
constexpr std::array<uint32_t, 256> NOISE_PERIOD = [] {
    constexpr uint32_t divisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};
    std::array<uint32_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
        // The low three bits pick the divisor and the high nibble doubles it. 0x53 gives 48 << 5 =
        // 1536 dots; the largest, 0xF7, gives 112 << 15 = 3,670,016 and still fits the int32_t
        // timer.
        const uint32_t d = divisors[v & 7] << (v >> 4);
        t[v] = d < 8 ? 8 : d;
    }
    return t;
}();

// The noise register one shift at a time.
uint16_t lfsr_step_by_step(uint16_t l, uint32_t shifts, bool narrow) {
    for (uint32_t i = 0; i < shifts; ++i) {
        // The feedback is the XOR of the two lowest bits and must be taken before the shift drops
        // bit 0. From 0x0001 it is 1, so the next value is 0x4000, or 0x4040 in narrow mode, where
        // bit 6 is replaced as well.
        uint16_t b = (l ^ (l >> 1)) & 1;
        l = uint16_t((l >> 1) | (b << 14));
        if (narrow) l = uint16_t((l & ~0x40) | (b << 6));
    }
    return l;
}

// 1-14 shifts of the 15-bit register at once: the register moves down by k
// and the k feedback bits (bit j the XOR of bits j and j + 1) come in at the
// top; the feedback bits from k up land above bit 14 and are masked off.
inline uint16_t lfsr_wide_shifts(uint32_t v, uint32_t k) {
    // Limited to 14 because a fifteenth feedback bit would need a bit that was itself fed in
    // during the same round. Example: 0x0001 with k = 2 gives 0x2000, the same as 0x4000 followed
    // by one more plain shift.
    return uint16_t(((v >> k) | (v ^ (v >> 1)) << (15 - k)) & 0x7FFF);
}

// The shifts of `t` dots into the current noise step (at least one due).
__attribute__((noinline)) void shift_noise(apu_state* apu, uint64_t t, uint32_t divisor) {
    uint64_t shifts = t / divisor;
    apu->ch4_timer = int32_t(t % divisor);
    const bool narrow = (apu->nr43 & 0x08) != 0;
    if (apu_fast_path && !narrow && shifts <= 14) {  // the usual case: one round of apu_lfsr_advance
        apu->ch4_lfsr = lfsr_wide_shifts(apu->ch4_lfsr, uint32_t(shifts));
        return;
    }
    const uint64_t limit = narrow ? 127 : 32767;
    if (shifts > limit) shifts = limit;
    apu->ch4_lfsr = apu_fast_path ? apu_lfsr_advance(apu->ch4_lfsr, uint32_t(shifts), narrow)
                                  : lfsr_step_by_step(apu->ch4_lfsr, uint32_t(shifts), narrow);
}

__attribute__((always_inline)) inline void advance_noise(apu_state* apu, uint32_t cycles) {
    const uint32_t divisor = NOISE_PERIOD[apu->nr43];
    const int64_t t = int64_t(apu->ch4_timer) + cycles;
    // The comparison is signed: converting a negative t to unsigned would make it look like a huge
    // number of due shifts.
    if (t < int64_t(divisor)) {  // no shift due (negative only from a loaded state: keeps counting up)
        apu->ch4_timer = int32_t(t);
        return;
    }
    shift_noise(apu, uint64_t(t), divisor);
}

// Restarts channel 1 from its registers. The sweep test has to come last, since it can clear the
// enable flag that the first line sets. The length counter is reloaded only if it has run out, so
// a trigger in mid-count keeps the remaining length.
void trigger_ch1(apu_state* apu) {
    apu->ch1_en = apu->nr12 > 7;
    if (apu->ch1_len == 0) apu->ch1_len = 64;
    apu->ch1_freq_timer = 0;
    apu->ch1_pos = 0;
    apu->ch1_vol = apu->nr12 >> 4;
    apu->ch1_env_timer = period_or_8(apu->nr12 & 7);
    apu->ch1_sweep_freq = ch1_frequency(apu);
    const int32_t sweep_period = (apu->nr10 >> 4) & 7;
    const int32_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period_or_8(sweep_period);
    // A shift without a period also enables the sweep; apu_clock_sweep then runs its timer but
    // leaves the frequency alone.
    apu->ch1_sweep_enabled = sweep_period != 0 || shift != 0;
    // The computed frequency is tested and thrown away, so ch1_sweep_freq keeps the register
    // value. Frequency 1500 with an upward shift of 1 gives 2250, and the channel is switched off
    // at once.
    if (shift != 0 && apu_sweep_next(apu->nr10, apu->ch1_sweep_freq) >= 2048) apu->ch1_en = 0;
}

void trigger_ch2(apu_state* apu) {
    apu->ch2_en = apu->nr22 > 7;
    if (apu->ch2_len == 0) apu->ch2_len = 64;
    apu->ch2_freq_timer = 0;
    apu->ch2_pos = 0;
    apu->ch2_vol = apu->nr22 >> 4;
    apu->ch2_env_timer = period_or_8(apu->nr22 & 7);
}

// The wave channel has no envelope register, so bit 7 of NR30 decides whether it may start. Its
// length counter is 8 bits wide, hence the reload with 256 instead of 64.
void trigger_ch3(apu_state* apu) {
    apu->ch3_en = (apu->nr30 & 0x80) != 0;
    if (apu->ch3_len == 0) apu->ch3_len = 256;
    apu->ch3_pos = 0;
    apu->ch3_freq_timer = 0;
}

void trigger_ch4(apu_state* apu) {
    apu->ch4_en = apu->nr42 > 7;
    if (apu->ch4_len == 0) apu->ch4_len = 64;
    apu->ch4_timer = 0;
    apu->ch4_vol = apu->nr42 >> 4;
    // The seed must not be zero: with all bits clear the XOR feedback is 0 on each shift and the
    // register would never change again.
    apu->ch4_lfsr = 0x7FFF;
    apu->ch4_env_timer = period_or_8(apu->nr42 & 7);
}

void write_nr52(gb_context* ctx, apu_state* apu, uint8_t value) {
    const bool was_on = powered(apu);
    apu->nr52 = uint8_t((value & POWER) | (apu->nr52 & 0x0F));
    if (value & POWER) {
        // Only a change from off to on restarts the clocks. Writing the power bit while already on
        // leaves a running phase and sequencer step as they are.
        if (!was_on) {
            apu->apu_cycles = 0;
            apu->reserved152 = 0;
            apu->frame_seq_step = 7;
            apu->sample_phase = 0;
            apu->last_left = apu->last_right = 0;
        }
        apu_trace_state(ctx, apu, "nr52-power-on");
        return;
    }
    // Clears the registers, wave RAM and channel counters that lie before nr50. nr52 lies behind
    // that point and keeps the value stored above, and the filter history and layout tag are also
    // left alone. Moving a field across nr50 changes what power-off erases.
    std::memset(apu, 0, offsetof(apu_state, nr50));
    apu->nr50 = apu->nr51 = 0;
    apu->apu_cycles = 0;
    apu->sample_phase = 0;
    apu->reserved152 = 0;
    apu->frame_seq_step = 7;
    apu->last_left = apu->last_right = 0;
    apu_trace_state(ctx, apu, "nr52-power-off");
}

// Channel level 0-15 of a square channel for the PCM registers.
uint8_t square_amplitude(bool en, int32_t vol, uint8_t nrx1, int32_t pos) {
    // The top two bits of NRx1 choose the duty row. With 0x80 and position 5 the entry is 1 and
    // the volume comes out; at position 1 it is 0 and the channel is silent.
    if (!en || !DUTY_TABLE[nrx1 >> 6][pos & 7]) return 0;
    return uint8_t(vol & 15);
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------

apu_state* apu_create(void) {
    apu_state* apu = static_cast<apu_state*>(std::calloc(1, sizeof(apu_state)));
    if (apu) apu->layout_tag = APU_LAYOUT_TAG;
    return apu;
}

// Closing the debug files first writes out samples still buffered. Those files are shared by the
// whole program, so destroying one record ends the capture for any other record too.
void apu_destroy(apu_state* apu) {
    if (!apu) return;
    apu_debug_close();
    std::free(apu);
}

// Clears the output side as well as the channels, then stores the registers directly instead of
// through apu_write. Values with bit 7 set in NRx4 therefore trigger nothing, and the enable flags
// stay 0 until the program triggers a channel.
void apu_reset(apu_state* apu) {
    if (!apu) return;
    apu_debug_close();
    std::memset(apu, 0, sizeof(*apu));
    apu->frame_seq_step = 7;
    apu->layout_tag = APU_LAYOUT_TAG;
    apu_psg_shadow_reset();
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr22 = 0x00;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr42 = 0x00;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    // With tracing on, this line opens a new log, because apu_debug_close above closed the old
    // one.
    apu_trace_state(nullptr, apu, "reset");
}

// ---- bus ---------------------------------------------------------------------

uint8_t apu_read(gb_context* ctx, uint16_t addr) {
    const apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return 0xFF;
    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        // While channel 3 plays, the address is ignored and the byte under the play position is
        // returned: position 21 reads byte 10. The mask keeps the index inside wave RAM even for a
        // loaded position out of range.
        if (apu->ch3_en) return apu->wave_ram[(apu->ch3_pos & 31) >> 1];
        return apu->wave_ram[addr - 0xFF30];
    }
    switch (addr) {
        // The OR masks make unreadable bits read as 1; NR11 stored as 0x80 comes back as 0xBF. The
        // record itself keeps the byte as written.
        case 0xFF10: return apu->nr10 | 0x80;
        case 0xFF11: return apu->nr11 | 0x3F;
        case 0xFF12: return apu->nr12;
        case 0xFF14: return apu->nr14 | 0xBF;
        case 0xFF16: return apu->nr21 | 0x3F;
        case 0xFF17: return apu->nr22;
        case 0xFF19: return apu->nr24 | 0xBF;
        case 0xFF1A: return apu->nr30 | 0x7F;
        case 0xFF1C: return apu->nr32 | 0x9F;
        case 0xFF1E: return apu->nr34 | 0xBF;
        case 0xFF21: return apu->nr42;
        case 0xFF22: return apu->nr43;
        case 0xFF23: return apu->nr44 | 0xBF;
        case 0xFF24: return apu->nr50;
        case 0xFF25: return apu->nr51;
        case 0xFF26:
            // The status bits come from the live enable flags, not from the low nibble stored in
            // nr52, which the length and sweep clocks do not update.
            return uint8_t((apu->nr52 & POWER) | 0x70 | (apu->ch1_en ? 1 : 0) | (apu->ch2_en ? 2 : 0) |
                           (apu->ch3_en ? 4 : 0) | (apu->ch4_en ? 8 : 0));
        default: return 0xFF;  // write-only frequency and length registers, unused addresses
    }
}

void apu_write(gb_context* ctx, uint16_t addr, uint8_t value) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return;
    apu_trace_printf("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, addr, register_name(addr), value);
    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        // Writes are dropped while channel 3 is playing. This branch stands before the power test,
        // so wave RAM can be filled with the power off.
        if (!apu->ch3_en) apu->wave_ram[addr - 0xFF30] = value;
        return;
    }
    // Handled ahead of the power test below, which would otherwise block the write that turns the
    // power back on.
    if (addr == 0xFF26) {
        write_nr52(ctx, apu, value);
        return;
    }
    if (!powered(apu)) return;
    // The register counts upward, the counter downward: 0 gives 64 clocks and 0x3F gives 1.
    // Channel 3 does not use this value.
    const int32_t len = 64 - (value & 0x3F);
    switch (addr) {
        case 0xFF10: apu->nr10 = value; break;
        case 0xFF11: apu->nr11 = value; apu->ch1_len = len; break;
        // A value of 7 or less has neither start volume nor upward direction and silences the
        // channel at once. A larger value does not bring it back; that takes a trigger.
        case 0xFF12: apu->nr12 = value; if (value <= 7) apu->ch1_en = 0; break;
        case 0xFF13: apu->nr13 = value; break;
        case 0xFF14:
            apu->nr14 = value;
            // The length enable bit takes effect on each write here, with or without the trigger
            // bit.
            apu->ch1_len_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch1(apu);
                apu_trace_state(ctx, apu, "trigger-ch1");
            }
            break;
        case 0xFF16: apu->nr21 = value; apu->ch2_len = len; break;
        case 0xFF17: apu->nr22 = value; if (value <= 7) apu->ch2_en = 0; break;
        case 0xFF18: apu->nr23 = value; break;
        case 0xFF19:
            apu->nr24 = value;
            apu->ch2_len_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch2(apu);
                apu_trace_state(ctx, apu, "trigger-ch2");
            }
            break;
        case 0xFF1A: apu->nr30 = value; if (!(value & 0x80)) apu->ch3_en = 0; break;
        case 0xFF1B: apu->nr31 = value; apu->ch3_len = 256 - value; break;
        case 0xFF1C: apu->nr32 = value; break;
        case 0xFF1D: apu->nr33 = value; break;
        case 0xFF1E:
            apu->nr34 = value;
            apu->ch3_len_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch3(apu);
                apu_trace_state(ctx, apu, "trigger-ch3");
            }
            break;
        case 0xFF20: apu->nr41 = value; apu->ch4_len = len; break;
        case 0xFF21: apu->nr42 = value; if (value <= 7) apu->ch4_en = 0; break;
        case 0xFF22: apu->nr43 = value; break;
        case 0xFF23:
            apu->nr44 = value;
            apu->ch4_len_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch4(apu);
                apu_trace_state(ctx, apu, "trigger-ch4");
            }
            break;
        case 0xFF24: apu->nr50 = value; break;
        case 0xFF25: apu->nr51 = value; break;
        default: break;  // FF15, FF1F, FF27-FF2F
    }
}

uint8_t apu_read_pcm12(const apu_state* apu) {
    if (!apu || !powered(apu)) return 0;
    const uint8_t a1 = square_amplitude(apu->ch1_en, apu->ch1_vol, apu->nr11, apu->ch1_pos);
    const uint8_t a2 = square_amplitude(apu->ch2_en, apu->ch2_vol, apu->nr21, apu->ch2_pos);
    return uint8_t(a2 << 4 | a1);
}

uint8_t apu_read_pcm34(const apu_state* apu) {
    if (!apu || !powered(apu)) return 0;
    uint8_t a3 = 0;
    const uint8_t level = (apu->nr32 >> 5) & 3;
    // Level 0 mutes; levels 1, 2 and 3 shift by 0, 1 and 2, so a sample of 12 becomes 12, 6 or 3.
    // Without the zero test the shift count would be negative.
    if (apu->ch3_en && level != 0) {
        const int32_t pos = apu->ch3_pos & 31;
        const uint8_t byte = apu->wave_ram[pos >> 1];
        const uint8_t sample = (pos & 1) ? (byte & 0x0F) : (byte >> 4);
        a3 = uint8_t(sample >> (level - 1));
    }
    // The noise output is high while bit 0 of the register is clear.
    const uint8_t a4 = (apu->ch4_en && !(apu->ch4_lfsr & 1)) ? uint8_t(apu->ch4_vol & 15) : 0;
    return uint8_t(a4 << 4 | a3);
}

// ---- channel helpers -----------------------------------------------------------

uint16_t apu_sweep_next(uint8_t nr10, uint16_t freq) {
    // The result may exceed 11 bits on purpose: 2047 with shift 1 gives 3070, and callers compare
    // it with 2047 to detect overflow. Downward it cannot pass zero, since the delta is at most
    // half the frequency.
    const int shift = nr10 & 7;
    if (shift == 0) return freq;
    const uint16_t delta = uint16_t(freq >> shift);
    return (nr10 & 0x08) ? uint16_t(freq - delta) : uint16_t(freq + delta);
}

void apu_envelope_step(int32_t* timer, int32_t* volume, uint8_t nrx2) {
    // A timer at 0 stays there until a trigger reloads it.
    if (!timer || !volume || *timer <= 0) return;
    *timer -= 1;
    if (*timer != 0) return;
    // The period is read at reload time, so a register change during the count waits for the
    // current one to end. With 0xF3 and volume 15, three clocks bring 14. Period 0 keeps the timer
    // turning at 8 without touching the volume.
    const int32_t period = nrx2 & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (nrx2 & 0x08) {
        if (*volume < 15) *volume += 1;
    } else if (*volume > 0) {
        *volume -= 1;
    }
}

uint16_t apu_lfsr_advance(uint16_t l, uint32_t shifts, bool narrow) {
    // Within k <= 14 shifts (6 in 7-bit mode) every feedback bit is the XOR
    // of two neighbouring bits of the register as it was, so k shifts are one
    // shift of the whole register and one insertion of k feedback bits. In
    // 7-bit mode bits 7-14 move as in 15-bit mode and bits 0-6 form a 7-bit
    // register of their own.
    uint32_t v = l;
    if (shifts == 0) return l;
    if (!narrow) {
        // Stops with 1 to 14 shifts left for the last call: 30 shifts run as 14, 14 and 2.
        for (; shifts > 14; shifts -= 14) v = lfsr_wide_shifts(v, 14);
        return lfsr_wide_shifts(v, shifts);
    }
    for (;;) {
        const uint32_t k = shifts < 6 ? shifts : 6;
        const uint32_t feedback = (v ^ (v >> 1)) & ((1u << k) - 1);
        // The feedback enters twice, at the top of the 15-bit register and at the top of the 7-bit
        // one. The 0x7F80 mask removes the bits that slid from the upper part into bits 0-6, which
        // the low register supplies itself. One shift of 0x0001 gives 0x4040.
        v = (((v >> k) | feedback << (15 - k)) & 0x7F80) | (v & 0x7F) >> k | feedback << (7 - k);
        if ((shifts -= k) == 0) return uint16_t(v);
    }
}

namespace {

__attribute__((always_inline)) inline void advance_channels(apu_state* apu, uint32_t cycles) {
    if (apu->ch1_en) advance_position(&apu->ch1_freq_timer, &apu->ch1_pos, ch1_frequency(apu), 4, cycles, 7);
    if (apu->ch2_en) advance_position(&apu->ch2_freq_timer, &apu->ch2_pos, ch2_frequency(apu), 4, cycles, 7);
    if (apu->ch3_en) advance_position(&apu->ch3_freq_timer, &apu->ch3_pos, ch3_frequency(apu), 2, cycles, 31);
    if (apu->ch4_en) advance_noise(apu, cycles);
}

}  // namespace

void apu_advance_channels(apu_state* apu, uint32_t cycles) { advance_channels(apu, cycles); }

void apu_tick_samples(gb_context* ctx, apu_state* apu, uint32_t cycles, uint64_t phase) {
    apu->apu_cycles += cycles;
    // The channels move by the whole tick before the loop, so samples falling due in one tick
    // share the same channel state. `phase` must already include `cycles`: 96 dots from phase 0
    // make 6,291,456, one sample with 57,996 left over.
    advance_channels(apu, cycles);
    while (phase >= APU_SAMPLE_PERIOD_FP) {
        phase -= APU_SAMPLE_PERIOD_FP;
        apu_produce_sample(ctx, apu);
        // Leaving here keeps the zero phase that write_nr52 stored; going on would overwrite it
        // with the old remainder.
        if (!powered(apu)) return;  // the host powered the APU off from its callback
    }
    apu->sample_phase = uint32_t(phase);
}

void apu_tick(gb_context* ctx, uint32_t cycles) {
    apu_state* apu = ctx ? ctx->apu : nullptr;
    if (!apu || !powered(apu)) return;
    // 64-bit accumulation: one long tick (or a loaded phase) cannot wrap.
    const uint64_t phase = uint64_t(apu->sample_phase) + uint64_t(cycles) * 65536u;
    if (phase >= APU_SAMPLE_PERIOD_FP) {
        apu_tick_samples(ctx, apu, cycles, phase);
        return;
    }
    apu->apu_cycles += cycles;
    apu->sample_phase = uint32_t(phase);
    advance_channels(apu, cycles);
}

void apu_clock_lengths(apu_state* apu) {
    // Points into the record, so one loop can change the counters and flags of four differently
    // laid out channels.
    struct length_ref {
        uint8_t enable;
        int32_t* counter;
        uint8_t* en;
    };
    const length_ref channels[4] = {
        {apu->ch1_len_enable, &apu->ch1_len, &apu->ch1_en},
        {apu->ch2_len_enable, &apu->ch2_len, &apu->ch2_en},
        {apu->ch3_len_enable, &apu->ch3_len, &apu->ch3_en},
        {apu->ch4_len_enable, &apu->ch4_len, &apu->ch4_en},
    };
    for (const length_ref& ch : channels) {
        // A counter already at 0 is left there; it neither goes negative nor switches the channel
        // off a second time.
        if (!ch.enable || *ch.counter <= 0) continue;
        *ch.counter -= 1;
        if (*ch.counter == 0) *ch.en = 0;
    }
}

void apu_clock_sweep(apu_state* apu) {
    if (!apu->ch1_sweep_enabled || !apu->ch1_en) return;
    apu->ch1_sweep_timer -= 1;
    if (apu->ch1_sweep_timer > 0) return;
    const int32_t period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period_or_8(period);
    // The timer is reloaded before this test, so it keeps running even when period or shift rules
    // out a change.
    if (period == 0 || (apu->nr10 & 7) == 0) return;
    const uint16_t n = apu_sweep_next(apu->nr10, apu->ch1_sweep_freq);
    if (n > 2047) {
        apu->ch1_en = 0;
        return;
    }
    apu->ch1_sweep_freq = n;
    // The new frequency goes back into NR13 and NR14 because advance_channels takes the pitch from
    // there. The upper five bits of NR14 are kept.
    apu->nr13 = uint8_t(n & 0xFF);
    apu->nr14 = uint8_t((apu->nr14 & 0xF8) | (n >> 8));
    // Looks one step ahead. Upward with shift 2, 1600 becomes 2000 and is stored, but the next
    // result would be 2500, so the channel stops now.
    if (apu_sweep_next(apu->nr10, n) > 2047) apu->ch1_en = 0;
}

// The wave channel is absent because it has no envelope. A disabled channel keeps its timer and
// volume as they were.
void apu_clock_envelopes(apu_state* apu) {
    if (apu->ch1_en) apu_envelope_step(&apu->ch1_env_timer, &apu->ch1_vol, apu->nr12);
    if (apu->ch2_en) apu_envelope_step(&apu->ch2_env_timer, &apu->ch2_vol, apu->nr22);
    if (apu->ch4_en) apu_envelope_step(&apu->ch4_env_timer, &apu->ch4_vol, apu->nr42);
}

// ---- save states and hashing -------------------------------------------------

size_t apu_state_size(void) { return sizeof(apu_state); }

bool apu_state_save(const apu_state* apu, void* destination, size_t size) {
    if (!apu || !destination || size != sizeof(apu_state)) return false;
    std::memcpy(destination, apu, sizeof(apu_state));
    return true;
}

// Checks the size but not the contents; apu_state_block_valid is the separate test for those. On
// failure the record is unchanged.
bool apu_state_load(apu_state* apu, const void* source, size_t size) {
    if (!apu || !source || size != sizeof(apu_state)) return false;
    std::memcpy(apu, source, sizeof(apu_state));
    return true;
}

bool apu_state_block_valid(const void* block, size_t size) {
    if (!block || size != sizeof(apu_state)) return false;
    apu_state a;
    // Copied to a local first, since the block may lie at an address not aligned for the record's
    // 32-bit fields.
    std::memcpy(&a, block, sizeof a);
    auto within = [](int32_t v, int32_t high) { return v >= 0 && v <= high; };
    // Frequency timers stay below the longest step: 2048 x 4 dots for the
    // square channels, 2048 x 2 for the wave channel, 112 << 15 for noise.
    constexpr int32_t SQUARE_TIMER_MAX = 2048 * 4 - 1, WAVE_TIMER_MAX = 2048 * 2 - 1;
    constexpr int32_t NOISE_TIMER_MAX = (112 << 15) - 1;
    return a.layout_tag == APU_LAYOUT_TAG && within(a.frame_seq_step, 7) &&
           within(a.ch1_pos, 7) && within(a.ch2_pos, 7) && within(a.ch3_pos, 31) &&
           within(a.ch1_vol, 15) && within(a.ch2_vol, 15) && within(a.ch4_vol, 15) &&
           within(a.ch1_env_timer, 8) && within(a.ch2_env_timer, 8) && within(a.ch4_env_timer, 8) &&
           within(a.ch1_sweep_timer, 8) && within(a.ch1_len, 64) && within(a.ch2_len, 64) &&
           within(a.ch3_len, 256) && within(a.ch4_len, 64) && within(a.ch1_freq_timer, SQUARE_TIMER_MAX) &&
           within(a.ch2_freq_timer, SQUARE_TIMER_MAX) && within(a.ch3_freq_timer, WAVE_TIMER_MAX) &&
           within(a.ch4_timer, NOISE_TIMER_MAX);
}

// Folds in one byte at a time by XOR and then multiply, in the manner of FNV-1a, so byte order
// matters. A null record returns the starting value. A layout change must also update the skipped
// offsets and the 160-byte limit, which keeps the output side out.
uint64_t apu_state_hash(const apu_state* apu) {
    uint64_t h = 0x14650FB0739D0383ull;
    if (!apu) return h;
    // Padding bytes of the architectural part; the reserved words at 6, 48,
    // 102 and 152 are always 0 and stay in the hash.
    static const uint8_t skipped[] = {5,  13, 14, 15, 25, 26, 27,  35,  50,  51,  57,  58,
                                      59, 69, 70, 71, 101, 110, 111, 129, 130, 131, 143, 151};
    bool skip[160] = {};
    for (uint8_t offset : skipped) skip[offset] = true;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(apu);
    for (size_t i = 0; i < 160; ++i) {
        if (skip[i]) continue;
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Bit 0 decides the noise output and takes part in the feedback. It lies in the hashed part, so
// one call changes the hash input and a second restores it.
void apu_toggle_lfsr_bit(apu_state* apu) {
    if (apu) apu->ch4_lfsr ^= 1;
}
