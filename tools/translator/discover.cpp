// Code discovery.
//
// Discovery decodes straight-line code from its roots (the entry point, the
// vectors, the seeds) and follows direct jumps, calls and constant bank
// switches. Along each straight line it evaluates what is known of the
// registers and the stack (dataflow.h), which finds the targets of the
// common dispatch idioms: a table of addresses indexed and read through HL
// and reached by JP (HL) or by a push and RET; a CALL or RST to a routine
// that reads its parameters or a table after the call (the routine is
// summarised once in terms of its return address and entry registers); far
// calls through a routine that switches the bank to one held in a register
// or a table; a bank known at the call for the targets in the switchable
// window. Bank-0 code that the reset path or banked callers reach with a
// known bank mapped is followed once per such bank, so that its jumps into
// the window find their code.
//
// What these finds add is a candidate, never compiled unchecked: it is
// decoded ahead (through its jumps, branches and calls, up to a bound) and
// dropped when it meets an unused opcode, an instruction that runs past its
// window, bytes known to be data (table entries, inline parameters) or an
// address outside the image. The page dispatchers select by bank at run
// time, so an accepted entry that is never reached costs only size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>

#include "tools/translator/dataflow.h"
#include "tools/translator/translator.h"

namespace translator {

const uint8_t* image::window(location at, size_t* avail) const {
    *avail = 0;
    size_t offset, end;
    if (at.addr < 0x4000) {
        offset = at.addr;
        end = 0x4000;
    } else if (at.addr < 0x8000) {
        offset = static_cast<size_t>(at.bank) * 0x4000 + (at.addr - 0x4000);
        end = static_cast<size_t>(at.bank) * 0x4000 + 0x4000;
    } else {
        return nullptr;
    }
    end = std::min(end, bytes.size());
    if (offset >= end) return nullptr;
    *avail = end - offset;
    return bytes.data() + offset;
}

std::string entry_name(location at) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "entry_%02X_%04X", at.bank, at.addr);
    return buf;
}

std::string region_name(location at) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "region_%02X_%04X", at.bank, at.addr);
    return buf;
}

std::string region::name() const { return region_name({bank, addrs.front()}); }

const char* exit_reason_name(exit_reason r) {
    switch (r) {
    case exit_reason::computed_target: return "computed-target";
    case exit_reason::ram_code: return "ram-code";
    case exit_reason::unknown_bank: return "unknown-bank";
    case exit_reason::window_switched: return "window-switched";
    }
    return "?";
}

std::vector<location> parse_seeds(const std::string& text) {
    std::vector<location> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        char* end = nullptr;
        long bank = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str()) continue;
        const char* rest = end;
        unsigned long addr = std::strtoul(rest, &end, 16);
        if (end == rest || bank < 0 || bank > 0xFF || addr > 0xFFFF) continue;
        out.push_back({static_cast<uint8_t>(bank), static_cast<uint16_t>(addr)});
    }
    return out;
}

