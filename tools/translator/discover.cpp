// Code discovery, region forming and the consistency checks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>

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

bool valid_location(const translation& t, location at) {
    if (at.addr < 0x4000) return at.bank == 0;
    if (at.addr < 0x8000) return at.bank >= 1 && at.bank < usable_banks(*t.img);
    return false;
}

// The location a transfer from code of `from_bank` reaches, when the
// translator can tell: bank 0, the caller's own bank, or the only bank a
// cartridge without a mapper can have in the window.
bool resolve(const translation& t, uint8_t from_bank, uint16_t target, location* out) {
    location at;
    if (target < 0x4000) {
        at = {0, target};
    } else if (target < 0x8000) {
        if (from_bank >= 1) at = {from_bank, target};
        else if (!t.img->has_mapper()) at = {1, target};
        else return false;
    } else {
        return false;
    }
    if (!valid_location(t, at)) return false;
    *out = at;
    return true;
}

bool is_bank_register(const image& img, uint16_t addr) {
    if (!img.has_mapper()) return false;
    if (img.is_mbc2()) return addr < 0x4000 && (addr & 0x0100);
    return addr >= 0x2000 && addr < 0x8000;
}

// Opcodes that may change A (calls included: the callee may).
bool writes_a(const instruction& ins) {
    uint8_t op = ins.op();
    if (ins.is_cb) return (ins.bytes[1] & 7) == 7 && (ins.bytes[1] >> 6) != 1;
    if (op >= 0x78 && op <= 0x7F) return true;
    if (op >= 0x80 && op <= 0xB7) return true;
    switch (op) {
    case 0x3E: case 0x0A: case 0x1A: case 0x2A: case 0x3A: case 0xF0: case 0xF2: case 0xFA:
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6:
    case 0x3C: case 0x3D: case 0x07: case 0x0F: case 0x17: case 0x1F: case 0x27: case 0x2F: case 0xF1:
        return true;
    default:
        return ins.kind == flow::call || ins.kind == flow::call_cond;
    }
}

