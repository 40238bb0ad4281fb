// Opcode table. Rows and columns follow the opcode's high and low nibble.
#include "tools/translator/opcodes.h"

#include <array>
#include <cstdio>

namespace translator {
namespace {

// Three 256-entry tables, indexed by opcode byte, are joined at compile time into one record per
// base opcode, and a static_assert stops the build if they disagree about which opcodes are
// unused. The CB-prefixed opcodes get a second table, generated from the bit fields of their
// second byte. decode() turns raw bytes into an instruction with its length, flow kind and, where
// the bytes fix it, a target. disassemble() takes that result and fills the operand into the
// mnemonic text, so the placeholder tokens in these strings (nn, n, e) are part of its contract.
constexpr const char* kMnemonic[256] = {
    // 0x00
    "NOP", "LD BC,nn", "LD (BC),A", "INC BC", "INC B", "DEC B", "LD B,n", "RLCA",
    "LD (nn),SP", "ADD HL,BC", "LD A,(BC)", "DEC BC", "INC C", "DEC C", "LD C,n", "RRCA",
    // 0x10
    "STOP", "LD DE,nn", "LD (DE),A", "INC DE", "INC D", "DEC D", "LD D,n", "RLA",
    "JR e", "ADD HL,DE", "LD A,(DE)", "DEC DE", "INC E", "DEC E", "LD E,n", "RRA",
    // 0x20
    "JR NZ,e", "LD HL,nn", "LD (HL+),A", "INC HL", "INC H", "DEC H", "LD H,n", "DAA",
    "JR Z,e", "ADD HL,HL", "LD A,(HL+)", "DEC HL", "INC L", "DEC L", "LD L,n", "CPL",
    // 0x30
    "JR NC,e", "LD SP,nn", "LD (HL-),A", "INC SP", "INC (HL)", "DEC (HL)", "LD (HL),n", "SCF",
    "JR C,e", "ADD HL,SP", "LD A,(HL-)", "DEC SP", "INC A", "DEC A", "LD A,n", "CCF",
    // 0x40
    "LD B,B", "LD B,C", "LD B,D", "LD B,E", "LD B,H", "LD B,L", "LD B,(HL)", "LD B,A",
    "LD C,B", "LD C,C", "LD C,D", "LD C,E", "LD C,H", "LD C,L", "LD C,(HL)", "LD C,A",
    // 0x50
    "LD D,B", "LD D,C", "LD D,D", "LD D,E", "LD D,H", "LD D,L", "LD D,(HL)", "LD D,A",
    "LD E,B", "LD E,C", "LD E,D", "LD E,E", "LD E,H", "LD E,L", "LD E,(HL)", "LD E,A",
    // 0x60
    "LD H,B", "LD H,C", "LD H,D", "LD H,E", "LD H,H", "LD H,L", "LD H,(HL)", "LD H,A",
    "LD L,B", "LD L,C", "LD L,D", "LD L,E", "LD L,H", "LD L,L", "LD L,(HL)", "LD L,A",
    // 0x70
    "LD (HL),B", "LD (HL),C", "LD (HL),D", "LD (HL),E", "LD (HL),H", "LD (HL),L", "HALT", "LD (HL),A",
    "LD A,B", "LD A,C", "LD A,D", "LD A,E", "LD A,H", "LD A,L", "LD A,(HL)", "LD A,A",
    // 0x80
    "ADD A,B", "ADD A,C", "ADD A,D", "ADD A,E", "ADD A,H", "ADD A,L", "ADD A,(HL)", "ADD A,A",
    "ADC A,B", "ADC A,C", "ADC A,D", "ADC A,E", "ADC A,H", "ADC A,L", "ADC A,(HL)", "ADC A,A",
    // 0x90
    "SUB B", "SUB C", "SUB D", "SUB E", "SUB H", "SUB L", "SUB (HL)", "SUB A",
    "SBC A,B", "SBC A,C", "SBC A,D", "SBC A,E", "SBC A,H", "SBC A,L", "SBC A,(HL)", "SBC A,A",
    // 0xA0
    "AND B", "AND C", "AND D", "AND E", "AND H", "AND L", "AND (HL)", "AND A",
    "XOR B", "XOR C", "XOR D", "XOR E", "XOR H", "XOR L", "XOR (HL)", "XOR A",
    // 0xB0
    "OR B", "OR C", "OR D", "OR E", "OR H", "OR L", "OR (HL)", "OR A",
    "CP B", "CP C", "CP D", "CP E", "CP H", "CP L", "CP (HL)", "CP A",
    // 0xC0
    "RET NZ", "POP BC", "JP NZ,nn", "JP nn", "CALL NZ,nn", "PUSH BC", "ADD A,n", "RST 0x00",
    "RET Z", "RET", "JP Z,nn", "PREFIX CB", "CALL Z,nn", "CALL nn", "ADC A,n", "RST 0x08",
    // 0xD0
    "RET NC", "POP DE", "JP NC,nn", "-", "CALL NC,nn", "PUSH DE", "SUB n", "RST 0x10",
    "RET C", "RETI", "JP C,nn", "-", "CALL C,nn", "-", "SBC A,n", "RST 0x18",
    // 0xE0
    "LDH (n),A", "POP HL", "LD (C),A", "-", "-", "PUSH HL", "AND n", "RST 0x20",
    "ADD SP,e", "JP (HL)", "LD (nn),A", "-", "-", "-", "XOR n", "RST 0x28",
    // 0xF0
    "LDH A,(n)", "POP AF", "LD A,(C)", "DI", "-", "PUSH AF", "OR n", "RST 0x30",
    "LD HL,SP+e", "LD SP,HL", "LD A,(nn)", "EI", "-", "-", "CP n", "RST 0x38",
};

// Bytes per opcode; 0 marks the unused opcodes D3 DB DD E3 E4 EB EC ED F4 FC FD.
constexpr uint8_t kLength[256] = {
    1, 3, 1, 1, 1, 1, 2, 1, 3, 1, 1, 1, 1, 1, 2, 1,  // 0x00
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 0x10
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 0x20
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 0x30
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x70
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x80
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xA0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xB0
    1, 1, 3, 3, 3, 1, 2, 1, 1, 1, 3, 2, 3, 3, 2, 1,  // 0xC0
    1, 1, 3, 0, 3, 1, 2, 1, 1, 1, 3, 0, 3, 0, 2, 1,  // 0xD0
    2, 1, 1, 0, 0, 1, 2, 1, 2, 1, 3, 0, 0, 0, 2, 1,  // 0xE0
    2, 1, 1, 1, 0, 1, 2, 1, 2, 1, 3, 1, 0, 0, 2, 1,  // 0xF0
};

// T-cycles, conditional transfers not taken; CB prefix 4 (the CB table adds the rest).
constexpr uint8_t kCycles[256] = {
    4, 12, 8, 8, 4, 4, 8, 4, 20, 8, 8, 8, 4, 4, 8, 4,      // 0x00
    4, 12, 8, 8, 4, 4, 8, 4, 12, 8, 8, 8, 4, 4, 8, 4,      // 0x10
    8, 12, 8, 8, 4, 4, 8, 4, 8, 8, 8, 8, 4, 4, 8, 4,       // 0x20
    8, 12, 8, 8, 12, 12, 12, 4, 8, 8, 8, 8, 4, 4, 8, 4,    // 0x30
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x40
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x50
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x60
    8, 8, 8, 8, 8, 8, 4, 8, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x70
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x80
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0x90
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0xA0
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,        // 0xB0
    8, 12, 12, 16, 12, 16, 8, 16, 8, 16, 12, 4, 12, 24, 8, 16,  // 0xC0
    8, 12, 12, 4, 12, 16, 8, 16, 8, 16, 12, 4, 12, 4, 8, 16,    // 0xD0
    12, 12, 8, 4, 4, 16, 8, 16, 16, 4, 16, 4, 4, 4, 8, 16,      // 0xE0
    12, 12, 8, 4, 4, 16, 8, 16, 12, 8, 16, 4, 4, 4, 8, 16,      // 0xF0
};

// Conditional transfers cost more when taken: JR cc goes from 8 to 12, JP cc from 12 to 16, CALL
// cc from 12 to 24, RET cc from 8 to 20. Every other opcode returns its kCycles entry, so both
// cycle fields of its record are equal.
constexpr uint8_t taken_cycles_of(uint8_t op) {
    switch (op) {
    case 0x20: case 0x28: case 0x30: case 0x38: return 12;   // JR cc
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: return 16;   // JP cc
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: return 24;   // CALL cc
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: return 20;   // RET cc
    default: return kCycles[op];
    }
}

// Being constexpr, this lets the result be checked by static_assert. The index is an int because a
// uint8_t would wrap at 255 and never end the loop.
constexpr std::array<opcode_info, 256> make_base() {
    std::array<opcode_info, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = {kMnemonic[i], kLength[i], kCycles[i], taken_cycles_of(static_cast<uint8_t>(i))};
    return t;
}

// Indexed by bits 3-5 of the second byte when its top two bits are 0, so the order must follow the
// encoding.
constexpr const char* kCbOps[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
// Indexed by the low three bits of the second byte. Slot 6 is the memory operand, which the cycle
// choice in cb_table tests for by number.
constexpr const char* kCbRegs[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

// CB mnemonics are built once at start-up; lengths and cycles are fixed by the
// operand: 8 for registers, 16 for (HL), 12 for BIT n,(HL).
struct cb_table {
    // Backing storage for the mnemonics: info[i] points into text[i], so a copied cb_table would
    // still point into the object it was copied from. The longest text, such as "BIT 7,(HL)", is
    // 10 characters and fits in 16 with its terminator.
    char text[256][16];
    std::array<opcode_info, 256> info;
    cb_table() {
        for (int i = 0; i < 256; ++i) {
            // For example 0x7E splits into x=1, y=7, z=6, which gives "BIT 7,(HL)" and 12 cycles.
            int x = i >> 6, y = (i >> 3) & 7, z = i & 7;
            if (x == 0)
                std::snprintf(text[i], sizeof text[i], "%s %s", kCbOps[y], kCbRegs[z]);
            else
                std::snprintf(text[i], sizeof text[i], "%s %d,%s", x == 1 ? "BIT" : x == 2 ? "RES" : "SET", y,
                              kCbRegs[z]);
            uint8_t cyc = z != 6 ? 8 : x == 1 ? 12 : 16;
            // The length of 2 counts the prefix byte. None of these operations branches, so the
            // taken and not-taken cycles are the same.
            info[i] = {text[i], 2, cyc, cyc};
        }
    }
};

constexpr std::array<opcode_info, 256> kBase = make_base();

// An entry left out of a table would be zero-filled: a null mnemonic or a zero cycle count fails
// here directly.
constexpr bool base_table_complete() {
    for (const auto& o : kBase) {
        if (!o.mnemonic || o.cycles == 0) return false;
        // Length 0 and a "-" mnemonic must go together; either one without the other fails the
        // build.
        if ((o.length == 0) != (o.mnemonic[0] == '-')) return false;
    }
    return true;
}
static_assert(base_table_complete(), "every base opcode has a mnemonic, cycles and a length (0 only when unused)");

}  // namespace

const opcode_info& base_opcode(uint8_t op) { return kBase[op]; }

// The table is constructed on the first call, and later calls return references into the same
// static object, so they stay valid for the rest of the run.
const opcode_info& cb_opcode(uint8_t op) {
    static const cb_table table;
    return table.info[op];
}

// Returns early, without setting a length, when no bytes are available, the opcode is unused or
// the instruction is cut off by the end of the data. 0xC3 with avail 2 is such a case, as it needs
// 3 bytes.
instruction decode(uint16_t addr, const uint8_t* code, size_t avail) {
    instruction ins;
    ins.addr = addr;
    if (avail == 0) return ins;
    uint8_t op = code[0];
    uint8_t len = kBase[op].length;
    if (len == 0 || len > avail) return ins;
    for (int i = 0; i < len; ++i) ins.bytes[i] = code[i];
    ins.length = len;
    ins.is_cb = op == 0xCB;
    const uint16_t next = static_cast<uint16_t>(addr + len);
    // Relative jumps count from the following instruction, with a signed displacement and 16-bit
    // wraparound. At 0x0150 with displacement byte 0xFE, next is 0x0152 and the target is 0x0150.
    // The value is computed for every opcode but used just by the JR cases.
    const auto rel = static_cast<uint16_t>(next + static_cast<int8_t>(ins.bytes[1]));
    switch (op) {
    case 0x18: ins.kind = flow::jump; ins.target = rel; break;
    case 0x20: case 0x28: case 0x30: case 0x38: ins.kind = flow::branch; ins.target = rel; break;
    case 0xC3: ins.kind = flow::jump; ins.target = ins.nn(); break;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: ins.kind = flow::branch; ins.target = ins.nn(); break;
    case 0xCD: ins.kind = flow::call; ins.target = ins.nn(); break;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: ins.kind = flow::call_cond; ins.target = ins.nn(); break;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        // The RST target is encoded in bits 3-5 of the opcode: 0xEF & 0x38 gives 0x28.
        ins.kind = flow::call; ins.target = op & 0x38; break;
    // JP (HL) is grouped with RET and RETI because its destination is known only at run time, so
    // no target is set.
    case 0xC9: case 0xD9: case 0xE9: ins.kind = flow::ret; break;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: ins.kind = flow::ret_cond; break;
    case 0x10: case 0x76: ins.kind = flow::halt; break;
    default: ins.kind = flow::next; break;
    }
    return ins;
}

std::string disassemble(const instruction& ins) {
    if (!ins.length) return "(not decodable)";
    const opcode_info& info = ins.is_cb ? cb_opcode(ins.bytes[1]) : kBase[ins.op()];
    std::string text = info.mnemonic;
    char buf[16];
    // Substitutes the first match and reports whether there was one, so that the calls below can
    // be chained with || until one token form fits.
    auto replace = [&](const char* token, const char* with) {
        size_t pos = text.find(token);
        if (pos == std::string::npos) return false;
        // Operand tokens stand alone: "nn" before "n", never inside a word.
        text.replace(pos, std::char_traits<char>::length(token), with);
        return true;
    };
    if (ins.length == 3) {
        std::snprintf(buf, sizeof buf, "0x%04X", ins.nn());
        replace("nn", buf);
    } else if (ins.length == 2 && !ins.is_cb) {
        // Shows the resolved target address instead of the raw displacement.
        if (ins.kind == flow::jump || ins.kind == flow::branch) {
            std::snprintf(buf, sizeof buf, "0x%04X", ins.target);
            replace(",e", (std::string(",") + buf).c_str()) || replace(" e", (std::string(" ") + buf).c_str());
        } else if (ins.op() == 0xE8 || ins.op() == 0xF8) {
            std::snprintf(buf, sizeof buf, "%d", static_cast<int8_t>(ins.n()));
            // The displacement prints as signed decimal: 0xE8 with byte 0xFE becomes "ADD SP,-2".
            replace("+e", (std::string("+") + buf).c_str()) || replace(",e", (std::string(",") + buf).c_str());
        } else if (ins.op() != 0x10) {
            // The three forms cover operands such as "LDH (n),A", "LD B,n" and "SUB n"; 0xE0 with
            // byte 0x44 gives "LDH (0x44),A". STOP is excluded above because its mnemonic has no
            // operand token, so its second byte is not shown.
            std::snprintf(buf, sizeof buf, "0x%02X", ins.n());
            replace("(n)", (std::string("(") + buf + ")").c_str()) || replace(",n", (std::string(",") + buf).c_str()) ||
                replace(" n", (std::string(" ") + buf).c_str());
        }
    }
    return text;
}

}  // namespace translator
