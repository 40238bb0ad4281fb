// The table-driven mixer and the multi-bit noise shifts against the original
// per-channel and per-bit code (apu_fast_path = false): the same samples and
// the same state bytes after random register programs and after real
// programs, frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "apu_fixture.h"
#include "core/gb.h"
#include "devices/apu_internal.h"
#include "state/hash.h"
#include "tests/support/testroms.h"
#include "tests/tick/twin_run.h"

namespace {

// Restores the default path however a test ends.
struct path_guard {
    ~path_guard() { apu_fast_path = true; }
};

TEST(ApuFastPath, LfsrShiftsMatchSingleSteps) {
    // Every register value (bit 15 too, which a loaded state may hold) over
    // counts that cover a partial chunk, whole chunks and chunks plus a rest
    // in both widths.
    for (bool narrow : {false, true}) {
        for (uint32_t v = 0; v < 0x10000; v += (v < 0x8000 ? 1 : 97)) {
            for (uint32_t shifts = 0; shifts <= 30; ++shifts)
                ASSERT_EQ(apu_lfsr_advance(uint16_t(v), shifts, narrow), lfsr_one_by_one(uint16_t(v), shifts, narrow))
                    << "value " << v << " shifts " << shifts << " narrow " << narrow;
        }
        for (uint32_t shifts : {127u, 1000u, 32767u})
            for (uint16_t v : {uint16_t(0x7FFF), uint16_t(0x0001), uint16_t(0x5A5A), uint16_t(0xFFFF)})
                ASSERT_EQ(apu_lfsr_advance(v, shifts, narrow), lfsr_one_by_one(v, shifts, narrow))
                    << "value " << v << " shifts " << shifts << " narrow " << narrow;
    }
}

// Random writes to every sound register and wave RAM, with random runs of
// random step sizes between them (long single ticks included), and a few
// crafted timers, levels and filter states as a loaded state may hold.
void random_program(std::mt19937& rng, apu_machine& fast, apu_machine& reference) {
    std::uniform_int_distribution<int> reg(0x10, 0x3F), byte(0, 255), kind(0, 99);
    for (int op = 0; op < 400; ++op) {
        const int k = kind(rng);
        if (k < 55) {
            const uint16_t addr = uint16_t(0xFF00 + reg(rng));
            // Mostly keep the power on: NR52 writes switch it off a tenth of the time.
            uint8_t value = uint8_t(byte(rng));
            if (addr == 0xFF26) value = (byte(rng) < 25) ? 0x00 : 0x80;
            // Triggers often, so the channels play.
            if ((addr == 0xFF14 || addr == 0xFF19 || addr == 0xFF1E || addr == 0xFF23) && byte(rng) < 160)
                value |= 0x80;
            fast.write(addr, value);
            reference.write(addr, value);
        } else if (k < 60) {
            const int32_t timer = int32_t(rng());
            const uint16_t lfsr = uint16_t(rng());
            const int32_t filter = int32_t(rng()) >> (byte(rng) & 31);
            for (apu_machine* m : {&fast, &reference}) {
                m->apu()->ch4_lfsr = lfsr;
                m->apu()->ch4_timer = timer >> 8;
                m->apu()->ch1_freq_timer = timer >> 12;
                m->apu()->hp_out_left = filter;
                m->apu()->hp_in_right = -filter;
                m->apu()->ch2_vol = timer & 0xFF;
            }
        } else {
            const uint32_t dots = (k < 97) ? uint32_t(byte(rng)) * 16 + 1 : uint32_t(rng() % 200000);
            const uint32_t step = (k < 90) ? 4 : (k < 95 ? 2 : 1 + uint32_t(byte(rng)) * 64);
            apu_fast_path = true;
            fast.run(dots, step);
            apu_fast_path = false;
            reference.run(dots, step);
            apu_fast_path = true;
        }
    }
}

TEST(ApuFastPath, RandomRegisterProgramsGiveTheSameSamplesAndState) {
    path_guard guard;
    std::mt19937 rng(20261219);
    for (int program = 0; program < 60; ++program) {
        apu_machine fast, reference;
        random_program(rng, fast, reference);
        ASSERT_EQ(fast.samples.size(), reference.samples.size()) << "program " << program;
        for (size_t i = 0; i < fast.samples.size(); ++i) {
            ASSERT_EQ(fast.samples[i].left, reference.samples[i].left) << "program " << program << " sample " << i;
            ASSERT_EQ(fast.samples[i].right, reference.samples[i].right) << "program " << program << " sample " << i;
        }
        ASSERT_EQ(0, std::memcmp(fast.apu(), reference.apu(), sizeof(apu_state))) << "program " << program;
        EXPECT_EQ(apu_read_pcm12(fast.apu()), apu_read_pcm12(reference.apu()));
        EXPECT_EQ(apu_read_pcm34(fast.apu()), apu_read_pcm34(reference.apu()));
    }
}

TEST(ApuFastPath, RealProgramsMatchFrameByFrame) {
    path_guard guard;
    const struct {
        const char* rom;
        bool cgb;
        int frames;
    } programs[] = {
        {"blargg/dmg_sound/dmg_sound.gb", false, 600},
        {"blargg/cgb_sound/cgb_sound.gb", true, 600},
        {"homebrew/libbet/libbet.gb", false, 300},
        {"homebrew/porklike-gb/porklike.gb", false, 300},
        {"homebrew/crossconnect/CrossConnect.gbc", true, 300},
        {"homebrew/tobutobugirl/tobu.gb", false, 300},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.rom);
        KESTREL_REQUIRE_TESTROM(path, p.rom);
        const std::vector<uint8_t> image = testroms::read_file(path);
        twin::Pair pair(image, p.cgb, &apu_fast_path);
        gb_context* fast = pair.fast;
        gb_context* reference = pair.plain;
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(reference, nullptr);
        for (int f = 0; f < p.frames; ++f) {
            apu_fast_path = true;
            gb_run_frame(fast);
            apu_fast_path = false;
            gb_run_frame(reference);
            ASSERT_EQ(hash_state(fast, nullptr), hash_state(reference, nullptr)) << "frame " << f;
            ASSERT_EQ(0, std::memcmp(fast->apu, reference->apu, sizeof(apu_state))) << "frame " << f;
            ASSERT_TRUE(twin::outputs()[fast].samples == twin::outputs()[reference].samples) << "frame " << f;
        }
        EXPECT_GT(twin::outputs()[fast].samples.size(), 0u);
    }
}

}  // namespace
