// bench_big_image OUT SIZE_KIB
//
// Writes a synthetic MBC5 cartridge image of SIZE_KIB KiB (64 to 4096, a
// power of two) whose banks are filled with code, for measuring how long a
// large image takes to translate and compile (bench/README.md). Bank 0
// selects every other bank with a constant bank switch and calls its first
// routine, which calls all routines of its bank; each routine is a few dozen
// ordinary instructions (loads, arithmetic, bit operations, work-RAM and
// high-RAM accesses, forward branches, short loops, calls within the bank)
// ending in RET. About three quarters of every bank is code, the rest data.
// The same size always gives the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct bank_writer {
    std::vector<uint8_t>& rom;
    size_t base;     // file offset of the bank
    uint16_t org;    // guest address of the bank's first byte
    uint16_t pc;     // next guest address to write
    void byte(uint8_t b) { rom[base + (pc++ - org)] = b; }
    void word(uint16_t w) {
        byte(static_cast<uint8_t>(w));
        byte(static_cast<uint8_t>(w >> 8));
    }
};

// One ordinary instruction that neither transfers control nor writes the
// ROM area through a fixed address.
void plain_instruction(bank_writer& w, rng& r) {
    static const uint8_t regs[] = {0, 1, 2, 3, 4, 5, 7};
    const uint8_t dst = regs[r.below(7)], src = regs[r.below(7)];
    switch (r.below(16)) {
    case 0: case 1: w.byte(static_cast<uint8_t>(0x40 | dst << 3 | src)); break;                  // LD r,r'
    case 2: case 3: w.byte(static_cast<uint8_t>(0x80 | r.below(8) << 3 | src)); break;           // ALU A,r
    case 4: w.byte(static_cast<uint8_t>(0xC6 | r.below(8) << 3)); w.byte(r.next() & 0xFF); break;  // ALU A,n
    case 5: w.byte(static_cast<uint8_t>(0x04 | dst << 3 | r.below(2))); break;                   // INC/DEC r
    case 6: w.byte(static_cast<uint8_t>(0x06 | dst << 3)); w.byte(r.next() & 0xFF); break;       // LD r,n
    case 7: w.byte(0xCB); w.byte(static_cast<uint8_t>((r.next() & 0xF8) | src)); break;           // CB op on r
    case 8: w.byte(0x21); w.word(static_cast<uint16_t>(0xC000 + r.below(0x2000))); break;        // LD HL,wram
    case 9: w.byte(static_cast<uint8_t>(0x46 | dst << 3)); break;                                // LD r,(HL)
    case 10: w.byte(static_cast<uint8_t>(0x86 | r.below(8) << 3)); break;                        // ALU A,(HL)
    case 11: w.byte(r.below(2) ? 0xEA : 0xFA); w.word(static_cast<uint16_t>(0xC000 + r.below(0x2000))); break;
    case 12: w.byte(r.below(2) ? 0xE0 : 0xF0); w.byte(static_cast<uint8_t>(0x80 + r.below(0x7F))); break;
    case 13: w.byte(static_cast<uint8_t>(0x01 | r.below(3) << 4)); w.word(static_cast<uint16_t>(r.next())); break;
    case 14: w.byte(static_cast<uint8_t>(0x03 | r.below(3) << 4 | r.below(2) << 3)); break;       // INC/DEC rr, ADD HL,rr
    default: w.byte(static_cast<uint8_t>(0xC5 | r.below(3) << 4)); w.byte(static_cast<uint8_t>(0xC1 | r.below(3) << 4)); break;
    }
}

