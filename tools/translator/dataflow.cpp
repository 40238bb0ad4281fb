// The value evaluator of code discovery (see dataflow.h).
#include "tools/translator/dataflow.h"

#include <algorithm>

namespace translator {

namespace {

addr_expr constant_expr(uint16_t v) {
    addr_expr e;
    e.base = base_kind::konst;
    e.offset = v;
    return e;
}

// Offsets wrap at 16 bits (0xFFFF plus 1 is 0). An unknown expression is returned unchanged, so no
// offset builds up on it.
addr_expr plus(addr_expr e, int delta) {
    if (e.known()) e.offset = static_cast<uint16_t>(e.offset + delta);
    return e;
}

// a + b: at most one of them may have a base other than a constant, and
// their indices must be the same value.
addr_expr add_expr(const addr_expr& a, const addr_expr& b) {
    // `r` starts with base none, so each early return below means "not known".
    addr_expr r;
    if (!a.known() || !b.known()) return r;
    if (a.base != base_kind::konst && b.base != base_kind::konst) return r;
    if (a.scale && b.scale && a.index != b.index) return r;
    r.base = a.base == base_kind::konst ? b.base : a.base;
    r.offset = static_cast<uint16_t>(a.offset + b.offset);
    // The same index on both sides adds its scales: 2 x i plus 1 x i becomes 3 x i.
    r.scale = static_cast<uint8_t>(a.scale + b.scale);
    r.index = a.scale ? a.index : b.index;
    // Without an index the identity is zeroed, so that equal addresses also compare equal with
    // operator==.
    if (!r.scale) r.index = 0;
    return r;
}

// The index term of an unknown byte, as an address expression.
addr_expr index_expr(const value8& v) {
    addr_expr e = constant_expr(0);
    e.scale = v.scale;
    e.index = v.id;
    return e;
}

// True when `a` lies from 0x80 below to 0x7F above `b`, on the same base. For 0x4010 against
// 0x4000 the sum is 0x90 and passes; 0x4100 gives 0x180 and fails. An index on one side only is
// accepted, since one half of a pair may have been updated before the other.
bool same_place(const addr_expr& a, const addr_expr& b) {
    return a.base == b.base && a.base != base_kind::none && static_cast<uint16_t>(a.offset - b.offset + 0x80) < 0x100 &&
           (!a.scale || !b.scale || (a.index == b.index && a.scale == b.scale));
}

}  // namespace

// Rejoins two bytes that split_value or 8-bit arithmetic produced. The cases are tried in order,
// and a combination that none of them recognises leaves the result unknown.
value16 pair_value(const value8& hi, const value8& lo) {
    value16 v;
    if (hi.kind == value8::konst && lo.kind == value8::konst) {
        v.kind = value16::address;
        v.e = constant_expr(static_cast<uint16_t>(hi.k << 8 | lo.k));
    } else if (hi.kind == value8::high && lo.kind == value8::low && same_place(hi.e, lo.e)) {
        // The low byte carries the offset and index of the sum just made
        // (HL += A spelt in bytes); the high byte follows it.
        v.kind = value16::address;
        v.e = lo.e;
        if (!v.e.scale && hi.e.scale) {
            v.e.scale = hi.e.scale;
            v.e.index = hi.e.index;
        }
    } else if (hi.kind == value8::konst && lo.kind == value8::low && lo.e.base == base_kind::konst && lo.e.scale &&
               (lo.e.offset < 0x100 || hi.k == lo.e.offset >> 8 || hi.k == ((lo.e.offset >> 8) + 1) % 256)) {
        // A constant high byte beside a low byte that an index was added to:
        // the high byte of the table address (or it with the carry added).
        v.kind = value16::address;
        // With the high byte 0x40, a low part at offset 0x10 becomes 0x4010. A low part already at
        // 0x4010 keeps that offset, whether the high byte is 0x40 or 0x41.
        v.e = lo.e;
        if (lo.e.offset < 0x100) v.e.offset = static_cast<uint16_t>(hi.k << 8 | lo.e.offset);
    } else if (hi.kind == value8::high && lo.kind == value8::low && hi.e.base == base_kind::konst &&
               lo.e.base == base_kind::konst && (hi.e.offset & 0xFF) == (lo.e.offset & 0xFF) &&
               hi.e.scale == lo.e.scale && hi.e.index == lo.e.index) {
        v.kind = value16::address;
        // The halves can disagree about the page. ADD A,0x10; LD L,A; ADC A,0x40; SUB L; LD H,A
        // leaves L with offset 0x0010 and H with 0x4010, too far apart for same_place. The larger
        // offset is the one that includes the page, here 0x4010.
        v.e = hi.e.offset > lo.e.offset ? hi.e : lo.e;
    } else if (hi.kind == value8::byte && lo.kind == value8::byte && hi.e.known() &&
               hi.e == plus(lo.e, 1)) {
        // Words are little-endian: the high byte must have been read exactly one address above the
        // low byte.
        v.kind = value16::word;
        v.e = lo.e;
    } else if (hi.kind == value8::konst && lo.kind == value8::unknown && lo.id) {
        // A constant page and an unknown offset in it (zero extension when
        // the page is 0).
        v.kind = value16::address;
        v.e = index_expr(lo);
        v.e.offset = static_cast<uint16_t>(hi.k << 8);
    }
    return v;
}

value16 machine_state::pair(int p) const { return pair_value(r[2 * p], r[2 * p + 1]); }

// Constants are split into konst bytes so that 8-bit arithmetic can go on folding them; other
// addresses keep the whole expression in both halves, which lets pair_value join them again. An
// unknown value leaves two bytes with id 0, which cannot serve as an index until a caller replaces
// them.
void split_value(const value16& v, value8* hi, value8* lo) {
    *hi = value8{};
    *lo = value8{};
    if (v.kind == value16::address && v.e.constant()) {
        *hi = value8::of(static_cast<uint8_t>(v.e.offset >> 8));
        *lo = value8::of(static_cast<uint8_t>(v.e.offset));
    } else if (v.kind == value16::address) {
        hi->kind = value8::high;
        hi->e = v.e;
        lo->kind = value8::low;
        lo->e = v.e;
    } else if (v.kind == value16::word) {
        hi->kind = value8::byte;
        hi->e = plus(v.e, 1);
        lo->kind = value8::byte;
        lo->e = v.e;
    }
}

void machine_state::set_pair(int p, const value16& v) {
    split_value(v, &r[2 * p], &r[2 * p + 1]);
    // Each unknown half gets an identity of its own, so that it can be followed as an index and is
    // not mistaken for the other half.
    if (r[2 * p].kind == value8::unknown) r[2 * p] = fresh();
    if (r[2 * p + 1].kind == value8::unknown) r[2 * p + 1] = fresh();
}

void machine_state::clobber() {
    // Separate identities keep two unknown registers from being taken for the same index. Known
    // RAM bytes in `ram` are not dropped here.
    for (int i = 0; i < 8; ++i) r[i] = fresh();
}

machine_state unknown_state() {
    machine_state s;
    s.clobber();
    s.bank = s.fresh();
    return s;
}

// A byte recorded in `frame` takes precedence over the symbolic parameter, so a routine that
// overwrites its own stack parameter reads back the new value. Being const, this cannot hand out
// identities; pop and memory_ops::read call fresh() for that.
value8 machine_state::stack_byte(int offset) const {
    if (sp_lost) return value8{};
    auto it = frame.find(offset);
    if (it != frame.end()) return it->second;
    if (summarising && offset >= 2) {  // a parameter the caller pushed
        value8 v;
        v.kind = value8::byte;
        v.e.base = base_kind::sp0;
        v.e.offset = static_cast<uint16_t>(offset);
        return v;
    }
    return value8{};
}

void machine_state::push(const value8& hi, const value8& lo) {
    // With `sp` at 0, a push moves it to -2 and stores the high byte at -1 and the low byte at -2.
    sp -= 2;
    frame[sp + 1] = hi;
    frame[sp] = lo;
}

void machine_state::pop(value8* hi, value8* lo) {
    // A pop takes the bytes at sp and sp + 1, and the return address occupies offsets 0 and 1. The
    // two ranges overlap exactly when sp is -1, 0 or 1.
    if (summarising && sp <= 1 && sp >= -1) return_popped = true;
    *lo = stack_byte(sp);
    *hi = stack_byte(sp + 1);
    if (lo->kind == value8::unknown && !lo->id) *lo = fresh();
    if (hi->kind == value8::unknown && !hi->id) *hi = fresh();
    sp += 2;
}

value16 machine_state::top() const {
    // At a routine's entry sp is 0, which has_pushed counts as pushed, so top() gives the return
    // address there.
    if (!has_pushed()) return value16{};
    return pair_value(stack_byte(sp + 1), stack_byte(sp));
}

machine_state entry_state() {
    machine_state s;
    const base_kind bases[3] = {base_kind::bc0, base_kind::de0, base_kind::hl0};
    // set_pair turns each entry pair into a high and a low byte of its symbolic base, so B and C,
    // for example, can be moved about separately and still be recognised by substitute.
    for (int p = 0; p < 3; ++p) {
        value16 v;
        v.kind = value16::address;
        v.e.base = bases[p];
        s.set_pair(p, v);
    }
    s.r[7] = value8{};
    // A has no pair to belong to, so it is an unknown byte with identity 0xFF07; substitute
    // recovers register 7 from its low three bits.
    s.r[7].id = kEntryIndex | 7;
    s.bank = s.fresh();
    s.summarising = true;
    value16 ret;
    ret.kind = value16::address;
    ret.e.base = base_kind::ret;
    // The frame starts with the return address at offsets 0 and 1 while sp stays 0, as if the CALL
    // had just pushed it.
    split_value(ret, &s.frame[1], &s.frame[0]);
    return s;
}

namespace {

// Reads and writes through an address the state may know.
struct memory_ops {
    machine_state& s;
    const bank_register_map& banks;

