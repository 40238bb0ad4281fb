// The interpreter's window loop (code read through a pointer to the current
// ROM or work RAM bank, switches read once per entry) against its bus loop
// (every byte through the bus, every switch read at every instruction): the
// same programs run both ways must leave the same machine and the same
// statistics, after every instruction, every entry and every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/gb.h"
#include "state/diff.h"
#include "state/hash.h"
#include "tests/support/cart_builder.h"
#include "tests/support/testroms.h"

namespace {

struct machine {
    gb_context* ctx = nullptr;
    machine(const std::vector<uint8_t>& image, bool cgb) {
        gb_config cfg{};
        cfg.model = cgb ? 1 : 0;
        cfg.cgb_supported = cgb;
        ctx = gb_create(&cfg);
        gb_load_rom(ctx, image.data(), image.size());
        ctx->mbc_type = image[0x147];
        gb_reset(ctx, true);
        interp_log_enabled = false;
        gb_set_page_table(nullptr);
    }
    ~machine() { gb_destroy(ctx); }
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;
};

// Restores the switch whatever the test does.
struct direct_fetch_scope {
    ~direct_fetch_scope() {
        gb_interp_direct_fetch = true;
        fetch_hook = nullptr;
    }
};

// One interpreter entry at pc, with the loop chosen; returns the instruction
// counter's advance. A budget of 1 ends the entry after its first instruction.
uint64_t enter(gb_context* ctx, bool direct, bool one_instruction) {
    gb_interp_direct_fetch = direct;
    ctx->stopped = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    ctx->slice_budget = one_instruction ? 1 : 0;
    ctx->slice_start = ctx->cycles;
    gb_tick_invalidate(ctx);  // fields set by hand
    const uint64_t before = instruction_counter;
    gb_interpret(ctx, ctx->pc);
    const uint64_t counted = instruction_counter - before;
    if (one_instruction) {
        EXPECT_EQ(counted, 1u);
    }
    return counted;
}

// Registers, counters, statistics and memories of both machines.
void expect_same(const gb_context* a, const gb_context* b, const std::string& where) {
    char message[256] = {};
    ASSERT_TRUE(diff_compare_contexts(a, b, true, message)) << where << ": " << message;
    ASSERT_EQ(a->pc, b->pc) << where;
    ASSERT_EQ(a->halt_bug, b->halt_bug) << where;
    ASSERT_EQ(a->halted, b->halted) << where;
    ASSERT_EQ(a->stopped, b->stopped) << where;
    ASSERT_EQ(a->rom_bank, b->rom_bank) << where;
    ASSERT_EQ(a->wram_bank, b->wram_bank) << where;
    ASSERT_EQ(a->dma.active, b->dma.active) << where;
    ASSERT_EQ(a->total_entries, b->total_entries) << where;
    ASSERT_EQ(a->total_instructions, b->total_instructions) << where;
    ASSERT_EQ(a->total_cycles, b->total_cycles) << where;
    ASSERT_EQ(a->frame_interp_instructions, b->frame_interp_instructions) << where;
    ASSERT_EQ(0, std::memcmp(a->hotspots, b->hotspots, sizeof a->hotspots)) << where;
    ASSERT_EQ(a->dispatch_count, b->dispatch_count) << where;
    ASSERT_EQ(0, std::memcmp(a->dispatch_ring, b->dispatch_ring, sizeof a->dispatch_ring)) << where;
    ASSERT_EQ(0, std::memcmp(a->wram, b->wram, 0x8000)) << where;
    ASSERT_EQ(0, std::memcmp(a->hram, b->hram, 127)) << where;
    ASSERT_EQ(0, std::memcmp(a->io, b->io, GB_IO_SIZE)) << where;
    ASSERT_EQ(0, std::memcmp(a->oam, b->oam, 160)) << where;
    ASSERT_EQ(0, std::memcmp(a->vram, b->vram, 0x4000)) << where;
}

// Runs `entries` interpreter entries from `pc` on two machines, the bus loop
// on one and the window loop on the other, comparing after each.
void expect_same_entries(const std::vector<uint8_t>& image, bool cgb, uint16_t pc,
                         const std::vector<std::pair<uint16_t, uint8_t>>& ram, int entries, bool one_instruction) {
    machine bus(image, cgb), window(image, cgb);
    for (machine* m : {&bus, &window}) {
        for (const auto& [addr, value] : ram) gb_write8(m->ctx, addr, value);
        m->ctx->pc = pc;
        m->ctx->sp = 0xDFF0;
    }
    for (int i = 0; i < entries; ++i) {
        const std::string where = "entry " + std::to_string(i) + " at " + std::to_string(bus.ctx->pc);
        const uint64_t counted_bus = enter(bus.ctx, false, one_instruction);
        const uint64_t counted_window = enter(window.ctx, true, one_instruction);
        ASSERT_EQ(counted_bus, counted_window) << where;
        expect_same(bus.ctx, window.ctx, where);
        if (::testing::Test::HasFatalFailure()) return;
        if (i % 64 == 0) {
            ASSERT_EQ(hash_state(bus.ctx, nullptr), hash_state(window.ctx, nullptr)) << where;
        }
    }
    ASSERT_EQ(hash_state(bus.ctx, nullptr), hash_state(window.ctx, nullptr));
}

// A random program byte: any opcode, but the transfers that leave the area
// (jumps, calls, returns, restarts), HALT, STOP and the stack pointer loads
// only now and then, so that runs stay in ROM or work RAM for a while and
// the stack in work RAM; the unused opcodes (which print a line) become NOP.
uint8_t random_byte(std::mt19937& rng) {
    for (;;) {
        const uint8_t op = static_cast<uint8_t>(rng());
        switch (op) {
            case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED: case 0xF4:
            case 0xFC: case 0xFD:
                return 0x00;
            case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
                if (rng() % 2 == 0) return op;
                continue;
            case 0x10: case 0x76: case 0xC0: case 0xC2: case 0xC3: case 0xC4: case 0xC7: case 0xC8: case 0xC9:
            case 0xCA: case 0xCC: case 0xCD: case 0xCF: case 0xD0: case 0xD2: case 0xD4: case 0xD7: case 0xD8:
            case 0xD9: case 0xDA: case 0xDC: case 0xDF: case 0xE7: case 0xE9: case 0xEF: case 0xF7: case 0xFF:
            case 0x31: case 0xE8: case 0xF9:
                if (rng() % 32 == 0) return op;
                continue;
            default: return op;
        }
    }
}

// A 128 KiB MBC1 image of random program bytes (the header aside) and
// random program bytes for work RAM: programs that jump, call, switch banks,
// start DMA, write to their own code and halt.
std::vector<uint8_t> random_image(std::mt19937& rng) {
    std::vector<uint8_t> bytes(0x20000);
    for (uint8_t& b : bytes) b = random_byte(rng);
    cart::builder b(0x20000);
    b.type(0x01);
    b.at(0, bytes.data(), 0x100);
    b.at(0x150, bytes.data() + 0x150, bytes.size() - 0x150);
    return b.build();
}

std::vector<std::pair<uint16_t, uint8_t>> random_ram(std::mt19937& rng) {
    std::vector<std::pair<uint16_t, uint8_t>> ram;
    for (uint32_t a = 0xC000; a < 0xE000; ++a) ram.emplace_back(static_cast<uint16_t>(a), random_byte(rng));
    return ram;
}

uint8_t xor_hook(gb_context*, uint8_t bank, uint16_t addr, uint8_t byte) {
    return static_cast<uint8_t>(byte ^ bank ^ addr);
}

TEST(InterpreterWindow, RandomProgramsMatchTheBusLoop) {
    direct_fetch_scope scope;
    const struct {
        const char* name;
        uint16_t pc;
        bool cgb;
        bool one_instruction;  // compare after every instruction, else after every entry
        bool hooked;
    } cases[] = {
        {"rom, every instruction", 0x0150, false, true, false},
        {"banked rom, every instruction", 0x4000, false, true, false},
        {"work ram, every instruction", 0xC000, false, true, false},
        {"colour work ram bank, every instruction", 0xD000, true, true, false},
        {"rom, every entry", 0x0200, false, false, false},
        {"work ram, every entry", 0xC100, false, false, false},
        {"colour, every entry", 0xD100, true, false, false},
        {"fetch hook, every instruction", 0x0300, false, true, true},
        {"fetch hook, every entry", 0xC200, false, false, true},
    };
    for (const auto& c : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed * 7919u + c.pc);
            const auto image = random_image(rng);
            const auto ram = random_ram(rng);
            fetch_hook = c.hooked ? xor_hook : nullptr;
            expect_same_entries(image, c.cgb, c.pc, ram, c.one_instruction ? 3000 : 400, c.one_instruction);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Programs that move the code under their own feet within one entry: the
// window must follow a ROM bank switch, a work RAM bank switch, a write into
// the next instruction and a DMA started by the instruction before.
TEST(InterpreterWindow, CodeThatSwitchesItsOwnBankOrRewritesItself) {
    direct_fetch_scope scope;
    struct Case {
        const char* name;
        bool cgb;
        uint16_t pc;
        std::vector<std::pair<uint16_t, uint8_t>> ram;
        uint8_t a, b;  // expected A and B at the end
    };
    // Bank 1 at 4000: LD A,2; LD (2000),A; LD B,11h; HALT. Bank 2 at 4005
    // (where LD B,11h would be): LD B,22h; HALT.
    cart::builder rom(0x20000);
    rom.type(0x01);
    rom.at(0x4000, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x06, 0x11, 0x76});
    rom.at(0x8005, {0x06, 0x22, 0x76});
    rom.at(0x0150, {0xC3, 0x00, 0x40});
    const auto image = rom.build();
    std::vector<std::pair<uint16_t, uint8_t>> wram_switch = {
        // D000 in bank 1: LD A,3; LDH (70),A; LD B,11h; HALT. Bank 3 at D004: LD B,33h; HALT.
        {0xFF70, 1}, {0xD000, 0x3E}, {0xD001, 0x03}, {0xD002, 0xE0}, {0xD003, 0x70}, {0xD004, 0x06}, {0xD005, 0x11},
        {0xD006, 0x76}, {0xFF70, 3}, {0xD004, 0x06}, {0xD005, 0x33}, {0xD006, 0x76}, {0xFF70, 1}};
    std::vector<std::pair<uint16_t, uint8_t>> rewrite = {
        // C000: LD HL,C006; LD (HL),44h; LD B,11h (rewritten to LD B,44h); HALT.
        {0xC000, 0x21}, {0xC001, 0x06}, {0xC002, 0xC0}, {0xC003, 0x36}, {0xC004, 0x44}, {0xC005, 0x06},
        {0xC006, 0x11}, {0xC007, 0x76}};
    std::vector<std::pair<uint16_t, uint8_t>> dma = {
        // C000: LD A,C1h; LDH (46),A; LD B,55h; LD A,(C000); HALT: during the DMA
        // the code and data reads see FF.
        {0xC000, 0x3E}, {0xC001, 0xC1}, {0xC002, 0xE0}, {0xC003, 0x46}, {0xC004, 0x06}, {0xC005, 0x55},
        {0xC006, 0xFA}, {0xC007, 0x00}, {0xC008, 0xC0}, {0xC009, 0x76}};
    const Case cases[] = {
        {"rom bank switch", false, 0x0150, {}, 0x02, 0x22},
        {"work ram bank switch", true, 0xD000, wram_switch, 0x03, 0x33},
        {"rewritten next instruction", false, 0xC000, rewrite, 0x00, 0x44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool direct : {false, true}) {
            machine m(image, c.cgb);
            for (const auto& [addr, value] : c.ram) gb_write8(m.ctx, addr, value);
            m.ctx->a = 0;
            m.ctx->pc = c.pc;
            for (int i = 0; i < 8 && !m.ctx->halted; ++i) enter(m.ctx, direct, false);
            EXPECT_TRUE(m.ctx->halted) << direct;
            EXPECT_EQ(m.ctx->a, c.a) << direct;
            EXPECT_EQ(m.ctx->b, c.b) << direct;
        }
        expect_same_entries(image, c.cgb, c.pc, c.ram, 6, false);
    }
    // The DMA case: both ways agree, whatever the bytes seen during the DMA.
    expect_same_entries(image, false, 0xC000, dma, 6, false);
    expect_same_entries(image, false, 0xC000, dma, 12, true);
}

// Whole frames of real programs through the run loop, every instruction
// interpreted, compared after every frame.
TEST(InterpreterWindow, TestRomsMatchTheBusLoopEveryFrame) {
    direct_fetch_scope scope;
    const struct {
        const char* rom;
        bool cgb;
        int frames;
    } roms[] = {
        {"blargg/cpu_instrs/cpu_instrs.gb", false, 400},
        {"blargg/cpu_instrs/cpu_instrs.gb", true, 200},
        {"homebrew/libbet/libbet.gb", false, 200},
    };
    for (const auto& r : roms) {
        SCOPED_TRACE(r.rom);
        KESTREL_REQUIRE_TESTROM(path, r.rom);
        const auto image = testroms::read_file(path);
        machine bus(image, r.cgb), window(image, r.cgb);
        for (int f = 0; f < r.frames; ++f) {
            gb_interp_direct_fetch = false;
            gb_run_frame(bus.ctx);
            gb_interp_direct_fetch = true;
            gb_run_frame(window.ctx);
            expect_same(bus.ctx, window.ctx, "frame " + std::to_string(f));
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_EQ(hash_state(bus.ctx, nullptr), hash_state(window.ctx, nullptr)) << "frame " << f;
        }
        EXPECT_GT(window.ctx->total_instructions, 100000u);
    }
}

}  // namespace