namespace {

// Banks the translation may compile code for. Above 256 banks the dispatch
// loop's 8-bit bank no longer names one bank, so only bank 0 is compiled.
unsigned usable_banks(const image& img) {
    unsigned n = img.bank_count();
    return n > 256 ? 1 : n;
}

bool valid_location(const image& img, location at) {
    if (at.addr < 0x4000) return at.bank == 0;
    if (at.addr < 0x8000) return at.bank >= 1 && at.bank < usable_banks(img);
    return false;
}

// The location a transfer from code of `from_bank` reaches, when the
// translator can tell: bank 0, the caller's own bank, or the only bank a
// cartridge without a mapper can have in the window.
bool resolve(const image& img, uint8_t from_bank, uint16_t target, location* out) {
    location at;
    if (target < 0x4000) {
        at = {0, target};
    } else if (target < 0x8000) {
        if (from_bank >= 1) at = {from_bank, target};
        else if (!img.has_mapper()) at = {1, target};
        else return false;
    } else {
        return false;
    }
    if (!valid_location(img, at)) return false;
    *out = at;
    return true;
}

// The bank a write of `value` to the bank register selects, or -1.
int selected_bank(const image& img, int value) {
    if (value < 0) return -1;
    int bank = value;
    if (img.is_mbc2()) bank &= 0x0F;
    if (bank == 0 && !img.is_mbc5()) bank = 1;
    unsigned mask = 1;
    while (mask < img.bank_count()) mask <<= 1;
    bank &= static_cast<int>(mask - 1);
    if (bank < 1 || static_cast<unsigned>(bank) >= usable_banks(img)) return -1;
    return bank;
}

uint32_t file_offset(location at) {
    if (at.addr < 0x4000) return at.addr;
    return static_cast<uint32_t>(at.bank) * 0x4000 + (at.addr - 0x4000u);
}

constexpr int kNoBank = -1;
constexpr int kNeverReturns = -1;
constexpr size_t kContextsPerLabel = 8;   // banks a bank-0 label is followed with, beyond: unknown
constexpr size_t kVerifyInstructions = 2048;
constexpr int kSummarySteps = 256;
constexpr unsigned kTableEntries = 256;

// A transfer a routine makes to a target it computes, in terms of its entry
// registers and return address.
struct routine_transfer {
    value8 hi, lo;
    bool bank_set = false;  // the routine stored to the bank register before it
    value8 bank;
};

// Whether a byte says anything about its value to a caller: a constant, or
// something built on what the caller supplies.
bool informative(const value8& v) { return v.kind != value8::unknown || v.id >= kEntryIndex; }

constexpr size_t kTransfersPerSummary = 32;

void add_transfer(std::vector<routine_transfer>& list, const routine_transfer& x) {
    if (!informative(x.hi) || !informative(x.lo) || list.size() >= kTransfersPerSummary) return;
    for (const routine_transfer& y : list)
        if (y.hi == x.hi && y.lo == x.lo && y.bank_set == x.bank_set && y.bank == x.bank) return;
    list.push_back(x);
}

// What a call to a routine does, as far as discovery can tell.
struct summary {
    std::vector<routine_transfer> transfers;
    // Addresses the routine was given (in registers or on the stack) and kept
    // in RAM: handlers registered for later calls.
    std::vector<value16> kept_addresses;
    int returns = 0;  // the caller goes on at its return address + this, or never
    bool bank_set = false;
    value8 bank_after;
    // The registers when it returns, in terms of its entry values (known
    // when it returns by RET along the path followed).
    bool regs_known = false;
    value8 regs_after[8];
    // SP on return relative to SP on entry (2 after a plain RET; more when
    // the routine also drops the parameters its caller pushed).
    int sp_after = 2;
    bool sp_known = true;
};

// The registers after a call: what the routine leaves, with the caller's
// values put in; unknown (and fresh) where nothing is known.
void apply_returned_registers(machine_state& st, const summary& s, uint16_t ret) {
    if (!s.sp_known) {
        st.sp_lost = true;
        st.frame.clear();
    } else {
        st.sp += s.sp_after - 2;
    }
    if (!s.regs_known) {
        st.clobber();
        return;
    }
    value8 after[8];
    for (int i = 0; i < 8; ++i) after[i] = substitute(s.regs_after[i], st, ret);
    for (int i = 0; i < 8; ++i) st.r[i] = after[i].kind == value8::unknown && !after[i].id ? st.fresh() : after[i];
}

// A jump table found at a computed transfer.
struct table_site {
    location site;         // the transfer
    int read_bank;         // bank of the table bytes in the window, or kNoBank
    uint16_t base;         // address of the first entry's target word
    uint8_t stride;
    uint16_t index;        // which unknown value indexes it (bank bytes must share it)
    bool bank_in_table;    // each entry holds the bank of its target
    uint16_t bank_base;    // address of the first entry's bank byte
    int target_bank;       // bank of window targets when the table holds none, or kNoBank
};

struct work_item {
    location at;
    int context;  // bank-0 code: the bank mapped in the window, or kNoBank
};

struct discoverer {
    translation& t;
    const image& img;
    bank_register_map banks;
    // Bank-0 code runs with different banks in the window when the image
    // has a mapper and more than two banks; it is followed once per bank.
    bool contexts = false;
    // The one bank the window holds for bank-0 code when there is only one
    // to choose (two banks, or no mapper), or kNoBank.
    int only_window_bank = kNoBank;

    std::deque<work_item> work;        // roots and firm targets
    std::deque<work_item> candidates;  // finds to be checked first
    std::map<uint16_t, std::set<int>> contexts_of;  // bank-0 label -> banks it was queued with
    std::set<std::pair<int, uint16_t>> visited0;    // (context, address) of bank-0 code followed
    std::map<location, summary> summaries;
    std::set<location> summarising;
    std::vector<uint8_t> data;  // per file offset: 1 when known to be data
    std::set<location> rejected;
    std::vector<table_site> tables;
    std::set<std::tuple<int, uint16_t, uint8_t>> tables_seen;
    std::set<location> parameter_sites;  // computed transfers of routines whose callers give the target

    discoverer(translation& tr) : t(tr), img(*tr.img) {
        banks.mapper = img.has_mapper();
        banks.mbc2 = img.is_mbc2();
        banks.mbc5 = img.is_mbc5();
        const unsigned n = usable_banks(img);
        if (img.has_mapper() && n > 2) contexts = true;
        if (n == 2 || (!img.has_mapper() && n > 1)) only_window_bank = 1;
        data.assign(img.bytes.size(), 0);
    }

    // ---- queues ----------------------------------------------------------

    int context_for(location at, int bank) const {
        if (at.bank != 0 || !contexts) return kNoBank;
        return bank;
    }

    void queue(std::deque<work_item>& q, location at, int context) {
        if (at.bank == 0 && contexts) {
            auto& seen = contexts_of[at.addr];
            if (context != kNoBank && !seen.count(context) && seen.size() >= kContextsPerLabel) context = kNoBank;
            if (!seen.insert(context).second) return;
        } else {
            context = kNoBank;
            if (t.code.count(at) && &q == &candidates) return;
        }
        q.push_back({at, context});
    }

    void add_label(location at, int context) {
        t.labels.insert(at);
        queue(work, at, context);
    }

    void add_candidate(location at, int context) {
        if (!valid_location(img, at)) return;
        queue(candidates, at, context);
    }

    // ---- image -----------------------------------------------------------