    value8 read(const value16& addr) {
        if (addr.kind != value16::address || !addr.e.known()) return s.fresh();
        if (addr.e.base == base_kind::sp0) {
            if (addr.e.scale) return s.fresh();
            // Stack offsets are kept modulo 0x10000 in addr_expr but as signed keys in `frame`:
            // 0xFFFE has to become -2 to find the byte.
            value8 v = s.stack_byte(static_cast<int16_t>(addr.e.offset));
            return v.kind == value8::unknown && !v.id ? s.fresh() : v;
        }
        if (addr.e.constant()) {
            const uint16_t a = addr.e.offset;
            if (a >= 0x8000) {
                auto it = s.ram.find(a);
                if (it != s.ram.end()) return it->second;
                // A routine reads what its caller left there: a parameter
                // in RAM. I/O registers are nobody's parameters.
                if (!s.summarising || (a >= 0xFF00 && a < 0xFF80) || a == 0xFFFF) return s.fresh();
            }
        }
        // The byte stays symbolic, named by its address. This covers constant addresses below
        // 0x8000, indexed tables, addresses based on entry values and, in a summary, RAM that the
        // routine has not written; substitute can later put the caller's values in.
        value8 v;
        v.kind = value8::byte;
        v.e = addr.e;
        return v;
    }
    value8 read_at(uint16_t a) {
        value16 v;
        v.kind = value16::address;
        v.e = constant_expr(a);
        return read(v);
    }
    void write(const value16& addr, const value8& v) {
        // An address that is not a known constant counts as RAM here, so a parameter stored
        // through an unknown pointer is still noted in `kept`. Each distinct byte is listed once.
        const bool into_ram = addr.kind != value16::address || !addr.e.constant() || addr.e.offset >= 0x8000;
        if (into_ram && s.summarising && is_parameter_byte(v) &&
            std::find(s.kept.begin(), s.kept.end(), v) == s.kept.end())
            s.kept.push_back(v);
        if (addr.kind == value16::address && addr.e.base == base_kind::sp0 && !addr.e.scale) {
            if (!s.sp_lost) s.frame[static_cast<int16_t>(addr.e.offset)] = v;
            return;
        }
        if (addr.kind != value16::address || !addr.e.constant()) {
            // The store may have hit any of the recorded RAM bytes, so all of them are forgotten.
            // The stack frame is left as it is.
            s.ram.clear();  // somewhere not known
            return;
        }
        const uint16_t a = addr.e.offset;
        // selects_bank has to be asked first, because the range of is_bank_register includes the
        // addresses it accepts. With MBC5, 0x2000-0x2FFF sets the bank here and 0x3000-0x3FFF goes
        // on to the next branch.
        if (banks.selects_bank(a)) {
            s.bank = v;
            s.bank_changed = true;
        } else if (banks.is_bank_register(a)) {
            // The RAM bank and banking mode leave the ROM bank as it is; the
            // ninth bank bit of MBC5 makes it unknown unless it is cleared.
            if (banks.mbc5 && a < 0x4000 && !(v.kind == value8::konst && v.k == 0)) {
                s.bank = s.fresh();
                s.bank_changed = true;
            }
        } else if (a >= 0x8000) {
            s.ram[a] = v;
        }
    }
    void write_at(uint16_t a, const value8& v) {
        value16 x;
        x.kind = value16::address;
        x.e = constant_expr(a);
        write(x, v);
    }
};

value8 add8(machine_state& s, const value8& a, const value8& b) {
    if (a.kind == value8::konst && b.kind == value8::konst) return value8::of(static_cast<uint8_t>(a.k + b.k));
    if (a.kind == value8::unknown && b.kind == value8::unknown && a.id && a.id == b.id) {
        value8 v = a;
        // Adding a value to a multiple of itself stays one scaled index: 2 x i plus i gives scale
        // 3.
        v.scale = static_cast<uint8_t>(a.scale + b.scale);
        return v;
    }
    if ((a.kind == value8::unknown && a.id && b.kind == value8::konst) ||
        (b.kind == value8::unknown && b.id && a.kind == value8::konst)) {
        // An index plus a constant: the low byte of a table address.
        const value8& idx = a.kind == value8::unknown ? a : b;
        const value8& k = a.kind == value8::konst ? a : b;
        value8 v;
        v.kind = value8::low;
        // An index plus 0x10 becomes the low byte of 0x0010 + index. The page is still missing; a
        // later ADC or the high byte given to pair_value supplies it.
        v.e = add_expr(constant_expr(k.k), index_expr(idx));
        return v;
    }
    const value8* lowpart = a.kind == value8::low ? &a : b.kind == value8::low ? &b : nullptr;
    const value8* other = lowpart == &a ? &b : &a;
    if (lowpart && (other->kind == value8::unknown || other->kind == value8::konst)) {
        value8 v = *lowpart;
        // A constant moves the offset, and an index joins the expression. add_expr refuses a
        // second, different index, and the result is then a fresh unknown byte.
        v.e = other->kind == value8::konst ? plus(v.e, other->k) : add_expr(v.e, index_expr(*other));
        return v.e.known() ? v : s.fresh();
    }
    return s.fresh();
}

// The identity is kept and the scale doubled, so two doublings of an index give 4 x index, the
// stride of a table with four-byte entries.
value8 double8(machine_state& s, const value8& a) {
    if (a.kind == value8::konst) return value8::of(static_cast<uint8_t>(a.k << 1));
    if (a.kind == value8::unknown && a.id) {
        value8 v = a;
        v.scale = static_cast<uint8_t>(a.scale * 2);
        return v;
    }
    return s.fresh();
}

value16 add16(machine_state& s, const value16& a, const value16& b) {
    value16 r;
    // Both operands must be addresses. A word read from memory is not one, so adding to it gives
    // an unknown result, for which set_pair makes fresh bytes.
    if (a.kind == value16::address && b.kind == value16::address) {
        r.e = add_expr(a.e, b.e);
        if (r.e.known()) r.kind = value16::address;
    }
    (void)s;
    return r;
}

value16 double16(const value16& a) {
    value16 r;
    // An expression holds its base once, so twice an entry register cannot be written; constant
    // bases can be doubled. With H = 0 and L an index, ADD HL,HL gives 2 x index, and adding DE =
    // 0x4000 then gives 0x4000 + 2 x index.
    if (a.kind == value16::address && a.e.base == base_kind::konst) {
        r.kind = value16::address;
        r.e = a.e;
        r.e.offset = static_cast<uint16_t>(a.e.offset * 2);
        r.e.scale = static_cast<uint8_t>(a.e.scale * 2);
    }
    return r;
}

// A word is a value read from memory, and an expression has no way to say "that value plus 1", so
// it becomes unknown.
value16 bump(const value16& v, int delta) {
    value16 r;
    if (v.kind == value16::address) {
        r = v;
        r.e = plus(v.e, delta);
    }
    return r;
}

}  // namespace

// The opcode is cut into its octal fields x, y, z and p. CB opcodes, the LD r,r block and the
// register arithmetic block are settled first, the switch takes single opcodes, and the regular LD
// r,n and INC/DEC r patterns come last. Flags are not modelled, so instructions that affect
// nothing else change no state.
void step(machine_state& s, const instruction& ins, const bank_register_map& banks) {
    memory_ops mem{s, banks};
    value8* r = s.r;
    value8& a = r[7];
    const uint8_t op = ins.op();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1;
    auto hl = [&] { return s.pair(2); };

    if (ins.is_cb) {
        const uint8_t cb = ins.bytes[1];
        const int cx = cb >> 6, cy = (cb >> 3) & 7, cz = cb & 7;
        if (cx == 1) return;  // BIT
        if (cz == 6) {        // on (HL): memory only
            // The result is not computed, but a fresh value has to be stored so that an older
            // known byte at that address is not read back.
            mem.write(hl(), s.fresh());
            return;
        }
        value8& v = r[cz];
        if (cx == 0 && cy == 4) v = double8(s, v);  // SLA
        else if (v.kind == value8::konst && cx >= 2) v = value8::of(cx == 2 ? v.k & ~(1 << cy) : v.k | (1 << cy));
        else v = s.fresh();
        return;
    }
    if (x == 1) {
        // HALT sits where LD (HL),(HL) would be, so it must be caught before the general decoding
        // below.
        if (op == 0x76) return;  // HALT
        if (z == 6) r[y] = mem.read(hl());
        else if (y == 6) mem.write(hl(), r[z]);
        else r[y] = r[z];
        return;
    }
    if (x == 2) {
        value8 v = z == 6 ? mem.read(hl()) : r[z];
        // C, E or L holding the low byte of a constant pair: an index added
        // to it makes the low byte of an address in that pair.
        if ((z == 1 || z == 3 || z == 5) && v.kind == value8::konst && r[z - 1].kind == value8::konst &&
            a.kind == value8::unknown && a.id && (y == 0 || y == 1)) {
            value8 low;
            low.kind = value8::low;
            // Keeps the page that the register alone would lose. With DE = 0x4020, ADD A,E on an
            // unknown A gives the low byte of 0x4020 + index, not of 0x0020 + index.
            low.e = constant_expr(static_cast<uint16_t>(r[z - 1].k << 8 | v.k));
            v = low;
        }
        switch (y) {
        case 0: a = (z == 7) ? double8(s, a) : add8(s, a, v); break;
        case 1:  // ADC: the high half of HL += A
            // HL += A in bytes is ADD A,L; LD L,A; ADC A,H; SUB L; LD H,A. After the ADC, A holds
            // the new low byte plus the old high byte plus the carry, which is recorded as
            // `carry`; the SUB below takes the low byte off again and leaves the new high byte.
            if (a.kind == value8::low && v.kind == value8::high && a.e.base == v.e.base) {
                value8 c;
                c.kind = value8::carry;
                c.e = a.e;
                a = c;
            } else if (a.kind == value8::low && v.kind == value8::konst && a.e.base == base_kind::konst) {
                value8 c;
                c.kind = value8::carry;
                c.e = a.e;
                // H is a plain constant when HL was loaded with one. A low byte at offset 0x4020
                // plus H = 0x40 gives 0x4020 again, the page now being taken from H.
                c.e.offset = static_cast<uint16_t>(v.k << 8 | (a.e.offset & 0xFF));
                a = c;
            } else if (a.kind == value8::unknown && a.id && v.kind == value8::low) {
                a = add8(s, a, v);  // ADC A,L with the carry clear: an index added
            } else {
                a = s.fresh();
            }
            break;
        case 2:  // SUB
            // Only the low bytes of the offsets are compared, because the ADC may have given A a
            // page that the low register's expression lacks. Scale and index must match, or the
            // subtraction would not cancel the low byte.
            if (a.kind == value8::carry && v.kind == value8::low && v.e.base == a.e.base &&
                (v.e.offset & 0xFF) == (a.e.offset & 0xFF) && v.e.scale == a.e.scale && v.e.index == a.e.index) {
                value8 h;
                h.kind = value8::high;
                h.e = a.e;
                a = h;
            } else if (a.kind == value8::konst && v.kind == value8::konst) {
                a = value8::of(static_cast<uint8_t>(a.k - v.k));
            } else {
                // SUB A,A is 0 whatever A held.
                a = z == 7 ? value8::of(0) : s.fresh();
            }
            break;
        case 4: case 6:  // AND, OR: with A itself only a test
            if (z != 7) a = (a.kind == value8::konst && v.kind == value8::konst)
                                ? value8::of(y == 4 ? a.k & v.k : a.k | v.k)
                                : s.fresh();
            break;
        case 5: a = z == 7 ? value8::of(0) : s.fresh(); break;  // XOR
        case 7: break;                                            // CP
        default: a = s.fresh(); break;
        }
        return;
    }
    const value8 n = value8::of(ins.n());
    switch (op) {
    case 0x01: case 0x11: case 0x21: {
        value16 v;
        v.kind = value16::address;
        v.e = constant_expr(ins.nn());
        s.set_pair(p, v);
        return;
    }
    case 0x31: case 0xF9:  // SP set: the stack is no longer followed
        // The flag makes later stack reads unknown and makes stores through stack addresses be
        // ignored.
        s.frame.clear();
        s.sp_lost = true;
        return;
    case 0x33: s.sp += 1; return;
    // The byte newly covered counts as unknown, even if an earlier push left a known value at that
    // offset.
    case 0x3B: s.sp -= 1; s.frame[s.sp] = s.fresh(); return;
    case 0xE8: {
        const int e = static_cast<int8_t>(ins.n());
        // A negative adjustment reserves bytes whose contents are unknown: from sp = 0, e = -3
        // marks offsets -1, -2 and -3. A positive one skips the loop and only moves sp.
        for (int i = -1; i >= e; --i) s.frame[s.sp + i] = s.fresh();
        s.sp += e;
        return;
    }
    case 0x02: case 0x12: mem.write(s.pair(p), a); return;
    case 0x0A: case 0x1A: a = mem.read(s.pair(p)); return;
    case 0x03: case 0x13: case 0x23: s.set_pair(p, bump(s.pair(p), 1)); return;
    case 0x0B: case 0x1B: case 0x2B: s.set_pair(p, bump(s.pair(p), -1)); return;
    case 0x09: case 0x19: s.set_pair(2, add16(s, hl(), s.pair(p))); return;
    case 0x29: s.set_pair(2, double16(hl())); return;
    case 0x39: case 0xF8: {  // HL = SP + e: an address in the stack
        value16 v;
        if (!s.sp_lost) {
            v.kind = value16::address;
            v.e.base = base_kind::sp0;
            // In a routine's entry state LD HL,SP+2 gives offset 2, the first parameter byte,
            // which a following LD A,(HL) finds through stack_byte.
            v.e.offset = static_cast<uint16_t>(s.sp + (op == 0xF8 ? static_cast<int8_t>(ins.n()) : 0));
        }
        s.set_pair(2, v);
        return;
    }
    case 0x22: case 0x32: {
        // The address is taken once, before HL changes, so the access uses the old HL and the step
        // starts from the same value.
        const value16 at = hl();
        mem.write(at, a);
        s.set_pair(2, bump(at, op == 0x22 ? 1 : -1));
        return;
    }
    case 0x2A: case 0x3A: {
        const value16 at = hl();
        a = mem.read(at);
        s.set_pair(2, bump(at, op == 0x2A ? 1 : -1));
        return;
    }
    case 0x34: case 0x35: mem.write(hl(), s.fresh()); return;
    case 0x36: mem.write(hl(), n); return;
    case 0x07: case 0x17: a = double8(s, a); return;  // RLCA, RLA: an index doubled
    case 0x0F: case 0x1F: case 0x27: a = s.fresh(); return;
    case 0x2F: a = a.kind == value8::konst ? value8::of(static_cast<uint8_t>(~a.k)) : s.fresh(); return;
    case 0xC6: a = add8(s, a, n); return;
    case 0xCE:  // ADC A,n: the carry into a high byte (taken as clear)
        if (a.kind == value8::low && a.e.base == base_kind::konst) {
            // The high byte of a constant table address added to the low
            // byte just formed (then SUB L leaves the high byte).
            value8 c;
            c.kind = value8::carry;
            c.e = a.e;
            // After ADD A,0x10 on an index, ADC A,0x40 gives 0x40 << 8 | 0x10 = 0x4010.
            c.e.offset = static_cast<uint16_t>(ins.n() << 8 | (a.e.offset & 0xFF));
            a = c;
        } else if (a.kind == value8::konst) a = value8::of(static_cast<uint8_t>(a.k + ins.n()));
        else if (!(a.kind == value8::high && ins.n() == 0)) a = s.fresh();
        return;
    case 0xD6: a = a.kind == value8::konst ? value8::of(static_cast<uint8_t>(a.k - ins.n())) : s.fresh(); return;
    case 0xE6: a = a.kind == value8::konst ? value8::of(a.k & ins.n()) : s.fresh(); return;
    case 0xF6: a = a.kind == value8::konst ? value8::of(a.k | ins.n()) : s.fresh(); return;
    case 0xEE: a = a.kind == value8::konst ? value8::of(a.k ^ ins.n()) : s.fresh(); return;
    case 0xDE: a = s.fresh(); return;
    case 0xFE: return;
    case 0xE0: mem.write_at(static_cast<uint16_t>(0xFF00 | ins.n()), a); return;
    case 0xF0: a = mem.read_at(static_cast<uint16_t>(0xFF00 | ins.n())); return;
    case 0xE2:
        if (r[1].kind == value8::konst) mem.write_at(static_cast<uint16_t>(0xFF00 | r[1].k), a);
        return;
    case 0xF2:
        a = r[1].kind == value8::konst ? mem.read_at(static_cast<uint16_t>(0xFF00 | r[1].k)) : s.fresh();
        return;
    case 0xEA: mem.write_at(ins.nn(), a); return;
    case 0xFA: a = mem.read_at(ins.nn()); return;
    case 0xC5: case 0xD5: case 0xE5: s.push(r[2 * p], r[2 * p + 1]); return;
    // The flags are not followed, so the byte pushed for them is unknown; POP AF likewise drops
    // its low byte.
    case 0xF5: s.push(a, s.fresh()); return;
    case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
        value8 hi, lo;
        s.pop(&hi, &lo);
        if (op == 0xF1) {
            a = hi;
        } else {
            r[2 * p] = hi;
            r[2 * p + 1] = lo;
        }
        return;
    }
    default:
        break;
    }
    // The (HL) forms of this and the next pattern, 0x36, 0x34 and 0x35, have returned from the
    // switch already, so r[6] is not touched here.
    if (x == 0 && z == 6) {  // LD r,n
        r[y] = n;
        return;
    }
    if (x == 0 && (z == 4 || z == 5)) {  // INC r, DEC r
        // INC L on a low byte moves its offset, while INC H leaves a symbolic high byte alone.
        // That fits ADD A,L; LD L,A; JR NC; INC H, where pair_value takes the sum from the low
        // half and the INC merely adds the carry.
        value8& v = r[y];
        const int d = z == 4 ? 1 : -1;
        if (v.kind == value8::konst) v = value8::of(static_cast<uint8_t>(v.k + d));
        else if (v.kind == value8::low) v.e = plus(v.e, d);
        else if (v.kind != value8::high) v = s.fresh();  // a high byte stays: the carry of a sum
        return;
    }
    // Transfers, NOP, DI, EI, STOP, SCF, CCF, LD (nn),SP: no register effect
    // that discovery follows (calls and returns are the caller's business).
}

