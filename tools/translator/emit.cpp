// Emission of generated guest code. Every instruction becomes: its effect,
// the pc at which execution continues, gb_tick with its T-cycles, and the
// stop test; bus loads and stores come after the tick, stack operations
// before it, and read-modify-write on (HL) splits the tick around the access.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "tools/translator/translator.h"

namespace translator {
namespace {

constexpr const char* kStop = "if (ctx->stopped | ctx->single_step) return;";

std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const char* reg8(int r) {
    static const char* names[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
    return names[r];
}

// BC DE HL SP as read expressions and setters.
std::string pair_get(int p) {
    static const char* names[4] = {"kt_bc(ctx)", "kt_de(ctx)", "gb_hl(ctx)", "ctx->sp"};
    return names[p];
}
std::string pair_set(int p, const std::string& v) {
    if (p == 3) return "ctx->sp = " + v + ";";
    static const char* names[3] = {"kt_set_bc", "kt_set_de", "gb_set_hl"};
    return std::string(names[p]) + "(ctx, " + v + ");";
}

const char* condition(int cc) {
    static const char* c[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
    return c[cc & 3];
}

const char* alu_op(int y) {
    static const char* ops[8] = {"gb_alu_add8", "gb_alu_adc8", "gb_alu_sub8", "gb_alu_sbc8",
                                 "gb_alu_and8", "gb_alu_xor8", "gb_alu_or8", "(void)gb_alu_cp8"};
    return ops[y];
}

const char* cb_rot(int y) {
    static const char* ops[8] = {"gb_alu_rlc", "gb_alu_rrc", "gb_alu_rl", "gb_alu_rr",
                                 "gb_alu_sla", "gb_alu_sra", "gb_alu_swap", "gb_alu_srl"};
    return ops[y];
}

struct writer {
    const translation& t;
    const region& r;
    const decoded& d;
    std::string out;
    std::set<location>* calls = nullptr;  // entry functions the code calls directly

    const instruction& ins() const { return d.ins; }
    uint8_t bank() const { return r.bank; }
    void line(const std::string& s) { out += "    " + s + "\n"; }
    void pc(uint16_t v) { line(fmt("ctx->pc = 0x%04X;", v)); }
    void tick(int c) { line(fmt("gb_tick(ctx, %d);", c)); }
    void stop() { line(kStop); }
    void next_pc() { pc(ins().next()); }

    // Banked code must not go on in its bank after it may have switched the
    // ROM bank: after a store through a register pair, the address decides.
    // On MBC1 the same holds for bank-0 code and the upper bank bits and
    // banking mode (4000-7FFF), which can map another bank at 0000-3FFF.
    bool checks_bank_writes() const { return t.img->has_mapper() && (bank() >= 1 || t.img->is_mbc1()); }
    void bank_check(const char* addr_var) {
        if (!checks_bank_writes()) return;
        if (t.img->is_mbc2())
            line(fmt("if (%s < 0x4000 && (%s & 0x0100)) return;", addr_var, addr_var));
        else if (bank() >= 1)
            line(fmt("if (static_cast<uint16_t>(%s - 0x2000) < 0x6000) return;", addr_var));
        else
            line(fmt("if (static_cast<uint16_t>(%s - 0x4000) < 0x4000) return;", addr_var));
    }

    // Steps 2-4 around a plain effect.
    void simple(const std::string& effect, int cycles) {
        if (!effect.empty()) line(effect);
        next_pc();
        tick(cycles);
        stop();
    }

    // A taken transfer after its effect: pc, tick, then go on in this
    // function, call the fixed entry, or return to the dispatch loop.
    void transfer(uint16_t target, int cycles) {
        pc(target);
        tick(cycles);
        location at;
        if (!fixed_target(t, bank(), target, &at)) {
            line("return;");
            return;
        }
        stop();
        if (at.bank == bank() && t.region_of.at(at) == t.region_of.at({bank(), r.addrs.front()})) {
            line(fmt("goto L_%04X;", target));
        } else {
            const location entry = t.relation.at(at);
            if (calls) calls->insert(entry);
            line(entry_name(entry) + "(ctx);");
            line("return;");
        }
    }

    void emit_cb() {
        const uint8_t cb = ins().bytes[1];
        const int x = cb >> 6, y = (cb >> 3) & 7, z = cb & 7;
        if (z != 6) {
            const char* rr = reg8(z);
            if (x == 0) simple(fmt("%s = %s(ctx, %s);", rr, cb_rot(y), rr), 8);
            else if (x == 1) simple(fmt("gb_alu_bit(ctx, %d, %s);", y, rr), 8);
            else if (x == 2) simple(fmt("%s = static_cast<uint8_t>(%s & ~0x%02X);", rr, rr, 1 << y), 8);
            else simple(fmt("%s = static_cast<uint8_t>(%s | 0x%02X);", rr, rr, 1 << y), 8);
            return;
        }
        if (x == 1) {
            next_pc();
            tick(12);
            line(fmt("gb_alu_bit(ctx, %d, gb_read8_fast(ctx, gb_hl(ctx)));", y));
            stop();
            return;
        }
        next_pc();
        tick(12);
        line("const uint16_t address = gb_hl(ctx);");
        line("uint8_t v = gb_read8_fast(ctx, address);");
        if (x == 0) line(fmt("v = %s(ctx, v);", cb_rot(y)));
        else if (x == 2) line(fmt("v = static_cast<uint8_t>(v & ~0x%02X);", 1 << y));
        else line(fmt("v = static_cast<uint8_t>(v | 0x%02X);", 1 << y));
        tick(4);
        line("gb_write8_fast(ctx, address, v);");
        stop();
        bank_check("address");
    }

    // Loads and stores through the bus: the access comes after the tick.
    void load(const std::string& dst, const std::string& addr, int cycles) {
        next_pc();
        tick(cycles);
        line(dst + " = gb_read8_fast(ctx, " + addr + ");");
        stop();
    }
    void store(const std::string& addr, const std::string& value, int cycles, bool dynamic) {
        if (dynamic) line("const uint16_t address = " + addr + ";");
        next_pc();
        tick(cycles);
        line("gb_write8_fast(ctx, " + std::string(dynamic ? "address" : addr) + ", " + value + ");");
        stop();
        if (dynamic) bank_check("address");
    }

    void emit_base() {
        const instruction& i = ins();
        const uint8_t op = i.op();
        const opcode_info& info = base_opcode(op);
        const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        const std::string n = fmt("0x%02X", i.n());
        const std::string nn = fmt("0x%04X", i.nn());
        const std::string e = fmt("static_cast<int8_t>(%d)", static_cast<int8_t>(i.n()));

        if (x == 1) {
            if (op == 0x76) return emit_halt();
            if (z == 6) return load(reg8(y), "gb_hl(ctx)", 8);
            if (y == 6) return store("gb_hl(ctx)", reg8(z), 8, true);
            return simple(y == z ? "" : fmt("%s = %s;", reg8(y), reg8(z)), 4);
        }
        if (x == 2) {
            if (z == 6) {
                next_pc();
                tick(8);
                line(fmt("%s(ctx, gb_read8_fast(ctx, gb_hl(ctx)));", alu_op(y)));
                stop();
                return;
            }
            return simple(fmt("%s(ctx, %s);", alu_op(y), reg8(z)), 4);
        }
        switch (op) {
        case 0x00: return simple("", 4);
        case 0x01: case 0x11: case 0x21: case 0x31: return simple(pair_set(p, nn), 12);
        case 0x02: return store("kt_bc(ctx)", "ctx->a", 8, true);
        case 0x12: return store("kt_de(ctx)", "ctx->a", 8, true);
        case 0x0A: return load("ctx->a", "kt_bc(ctx)", 8);
        case 0x1A: return load("ctx->a", "kt_de(ctx)", 8);
        case 0x03: case 0x13: case 0x23: case 0x33:
            return simple(pair_set(p, "static_cast<uint16_t>(" + pair_get(p) + " + 1)"), 8);
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            return simple(pair_set(p, "static_cast<uint16_t>(" + pair_get(p) + " - 1)"), 8);
        case 0x09: case 0x19: case 0x29: case 0x39:
            return simple("gb_alu_add16_hl(ctx, " + pair_get(p) + ");", 8);
        case 0x22: case 0x32: case 0x2A: case 0x3A: {
            // HL+ and HL- keep pc at the instruction while the access is timed.
            const bool inc = op == 0x22 || op == 0x2A;
            line("const uint16_t address = gb_hl(ctx);");
            pc(i.addr);
            tick(8);
            if (op == 0x22 || op == 0x32) line("gb_write8_fast(ctx, address, ctx->a);");
            else line("ctx->a = gb_read8_fast(ctx, address);");
            line(fmt("gb_set_hl(ctx, static_cast<uint16_t>(address %s 1));", inc ? "+" : "-"));
            next_pc();
            stop();
            if (op == 0x22 || op == 0x32) bank_check("address");
            return;
        }
        case 0x34: case 0x35:
            next_pc();
            tick(8);
            line("const uint16_t address = gb_hl(ctx);");
            line(fmt("const uint8_t v = gb_alu_%s8(ctx, gb_read8_fast(ctx, address));", op == 0x34 ? "inc" : "dec"));
            tick(4);
            line("gb_write8_fast(ctx, address, v);");
            stop();
            bank_check("address");
            return;
        case 0x36: return store("gb_hl(ctx)", n, 12, true);
        case 0x07: return simple("gb_alu_rlca(ctx);", 4);
        case 0x0F: return simple("gb_alu_rrca(ctx);", 4);
        case 0x17: return simple("gb_alu_rla(ctx);", 4);
        case 0x1F: return simple("gb_alu_rra(ctx);", 4);
        case 0x27: return simple("gb_alu_daa(ctx);", 4);
        case 0x2F: return simple("ctx->a = static_cast<uint8_t>(~ctx->a); ctx->f_n = 1; ctx->f_h = 1;", 4);
        case 0x37: return simple("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", 4);
        case 0x3F: return simple("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = ctx->f_c ? 0 : 1;", 4);
        case 0x08:
            line("gb_write16(ctx, " + nn + ", ctx->sp);");
            next_pc();
            tick(20);
            stop();
            return;
        case 0x10:
            pc(static_cast<uint16_t>(i.addr + 2));
            line("gb_stop(ctx);");
            tick(4);
            line("return;");
            return;
        case 0x18: case 0xC3: return transfer(i.target, info.cycles);
        case 0x20: case 0x28: case 0x30: case 0x38:
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            line(fmt("if (%s) {", condition(y)));
            transfer(i.target, info.taken_cycles);
            line("}");
            return simple("", info.cycles);
        case 0xCD:
            line(fmt("gb_push16(ctx, 0x%04X);", i.next()));
            return transfer(i.target, 24);
        case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            line(fmt("if (%s) {", condition(y)));
            line(fmt("gb_push16(ctx, 0x%04X);", i.next()));
            transfer(i.target, 24);
            line("}");
            return simple("", 12);
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            line(fmt("gb_push16(ctx, 0x%04X);", i.next()));
            return transfer(i.target, 16);
        case 0xC9: line("gb_ret(ctx, false, false);"); line("return;"); return;
        case 0xD9: line("gb_ret(ctx, false, true);"); line("return;"); return;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            line(fmt("if (%s) {", condition(y)));
            line("gb_ret(ctx, true, false);");
            line("return;");
            line("}");
            return simple("", 8);
        case 0xC1: case 0xD1: case 0xE1: return simple(pair_set(p, "gb_pop16(ctx)"), 12);
        case 0xF1:
            return simple("{ const uint16_t v = static_cast<uint16_t>(gb_pop16(ctx) & 0xFFF0); "
                          "ctx->a = static_cast<uint8_t>(v >> 8); ctx->f = static_cast<uint8_t>(v); "
                          "gb_unpack_flags(ctx); }",
                          12);
        case 0xC5: case 0xD5: case 0xE5: return simple("gb_push16(ctx, " + pair_get(p) + ");", 16);
        case 0xF5:
            return simple("gb_pack_flags(ctx); gb_push16(ctx, static_cast<uint16_t>(ctx->a << 8 | (ctx->f & 0xF0)));",
                          16);
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            return simple(fmt("%s(ctx, %s);", alu_op(y), n.c_str()), 8);
        case 0xE0: return store(fmt("0x%04X", 0xFF00 | i.n()), "ctx->a", 12, false);
        case 0xE2: return store("static_cast<uint16_t>(0xFF00 | ctx->c)", "ctx->a", 8, false);
        case 0xEA: return store(nn, "ctx->a", 16, false);
        case 0xF0: return load("ctx->a", fmt("0x%04X", 0xFF00 | i.n()), 12);
        case 0xF2: return load("ctx->a", "static_cast<uint16_t>(0xFF00 | ctx->c)", 8);
        case 0xFA: return load("ctx->a", nn, 16);
        case 0xE8: return simple("gb_alu_add_sp(ctx, " + e + ");", 16);
        case 0xF8: return simple("gb_alu_ld_hl_sp(ctx, " + e + ");", 12);
        case 0xF9: return simple("ctx->sp = gb_hl(ctx);", 8);
        case 0xE9: line("gb_jp_hl(ctx);"); tick(4); line("return;"); return;
        case 0xF3: return simple("ctx->ime = 0; ctx->ime_pending = 0;", 4);
        case 0xFB: return simple("gb_ei(ctx);", 4);
        default:
            break;
        }
        if (x == 0 && (z == 4 || z == 5)) {  // INC r, DEC r
            const char* rr = reg8(y);
            return simple(fmt("%s = gb_alu_%s8(ctx, %s);", rr, z == 4 ? "inc" : "dec", rr), 4);
        }
        if (x == 0 && z == 6) return simple(fmt("%s = %s;", reg8(y), n.c_str()), 8);  // LD r,n
        (void)q;
        std::fprintf(stderr, "translator: no form for opcode %02X\n", op);
        std::abort();
    }

    // HALT with interrupts disabled and one already pending does not halt:
    // the next opcode fetch repeats (the HALT bug).
    void emit_halt() {
        line("if (!ctx->ime) {");
        line("    const uint8_t ie = gb_read8_fast(ctx, 0xFFFF);");
        line("    const uint8_t iflag = gb_read8_fast(ctx, 0xFF0F);");
        line("    if (ie & iflag & 0x1F) {");
        line("        ctx->halt_bug = 1;");
        line(fmt("        ctx->pc = 0x%04X;", ins().next()));
        line("        gb_tick(ctx, 4);");
        line("        return;");
        line("    }");
        line("}");
        next_pc();
        line("gb_halt(ctx);");
        tick(4);
        line("return;");
    }

    void emit_untranslated() {
        line(fmt("gb_dispatch_fallback(ctx, 0x%02X, 0x%04X);", bank(), ins().addr));
        line(fmt("gb_interpret(ctx, 0x%04X);", ins().addr));
        line("return;");
    }
};

}  // namespace

// The statements of one instruction, without its label and without the
// continuation to the next instruction.
std::string instruction_body(const translation& t, const region& r, const decoded& d, std::set<location>* calls) {
    writer w{t, r, d, {}, calls};
    if (!d.translated) w.emit_untranslated();
    else if (d.ins.is_cb) w.emit_cb();
    else w.emit_base();
    if (d.translated && d.ends_block_on_bank_write) w.line("return;");
    return w.out;
}

namespace {

bool falls_through(const decoded& d) {
    if (!d.translated || d.ends_block_on_bank_write) return false;
    switch (d.ins.kind) {
    case flow::next: case flow::branch: case flow::call_cond: case flow::ret_cond: return true;
    default: return false;
    }
}

std::string ns(const translation& t) { return "kt_" + t.opts.name; }

// Region functions are local to their file under a symbol of the
// translation's own, which the entry functions of the region alias: an entry
// function runs the region from the context's pc, as a forwarding call would.
// A region reached only through its entry functions has no caller by name,
// so it is marked used (Clang would warn of it as unused otherwise).
std::string region_symbol(const translation& t, const region& r) { return ns(t) + "_" + r.name(); }

void emit_region(const translation& t, size_t index, std::string& out, std::set<location>& calls) {
    const region& r = t.regions[index];
    const std::string name = r.name();
    out += "__attribute__((used)) static void " + name + "(gb_context* ctx) __asm__(\"" + region_symbol(t, r) + "\");\n";
    out += "static void " + name + "(gb_context* ctx) {\n";
    out += region_guard(t, index);
    if (r.addrs.size() > 1) {
        out += "    switch (ctx->pc) {\n";
        for (size_t k = 1; k < r.addrs.size(); ++k) out += fmt("    case 0x%04X: goto L_%04X;\n", r.addrs[k], r.addrs[k]);
        out += fmt("    default: goto L_%04X;\n    }\n", r.addrs[0]);
    }
    for (size_t k = 0; k < r.addrs.size(); ++k) {
        const location at{r.bank, r.addrs[k]};
        const decoded& d = t.code.at(at);
        out += fmt("    // %02X:%04X  %s\n", r.bank, r.addrs[k],
                   d.translated ? disassemble(d.ins).c_str()
                                : (d.reason == untranslated_reason::unused_opcode ? "unused opcode"
                                                                                  : "crosses the end of its window"));
        if (r.addrs.size() > 1) out += fmt("L_%04X: {\n", r.addrs[k]);
        else out += "    {\n";
        out += instruction_body(t, r, d, &calls);
        if (falls_through(d)) {
            location next;
            const uint16_t na = d.ins.next();
            const bool textual_next = k + 1 < r.addrs.size() && r.addrs[k + 1] == na;
            if (!textual_next) {
                if (fixed_target(t, r.bank, na, &next)) {
                    if (t.region_of.at(next) == t.region_of.at(at)) {
                        out += fmt("    goto L_%04X;\n", na);
                    } else {
                        calls.insert(t.relation.at(next));
                        out += "    " + entry_name(t.relation.at(next)) + "(ctx);\n    return;\n";
                    }
                } else {
                    out += "    return;\n";
                }
            }
        }
        out += "    }\n";
    }
    out += "}\n\n";
}

// The high-RAM OAM-DMA wait routine, compiled for bank 0. The dispatch loop
// enters it only while the routine's bytes are in place; the two operands
// (source page and loop count) are read at run time.
constexpr const char* kHramRoutine = R"(void entry_00_FF80(gb_context* ctx) {
    switch (ctx->pc) {
    case 0xFF82: goto L_FF82;
    case 0xFF84: goto L_FF84;
    case 0xFF86: goto L_FF86;
    case 0xFF87: goto L_FF87;
    case 0xFF89: goto L_FF89;
    default: goto L_FF80;
    }
    // 00:FF80  LD A,(FF81)
L_FF80:
    ctx->a = gb_read8_fast(ctx, 0xFF81);
    ctx->pc = 0xFF82;
    gb_tick(ctx, 8);
    if (ctx->stopped | ctx->single_step) return;
    // 00:FF82  LDH (0x46),A
L_FF82:
    ctx->pc = 0xFF84;
    gb_tick(ctx, 12);
    gb_write8_fast(ctx, 0xFF46, ctx->a);
    if (ctx->stopped | ctx->single_step) return;
    // 00:FF84  LD A,(FF85)
L_FF84:
    ctx->a = gb_read8_fast(ctx, 0xFF85);
    ctx->pc = 0xFF86;
    gb_tick(ctx, 8);
    if (ctx->stopped | ctx->single_step) return;
    // 00:FF86  DEC A
L_FF86:
    ctx->a = gb_alu_dec8(ctx, ctx->a);
    ctx->pc = 0xFF87;
    gb_tick(ctx, 4);
    if (ctx->stopped | ctx->single_step) return;
    // 00:FF87  JR NZ,0xFF86
L_FF87:
    if (!ctx->f_z) {
        ctx->pc = 0xFF86;
        gb_tick(ctx, 12);
        if (ctx->stopped | ctx->single_step) return;
        goto L_FF86;
    }
    ctx->pc = 0xFF89;
    gb_tick(ctx, 8);
    if (ctx->stopped | ctx->single_step) return;
    // 00:FF89  RET
L_FF89:
    gb_ret(ctx, false, false);
}

)";

constexpr uint16_t kHramEntries[] = {0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89};

// All entry functions: every label, and the first instruction of every region.
std::vector<location> entry_functions(const translation& t) {
    std::set<location> all(t.labels.begin(), t.labels.end());
    for (const region& r : t.regions) all.insert({r.bank, r.addrs.front()});
    return {all.begin(), all.end()};
}

// Appends numbers as initialisers, sixteen to a line.
void table_rows(const std::vector<unsigned>& values, std::string& out) {
    for (size_t i = 0; i < values.size(); ++i) {
        out += i % 16 == 0 ? "        " : " ";
        out += std::to_string(values[i]) + ",";
        if (i % 16 == 15 || i + 1 == values.size()) out += "\n";
    }
}

// The dispatcher of a ROM page selects through tables, which compile in a
// fraction of the time of the same relation as nested switches: the
// page's entry functions, and for every offset in the page the number of
// its entry (pages 0x00-0x3F), or the range of banks that have one and a
// number per bank in it (pages 0x40-0x7F); 0 is the default.
void emit_dispatcher(const translation& t, unsigned page, std::string& out, std::set<location>& calls) {
    out += fmt("void dispatch_page_%02X(gb_context* ctx, uint16_t addr, uint8_t bank) {\n", page);
    // addr -> (bank -> entry)
    std::map<uint16_t, std::map<uint8_t, location>> cases;
    for (auto it = t.relation.begin(); it != t.relation.end(); ++it)
        if ((it->first.addr >> 8) == page) cases[it->first.addr][it->first.bank] = it->second;
    if (cases.empty()) {
        out += "    (void)bank;\n";
        out += "    gb_dispatch_fallback(ctx, bank, addr);\n    gb_interpret(ctx, addr);\n}\n\n";
        return;
    }
    std::map<location, unsigned> number;  // entry function -> 1-based number
    std::vector<location> functions;
    auto number_of = [&](location e) {
        auto [it, fresh] = number.emplace(e, static_cast<unsigned>(functions.size() + 1));
        if (fresh) functions.push_back(e);
        return it->second;
    };
    std::vector<unsigned> index, slots;
    const uint16_t base = static_cast<uint16_t>(page << 8);
    for (unsigned off = 0; off < 256; ++off) {
        auto it = cases.find(static_cast<uint16_t>(base + off));
        if (page < 0x40) {
            index.push_back(it == cases.end() ? 0 : number_of(it->second.begin()->second));
            continue;
        }
        if (it == cases.end()) {
            slots.insert(slots.end(), {0, 0, 0});
            continue;
        }
        const unsigned low = it->second.begin()->first, high = it->second.rbegin()->first;
        slots.insert(slots.end(), {static_cast<unsigned>(index.size()), low, high - low + 1});
        for (unsigned b = low; b <= high; ++b) {
            auto e = it->second.find(static_cast<uint8_t>(b));
            index.push_back(e == it->second.end() ? 0 : number_of(e->second));
        }
    }
    for (location e : functions) calls.insert(e);
    out += "    static void (*const functions[])(gb_context*) = {\n";
    for (location e : functions) out += "        " + entry_name(e) + ",\n";
    out += "    };\n";
    const char* type = functions.size() < 256 ? "uint8_t" : "uint16_t";
    if (page < 0x40) {
        out += fmt("    static const %s entry_of[256] = {\n", type);
        table_rows(index, out);
        out += "    };\n";
        out += fmt("    const unsigned off = static_cast<uint16_t>(addr - 0x%04X);\n", base);
        out += "    (void)bank;\n";
        out += "    if (off <= 0xFF && entry_of[off]) {\n";
        out += "        functions[entry_of[off] - 1](ctx);\n        return;\n    }\n";
    } else {
        out += "    // Per offset: first number of its banks, lowest bank, bank count.\n";
        out += "    static const struct { uint16_t first; uint8_t low, count; } banks_of[256] = {\n";
        for (unsigned off = 0; off < 256; ++off) {
            out += off % 8 == 0 ? "        " : " ";
            out += fmt("{%u, %u, %u},", slots[off * 3], slots[off * 3 + 1], slots[off * 3 + 2]);
            if (off % 8 == 7) out += "\n";
        }
        out += "    };\n";
        out += fmt("    static const %s entry_of[] = {\n", type);
        table_rows(index, out);
        out += "    };\n";
        out += fmt("    const unsigned off = static_cast<uint16_t>(addr - 0x%04X);\n", base);
        out += "    if (off <= 0xFF) {\n";
        out += "        const auto& s = banks_of[off];\n";
        out += "        const unsigned i = static_cast<uint8_t>(bank - s.low);\n";
        out += "        if (i < s.count && entry_of[s.first + i]) {\n";
        out += "            functions[entry_of[s.first + i] - 1](ctx);\n            return;\n        }\n    }\n";
    }
    out += "    gb_dispatch_fallback(ctx, bank, addr);\n    gb_interpret(ctx, addr);\n}\n\n";
}

// The page-FF dispatcher: the high-RAM routine's addresses, compiled for bank 0.
void emit_hram_dispatcher(const translation& t, std::string& out) {
    out += "void dispatch_page_FF(gb_context* ctx, uint16_t addr, uint8_t bank) {\n";
    if (!t.opts.empty) {
        out += "    if (bank == 0) switch (addr) {\n";
        for (uint16_t a : kHramEntries) out += fmt("    case 0x%04X:\n        entry_00_FF80(ctx);\n        return;\n", a);
        out += "    default: break;\n    }\n";
    }
    out += "    gb_dispatch_fallback(ctx, bank, addr);\n    gb_interpret(ctx, addr);\n}\n\n";
}

const char* kHeader = "// Generated by the Kestrel translator from a cartridge image. Do not edit.\n";

std::string header_file(const translation& t, const std::vector<location>& entries) {
    std::string out = kHeader;
    out += "#pragma once\n\n#include \"guest/guest_runtime.h\"\n\n";
    out += "namespace " + ns(t) + " {\n\n";
    out += "extern const gb_page_table page_table;\n";
    out += "extern const gb_code_fingerprints code_fingerprints;\n\n";
    for (unsigned p = 0; p < 0x80; ++p) out += fmt("void dispatch_page_%02X(gb_context* ctx, uint16_t addr, uint8_t bank);\n", p);
    out += "void dispatch_page_FF(gb_context* ctx, uint16_t addr, uint8_t bank);\n\n";
    if (!t.opts.empty) out += "void entry_00_FF80(gb_context* ctx);\n";
    for (location e : entries) out += "void " + entry_name(e) + "(gb_context* ctx);\n";
    out += "\n}  // namespace " + ns(t) + "\n";
    return out;
}

// A C++ string literal's contents for printable ASCII text.
std::string c_string(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string layer_file(const translation& t) {
    std::string out = kHeader;
    out += "#include \"guest/guest_runtime.h\"\n#include \"guest/game_hooks.h\"\n\n";
    out += "namespace " + ns(t) + " {\n";
    if (!t.opts.empty) {
        for (unsigned p = 0; p < 0x80; ++p)
            out += fmt("void dispatch_page_%02X(gb_context* ctx, uint16_t addr, uint8_t bank);\n", p);
        out += "void dispatch_page_FF(gb_context* ctx, uint16_t addr, uint8_t bank);\n";
    }
    out += "extern const gb_code_fingerprints code_fingerprints;\n";
    out += "extern const gb_page_table page_table = {\n    \"" + t.opts.name + "\",\n    {\n";
    for (unsigned p = 0; p < 256; ++p) {
        if (t.opts.empty || (p >= 0x80 && p != 0xFF)) out += "        nullptr,\n";
        else out += fmt("        dispatch_page_%02X,\n", p);
    }
    out += "    },\n};\n}  // namespace " + ns(t) + "\n\n";
    if (t.opts.install) {
        const auto& b = t.img->bytes;
        out += "// This translation is the program's guest code.\n";
        out += "namespace {\nstruct install_translation {\n    install_translation() { gb_set_page_table(&" +
               ns(t) + "::page_table); }\n} install_translation_now;\n}  // namespace\n\n";
        out += "const char* game_expected_sha256(void) { return \"" + sha256_hex(b) + "\"; }\n\n";
        out += "const gb_code_fingerprints* game_code_fingerprints(void) { return &" + ns(t) +
               "::code_fingerprints; }\n\n";
        out += "const char* game_translated_title(void) { return \"" + c_string(header_title(*t.img)) + "\"; }\n\n";
        if (sha256_hex(b) != t.opts.game_sha256) {
            // Another image than the game's own keeps its saves apart from
            // the game's (and from every other image's).
            const std::string id = image_save_identifier(*t.img);
            out += "// Not the game's own image: saves are named from its header.\n";
            out += "const char* game_save_identifier(void) { return \"" + id + "\"; }\n";
            out += "const char* game_patch_name(void) { return \"" + id + ".bps\"; }\n\n";
        }
        if (t.opts.header_config) {
            const uint8_t cgb = b.size() > 0x143 ? b[0x143] : 0;
            const bool sgb = b.size() > 0x14B && b[0x146] == 0x03 && b[0x14B] == 0x33;
            const bool cgb_supported = (cgb & 0x80) != 0;
            out += "// The machine configuration that the cartridge header asks for.\n";
            out += "const gb_config* game_default_config(void) {\n";
            out += fmt("    static const gb_config config = {%d, 0, %d, %d, %d, 0, 1, 1, 0, 100};\n",
                       cgb_supported ? 1 : 0, cgb_supported ? 1 : 0, cgb == 0xC0 ? 1 : 0, sgb ? 1 : 0);
            out += "    return &config;\n}\n";
        }
    }
    return out;
}

std::string manifest_file(const translation& t, const std::vector<location>& entries) {
    size_t untranslated = 0;
    for (const auto& [at, d] : t.code) untranslated += !d.translated;
    const size_t hram = t.opts.empty ? 0 : sizeof kHramEntries / sizeof kHramEntries[0];
    std::string out = "# translation\t" + t.opts.name + "\n";
    out += "# image_sha256\t" + sha256_hex(t.img->bytes) + "\n";
    out += fmt("# entries\t%zu\n# functions\t%zu\n# regions\t%zu\n# instructions\t%zu\n# untranslated\t%zu\n",
               t.relation.size() + hram, entries.size() + t.regions.size() + (hram ? 1 : 0), t.regions.size(),
               t.code.size(), untranslated);
    out += fmt("# unresolved\t%zu\n# found_by_dataflow\t%zu\n", t.exits.size(), t.found_by_dataflow.size());
    for (const auto& [at, e] : t.relation) out += fmt("entry\t%02X\t%04X\t", at.bank, at.addr) + entry_name(e) + "\n";
    if (hram)
        for (uint16_t a : kHramEntries) out += fmt("entry\t00\t%04X\tentry_00_FF80\n", a);
    for (location e : entries)
        out += "function\t" + entry_name(e) + "\tforwards\t" + t.regions[t.region_of.at(e)].name() + "\n";
    for (const region& r : t.regions) out += fmt("function\t%s\tregion\t%zu\n", r.name().c_str(), r.addrs.size());
    if (hram) out += "function\tentry_00_FF80\tregion\t6\n";
    for (const auto& [at, d] : t.code)
        if (!d.translated)
            out += fmt("untranslated\t%02X\t%04X\t%s\n", at.bank, at.addr,
                       d.reason == untranslated_reason::unused_opcode ? "unused-opcode" : "crosses-window");
    // Translated instructions that leave for code the translation did not
    // find: what runs there runs in the interpreter.
    for (const auto& [at, why] : t.exits)
        out += fmt("unresolved\t%02X\t%04X\t%s\n", at.bank, at.addr, exit_reason_name(why));
    return out;
}

}  // namespace

std::string header_title(const image& img) {
    std::string title;
    for (size_t i = 0x134; i <= 0x142 && i < img.bytes.size(); ++i) {
        const uint8_t c = img.bytes[i];
        if (c < 0x20 || c > 0x7E) break;
        title += static_cast<char>(c);
    }
    return title;
}

std::string image_save_identifier(const image& img) {
    std::string id = header_title(img);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    if (id.empty()) id = "game";
    const unsigned sum = img.bytes.size() > 0x14F ? (img.bytes[0x14E] << 8 | img.bytes[0x14F]) : 0;
    return id + fmt("_%04X", sum);
}

std::map<std::string, std::string> emit(const translation& t) {
    std::map<std::string, std::string> files;
    const std::vector<location> entries = entry_functions(t);
    files["translation.h"] = header_file(t, entries);
    files["manifest.tsv"] = manifest_file(t, entries);

    // The generated sources declare only what they use (the translation's
    // header declares every entry function, for other code).
    auto prologue = [&](const std::set<location>& calls) {
        std::string out = std::string(kHeader) + "#include \"guest/guest_runtime.h\"\n\nnamespace " + ns(t) + " {\n\n";
        out += "extern const gb_code_fingerprints code_fingerprints;\n";
        for (location e : calls) out += "void " + entry_name(e) + "(gb_context* ctx);\n";
        return out + "\n";
    };
    const std::string epilogue = "}  // namespace " + ns(t) + "\n";

    // The small parts compile as one file: the page table and the game
    // layer, the fingerprint table, the page-FF dispatcher and the high-RAM
    // routine.
    std::string dispatch;
    emit_hram_dispatcher(t, dispatch);
    if (!t.opts.empty) dispatch += kHramRoutine;
    files["layer.cpp"] = layer_file(t) + "\n" + fingerprints_file(t, "", ns(t)) + "\n" +
                         prologue(t.opts.empty ? std::set<location>{} : std::set<location>{{0, 0xFF80}}) + dispatch +
                         epilogue;

    // Regions go to the shards in address order, balanced by instruction
    // count, so that the shards compile in parallel in about the same time;
    // the ROM pages' dispatchers are spread over them.
    const unsigned shards = std::max(1u, t.opts.shards);
    std::vector<std::string> shard(shards);
    std::vector<std::set<location>> calls(shards);
    size_t total = 0;
    for (const region& r : t.regions) total += r.addrs.size();
    std::vector<std::vector<location>> entries_of(t.regions.size());
    for (location e : entries) entries_of[t.region_of.at(e)].push_back(e);
    size_t done = 0;
    for (size_t i = 0; i < t.regions.size(); ++i) {
        const region& r = t.regions[i];
        const unsigned s = total ? static_cast<unsigned>(std::min<size_t>(shards - 1, done * shards / total)) : 0;
        done += r.addrs.size();
        emit_region(t, i, shard[s], calls[s]);
        for (location e : entries_of[i])
            shard[s] += "void " + entry_name(e) + "(gb_context* ctx) __attribute__((alias(\"" + region_symbol(t, r) +
                        "\")));\n";
        shard[s] += "\n";
    }
    for (unsigned p = 0; p < 0x80; ++p) emit_dispatcher(t, p, shard[p % shards], calls[p % shards]);
    for (unsigned s = 0; s < shards; ++s) files[fmt("shard_%02u.cpp", s)] = prologue(calls[s]) + shard[s] + epilogue;
    return files;
}

}  // namespace translator