bool writes_hl(const instruction& ins) {
    uint8_t op = ins.op();
    if (ins.is_cb) {
        uint8_t z = ins.bytes[1] & 7;
        return (z == 4 || z == 5) && (ins.bytes[1] >> 6) != 1;
    }
    if (op >= 0x60 && op <= 0x6F) return true;
    switch (op) {
    case 0x21: case 0x22: case 0x2A: case 0x32: case 0x3A: case 0x23: case 0x2B:
    case 0x24: case 0x25: case 0x26: case 0x2C: case 0x2D: case 0x2E:
    case 0x09: case 0x19: case 0x29: case 0x39: case 0xE1: case 0xF8:
        return true;
    default:
        return ins.kind == flow::call || ins.kind == flow::call_cond;
    }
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

struct discoverer {
    translation& t;
    std::deque<location> work;

    void add_label(location at) {
        t.labels.insert(at);
        work.push_back(at);
    }

    void add_target(uint8_t from_bank, uint16_t target) {
        location at;
        if (resolve(t, from_bank, target, &at)) add_label(at);
    }

    // Decodes straight-line code from `start` until control leaves it.
    void sweep(location start) {
        int known_a = -1, known_hl = -1, pending_bank = -1;
        location at = start;
        while (valid_location(t, at) && !t.code.count(at)) {
            size_t avail = 0;
            const uint8_t* bytes = t.img->window(at, &avail);
            decoded d;
            d.ins = decode(at.addr, bytes, avail);
            if (!d.ins.length) {
                d.translated = false;
                d.ins.bytes[0] = avail ? bytes[0] : 0;
                d.reason = base_opcode(d.ins.bytes[0]).length == 0 ? untranslated_reason::unused_opcode
                                                                   : untranslated_reason::crosses_window;
                t.code[at] = d;
                return;  // the interpreter goes on from here
            }
            const instruction& ins = d.ins;
            const uint8_t op = ins.op();

            // Fixed-address stores to the mapper's bank registers.
            int stored_bank_value = -2;  // -2: no bank register write
            if ((op == 0xEA || op == 0x08) && (is_bank_register(*t.img, ins.nn()) ||
                                               (op == 0x08 && is_bank_register(*t.img, ins.nn() + 1))))
                stored_bank_value = op == 0xEA ? known_a : -1;
            if (known_hl >= 0 && is_bank_register(*t.img, static_cast<uint16_t>(known_hl))) {
                if (op == 0x77) stored_bank_value = known_a;
                if (op == 0x36) stored_bank_value = ins.n();
            }
            if (stored_bank_value != -2) pending_bank = selected_bank(*t.img, stored_bank_value);
            // Banked code ends after a store that may switch its own bank. On
            // MBC1, bank-0 code ends after a store to 4000-7FFF too: the upper
            // bank bits and the banking mode can map another bank at 0000-3FFF.
            const bool moves_low_window =
                t.img->is_mbc1() && ins.nn() < 0x8000 &&
                ((op == 0xEA && ins.nn() >= 0x4000) || (op == 0x08 && ins.nn() >= 0x3FFF));
            d.ends_block_on_bank_write =
                (at.bank >= 1 || moves_low_window) && (op == 0xEA || op == 0x08) && stored_bank_value != -2;

            if (writes_a(ins)) known_a = -1;
            if (writes_hl(ins)) known_hl = -1;
            if (op == 0x3E) known_a = ins.n();
            if (op == 0xAF) known_a = 0;
            if (op == 0x21) known_hl = ins.nn();

            t.code[at] = d;
            location next_at;
            const bool has_next = resolve(t, at.bank, ins.next(), &next_at);

            // A bank switch followed by a transfer into the window.
            if (pending_bank >= 1 && ins.target >= 0x4000 && ins.target < 0x8000 &&
                (ins.kind == flow::jump || ins.kind == flow::branch || ins.kind == flow::call ||
                 ins.kind == flow::call_cond))
                add_label({static_cast<uint8_t>(pending_bank), ins.target});

            if (d.ends_block_on_bank_write) {
                if (has_next) add_label(next_at);
                if (pending_bank >= 1 && ins.next() >= 0x4000 && ins.next() < 0x8000)
                    add_label({static_cast<uint8_t>(pending_bank), ins.next()});
                return;
            }
            switch (ins.kind) {
            case flow::next:
                break;
            case flow::jump:
                add_target(at.bank, ins.target);
                return;
            case flow::branch:
                add_target(at.bank, ins.target);
                break;
            case flow::call:
            case flow::call_cond:
                add_target(at.bank, ins.target);
                if (has_next) {
                    t.return_addresses.insert(next_at);
                    t.labels.insert(next_at);
                }
                known_a = known_hl = pending_bank = -1;
                break;
            case flow::ret:
                return;
            case flow::ret_cond:
                break;
            case flow::halt:
                if (has_next) t.labels.insert(next_at);
                break;
            }
            if (!has_next) return;
            at = next_at;
        }
    }
};

}  // namespace

bool fixed_target(const translation& t, uint8_t from_bank, uint16_t target, location* out) {
    location at;
    if (!resolve(t, from_bank, target, &at)) return false;
    auto it = t.code.find(at);
    if (it == t.code.end() || !it->second.translated) return false;
    *out = at;
    return true;
}

void discover(translation& t) {
    discoverer d{t, {}};
    if (t.opts.empty) return;
    d.add_label({0, 0x0100});
    for (uint16_t v = 0x00; v <= 0x38; v += 8) d.add_label({0, v});
    for (uint16_t v = 0x40; v <= 0x60; v += 8) d.add_label({0, v});
    for (location s : t.opts.seeds) {
        if (s.addr < 0x4000) s.bank = 0;
        if (valid_location(t, s)) d.add_label(s);
    }
    while (!d.work.empty()) {
        location at = d.work.front();
        d.work.pop_front();
        d.sweep(at);
    }
    // Labels that name no code (targets outside the image) are dropped.
    for (auto it = t.labels.begin(); it != t.labels.end();)
        it = t.code.count(*it) ? std::next(it) : t.labels.erase(it);
}