bool is_parameter_byte(const value8& v) {
    // The offset and scale must be zero: the low byte of HL + 1 is a computed value and no longer
    // the byte the caller passed.
    if ((v.kind == value8::low || v.kind == value8::high) && !v.e.offset && !v.e.scale)
        return v.e.base == base_kind::bc0 || v.e.base == base_kind::de0 || v.e.base == base_kind::hl0;
    return v.kind == value8::byte && v.e.base == base_kind::sp0 && !v.e.scale && v.e.offset >= 2;
}

// The halves are substituted separately and then rejoined, so a value can still be built when the
// caller set the two registers in different ways. A word at the return address 0x0153 becomes the
// bytes at 0x0153 and 0x0154, then a word again.
value16 substitute(const value16& v, const machine_state& caller, uint16_t ret) {
    value8 hi, lo;
    split_value(v, &hi, &lo);
    return pair_value(substitute(hi, caller, ret), substitute(lo, caller, ret));
}

addr_expr substitute(const addr_expr& e, const machine_state& caller, uint16_t ret) {
    addr_expr from;
    switch (e.base) {
    case base_kind::none: return e;
    case base_kind::konst: return e;
    case base_kind::ret: from = constant_expr(ret); break;
    case base_kind::sp0:  // the callee's starting SP is the caller's SP less the return address
        if (caller.sp_lost) return addr_expr{};
        from.base = base_kind::sp0;
        // `caller` is the state before the CALL pushes its return address. After one push its sp
        // is -2, so the callee starts at -4, and the callee's offset 2 is the caller's -2, the low
        // byte pushed.
        from.offset = static_cast<uint16_t>(caller.sp - 2);
        break;
    case base_kind::bc0: case base_kind::de0: case base_kind::hl0: {
        const value16 v = caller.pair(e.base == base_kind::bc0 ? 0 : e.base == base_kind::de0 ? 1 : 2);
        if (v.kind != value16::address) return addr_expr{};
        from = v.e;
        break;
    }
    }
    // The expression is split into its base, now `from` in the caller's terms, and the offset with
    // its index, which add_expr puts back on top.
    addr_expr rest = e;
    rest.base = base_kind::konst;
    if (rest.scale && rest.index >= kEntryIndex) {
        // Indexed by an entry register: the caller's value of it.
        const value8& r = caller.r[rest.index & 7];
        if (r.kind == value8::konst) {
            // A known index folds into the offset: 0x4000 + 2 x A with A = 3 becomes 0x4006.
            rest.offset = static_cast<uint16_t>(rest.offset + rest.scale * r.k);
            rest.scale = 0;
            rest.index = 0;
        } else if (r.kind == value8::unknown && r.id) {
            // Scales multiply: 2 x A in the routine, where the caller's A is 2 x i, is 4 x i.
            rest.scale = static_cast<uint8_t>(rest.scale * r.scale);
            rest.index = r.id;
        } else {
            return addr_expr{};
        }
    } else if (rest.scale) {
        // The callee's own index: it cannot be one of the caller's.
        if (from.scale) return addr_expr{};
        // Caller and callee both number their identities from 1, so the top bit is set to tell
        // them apart: 5 becomes 0x8005, still below kEntryIndex.
        rest.index = static_cast<uint16_t>(0x8000 | (rest.index & 0x7FFF));
    }
    return add_expr(from, rest);
}

