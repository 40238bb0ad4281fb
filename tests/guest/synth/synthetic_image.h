// A small MBC1 cartridge (four banks) for the generated-code tests: one cell
// per base and CB opcode, and fixtures for the control-flow cases. The image
// builder is shared by the program that writes the image for the translator
// and by the tests that load it into a machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

// Opcode cells: the base opcode op at kBaseCells + 8 * op with operand bytes
// kOperandLow, kOperandHigh (n = 0x45, nn = 0xC345, e = +0x45); the CB
// opcode cb at kCbCells + 4 * cb.
constexpr uint16_t kBaseCells = 0x1000;
constexpr uint16_t kCbCells = 0x1800;
constexpr uint8_t kOperandLow = 0x45;
constexpr uint8_t kOperandHigh = 0xC3;
inline uint16_t base_cell(uint8_t op) { return static_cast<uint16_t>(kBaseCells + 8 * op); }
inline uint16_t cb_cell(uint8_t cb) { return static_cast<uint16_t>(kCbCells + 4 * cb); }

// Fixtures in bank 0.
constexpr uint16_t kIdleLoop = 0x0150;      // JR to itself
constexpr uint16_t kStraightLine = 0x2000;  // INC A x 8, then JP kIdleLoop
constexpr uint16_t kCallFixed = 0x2100;     // CALL kCallee
constexpr uint16_t kCallee = 0x2200;        // INC A; RET (a region of its own)
constexpr uint16_t kCallRam = 0x2300;       // CALL 0xC000; INC B; JP kIdleLoop
constexpr uint16_t kRst38 = 0x2400;         // RST 38; INC B; JP kIdleLoop
constexpr uint16_t kHaltBug = 0x2500;       // HALT; INC A; JP kIdleLoop
constexpr uint16_t kInlineUnused = 0x2600;  // INC A; unused opcode D3; INC A; JP kIdleLoop
constexpr uint16_t kPingA = 0x2700;         // JP kPingB
constexpr uint16_t kPingB = 0x2800;         // JP kPingA
constexpr uint16_t kRst38Handler = 0x0038;  // unused opcode D3; RET: no entry
// Fixtures in bank 1.
constexpr uint16_t kBank1Code = 0x4123;     // INC A; RET
constexpr uint16_t kBankSwitch = 0x4200;    // LD A,2; LD (0x2000),A; INC A; RET
constexpr uint16_t kBankSwitchHl = 0x4300;  // LD HL,0x2100; LD A,3; LD (HL),A; INC A; RET
// Bank 2 and 3 at the instruction after each switch: DEC A; RET.
constexpr uint16_t kAfterSwitch = 0x4205;
constexpr uint16_t kAfterSwitchHl = 0x4306;

inline std::vector<uint8_t> build_image() {
    std::vector<uint8_t> rom(4 * 0x4000, 0x00);
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) rom[at++] = b;
    };
    // Vectors: RET at the RST vectors, RETI at the interrupt vectors.
    for (uint16_t v = 0x00; v <= 0x30; v += 8) put(v, {0xC9});
    put(kRst38Handler, {0xD3, 0xC9});
    for (uint16_t v = 0x40; v <= 0x60; v += 8) put(v, {0xD9});
    put(0x100, {0x00, 0xC3, kIdleLoop & 0xFF, kIdleLoop >> 8});
    const char title[] = "KESTRELSYNTH";
    for (size_t i = 0; i < sizeof title - 1; ++i) rom[0x134 + i] = static_cast<uint8_t>(title[i]);
    rom[0x147] = 0x01;  // MBC1
    rom[0x148] = 0x01;  // 64 KiB
    put(kIdleLoop, {0x18, 0xFE});

    for (int op = 0; op < 256; ++op) put(base_cell(static_cast<uint8_t>(op)), {static_cast<uint8_t>(op), kOperandLow, kOperandHigh});
    for (int cb = 0; cb < 256; ++cb) put(cb_cell(static_cast<uint8_t>(cb)), {0xCB, static_cast<uint8_t>(cb)});

    const uint8_t idle_lo = kIdleLoop & 0xFF, idle_hi = kIdleLoop >> 8;
    for (int i = 0; i < 8; ++i) rom[kStraightLine + i] = 0x3C;
    put(kStraightLine + 8, {0xC3, idle_lo, idle_hi});
    put(kCallFixed, {0xCD, kCallee & 0xFF, kCallee >> 8, 0xC3, idle_lo, idle_hi});
    put(kCallee, {0x3C, 0xC9});
    put(kCallRam, {0xCD, 0x00, 0xC0, 0x04, 0xC3, idle_lo, idle_hi});
    put(kRst38, {0xFF, 0x04, 0xC3, idle_lo, idle_hi});
    put(kHaltBug, {0x76, 0x3C, 0xC3, idle_lo, idle_hi});
    put(kInlineUnused, {0x3C, 0xD3, 0x3C, 0xC3, idle_lo, idle_hi});
    put(kPingA, {0xC3, kPingB & 0xFF, kPingB >> 8});
    put(kPingB, {0xC3, kPingA & 0xFF, kPingA >> 8});

    auto banked = [&](unsigned bank, uint16_t addr) { return bank * 0x4000 + (addr - 0x4000); };
    put(banked(1, kBank1Code), {0x3C, 0xC9});
    put(banked(1, kBankSwitch), {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x3C, 0xC9});
    put(banked(1, kBankSwitchHl), {0x21, 0x00, 0x21, 0x3E, 0x03, 0x77, 0x3C, 0xC9});
    put(banked(2, kAfterSwitch), {0x3D, 0xC9});
    put(banked(3, kAfterSwitchHl), {0x3D, 0xC9});
    return rom;
}

// Roots the translator cannot find from the vectors, in the fallback-log format.
inline std::string build_seeds() {
    std::string out = "# Interpreter fallback log\n# bank addr count\n";
    char line[32];
    auto add = [&](unsigned bank, unsigned addr) {
        std::snprintf(line, sizeof line, "%u 0x%04X 1\n", bank, addr);
        out += line;
    };
    for (int op = 0; op < 256; ++op) add(0, base_cell(static_cast<uint8_t>(op)));
    for (int cb = 0; cb < 256; ++cb) add(0, cb_cell(static_cast<uint8_t>(cb)));
    for (uint16_t a : {kStraightLine, kCallFixed, kCallRam, kRst38, kHaltBug, kInlineUnused, kPingA}) add(0, a);
    for (uint16_t a : {kBank1Code, kBankSwitch, kBankSwitchHl}) add(1, a);
    add(3, kAfterSwitchHl);
    return out;
}

}  // namespace synth
