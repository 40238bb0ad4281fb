// The sound processor: two square channels (channel 1 with frequency sweep),
// a wave channel and a noise channel behind FF10-FF26 and wave RAM FF30-FF3F.
//
// All state is one 192-byte little-endian record that save states store byte
// for byte, so its layout is a file format. Offsets 0-159 are the
// architectural part (hashed and compared), 160-191 the output side.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

struct apu_state {
    uint8_t nr10, nr11, nr12, nr13, nr14;  // 0: FF10-FF14 as written
    uint8_t reserved5;
    uint16_t reserved6;  // always 0 (hashed)
    int32_t ch1_len;
    uint8_t ch1_len_enable;  // NR14 bit 6
    uint8_t reserved13[3];
    int32_t ch1_vol;  // 0-15
    int32_t ch1_env_timer;
    uint8_t ch1_en;
    uint8_t reserved25[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_freq;  // 11-bit shadow frequency
    uint8_t ch1_sweep_enabled;
    uint8_t reserved35;
    int32_t ch1_freq_timer;  // cycles into the current duty step
    int32_t ch1_pos;         // duty position 0-7

    uint8_t nr21, nr22, nr23, nr24;  // 44: FF16-FF19
    uint16_t reserved48;             // always 0 (hashed)
    uint8_t reserved50[2];
    int32_t ch2_len;
    uint8_t ch2_len_enable;
    uint8_t reserved57[3];
    int32_t ch2_vol;
    int32_t ch2_env_timer;
    uint8_t ch2_en;
    uint8_t reserved69[3];
    int32_t ch2_freq_timer;
    int32_t ch2_pos;

    uint8_t nr30, nr31, nr32, nr33, nr34;  // 80: FF1A-FF1E
    uint8_t wave_ram[16];                  // FF30-FF3F, high nibble first
    uint8_t reserved101;
    uint16_t reserved102;  // always 0 (hashed)
    int32_t ch3_len;
    uint8_t ch3_len_enable;
    uint8_t ch3_en;
    uint8_t reserved110[2];
    int32_t ch3_pos;  // wave position 0-31
    int32_t ch3_freq_timer;

    uint8_t nr41, nr42, nr43, nr44;  // 120: FF20-FF23
    int32_t ch4_len;
    uint8_t ch4_len_enable;
    uint8_t reserved129[3];
    int32_t ch4_vol;
    int32_t ch4_env_timer;
    uint16_t ch4_lfsr;  // 15-bit shift register
    uint8_t ch4_en;
    uint8_t reserved143;
    int32_t ch4_timer;  // cycles toward the next shift

    uint8_t nr50, nr51, nr52;  // 148: FF24-FF26 (nr52 bit 7 = power)
    uint8_t reserved151;
    uint32_t reserved152;  // always 0 (hashed)
    int32_t frame_seq_step;  // 0-7

    // --- output side ---
    uint32_t apu_cycles;    // cycles run while powered
    int32_t layout_tag;     // always APU_LAYOUT_TAG
    uint32_t sample_phase;  // 16.16 accumulator toward the next sample
    int32_t hp_in_left;     // DC filter: previous input and output per side
    int32_t hp_in_right;
    int32_t hp_out_left;
    int32_t hp_out_right;
    int16_t last_left;  // last output pair
    int16_t last_right;
};

static_assert(sizeof(apu_state) == 192, "apu_state is a 192-byte file record");
static_assert(offsetof(apu_state, reserved6) == 6);
static_assert(offsetof(apu_state, ch1_len) == 8);
static_assert(offsetof(apu_state, ch1_len_enable) == 12);
static_assert(offsetof(apu_state, ch1_vol) == 16);
static_assert(offsetof(apu_state, ch1_env_timer) == 20);
static_assert(offsetof(apu_state, ch1_en) == 24);
static_assert(offsetof(apu_state, ch1_sweep_timer) == 28);
static_assert(offsetof(apu_state, ch1_sweep_freq) == 32);
static_assert(offsetof(apu_state, ch1_sweep_enabled) == 34);
static_assert(offsetof(apu_state, ch1_freq_timer) == 36);
static_assert(offsetof(apu_state, ch1_pos) == 40);
static_assert(offsetof(apu_state, nr21) == 44);
static_assert(offsetof(apu_state, reserved48) == 48);
static_assert(offsetof(apu_state, ch2_len) == 52);
static_assert(offsetof(apu_state, ch2_len_enable) == 56);
static_assert(offsetof(apu_state, ch2_vol) == 60);
static_assert(offsetof(apu_state, ch2_env_timer) == 64);
static_assert(offsetof(apu_state, ch2_en) == 68);
static_assert(offsetof(apu_state, ch2_freq_timer) == 72);
static_assert(offsetof(apu_state, ch2_pos) == 76);
static_assert(offsetof(apu_state, nr30) == 80);
static_assert(offsetof(apu_state, wave_ram) == 85);
static_assert(offsetof(apu_state, reserved102) == 102);
static_assert(offsetof(apu_state, ch3_len) == 104);
static_assert(offsetof(apu_state, ch3_len_enable) == 108);
static_assert(offsetof(apu_state, ch3_en) == 109);
static_assert(offsetof(apu_state, ch3_pos) == 112);
static_assert(offsetof(apu_state, ch3_freq_timer) == 116);
static_assert(offsetof(apu_state, nr41) == 120);
static_assert(offsetof(apu_state, ch4_len) == 124);
static_assert(offsetof(apu_state, ch4_len_enable) == 128);
static_assert(offsetof(apu_state, ch4_vol) == 132);
static_assert(offsetof(apu_state, ch4_env_timer) == 136);
static_assert(offsetof(apu_state, ch4_lfsr) == 140);
static_assert(offsetof(apu_state, ch4_en) == 142);
static_assert(offsetof(apu_state, ch4_timer) == 144);
static_assert(offsetof(apu_state, nr50) == 148);
static_assert(offsetof(apu_state, reserved152) == 152);
static_assert(offsetof(apu_state, frame_seq_step) == 156);
static_assert(offsetof(apu_state, apu_cycles) == 160);
static_assert(offsetof(apu_state, layout_tag) == 164);
static_assert(offsetof(apu_state, sample_phase) == 168);
static_assert(offsetof(apu_state, hp_in_left) == 172);
static_assert(offsetof(apu_state, hp_out_right) == 184);
static_assert(offsetof(apu_state, last_left) == 188);
static_assert(offsetof(apu_state, last_right) == 190);

enum : int32_t { APU_LAYOUT_TAG = 95 };

// Output sample period in 1/65536 dot: 95.115 dots, 44,097.16 samples per
// emulated second.
enum : uint32_t { APU_SAMPLE_PERIOD_FP = 6233460 };

// The per-sample record the mixer hands to the float shadow render.
struct apu_mix_info {
    float level[4];     // output levels 0-15 of channels 1-4 as mixed
    uint8_t route[8];   // ch1 L, ch1 R, ch2 L, ch2 R, ch3 L, ch3 R, ch4 L, ch4 R
    int32_t left_volume;   // NR50 bits 4-6
    int32_t right_volume;  // NR50 bits 0-2
};

extern const uint8_t DUTY_TABLE[4][8];
extern const uint8_t NOISE_DIVISORS[8];

// ---- record lifecycle ------------------------------------------------------
apu_state* apu_create(void);  // zeroed, layout tag set; null when memory is short
void apu_destroy(apu_state* apu);
void apu_reset(apu_state* apu);  // post-boot register values

// ---- bus -------------------------------------------------------------------
uint8_t apu_read(gb_context* ctx, uint16_t addr);           // FF10-FF3F
void apu_write(gb_context* ctx, uint16_t addr, uint8_t value);  // FF10-FF3F
uint8_t apu_read_pcm12(const apu_state* apu);  // FF76: ch2 << 4 | ch1
uint8_t apu_read_pcm34(const apu_state* apu);  // FF77: ch4 << 4 | ch3

// ---- channel helpers -------------------------------------------------------
uint16_t apu_sweep_next(uint8_t nr10, uint16_t freq);
void apu_envelope_step(int32_t* timer, int32_t* volume, uint8_t nrx2);

// ---- save states and hashing -----------------------------------------------
size_t apu_state_size(void);
bool apu_state_save(const apu_state* apu, void* destination, size_t size);
bool apu_state_load(apu_state* apu, const void* source, size_t size);
// A stored record (a save-state block of 192 bytes, any alignment) within
// what the APU itself produces: the layout tag, duty and wave positions,
// the sequencer step, volumes, and the envelope, sweep, length and frequency
// timers.
bool apu_state_block_valid(const void* block, size_t size);
uint64_t apu_state_hash(const apu_state* apu);
void apu_toggle_lfsr_bit(apu_state* apu);

// ---- clocking and output ---------------------------------------------------
// Divider falling edges (bit 12, bit 13 in double speed) between the two
// counter values clock the frame sequencer.
void apu_frame_sequencer(apu_state* apu, uint16_t old_div, uint16_t new_div, bool double_speed);
void apu_on_div_reset(apu_state* apu, uint16_t old_div, bool double_speed);
// Advances the channels by `cycles` dots and emits the samples that fall due.
void apu_tick(gb_context* ctx, uint32_t cycles);
// Dots until apu_tick next emits a sample (at least 1); 0 while powered off.
uint32_t apu_dots_to_sample(const apu_state* apu);
void apu_emit_sample(gb_context* ctx, int16_t left, int16_t right);
// Table-driven channel levels and mixing and multi-bit noise shifts (true,
// the default); false runs the original per-bit and per-channel code, which
// gives the same samples and state.
extern bool apu_fast_path;
void apu_last_sample(const apu_state* apu, int16_t* left, int16_t* right);