    bool rom_byte(uint16_t addr, int bank, uint8_t* out) const {
        location at{0, addr};
        if (addr >= 0x8000) return false;
        if (addr >= 0x4000) {
            if (bank < 1) return false;
            at.bank = static_cast<uint8_t>(bank);
        }
        if (!valid_location(img, at)) return false;
        const uint32_t off = file_offset(at);
        if (off >= img.bytes.size()) return false;
        *out = img.bytes[off];
        return true;
    }

    // A byte the state names that the image holds: a constant.
    value8 fold(const value8& v, int read_bank) const {
        uint8_t b;
        if (v.kind == value8::byte && v.e.constant() && rom_byte(v.e.offset, read_bank, &b)) return value8::of(b);
        return v;
    }

    bool is_data(location at) const {
        const uint32_t off = file_offset(at);
        return off < data.size() && data[off];
    }
    void mark_data(location at, unsigned length) {
        for (unsigned i = 0; i < length; ++i) {
            location b{at.bank, static_cast<uint16_t>(at.addr + i)};
            const uint32_t off = file_offset(b);
            if (off < data.size()) data[off] = 1;
        }
    }

    // Whether a decoded instruction covers the byte at `at`.
    bool code_covers(location at) const {
        for (uint16_t d = 0; d < 3 && d <= at.addr; ++d) {
            auto it = t.code.find({at.bank, static_cast<uint16_t>(at.addr - d)});
            if (it == t.code.end()) continue;
            const unsigned length = it->second.ins.length ? it->second.ins.length : 1;
            if (d < length) return true;
        }
        return false;
    }

    // The bank a transfer into the window lands in: the one stored to the
    // bank register in this straight line, else the code's own bank, else the
    // bank bank-0 code was followed with.
    int window_bank(location from, const machine_state& s, int context) const {
        if (s.bank_changed) {
            const value8 b = fold(s.bank, from.bank ? from.bank : context);
            return b.kind == value8::konst ? selected_bank(img, b.k) : kNoBank;
        }
        if (from.bank >= 1) return from.bank;
        if (only_window_bank != kNoBank) return only_window_bank;
        return context;
    }

    // ---- routine summaries -----------------------------------------------

    // A transfer of a routine being summarised to a target it computed, and
    // where control comes back. Returns true when the summary is complete.
    bool computed_transfer(summary& out, machine_state& st, const value8& hi, const value8& lo, location* pc,
                           uint8_t bank) {
        const value16 target = pair_value(hi, lo);
        if (target.kind == value16::address && target.e.base == base_kind::ret && !target.e.scale) {
            out.returns = target.e.offset;  // back into the caller, past its parameters
            out.sp_after = st.sp;
            out.sp_known = !st.sp_lost;
            return true;
        }
        add_transfer(out.transfers, {hi, lo, st.bank_changed, st.bank});
        // Its callers supply the target: they resolve it, or note that they cannot.
        if (informative(hi) && informative(lo)) parameter_sites.insert(*pc);
        if (st.has_pushed()) {
            const value16 back = st.top();
            if (back.kind == value16::address && back.e.constant()) {
                // The routine pushed where the target is to return: it goes on there.
                value8 h, l;
                st.pop(&h, &l);
                location next;
                if (!resolve(img, bank, back.e.offset, &next)) return true;
                *pc = next;
                st.clobber();
                return false;
            }
            if (back.kind == value16::address && back.e.base == base_kind::ret && !back.e.scale) {
                out.returns = back.e.offset;
                return true;
            }
            out.returns = 0;
            return true;
        }
        // The routine took its return address off the stack itself: the
        // target returns to the caller's caller.
        out.returns = !st.sp_lost && st.return_popped ? kNeverReturns : 0;
        return true;
    }

