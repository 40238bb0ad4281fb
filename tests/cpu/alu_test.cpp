// Flag and ALU operations against an independent reference model, over every
// input (A, operand, incoming flags). The reference works on the packed F
// register with half-carry taken from the carry chain (a ^ b ^ result), a
// different form from the operations' own nibble compares.
#include <gtest/gtest.h>

#include <cstring>

#include "core/gb.h"

namespace {

// Z, N, H and C sit in bits 7 to 4 of F; the reference functions leave the low nibble zero.
constexpr uint8_t FZ = 0x80, FN = 0x40, FH = 0x20, FC = 0x10;

// The expected result byte and packed F. For the unary operations, a holds the result of the
// operand, not necessarily the accumulator.
struct ref_result {
    uint8_t a;
    uint8_t f;
};

// Looks at the low byte only, so a sum of 0x100 (0xFF + 1) counts as zero.
uint8_t zf(unsigned r) { return (r & 0xFF) == 0 ? FZ : 0; }

// The op numbers follow the names table and the switch in the test below; all three must keep the
// same order.
ref_result ref_alu(int op, uint8_t a, uint8_t v, uint8_t f) {
    const unsigned c = (f & FC) ? 1 : 0;
    switch (op) {
        case 0: case 1: {  // ADD, ADC
            const unsigned cin = op == 1 ? c : 0;
            const unsigned r = a + v + cin;
            // a ^ v ^ r leaves the carry into each bit. For 0x0F + 0x01, r is 0x10 and the xor is
            // 0x1E, so bit 4 is set and H follows.
            return {uint8_t(r), uint8_t(zf(r) | (((a ^ v ^ r) & 0x10) ? FH : 0) | (r > 0xFF ? FC : 0))};
        }
        case 2: case 3: case 7: {  // SUB, SBC, CP
            const unsigned cin = op == 3 ? c : 0;
            // Nine bits are kept so that bit 8 shows the borrow: 0x00 - 0x01 gives 0x1FF, which is
            // result 0xFF with C set.
            const unsigned r = (a - v - cin) & 0x1FF;
            const uint8_t flags = uint8_t(zf(r) | FN | (((a ^ v ^ r) & 0x10) ? FH : 0) | ((r & 0x100) ? FC : 0));
            // CP takes its flags from the subtraction but hands back the original A.
            return {op == 7 ? a : uint8_t(r), flags};
        }
        // AND is the only one of the three logic operations that sets H; N and C end up clear in
        // all of them.
        case 4: return {uint8_t(a & v), uint8_t(zf(a & v) | FH)};
        case 5: return {uint8_t(a ^ v), zf(a ^ v)};
        default: return {uint8_t(a | v), zf(a | v)};
    }
}

// The operations use the separate flag bytes, so writing the packed F alone would not reach them.
void set_f(gb_context* ctx, uint8_t f) {
    ctx->f = f;
    gb_unpack_flags(ctx);
}

TEST(AluReference, EightBitArithmeticAndLogicOverAllInputs) {
    gb_context ctx{};
    static const char* const names[] = {"add", "adc", "sub", "sbc", "and", "xor", "or", "cp"};
    for (int op = 0; op < 8; ++op) {
        int mismatches = 0;
        // All 65536 operand pairs run with flags clear, only carry set, and all set, which shows
        // both carry-in use and flags that fail to be cleared.
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned v = 0; v < 256; ++v)
                for (uint8_t f : {uint8_t(0x00), uint8_t(FC), uint8_t(0xF0)}) {
                    ctx.a = uint8_t(a);
                    set_f(&ctx, f);
                    switch (op) {
                        case 0: gb_alu_add8(&ctx, uint8_t(v)); break;
                        case 1: gb_alu_adc8(&ctx, uint8_t(v)); break;
                        case 2: gb_alu_sub8(&ctx, uint8_t(v)); break;
                        case 3: gb_alu_sbc8(&ctx, uint8_t(v)); break;
                        case 4: gb_alu_and8(&ctx, uint8_t(v)); break;
                        case 5: gb_alu_xor8(&ctx, uint8_t(v)); break;
                        case 6: gb_alu_or8(&ctx, uint8_t(v)); break;
                        // CP is also checked through its return value, which must be A.
                        default: EXPECT_EQ(gb_alu_cp8(&ctx, uint8_t(v)), a); break;
                    }
                    const ref_result want = ref_alu(op, uint8_t(a), uint8_t(v), f);
                    // The counter moves only on a mismatch, because && skips its right side
                    // otherwise. The first five are described; the check after the loops reports
                    // the total.
                    if ((ctx.a != want.a || gb_pack_flags(&ctx) != want.f) && mismatches++ < 5)
                        ADD_FAILURE() << names[op] << " a=" << a << " v=" << v << " f=" << int(f) << ": got a="
                                      << int(ctx.a) << " f=" << int(ctx.f) << ", want a=" << int(want.a)
                                      << " f=" << int(want.f);
                }
        EXPECT_EQ(mismatches, 0) << names[op];
    }
}

