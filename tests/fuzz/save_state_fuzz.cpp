// Save states: the input is a state's payload (the core block, the memories
// and the device blocks), put behind the header this machine's states carry
// and compressed as a state file holds it, so every check of the payload is
// reached rather than the compression's. A load either restores a state or
// leaves the machine exactly as it was.
#include <zlib.h>

#include <cstring>

#include "core/gb.h"
#include "fuzz_support.h"
#include "state/hash.h"
#include "state/save_state.h"
#include "support/cart_builder.h"

namespace {

struct machine {
    gb_context* ctx = nullptr;
    std::vector<uint8_t> start;  // its state as made, restored after a load
};

machine& the_machine() {
    static machine m = [] {
        interp_log_enabled = false;
        const std::vector<uint8_t> rom = cart::builder()
                                             .type(0x10)
                                             .ram_code(3)
                                             .cgb_flag(0x80)
                                             .code(0x150, {0x3E, 0x91, 0xE0, 0x40, 0x3C, 0xEA, 0x00, 0xC0, 0x18, 0xFA})
                                             .build();
        machine made;
        made.ctx = gb_create(nullptr);
        gb_load_rom(made.ctx, rom.data(), rom.size());
        made.ctx->mbc_type = rom[0x147];
        gb_reset(made.ctx, true);
        gb_begin_frame(made.ctx);
        gb_run_cycles(made.ctx, 20000);
        uint8_t* data = nullptr;
        size_t length = 0;
        FUZZ_CHECK(state_save_buffer(made.ctx, &data, &length));
        made.start.assign(data, data + length);
        std::free(data);
        return made;
    }();
    return m;
}

// The payload of a whole state.
fuzz_input payload_of(const std::vector<uint8_t>& state) {
    state_header h;
    std::memcpy(&h, state.data(), sizeof h);
    fuzz_input payload(h.payload_size);
    uLongf length = uLongf(payload.size());
    FUZZ_CHECK(uncompress(payload.data(), &length, state.data() + STATE_HEADER_SIZE, h.compressed_size) == Z_OK);
    return payload;
}

std::vector<uint8_t> state_around(gb_context* ctx, const uint8_t* payload, size_t size) {
    state_header h;
    FUZZ_CHECK(state_header_fill(ctx, &h));
    std::vector<uint8_t> out(STATE_HEADER_SIZE + compressBound(uLong(size)));
    uLongf packed = uLongf(out.size() - STATE_HEADER_SIZE);
    FUZZ_CHECK(compress2(out.data() + STATE_HEADER_SIZE, &packed, payload, uLong(size), 1) == Z_OK);
    h.payload_size = uint32_t(size);
    h.compressed_size = uint32_t(packed);
    h.payload_crc32 = uint32_t(crc32(0, payload, uInt(size)));
    std::memcpy(out.data(), &h, sizeof h);  // little-endian host: the file's own layout
    out.resize(STATE_HEADER_SIZE + packed);
    return out;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    machine& m = the_machine();
    std::vector<fuzz_input> seeds = {payload_of(m.start)};
    gb_run_cycles(m.ctx, 70000);  // a later moment of the same machine
    uint8_t* data = nullptr;
    size_t length = 0;
    FUZZ_CHECK(state_save_buffer(m.ctx, &data, &length));
    seeds.push_back(payload_of(std::vector<uint8_t>(data, data + length)));
    std::free(data);
    FUZZ_CHECK(state_load_buffer(m.ctx, m.start.data(), m.start.size()));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine& m = the_machine();
    const std::vector<uint8_t> state = state_around(m.ctx, data, size);
    const uint64_t before = hash_state(m.ctx, nullptr);
    if (state_load_buffer(m.ctx, state.data(), state.size())) {
        uint8_t* again = nullptr;
        size_t length = 0;
        FUZZ_CHECK(state_save_buffer(m.ctx, &again, &length));
        std::free(again);
        FUZZ_CHECK(state_load_buffer(m.ctx, m.start.data(), m.start.size()));
    } else {
        FUZZ_CHECK(hash_state(m.ctx, nullptr) == before);
    }
    return 0;
}