    // The routine is followed along its fall-through path. A loop is left by
    // its exit: a backward branch falls through, an unconditional jump back
    // resumes at the last forward branch not taken; registers the loop
    // changed are no longer known there.
    summary evaluate_routine(location start) {
        summary out;
        machine_state st = entry_state();
        location pc = start;
        struct seen_state {
            value8 r[8];
            int sp;
        };
        std::map<location, seen_state> seen;
        std::vector<location> exits;
        auto widen = [&](location loop) {
            auto it = seen.find(loop);
            if (it == seen.end()) return false;
            for (int i = 0; i < 8; ++i)
                if (!(st.r[i] == it->second.r[i])) st.r[i] = st.fresh();
            if (st.sp != it->second.sp) {
                st.sp_lost = true;
                st.frame.clear();
            }
            return true;
        };
        for (int steps = 0; steps < kSummarySteps; ++steps) {
            size_t avail = 0;
            const uint8_t* bytes = valid_location(img, pc) ? img.window(pc, &avail) : nullptr;
            if (!bytes) return summary{};
            const instruction ins = decode(pc.addr, bytes, avail);
            if (!ins.length) return summary{};
            if (!seen.count(pc)) {
                seen_state s;
                std::copy(std::begin(st.r), std::end(st.r), s.r);
                s.sp = st.sp;
                seen[pc] = s;
            }
            step(st, ins, banks);
            location next, target;
            const bool has_next = resolve(img, pc.bank, ins.next(), &next);
            const bool has_target = resolve(img, pc.bank, ins.target, &target);
            switch (ins.kind) {
            case flow::branch:
                if (has_target && seen.count(target)) widen(target);
                else if (has_target) exits.push_back(target);
                [[fallthrough]];
            case flow::next: case flow::ret_cond: case flow::halt: case flow::call_cond:
                if (!has_next) return summary{};
                if (ins.kind == flow::call_cond) st.clobber();
                pc = next;
                continue;
            case flow::jump:
                if (!has_target) return summary{};
                if (seen.count(target)) {
                    widen(target);
                    while (!exits.empty() && seen.count(exits.back())) exits.pop_back();
                    if (exits.empty()) return summary{};
                    pc = exits.back();
                    exits.pop_back();
                    continue;
                }
                pc = target;
                continue;
            case flow::call: {
                location callee;
                summary inner;
                if (resolve(img, pc.bank, ins.target, &callee)) inner = summarise(callee);
                collect_transfers(inner, st, ins.next(), pc.bank, out.transfers);
                for (const value16& k : inner.kept_addresses) {
                    const value16 v = substitute(k, st, ins.next());
                    value8 hi, lo;
                    split_value(v, &hi, &lo);
                    if (v.kind == value16::address && v.e.constant()) out.kept_addresses.push_back(v);
                    else if (is_parameter_byte(hi) && is_parameter_byte(lo)) st.kept.push_back(lo), st.kept.push_back(hi);
                }
                if (inner.bank_set) {
                    st.bank = substitute(inner.bank_after, st, ins.next());
                    st.bank_changed = true;
                }
                if (inner.returns == kNeverReturns) {
                    // The callee took the return address; what it jumps to
                    // returns to this routine's caller, past what is on top.
                    out.returns = 0;
                    if (st.sp == 0) {
                        const value16 top = st.top();
                        if (top.kind == value16::address && top.e.base == base_kind::ret && !top.e.scale)
                            out.returns = top.e.offset;
                    }
                    return finish(out, st);
                }
                apply_returned_registers(st, inner, ins.next());
                if (!resolve(img, pc.bank, static_cast<uint16_t>(ins.next() + inner.returns), &pc)) return summary{};
                continue;
            }
            case flow::ret: {
                if (ins.op() == 0xE9) {
                    if (computed_transfer(out, st, st.r[4], st.r[5], &pc, pc.bank)) return finish(out, st);
                    continue;
                }
                if (!st.has_pushed()) return summary{};
                value8 top_hi, top_lo;
                const bool popped = st.return_popped;  // RET itself is no POP into a register
                st.pop(&top_hi, &top_lo);
                st.return_popped = popped;
                const value16 v = pair_value(top_hi, top_lo);
                if (v.kind == value16::address && v.e.base == base_kind::ret && !v.e.scale) {
                    out.returns = v.e.offset;
                    out.sp_after = st.sp;
                    out.sp_known = !st.sp_lost;
                    out.regs_known = true;
                    std::copy(std::begin(st.r), std::end(st.r), out.regs_after);
                    return finish(out, st);
                }
                if (v.kind == value16::address && v.e.constant()) {  // a pushed address: a jump
                    if (!resolve(img, pc.bank, v.e.offset, &pc)) return summary{};
                    continue;
                }
                if (computed_transfer(out, st, top_hi, top_lo, &pc, pc.bank)) return finish(out, st);
                continue;
            }
            }
        }
        return summary{};
    }

    summary finish(summary& out, const machine_state& st) {
        out.bank_set = st.bank_changed;
        out.bank_after = st.bank;
        // Both bytes of a parameter kept: an address the routine keeps.
        auto kept = [&](const value8& v) { return std::find(st.kept.begin(), st.kept.end(), v) != st.kept.end(); };
        for (const value8& lo : st.kept) {
            value8 hi = lo;
            if (lo.kind == value8::low) hi.kind = value8::high;
            else if (lo.kind == value8::byte) hi.e.offset = static_cast<uint16_t>(lo.e.offset + 1);
            else continue;
            if (!kept(hi)) continue;
            const value16 v = pair_value(hi, lo);
            if (v.kind != value16::unknown &&
                std::find_if(out.kept_addresses.begin(), out.kept_addresses.end(), [&](const value16& x) {
                    return x.kind == v.kind && x.e == v.e;
                }) == out.kept_addresses.end())
                out.kept_addresses.push_back(v);
        }
        return out;
    }

    // The transfers of a called routine in the caller's terms. A transfer to
    // a constant address is a call of that routine with the caller's values
    // (a trampoline such as JP (HL) with HL set by the caller): its own
    // transfers are the caller's too.
    // With `keep_unknown` (at a call site that is followed as code) a transfer
    // whose target the caller does not know is kept too, to be noted there.
    void collect_transfers(const summary& s, const machine_state& st, uint16_t ret, uint8_t code_bank,
                           std::vector<routine_transfer>& out, bool keep_unknown = false, int depth = 0) {
        for (const routine_transfer& x : s.transfers) {
            routine_transfer y;
            y.hi = substitute(x.hi, st, ret);
            y.lo = substitute(x.lo, st, ret);
            y.bank_set = x.bank_set || st.bank_changed;
            y.bank = x.bank_set ? substitute(x.bank, st, ret) : st.bank;
            if (!informative(y.hi) || !informative(y.lo)) {
                if (keep_unknown) out.push_back(y);
                continue;
            }
            add_transfer(out, y);
            const value16 target = pair_value(y.hi, y.lo);
            location callee;
            if (depth >= 3 || target.kind != value16::address || !target.e.constant()) continue;
            if (target.e.offset >= 0x4000 && y.bank_set) continue;  // another bank: its own business
            if (!resolve(img, code_bank, target.e.offset, &callee)) continue;
            machine_state at_target = st;
            value16 hl;
            hl.kind = value16::address;
            hl.e = target.e;
            at_target.set_pair(2, hl);
            if (y.bank_set) {
                at_target.bank = y.bank;
                at_target.bank_changed = true;
            }
            collect_transfers(summarise(callee), at_target, ret, code_bank, out, keep_unknown, depth + 1);
        }
    }