namespace {
// Control does not fall through past this instruction.
bool ends_straight_line(const decoded& d) {
    if (!d.translated || d.ends_block_on_bank_write) return true;
    switch (d.ins.kind) {
    case flow::jump: case flow::call: case flow::ret: case flow::halt: return true;
    default: return false;
    }
}
}  // namespace

void form_regions(translation& t) {
    t.regions.clear();
    t.region_of.clear();
    t.relation.clear();
    const size_t soft = std::max<size_t>(t.opts.region_instructions, 1);
    region current;
    const decoded* previous = nullptr;
    auto close = [&] {
        if (current.addrs.empty()) return;
        for (uint16_t a : current.addrs) t.region_of[{current.bank, a}] = t.regions.size();
        t.regions.push_back(std::move(current));
        current = region{};
    };
    for (const auto& [at, d] : t.code) {
        // A region ends at a bank change, at twice its soft size, and where
        // control does not fall through once it has its soft size or the
        // next code lies far away.
        bool split = false;
        if (!current.addrs.empty()) {
            const bool far = at.addr - current.addrs.back() > 0x80;
            split = at.bank != current.bank || current.addrs.size() >= 2 * soft ||
                    (ends_straight_line(*previous) && (far || current.addrs.size() >= soft));
        }
        if (split) close();
        current.bank = at.bank;
        current.addrs.push_back(at.addr);
        previous = &d;
    }
    close();
    for (const auto& [at, d] : t.code) {
        const region& r = t.regions[t.region_of.at(at)];
        t.relation[at] = t.labels.count(at) ? at : location{r.bank, r.addrs.front()};
    }
}

std::string instruction_body(const translation& t, const region& r, const decoded& d);

std::vector<std::string> self_check(const translation& t) {
    std::vector<std::string> problems;
    char buf[160];
    auto report = [&](const char* what, location at) {
        std::snprintf(buf, sizeof buf, "%s at %02X:%04X", what, at.bank, at.addr);
        problems.push_back(buf);
    };
    // Every relation entry reaches a case of the region its entry forwards to.
    for (const auto& [at, entry] : t.relation) {
        auto r1 = t.region_of.find(at), r2 = t.region_of.find(entry);
        if (r1 == t.region_of.end() || r2 == t.region_of.end() || r1->second != r2->second)
            report("dispatcher entry does not reach a resume case", at);
    }
    if (!t.opts.empty) {
        for (uint16_t v : {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x100})
            if (!t.relation.count({0, v})) report("vector without an entry", {0, v});
    }
    for (location ra : t.return_addresses)
        if (!t.relation.count(ra)) report("return address without an entry", ra);
    // No entry may return without ticking or changing pc: every instruction's
    // form ticks, returns through gb_ret or runs the interpreter.
    for (const region& r : t.regions) {
        if (r.addrs.empty()) report("empty region", {r.bank, 0});
        for (uint16_t a : r.addrs) {
            std::string body = instruction_body(t, r, t.code.at({r.bank, a}));
            if (body.find("gb_tick(") == std::string::npos && body.find("gb_ret(") == std::string::npos &&
                body.find("gb_interpret(") == std::string::npos)
                report("instruction form makes no progress", {r.bank, a});
        }
    }
    // Unique names.
    std::set<std::string> names;
    size_t count = 0;
    for (const region& r : t.regions) names.insert(r.name()), ++count;
    for (location l : t.labels) names.insert(entry_name(l)), ++count;
    for (const region& r : t.regions)
        if (!t.labels.count({r.bank, r.addrs.front()})) names.insert(entry_name({r.bank, r.addrs.front()})), ++count;
    if (names.size() != count) problems.push_back("function names are not unique");
    // Banks.
    for (const auto& [at, d] : t.code)
        if (at.addr >= 0x4000 && (at.bank == 0 || at.bank >= std::min(t.img->bank_count(), 256u)))
            report("code in a bank the dispatcher cannot name", at);
    return problems;
}

}  // namespace translator