// Unary operations on a byte: result and flags from (v, incoming F).
struct unary_case {
    const char* name;
    uint8_t (*op)(gb_context*, uint8_t);
    ref_result (*ref)(uint8_t v, uint8_t f);
};

// C passes through unchanged, even when 0xFF wraps to 0x00 and sets Z and H.
ref_result ref_inc(uint8_t v, uint8_t f) {
    const uint8_t r = uint8_t(v + 1);
    return {r, uint8_t(zf(r) | (((v ^ 1 ^ r) & 0x10) ? FH : 0) | (f & FC))};
}
// H marks a borrow from the high nibble: 0x10 becomes 0x0F, and 0x10 ^ 1 ^ 0x0F is 0x1E, with bit
// 4 set.
ref_result ref_dec(uint8_t v, uint8_t f) {
    const uint8_t r = uint8_t(v - 1);
    return {r, uint8_t(zf(r) | FN | (((v ^ 1 ^ r) & 0x10) ? FH : 0) | (f & FC))};
}
// Bit 7 goes both to bit 0 and to C: 0x85 becomes 0x0B with C set. The incoming flags play no
// part.
ref_result ref_rlc(uint8_t v, uint8_t) {
    const uint8_t r = uint8_t((v << 1) | (v >> 7));
    return {r, uint8_t(zf(r) | ((v & 0x80) ? FC : 0))};
}
// Bit 0 goes both to bit 7 and to C, so 0x01 becomes 0x80 with C set.
ref_result ref_rrc(uint8_t v, uint8_t) {
    const uint8_t r = uint8_t((v >> 1) | (v << 7));
    return {r, uint8_t(zf(r) | ((v & 1) ? FC : 0))};
}
// Rotates through carry: the old C enters bit 0 and bit 7 becomes the new C. 0x80 with C clear
// gives 0x00 with Z and C set.
ref_result ref_rl(uint8_t v, uint8_t f) {
    const uint8_t r = uint8_t((v << 1) | ((f & FC) ? 1 : 0));
    return {r, uint8_t(zf(r) | ((v & 0x80) ? FC : 0))};
}
// The mirror of ref_rl: the old C enters bit 7, so 0x01 with C set gives 0x80 and C stays set.
ref_result ref_rr(uint8_t v, uint8_t f) {
    const uint8_t r = uint8_t((v >> 1) | ((f & FC) ? 0x80 : 0));
    return {r, uint8_t(zf(r) | ((v & 1) ? FC : 0))};
}
ref_result ref_sla(uint8_t v, uint8_t) {
    const uint8_t r = uint8_t(v << 1);
    return {r, uint8_t(zf(r) | ((v & 0x80) ? FC : 0))};
}
ref_result ref_sra(uint8_t v, uint8_t) {
    // The signed cast makes the shift repeat bit 7: 0x81 becomes 0xC0, where ref_srl gives 0x40.
    const uint8_t r = uint8_t(int8_t(v) >> 1);
    return {r, uint8_t(zf(r) | ((v & 1) ? FC : 0))};
}
ref_result ref_srl(uint8_t v, uint8_t) {
    const uint8_t r = uint8_t(v >> 1);
    return {r, uint8_t(zf(r) | ((v & 1) ? FC : 0))};
}
// Exchanges the nibbles, 0xF1 to 0x1F, and clears every flag except Z.
ref_result ref_swap(uint8_t v, uint8_t) {
    const uint8_t r = uint8_t((v << 4) | (v >> 4));
    return {r, zf(r)};
}