    summary summarise(location at) {
        auto it = summaries.find(at);
        if (it != summaries.end()) return it->second;
        if (summarising.count(at) || summarising.size() >= 8) return summary{};
        summarising.insert(at);
        summary s = evaluate_routine(at);
        summarising.erase(at);
        summaries[at] = s;
        return s;
    }

    // ---- candidates ------------------------------------------------------

    // Decodes ahead from a candidate through its jumps, branches and calls.
    // What follows a call is only code if the call returns (it may not: a
    // routine that never returns is often followed by data), so there a
    // failure ends that path instead of dropping the candidate.
    bool verify(location start) {
        if (rejected.count(start)) return false;
        auto known = t.code.find(start);
        if (known != t.code.end()) return known->second.translated;
        std::set<location> seen;
        std::deque<std::pair<location, bool>> queue{{start, false}};
        size_t budget = kVerifyInstructions;
        while (!queue.empty()) {
            auto [at, after_call] = queue.front();
            queue.pop_front();
            for (;;) {
                bool ok = valid_location(img, at);
                auto it = ok ? t.code.find(at) : t.code.end();
                if (it != t.code.end() && it->second.translated) break;  // joins code already found
                instruction ins;
                if (ok && it == t.code.end()) {
                    if (!seen.insert(at).second) break;
                    if (--budget == 0) return true;
                    size_t avail = 0;
                    const uint8_t* bytes = img.window(at, &avail);
                    if (bytes) ins = decode(at.addr, bytes, avail);
                    ok = ins.length != 0;
                    for (unsigned i = 0; ok && i < ins.length; ++i)
                        ok = !is_data({at.bank, static_cast<uint16_t>(at.addr + i)});
                    // Unprogrammed ROM reads 0xFF (RST 38): a run of it is no code.
                    if (ok && ins.op() == 0xFF && avail >= 4 && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF)
                        ok = false;
                } else {
                    ok = false;  // outside the image, or a site known not to compile
                }
                if (!ok) {
                    if (after_call) break;
                    rejected.insert(start);
                    return false;
                }
                location target, next;
                if ((ins.kind == flow::jump || ins.kind == flow::branch || ins.kind == flow::call ||
                     ins.kind == flow::call_cond) &&
                    resolve(img, at.bank, ins.target, &target))
                    queue.push_back({target, after_call});
                if (ins.kind == flow::jump || ins.kind == flow::ret) break;
                int returns = 0;
                if (ins.kind == flow::call) {
                    if (resolve(img, at.bank, ins.target, &target)) returns = summarise(target).returns;
                    if (returns == kNeverReturns) break;
                    after_call = true;
                }
                if (ins.kind == flow::call_cond) after_call = true;
                if (!resolve(img, at.bank, static_cast<uint16_t>(ins.next() + returns), &next)) break;
                at = next;
            }
        }
        return true;
    }

    // ---- computed transfers found while following code -------------------

    void exit_at(location site, exit_reason why) { t.exits.emplace(site, why); }

    // A transfer to a target the state names (JP (HL), a pushed address, a
    // routine's computed jump with the caller's values put in).
    void computed(location site, const machine_state& s, value8 hi, value8 lo, bool bank_set, value8 bank,
                  int context) {
        machine_state at_jump = s;
        if (bank_set) {
            at_jump.bank = bank;
            at_jump.bank_changed = true;
        }
        const int read_bank = window_bank(site, s, context);
        hi = fold(hi, read_bank);
        lo = fold(lo, read_bank);
        const value16 target = pair_value(hi, lo);
        if (target.kind == value16::address && target.e.constant()) {
            direct(site, target.e.offset, at_jump, context, true);
            return;
        }
        if (target.kind == value16::address && target.e.base == base_kind::konst && target.e.scale) {
            unrolled_runs(site, target.e, at_jump, context);
            return;
        }
        if (target.kind == value16::word && target.e.base == base_kind::konst && target.e.scale) {
            table_site tb{};
            tb.site = site;
            tb.read_bank = target.e.offset >= 0x4000 ? read_bank : 0;
            tb.base = target.e.offset;
            // An offset not scaled by the code steps over whole entries.
            tb.stride = target.e.scale == 1 ? 2 : target.e.scale;
            tb.index = target.e.index;
            tb.target_bank = window_bank(site, at_jump, context);
            if (at_jump.bank_changed) {
                const value8 b = at_jump.bank;
                if (b.kind == value8::byte && b.e.base == base_kind::konst && b.e.scale == tb.stride &&
                    b.e.index == tb.index) {
                    tb.bank_in_table = true;
                    tb.bank_base = b.e.offset;
                }
            }
            if (tb.read_bank == kNoBank) {
                exit_at(site, exit_reason::unknown_bank);
                return;
            }
            if (tables_seen.insert({tb.read_bank, tb.base, tb.stride}).second) tables.push_back(tb);
            return;
        }
        exit_at(site, exit_reason::computed_target);
    }

