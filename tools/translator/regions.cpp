// Region forming and the consistency checks of a translation.
#include <algorithm>
#include <cstdio>

#include "tools/translator/translator.h"

namespace translator {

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

std::string instruction_body(const translation& t, const region& r, const decoded& d,
                             std::set<location>* calls = nullptr);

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