TEST(AluReference, UnaryByteOperationsOverAllInputs) {
    static const unary_case cases[] = {
        {"inc", gb_alu_inc8, ref_inc}, {"dec", gb_alu_dec8, ref_dec}, {"rlc", gb_alu_rlc, ref_rlc},
        {"rrc", gb_alu_rrc, ref_rrc},  {"rl", gb_alu_rl, ref_rl},     {"rr", gb_alu_rr, ref_rr},
        {"sla", gb_alu_sla, ref_sla},  {"sra", gb_alu_sra, ref_sra},  {"srl", gb_alu_srl, ref_srl},
        {"swap", gb_alu_swap, ref_swap},
    };
    gb_context ctx{};
    for (const auto& c : cases) {
        int mismatches = 0;
        // F steps by 0x10, which covers all 16 flag combinations with the low nibble zero.
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned f = 0; f < 256; f += 0x10) {
                set_f(&ctx, uint8_t(f));
                const uint8_t r = c.op(&ctx, uint8_t(v));
                const ref_result want = c.ref(uint8_t(v), uint8_t(f));
                if ((r != want.a || gb_pack_flags(&ctx) != want.f) && mismatches++ < 5)
                    ADD_FAILURE() << c.name << " v=" << v << " f=" << f << ": got " << int(r) << "/" << int(ctx.f)
                                  << ", want " << int(want.a) << "/" << int(want.f);
            }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

TEST(AluReference, AccumulatorRotatesMatchTheirByteFormWithZeroClear) {
    struct acc_case {
        // These forms take no operand: they rotate ctx.a in place, so the test loads v there
        // first.
        void (*op)(gb_context*);
        ref_result (*ref)(uint8_t, uint8_t);
    };
    static const acc_case cases[] = {
        {gb_alu_rlca, ref_rlc}, {gb_alu_rrca, ref_rrc}, {gb_alu_rla, ref_rl}, {gb_alu_rra, ref_rr}};
    gb_context ctx{};
    for (const auto& c : cases)
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned f = 0; f < 256; f += 0x10) {
                ctx.a = uint8_t(v);
                set_f(&ctx, uint8_t(f));
                c.op(&ctx);
                const ref_result want = c.ref(uint8_t(v), uint8_t(f));
                ASSERT_EQ(ctx.a, want.a);
                ASSERT_EQ(gb_pack_flags(&ctx), want.f & ~FZ) << "v=" << v;  // RLA of 0x80 with C clear: Z stays 0
            }
}

TEST(AluReference, BitTestKeepsCarry) {
    gb_context ctx{};
    for (unsigned n = 0; n < 8; ++n)
        for (unsigned v = 0; v < 256; ++v)
            for (uint8_t f : {uint8_t(0x00), uint8_t(0xF0)}) {
                set_f(&ctx, f);
                const uint8_t z = gb_alu_bit(&ctx, uint8_t(n), uint8_t(v));
                const bool clear = !((v >> n) & 1);
                ASSERT_EQ(z, clear ? 1 : 0);
                // H must be set and N cleared whatever came in, while C keeps its incoming value.
                ASSERT_EQ(gb_pack_flags(&ctx), uint8_t((clear ? FZ : 0) | FH | (f & FC)));
            }
}

// DAA reference: the usual correction form (decide the 0x60 adjustment on the
// value before the 0x06 one).
ref_result ref_daa(uint8_t a, uint8_t f) {
    unsigned v = a;
    bool c = f & FC;
    if (!(f & FN)) {
        // Both digits can need correcting: 0x99 + 0x01 leaves 0x9A, then 0x60 gives 0xFA with C
        // set, and 0x06 gives 0x100, stored as 0x00 with Z.
        if (c || v > 0x99) {
            v += 0x60;
            c = true;
        }
        if ((f & FH) || (v & 0x0F) > 9) v += 0x06;
    } else {
        // After a subtraction only the incoming C and H decide, not the digits. 0x42 - 0x13 leaves
        // 0x2F with H set, and taking off 6 gives 0x29.
        if (c) v -= 0x60;
        if (f & FH) v -= 0x06;
    }
    v &= 0xFF;
    // H always ends clear and N is kept. C can be newly set only on the addition side.
    return {uint8_t(v), uint8_t(zf(v) | (f & FN) | (c ? FC : 0))};
}

TEST(AluReference, DecimalAdjustOverAllInputs) {
    gb_context ctx{};
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned f = 0; f < 256; f += 0x10) {
            ctx.a = uint8_t(a);
            set_f(&ctx, uint8_t(f));
            gb_alu_daa(&ctx);
            const ref_result want = ref_daa(uint8_t(a), uint8_t(f));
            ASSERT_EQ(ctx.a, want.a) << "a=" << a << " f=" << f;
            ASSERT_EQ(gb_pack_flags(&ctx), want.f) << "a=" << a << " f=" << f;
        }
}