    // A jump to a constant base plus an index: into an unrolled run of one
    // repeated instruction (a shift or copy done n times by entering the run
    // n instructions before its end). The instructions of such runs in the
    // 256 bytes the index can reach are the candidates; without a run the
    // target stays unknown.
    void unrolled_runs(location site, const addr_expr& e, const machine_state& s, int context) {
        constexpr int kRun = 4;
        if (e.offset >= 0x8000) {
            exit_at(site, exit_reason::ram_code);
            return;
        }
        const int bank = e.offset >= 0x4000 ? window_bank(site, s, context) : 0;
        bool found = false;
        for (unsigned i = 0; i + kRun <= 256; ++i) {
            const uint32_t a32 = e.offset + i * e.scale;
            if (a32 + kRun > (e.offset >= 0x4000 ? 0x8000u : 0x4000u)) break;
            uint8_t first;
            if (!rom_byte(static_cast<uint16_t>(a32), bank, &first)) break;
            const opcode_info& info = base_opcode(first);
            if (info.length != 1 || first == 0x00 || first == 0xFF || first == 0x76 || first == 0x10 ||
                (first & 0xC7) == 0xC7 || first == 0xC9 || first == 0xD9 || first == 0xE9)
                continue;
            bool run = true;
            for (int k = 1; k < kRun && run; ++k) {
                uint8_t b;
                run = rom_byte(static_cast<uint16_t>(a32 + k), bank, &b) && b == first;
            }
            // Every position from here to the run's end is an entry.
            for (uint32_t a = a32; run; ++a) {
                uint8_t b;
                if (!rom_byte(static_cast<uint16_t>(a), bank, &b) || b != first) break;
                location at{static_cast<uint8_t>(a >= 0x4000 ? bank : 0), static_cast<uint16_t>(a)};
                if (!valid_location(img, at)) break;
                add_candidate(at, context_for(at, site.bank ? site.bank : context));
                found = true;
                i = (a - e.offset) / e.scale;
            }
        }
        if (!found) exit_at(site, exit_reason::computed_target);
    }

    // A transfer to a known address from `site`; `candidate` when the
    // address was found by evaluation rather than read from the instruction.
    void direct(location site, uint16_t target, const machine_state& s, int context, bool candidate) {
        if (target >= 0x8000) {
            if (target < 0xFF80 || target > 0xFF89) exit_at(site, exit_reason::ram_code);
            return;
        }
        location at;
        if (target < 0x4000) {
            at = {0, target};
            // The bank mapped when bank-0 code is entered from here.
            int bank = site.bank ? site.bank : context;
            if (s.bank_changed) {
                const value8 b = fold(s.bank, site.bank ? site.bank : context);
                bank = b.kind == value8::konst ? selected_bank(img, b.k) : kNoBank;
            }
            const int ctx = context_for(at, bank);
            if (candidate) add_candidate(at, ctx);
            else add_label(at, ctx);
            return;
        }
        const int bank = window_bank(site, s, context);
        if (bank == kNoBank) {
            exit_at(site, exit_reason::unknown_bank);
            return;
        }
        at = {static_cast<uint8_t>(bank), target};
        if (!valid_location(img, at)) return;
        // Firm: the code's own bank, or a bank stored in this straight line
        // (the bank a two-bank image's window holds and the bank bank-0 code
        // was followed with are only likely).
        const bool firm = !candidate && (site.bank >= 1 || s.bank_changed || !img.has_mapper());
        if (firm) add_label(at, kNoBank);
        else add_candidate(at, kNoBank);
    }

    // ---- following code --------------------------------------------------