value8 substitute(const value8& v, const machine_state& caller, uint16_t ret) {
    // A parameter on the caller's stack: what the caller put there.
    if (v.kind == value8::byte && v.e.base == base_kind::sp0 && !v.e.scale)
        return caller.stack_byte(caller.sp + static_cast<int16_t>(v.e.offset) - 2);
    // A byte of an entry register pair: the caller's register, whatever the
    // other half holds.
    if ((v.kind == value8::low || v.kind == value8::high) && !v.e.offset && !v.e.scale &&
        (v.e.base == base_kind::bc0 || v.e.base == base_kind::de0 || v.e.base == base_kind::hl0)) {
        const int p = v.e.base == base_kind::bc0 ? 0 : v.e.base == base_kind::de0 ? 1 : 2;
        // Reading the register directly matters when only one half is known, since pair() would
        // then give no address.
        return caller.r[2 * p + (v.kind == value8::low ? 1 : 0)];
    }
    value8 out = v;
    switch (v.kind) {
    case value8::unknown: {
        // Identity 0, which stands for no identity, ends here as well.
        if (v.id < kEntryIndex) return value8{};  // the callee's own: nothing the caller knows
        const value8& r = caller.r[v.id & 7];
        if (r.kind == value8::konst) return value8::of(static_cast<uint8_t>(r.k * v.scale));
        if (r.kind == value8::unknown && r.id) {
            out = r;
            out.scale = static_cast<uint8_t>(r.scale * v.scale);
            return out;
        }
        // A register holding a symbolic byte can be passed on as it is, but only unknown bytes and
        // constants can take a scale.
        return v.scale == 1 ? r : value8{};
    }
    case value8::konst:
        return v;
    case value8::byte:
    case value8::low:
    case value8::high:
    case value8::carry:
        // Symbolic bytes are translated through the address they are named by; if the caller
        // cannot supply that address, the byte is unknown too.
        out.e = substitute(v.e, caller, ret);
        if (!out.e.known()) return value8{};
        if (v.kind == value8::byte && out.e.constant() && out.e.offset >= 0x8000) {
            // RAM the routine read: what the caller stored there, if it knows.
            auto it = caller.ram.find(out.e.offset);
            if (it != caller.ram.end()) return it->second;
            // A caller that is itself being summarised keeps the RAM byte symbolic, so that its
            // own caller may supply it.
            return caller.summarising ? out : value8{};
        }
        // A fully known address gives plain constants: for 0x4123 the low byte is 0x23 and the
        // high byte 0x41.
        if ((v.kind == value8::low || v.kind == value8::high) && out.e.constant())
            return value8::of(static_cast<uint8_t>(v.kind == value8::low ? out.e.offset : out.e.offset >> 8));
        return out;
    }
    return value8{};
}

}  // namespace translator
