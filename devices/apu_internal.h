// Channel clocks shared by the register side and the sample side of the APU.
#pragma once

#include <cstdint>

#include "devices/apu.h"

// Advances the enabled channels' frequency timers by `cycles` dots.
void apu_advance_channels(apu_state* apu, uint32_t cycles);
void apu_clock_lengths(apu_state* apu);
void apu_clock_sweep(apu_state* apu);
void apu_clock_envelopes(apu_state* apu);
