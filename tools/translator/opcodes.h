// The SM83 opcode table of the translator: mnemonic, length and cycles of
// every base and CB-prefixed opcode, and the decoder built on it.
#pragma once

#include <cstdint>
#include <string>

namespace translator {

struct opcode_info {
    const char* mnemonic;  // operands as n (byte), nn (word), e (signed offset)
    uint8_t length;        // bytes, opcode included; 0 for an unused opcode
    uint8_t cycles;        // T-cycles; conditional transfers at their not-taken count
    uint8_t taken_cycles;  // T-cycles of a taken conditional transfer (else = cycles)
};

const opcode_info& base_opcode(uint8_t op);
const opcode_info& cb_opcode(uint8_t op);

// How an instruction passes control on.
enum class flow : uint8_t {
    next,         // falls through only
    jump,         // JP nn / JR e: target only
    branch,       // JP cc / JR cc: target or fall-through
    call,         // CALL nn / RST: target, returns to the next instruction
    call_cond,    // CALL cc
    ret,          // RET, RETI, JP (HL): leaves for an address known at run time
    ret_cond,     // RET cc
    halt,         // HALT and STOP: return to the run loop, resume at the next instruction
};

// One decoded instruction.
struct instruction {
    uint16_t addr = 0;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t length = 0;   // 0: not decodable (unused opcode or truncated)
    bool is_cb = false;
    flow kind = flow::next;
    uint16_t target = 0;  // for jump, branch, call, call_cond
    uint16_t next() const { return static_cast<uint16_t>(addr + (length ? length : 1)); }
    uint8_t op() const { return bytes[0]; }
    uint8_t n() const { return bytes[1]; }
    uint16_t nn() const { return static_cast<uint16_t>(bytes[1] | bytes[2] << 8); }
};

// Decodes the instruction whose bytes are code[0..avail-1]; length 0 when
// the opcode is unused or its operands are not all inside `avail`.
instruction decode(uint16_t addr, const uint8_t* code, size_t avail);

// "LD A,(HL)", "JP 0x4123" ...
std::string disassemble(const instruction& ins);

}  // namespace translator