    void sweep(location start, int context) {
        machine_state st = unknown_state();
        // The bank in the window: banked code's own; for bank-0 code the one
        // it was followed with (a guess), replaced by what it stores.
        int ctx = start.bank >= 1 ? start.bank : context != kNoBank ? context : only_window_bank;
        auto settle_bank = [&] {
            st.bank_changed = false;
            st.bank = ctx >= 1 ? value8::of(static_cast<uint8_t>(ctx)) : st.fresh();
        };
        settle_bank();
        location at = start;
        while (valid_location(img, at)) {
            auto known = t.code.find(at);
            if (at.bank == 0 && contexts) {
                if (!visited0.insert({ctx, at.addr}).second) return;
            } else if (known != t.code.end()) {
                return;
            }
            decoded d;
            if (known != t.code.end()) {
                d = known->second;
            } else {
                size_t avail = 0;
                const uint8_t* bytes = img.window(at, &avail);
                d.ins = decode(at.addr, bytes, avail);
                if (!d.ins.length) {
                    d.translated = false;
                    d.ins.bytes[0] = avail ? bytes[0] : 0;
                    d.reason = base_opcode(d.ins.bytes[0]).length == 0 ? untranslated_reason::unused_opcode
                                                                       : untranslated_reason::crosses_window;
                }
            }
            if (!d.translated) {
                t.code[at] = d;
                return;  // the interpreter goes on from here
            }
            const instruction& ins = d.ins;
            const uint8_t op = ins.op();

            // Fixed-address stores to the mapper's bank registers.
            const value16 hl = st.pair(2);
            const bool hl_known = hl.kind == value16::address && hl.e.constant();
            const int known_a = st.r[7].kind == value8::konst ? st.r[7].k : -1;
            int stored_bank_value = -2;  // -2: no bank register write
            if ((op == 0xEA || op == 0x08) && (banks.is_bank_register(ins.nn()) ||
                                               (op == 0x08 && banks.is_bank_register(ins.nn() + 1))))
                stored_bank_value = op == 0xEA ? known_a : -1;
            if (hl_known && banks.is_bank_register(hl.e.offset)) {
                if (op == 0x77) stored_bank_value = known_a;
                if (op == 0x36) stored_bank_value = ins.n();
            }
            // Banked code ends after a store that may switch its own bank. On
            // MBC1, bank-0 code ends after a store to 4000-7FFF too: the upper
            // bank bits and the banking mode can map another bank at 0000-3FFF.
            const bool moves_low_window =
                img.is_mbc1() && ins.nn() < 0x8000 &&
                ((op == 0xEA && ins.nn() >= 0x4000) || (op == 0x08 && ins.nn() >= 0x3FFF));
            d.ends_block_on_bank_write =
                (at.bank >= 1 || moves_low_window) && (op == 0xEA || op == 0x08) && stored_bank_value != -2;

            step(st, ins, banks);
            t.code[at] = d;
            location next_at;
            const bool has_next = resolve(img, at.bank, ins.next(), &next_at);
            const bool transfers = ins.kind == flow::jump || ins.kind == flow::branch || ins.kind == flow::call ||
                                   ins.kind == flow::call_cond;
            if (transfers) direct(at, ins.target, st, ctx, false);

            if (d.ends_block_on_bank_write) {
                if (has_next) add_label(next_at, context_for(next_at, ctx));
                const int bank = window_bank(at, st, ctx);
                if (bank >= 1 && ins.next() >= 0x4000 && ins.next() < 0x8000)
                    add_label({static_cast<uint8_t>(bank), ins.next()}, kNoBank);
                else if (at.bank >= 1 && bank < 1)
                    exit_at(at, exit_reason::window_switched);
                return;
            }
            switch (ins.kind) {
            case flow::next:
            case flow::branch:
            case flow::ret_cond:
                break;
            case flow::jump:
                return;
            case flow::call:
            case flow::call_cond: {
                location callee;
                summary s;
                const int bank = window_bank(at, st, ctx);
                if (resolve(img, at.bank, ins.target, &callee) ||
                    (ins.target >= 0x4000 && ins.target < 0x8000 && bank >= 1 &&
                     resolve(img, static_cast<uint8_t>(bank), ins.target, &callee)))
                    s = summarise(callee);
                std::vector<routine_transfer> transfers;
                collect_transfers(s, st, ins.next(), at.bank, transfers, true);
                for (const routine_transfer& x : transfers) computed(at, st, x.hi, x.lo, x.bank_set, x.bank, ctx);
                for (const value16& k : s.kept_addresses) {
                    // An address given to a routine that keeps it: likely a
                    // handler it calls later.
                    const value16 v = substitute(k, st, ins.next());
                    if (v.kind != value16::address || !v.e.constant() || v.e.offset >= 0x8000) continue;
                    location p{0, v.e.offset};
                    if (p.addr >= 0x4000) {
                        const int b = window_bank(at, st, ctx);
                        if (b < 1) continue;
                        p.bank = static_cast<uint8_t>(b);
                    }
                    add_candidate(p, context_for(p, ctx));
                }
                const int returns = ins.kind == flow::call ? s.returns : 0;
                if (returns == kNeverReturns) return;
                location ret_at;
                if (!resolve(img, at.bank, static_cast<uint16_t>(ins.next() + returns), &ret_at)) return;
                if (returns > 0) mark_data(next_at, static_cast<unsigned>(returns));
                t.return_addresses.insert(ret_at);
                t.labels.insert(ret_at);
                // After the call the bank is the one before it (callers of a
                // routine that switches banks expect it back), unless the
                // routine is known to leave another.
                if (at.bank == 0) {
                    if (s.bank_set) {
                        const value8 b = fold(substitute(s.bank_after, st, ins.next()), ctx);
                        ctx = b.kind == value8::konst ? selected_bank(img, b.k) : kNoBank;
                    } else if (st.bank_changed) {
                        const value8 b = fold(st.bank, ctx);
                        ctx = b.kind == value8::konst ? selected_bank(img, b.k) : kNoBank;
                    }
                    if (!contexts) ctx = ctx >= 1 ? ctx : only_window_bank;
                }
                if (ins.kind == flow::call_cond) st.clobber();
                else apply_returned_registers(st, s, ins.next());
                settle_bank();
                at = ret_at;
                continue;
            }
            case flow::ret:
                if (op == 0xE9) {
                    computed(at, st, st.r[4], st.r[5], st.bank_changed, st.bank, ctx);
                } else if (st.has_pushed()) {
                    // RET to an address pushed in this straight line.
                    computed(at, st, st.stack_byte(st.sp + 1), st.stack_byte(st.sp), st.bank_changed, st.bank, ctx);
                }
                return;
            case flow::halt:
                if (has_next) t.labels.insert(next_at);
                break;
            }
            if (!has_next) return;
            at = next_at;
        }
    }