// A routine of `length` plain instructions with forward branches, a short
// loop and calls to earlier routines of the bank, ending in RET.
void routine(bank_writer& w, rng& r, int length, const std::vector<uint16_t>& callees) {
    for (int i = 0; i < length; ++i) {
        const uint32_t pick = r.below(20);
        if (pick == 0) {  // JR cc over the next instruction
            w.byte(static_cast<uint8_t>(0x20 | r.below(4) << 3));
            const uint16_t at = w.pc++;
            plain_instruction(w, r);
            w.rom[w.base + (at - w.org)] = static_cast<uint8_t>(w.pc - at - 1);
        } else if (pick == 1) {  // LD B,n; loop: one instruction; DEC B; JR NZ loop
            w.byte(0x06);
            w.byte(static_cast<uint8_t>(1 + r.below(8)));
            const uint16_t loop = w.pc;
            plain_instruction(w, r);
            w.byte(0x05);
            w.byte(0x20);
            w.byte(static_cast<uint8_t>(loop - (w.pc + 1)));
        } else if (pick == 2 && !callees.empty()) {
            w.byte(0xCD);
            w.word(callees[r.below(static_cast<uint32_t>(callees.size()))]);
        } else if (pick == 3) {
            w.byte(static_cast<uint8_t>(0xC0 | r.below(4) << 3));  // RET cc
        } else {
            plain_instruction(w, r);
        }
    }
    w.byte(0xC9);
}

// Fills the window [from, to) with routines; returns their addresses.
std::vector<uint16_t> fill(bank_writer& w, rng& r, uint16_t to) {
    std::vector<uint16_t> starts;
    while (w.pc + 400 < to) {
        starts.push_back(w.pc);
        routine(w, r, 20 + static_cast<int>(r.below(100)), starts);
        for (uint32_t k = r.below(64); k > 0; --k) w.byte(static_cast<uint8_t>(r.next()));  // data between routines
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_big_image OUT SIZE_KIB\n");
        return 2;
    }
    const long kib = std::strtol(argv[2], nullptr, 10);
    if (kib < 64 || kib > 4096 || (kib & (kib - 1))) {
        std::fprintf(stderr, "bench_big_image: SIZE_KIB must be a power of two from 64 to 4096\n");
        return 2;
    }
    const unsigned banks = static_cast<unsigned>(kib / 16);
    std::vector<uint8_t> rom(static_cast<size_t>(banks) * 0x4000, 0xFF);
    rng r;

    // Header: MBC5, the ROM size code, a title.
    for (uint16_t v = 0x00; v <= 0x60; v += 8) rom[v] = v >= 0x40 ? 0xD9 : 0xC9;  // RET / RETI at the vectors
    rom[0x100] = 0x00;
    rom[0x101] = 0xC3;
    rom[0x102] = 0x50;
    rom[0x103] = 0x01;
    const char title[] = "KESTRELBIG";
    for (size_t i = 0; i + 1 < sizeof title; ++i) rom[0x134 + i] = static_cast<uint8_t>(title[i]);
    rom[0x147] = 0x19;
    unsigned code = 0;
    while ((32u << code) < kib) ++code;
    rom[0x148] = static_cast<uint8_t>(code);

    // Bank 0: routines from 0x1000, then the start code at 0x0150 that calls
    // them and every bank's first routine.
    bank_writer low{rom, 0, 0x0000, 0x1000};
    const std::vector<uint16_t> low_routines = fill(low, r, 0x4000);
    bank_writer start{rom, 0, 0x0000, 0x0150};
    for (size_t i = 0; i < low_routines.size() && start.pc < 0x0400; i += 8) {
        start.byte(0xCD);
        start.word(low_routines[i]);
    }
    for (unsigned b = 1; b < banks; ++b) {
        start.byte(0x3E);  // LD A,b; LD (0x2000),A; CALL 0x4000
        start.byte(static_cast<uint8_t>(b));
        start.byte(0xEA);
        start.word(0x2000);
        start.byte(0xCD);
        start.word(0x4000);
    }
    start.byte(0x18);  // JR to itself
    start.byte(0xFE);

    // Every other bank: a head at 0x4000 that calls each routine (room for
    // the calls is left first), the routines after it.
    for (unsigned b = 1; b < banks; ++b) {
        bank_writer w{rom, static_cast<size_t>(b) * 0x4000, 0x4000, 0x4400};
        const std::vector<uint16_t> routines = fill(w, r, 0x7000);
        bank_writer head{rom, static_cast<size_t>(b) * 0x4000, 0x4000, 0x4000};
        for (size_t i = 0; i < routines.size() && head.pc + 4 < 0x4400; ++i) {
            head.byte(0xCD);
            head.word(routines[i]);
        }
        head.byte(0xC9);
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_big_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