TEST(AluReference, SixteenBitAddsOverAllInputs) {
    gb_context ctx{};
    // SP + e for every SP and every offset; ADD HL,rr for every HL against a
    // set of operands that exercise each carry chain.
    for (unsigned sp = 0; sp < 0x10000; ++sp)
        for (unsigned e = 0; e < 256; ++e) {
            // The offset is sign-extended to 16 bits, so e = 0xFF adds 0xFFFF, which is SP - 1
            // after the mask.
            const unsigned r = (sp + uint16_t(int8_t(e))) & 0xFFFF;
            // H and C come from the carries out of bits 3 and 7, even for negative offsets. SP
            // 0x00FF + 1 sets both; Z and N must end clear.
            const uint8_t want = uint8_t((((sp ^ uint16_t(int8_t(e)) ^ r) & 0x10) ? FH : 0) |
                                         (((sp ^ uint16_t(int8_t(e)) ^ r) & 0x100) ? FC : 0));
            ctx.sp = uint16_t(sp);
            set_f(&ctx, 0xF0);
            gb_alu_ld_hl_sp(&ctx, int8_t(e));
            // SP must survive this operation, because the ADD SP below starts from the same value.
            if (gb_hl(&ctx) != r || gb_pack_flags(&ctx) != want || ctx.sp != sp)
                FAIL() << "ld hl,sp+e sp=" << sp << " e=" << e;
            gb_alu_add_sp(&ctx, int8_t(e));
            if (ctx.sp != r || gb_pack_flags(&ctx) != want) FAIL() << "add sp,e sp=" << sp << " e=" << e;
        }
    static const uint16_t operands[] = {0x0000, 0x0001, 0x000F, 0x00FF, 0x0800, 0x0FFF, 0x1000, 0x7FFF, 0x8000, 0xF000, 0xFFFF};
    for (unsigned hl = 0; hl < 0x10000; ++hl)
        for (uint16_t rr : operands)
            for (uint8_t f : {uint8_t(0x00), uint8_t(FZ)}) {
                gb_set_hl(&ctx, uint16_t(hl));
                set_f(&ctx, f);
                gb_alu_add16_hl(&ctx, rr);
                const unsigned r = hl + rr;
                // Here the carries are out of bits 11 and 15: 0x0FFF + 0x0001 sets H only. Z keeps
                // its incoming value and N ends clear.
                const uint8_t want = uint8_t((f & FZ) | (((hl ^ rr ^ r) & 0x1000) ? FH : 0) | (r > 0xFFFF ? FC : 0));
                if (gb_hl(&ctx) != (r & 0xFFFF) || gb_pack_flags(&ctx) != want) FAIL() << "add hl hl=" << hl << " rr=" << rr;
            }
}

TEST(FlagPacking, PackAndUnpackRoundTripDropsTheLowNibble) {
    gb_context ctx{};
    for (unsigned f = 0; f < 256; ++f) {
        ctx.f = uint8_t(f);
        gb_unpack_flags(&ctx);
        // Wipes the packed byte so that the value packed next can come only from the separate
        // flags; 0xFF must return as 0xF0.
        ctx.f = 0;
        EXPECT_EQ(gb_pack_flags(&ctx), f & 0xF0);
    }
    ctx.f_z = 7;  // any non-zero byte counts as set
    ctx.f_n = ctx.f_h = ctx.f_c = 0;
    EXPECT_EQ(gb_pack_flags(&ctx), FZ);
}

TEST(Conditions, CodesOutsideZeroToThreeNeverHold) {
    gb_context ctx{};
    // Each row holds the Z and C flags, then the expected answers for codes 0 to 3: Z clear, Z
    // set, C clear, C set.
    struct cond_case {
        uint8_t z, c;
        bool nz, zz, nc, cc;
    } cases[] = {{0, 0, true, false, true, false}, {1, 0, false, true, true, false}, {0, 1, true, false, false, true}};
    for (const auto& k : cases) {
        ctx.f_z = k.z;
        ctx.f_c = k.c;
        EXPECT_EQ(gb_condition_holds(&ctx, 0), k.nz);
        EXPECT_EQ(gb_condition_holds(&ctx, 1), k.zz);
        EXPECT_EQ(gb_condition_holds(&ctx, 2), k.nc);
        EXPECT_EQ(gb_condition_holds(&ctx, 3), k.cc);
        // Codes just outside the range on either side must be false in every flag state tried, not
        // wrap onto a valid condition.
        EXPECT_FALSE(gb_condition_holds(&ctx, 4));
        EXPECT_FALSE(gb_condition_holds(&ctx, -1));
    }
}

}  // namespace
