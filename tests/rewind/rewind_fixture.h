// Cartridges and machines of the rewind and snapshot tests: tiny programs
// built in memory and run in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/gb.h"
#include "core/machine.h"
#include "net/link.h"
#include "state/hash.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"
#include "support/link_peer.h"

namespace rewind_test {

using bytes = std::vector<uint8_t>;

// Selects the buttons and adds every read of the joypad register into C000
// while C001 counts the reads, so the machine's memory depends on what was
// pressed in every frame.
inline bytes joypad_cart() {
    return cart::builder(0x8000)
        .title("REWINDPAD")
        .code(0x0150, {0xF3,              // di
                       0x3E, 0x10,        // ld a,0x10 (buttons)
                       0xE0, 0x00,        // ldh (00),a
                       0xF0, 0x00,        // loop: ldh a,(00)
                       0x21, 0x00, 0xC0,  // ld hl,C000
                       0x86,              // add a,(hl)
                       0x77,              // ld (hl),a
                       0x23,              // inc hl
                       0x34,              // inc (hl)
                       0x18, 0xF5})       // jr loop
        .build();
}

// An MBC3 cartridge with a clock, 8 KiB of battery RAM and a program that
// keeps counting in cartridge RAM (A000) and in WRAM (C000).
inline bytes clock_ram_cart() {
    return cart::builder(0x8000)
        .type(0x10)
        .ram_code(2)
        .title("REWINDRTC")
        .code(0x0150, {0xF3,              // di
                       0x3E, 0x0A,        // ld a,0x0A
                       0xEA, 0x00, 0x00,  // ld (0000),a: RAM and clock on
                       0xAF,              // xor a
                       0xEA, 0x00, 0x40,  // ld (4000),a: RAM bank 0
                       0x21, 0x00, 0xA0,  // loop: ld hl,A000
                       0x34,              // inc (hl)
                       0x21, 0x00, 0xC0,  // ld hl,C000
                       0x34,              // inc (hl)
                       0x18, 0xF6})       // jr loop
        .build();
}

inline ctx_ptr booted(const bytes& rom, const char* save_name = "REWIND_TEST") {
    ctx_ptr c = boot_context(rom, cgb_config());
    if (c) gb_set_save_name(c.get(), save_name);
    return c;
}

// One frame as the frame loop runs it without LCD smoothing.
inline void run_frame(gb_context* ctx) {
    gb_begin_frame(ctx);
    ctx->stopped = 0;
    gb_run_cycles(ctx, 0xFFFFFFFFu);
}

inline uint64_t state_hash(const gb_context* ctx) { return hash_state(ctx, nullptr); }

// A link cable connected to a loopback listener that never answers: a link
// exists while this lives.
struct loopback_link {
    link_test::listener host;
    loopback_link() { EXPECT_TRUE(link_connect("127.0.0.1", host.port)); }
    ~loopback_link() { link_shutdown(); }
    loopback_link(const loopback_link&) = delete;
    loopback_link& operator=(const loopback_link&) = delete;
};

}  // namespace rewind_test
