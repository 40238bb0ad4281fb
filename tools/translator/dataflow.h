// What discovery knows about the registers, the stack and the mapped ROM bank
// along straight-line code: constants, and addresses built from a base, an
// offset and a scaled index, so that a computed jump can be traced back to
// the table it reads its target from. The same evaluator summarises a
// routine in terms of its entry registers and its return address, so that a
// call site can supply the values (inline parameters after a CALL or RST, a
// target in HL, a bank in A or E).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tools/translator/opcodes.h"

namespace translator {

// What an address expression is built on.
enum class base_kind : uint8_t {
    none,   // not known
    konst,  // a constant: the offset is the address
    ret,    // the return address of the routine being summarised
    bc0,    // BC, DE or HL on entry to that routine
    de0,
    hl0,
    sp0,    // SP where the evaluation began (a routine's entry: its return address)
};

// base + offset + scale x index, the index being one value the code does not
// know (identified by `index`).
struct addr_expr {
    base_kind base = base_kind::none;
    uint16_t offset = 0;
    uint8_t scale = 0;  // 0: no index
    uint16_t index = 0;
    bool known() const { return base != base_kind::none; }
    bool constant() const { return base == base_kind::konst && scale == 0; }
    friend bool operator==(const addr_expr&, const addr_expr&) = default;
};

// Index identities at and above this name the summarised routine's entry
// registers (the low three bits the register number): A on entry is an
// unknown byte with identity kEntryIndex | 7.
constexpr uint16_t kEntryIndex = 0xFF00;

// An 8-bit value.
struct value8 {
    enum kind_t : uint8_t {
        unknown,  // the code does not know it; usable as an index (`id`, times `scale`)
        konst,    // `k`
        byte,     // the byte read at `e`
        low,      // the low byte of the address `e`
        high,     // the high byte of the address `e`
        carry,    // low(e) + high(e) of an address pair being added to (the ADC half of HL += A)
    } kind = unknown;
    uint8_t k = 0;
    uint8_t scale = 1;
    uint16_t id = 0;
    addr_expr e;
    friend bool operator==(const value8&, const value8&) = default;
    static value8 of(uint8_t v) {
        value8 x;
        x.kind = konst;
        x.k = v;
        return x;
    }
};

// A 16-bit value seen as a pair of bytes.
struct value16 {
    enum kind_t : uint8_t { unknown, address, word } kind = unknown;
    addr_expr e;  // address: the value is e; word: the value is the word read at e
};

value16 pair_value(const value8& hi, const value8& lo);
void split_value(const value16& v, value8* hi, value8* lo);

// Registers in the order of the opcode table's 3-bit numbers: B C D E H L - A.
// The stack is followed byte by byte relative to where SP was when the
// evaluation began (`sp` is SP minus that), so that bytes pushed one at a
// time and parameters read through SP-relative addresses are known too.
struct machine_state {
    value8 r[8];
    int sp = 0;
    std::map<int, value8> frame;  // stack bytes by their offset from the starting SP
    bool sp_lost = false;         // SP moved in a way not followed: nothing on the stack is known
    bool summarising = false;     // a routine: bytes at and above the starting SP are its caller's
    bool return_popped = false;   // a routine: POP took its return address into a register
    bool bank_changed = false;    // a store to the bank register set `bank`
    value8 bank;
    std::map<uint16_t, value8> ram;  // RAM bytes stored at constant addresses
    // Bytes of the routine's entry registers or stack parameters that it
    // stored to RAM (a routine that keeps an address it was given).
    std::vector<value8> kept;
    uint16_t next_id = 1;

    value8 fresh() {
        value8 v;
        v.id = next_id++;
        return v;
    }
    value16 pair(int p) const;  // 0 BC, 1 DE, 2 HL
    void set_pair(int p, const value16& v);
    void clobber();  // after a call: registers unknown, stack and bank kept

    // The stack byte at `offset` from the starting SP (unknown bytes have no
    // index identity).
    value8 stack_byte(int offset) const;
    void push(const value8& hi, const value8& lo);
    void pop(value8* hi, value8* lo);
    // Whether the evaluation has pushed anything that is still on the stack
    // (for a routine: its return address counts until it is popped).
    bool has_pushed() const { return !sp_lost && sp < (summarising ? 2 : 0); }
    // The two bytes on top of the stack as a 16-bit value.
    value16 top() const;
};

// The state at the entry of a routine to be summarised.
machine_state entry_state();
// The state at a label: nothing known.
machine_state unknown_state();

// Which fixed addresses are the mapper's bank register (by cartridge type).
struct bank_register_map {
    bool mapper = false;
    bool mbc2 = false;
    bool mbc5 = false;
    bool is_bank_register(uint16_t addr) const {
        if (!mapper) return false;
        if (mbc2) return addr < 0x4000 && (addr & 0x0100);
        return addr >= 0x2000 && addr < 0x8000;
    }
    // The register that holds the bank number's low bits.
    bool selects_bank(uint16_t addr) const {
        if (!mapper) return false;
        if (mbc2) return is_bank_register(addr);
        return addr >= 0x2000 && addr < (mbc5 ? 0x3000 : 0x4000);
    }
};

// Applies the effect of one instruction on what is known. Control transfers
// have none here: calls, jumps and returns are the caller's business.
void step(machine_state& s, const instruction& ins, const bank_register_map& banks);

// Whether a byte is one of a summarised routine's entry values (a byte of an
// entry register pair, or a stack parameter).
bool is_parameter_byte(const value8& v);

value16 substitute(const value16& v, const machine_state& caller, uint16_t ret);
// The 16-bit value a routine summary names, with the caller's values put in:
// `ret` becomes the call's return address, the entry registers the caller's.
addr_expr substitute(const addr_expr& e, const machine_state& caller, uint16_t ret);
value8 substitute(const value8& v, const machine_state& caller, uint16_t ret);

}  // namespace translator