    // ---- tables ----------------------------------------------------------

    void enumerate(const table_site& tb) {
        const bool in_window = tb.base >= 0x4000;
        uint16_t lowest_target = 0xFFFF;  // the table cannot run into the code it points to
        for (unsigned i = 0; i < kTableEntries; ++i) {
            const uint32_t step_bytes = i * tb.stride;
            const uint32_t at32 = tb.base + step_bytes;
            if (at32 + 1 >= (in_window ? 0x8000u : 0x4000u)) return;
            const uint16_t at = static_cast<uint16_t>(at32);
            if (at >= lowest_target) return;
            const location lo_at{static_cast<uint8_t>(in_window ? tb.read_bank : 0), at};
            const location hi_at{lo_at.bank, static_cast<uint16_t>(at + 1)};
            if (code_covers(lo_at) || code_covers(hi_at) || t.labels.count(lo_at) || t.labels.count(hi_at)) return;
            uint8_t lo, hi;
            if (!rom_byte(at, tb.read_bank, &lo) || !rom_byte(static_cast<uint16_t>(at + 1), tb.read_bank, &hi)) return;
            const uint16_t target = static_cast<uint16_t>(hi << 8 | lo);
            int bank = tb.target_bank;
            location bank_at{};
            if (tb.bank_in_table) {
                const uint16_t b_addr = static_cast<uint16_t>(tb.bank_base + step_bytes);
                bank_at = {static_cast<uint8_t>(b_addr >= 0x4000 ? tb.read_bank : 0), b_addr};
                uint8_t b;
                if (code_covers(bank_at) || !rom_byte(b_addr, tb.read_bank, &b)) return;
                bank = selected_bank(img, b);
            }
            if (target >= 0x8000) return;
            location dest{0, target};
            if (target >= 0x4000) {
                if (bank == kNoBank) return;
                dest.bank = static_cast<uint8_t>(bank);
            }
            if (!valid_location(img, dest)) return;
            // A target inside the table itself is data read as an address.
            if (target >= tb.base && target < at + 2 && (target >= 0x4000) == in_window) return;
            if (!verify(dest)) return;
            if ((target >= 0x4000) == in_window && target > tb.base && target < lowest_target) lowest_target = target;
            mark_data(lo_at, 2);
            if (tb.bank_in_table) mark_data(bank_at, 1);
            t.found_by_dataflow.insert(dest);
            add_label(dest, context_for(dest, tb.site.bank ? tb.site.bank : tb.target_bank));
        }
    }

    void run() {
        for (;;) {
            while (!work.empty()) {
                const work_item w = work.front();
                work.pop_front();
                sweep(w.at, w.context);
            }
            if (!tables.empty()) {
                std::vector<table_site> pending;
                pending.swap(tables);
                for (const table_site& tb : pending) enumerate(tb);
                continue;
            }
            if (candidates.empty()) break;
            const work_item c = candidates.front();
            candidates.pop_front();
            const bool known = t.code.count(c.at) != 0;
            if (!known && !verify(c.at)) continue;
            if (!known) t.found_by_dataflow.insert(c.at);
            t.labels.insert(c.at);
            // Already queued once under this context by queue(); follow it.
            work.push_back(c);
        }
    }
};

}  // namespace

bool fixed_target(const translation& t, uint8_t from_bank, uint16_t target, location* out) {
    location at;
    if (!resolve(*t.img, from_bank, target, &at)) return false;
    auto it = t.code.find(at);
    if (it == t.code.end() || !it->second.translated) return false;
    *out = at;
    return true;
}

void discover(translation& t) {
    if (t.opts.empty) return;
    discoverer d(t);
    const int reset_bank = usable_banks(*t.img) > 1 ? 1 : kNoBank;
    d.add_label({0, 0x0100}, d.context_for({0, 0x0100}, reset_bank));
    for (uint16_t v = 0x00; v <= 0x38; v += 8) d.add_label({0, v}, kNoBank);
    for (uint16_t v = 0x40; v <= 0x60; v += 8) d.add_label({0, v}, kNoBank);
    for (location s : t.opts.seeds) {
        if (s.addr < 0x4000) s.bank = 0;
        if (valid_location(*t.img, s)) d.add_label(s, kNoBank);
    }
    d.run();
    for (location s : d.parameter_sites) t.exits.erase(s);
    // Labels that name no code (targets outside the image) are dropped.
    for (auto it = t.labels.begin(); it != t.labels.end();)
        it = t.code.count(*it) ? std::next(it) : t.labels.erase(it);
    for (auto it = t.return_addresses.begin(); it != t.return_addresses.end();)
        it = t.code.count(*it) ? std::next(it) : t.return_addresses.erase(it);
}

}  // namespace translator
