// A cartridge of our own whose code is reached only through dispatch idioms
// (tests/carts/dispatch_tables.s), translated without seeds: every table
// target gets an entry function of its own, the program runs without a
// single fallback to the interpreter and ends in the state the interpreter
// alone reaches, and the table whose entries are followed by data yields no
// entry past its end.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "dispatch_tables/translation.h"
#include "machine_fixture.h"

namespace {

using guest_test::machine;

// Each target adds one to its own byte of work RAM.
struct target {
    uint8_t bank;
    uint16_t addr;
    uint16_t counter;
    const char* reached_by;
};
const target kTargets[] = {
    {0, 0x0300, 0xC000, "the HL table"},
    {0, 0x0308, 0xC001, "the HL table"},
    {0, 0x0310, 0xC002, "the HL table"},
    {0, 0x04C7, 0xC003, "the table after the RST"},
    {0, 0x04CC, 0xC004, "the table after the RST"},
    {0, 0x04D1, 0xC005, "the table after the RST"},
    {2, 0x4100, 0xC006, "a far record"},
    {3, 0x4140, 0xC00B, "a far record"},
    {3, 0x4100, 0xC007, "the table in bank 3"},
    {3, 0x4300, 0xC008, "the table in bank 3"},
    {0, 0x0340, 0xC009, "the table that ends in data"},
    {0, 0x0348, 0xC00A, "the table that ends in data"},
};
// After the last entry of that table: the address of bytes that do not
// decode, then the address of code nothing else reaches.
constexpr uint16_t kNotCode = 0x0358;
constexpr uint16_t kUnreached = 0x0350;

// The manifest's dispatch relation: (bank, address) -> entry function.
std::map<std::pair<unsigned, unsigned>, std::string> relation() {
    std::map<std::pair<unsigned, unsigned>, std::string> out;
    std::ifstream in(KESTREL_DISPATCH_MANIFEST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, name;
        unsigned bank, addr;
        if (f >> kind >> std::hex >> bank >> addr >> name && kind == "entry") out[{bank, addr}] = name;
    }
    return out;
}

machine boot() {
    std::ifstream in(KESTREL_DISPATCH_CART, std::ios::binary);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    machine m(gb_create(nullptr));
    EXPECT_TRUE(gb_load_rom(m.get(), rom.data(), rom.size()));
    m->mbc_type = rom.size() > 0x147 ? rom[0x147] : 0;
    gb_reset(m.get(), true);
    return m;
}

void run(gb_context* ctx, const gb_page_table* table, int frames) {
    gb_set_page_table(table);
    for (int i = 0; i < frames; ++i) {
        gb_begin_frame(ctx);
        gb_run_cycles(ctx, 0);
    }
    gb_set_page_table(nullptr);
}

TEST(DispatchTables, EveryTableTargetHasAnEntryFunctionOfItsOwn) {
    const auto entries = relation();
    ASSERT_FALSE(entries.empty()) << KESTREL_DISPATCH_MANIFEST;
    char name[32];
    for (const target& t : kTargets) {
        std::snprintf(name, sizeof name, "entry_%02X_%04X", t.bank, t.addr);
        auto it = entries.find({t.bank, t.addr});
        ASSERT_NE(it, entries.end()) << name << ", reached by " << t.reached_by;
        EXPECT_EQ(it->second, name) << "reached by " << t.reached_by;
    }
    EXPECT_FALSE(entries.count({0, kNotCode})) << "an address of bytes that do not decode";
    EXPECT_FALSE(entries.count({0, kUnreached})) << "an entry read past the end of its table";
}

class DispatchTablesRun : public guest_test::quiet_interpreter {};

TEST_F(DispatchTablesRun, RunsWithoutFallbackAndEndsAsTheInterpreterAlone) {
    machine translated = boot(), interpreted = boot();
    run(translated.get(), &kt_dispatch_tables::page_table, 3);
    run(interpreted.get(), nullptr, 3);
    EXPECT_EQ(translated->total_fallbacks, 0u) << "first at " << std::hex << translated->fallback_addr;
    EXPECT_EQ(translated->total_entries, 0u) << "the interpreter ran";
    for (const target& t : kTargets)
        EXPECT_EQ(gb_read8(translated.get(), t.counter), 1) << std::hex << t.addr << ", reached by " << t.reached_by;
    EXPECT_TRUE(translated->halted);
    EXPECT_EQ(guest_test::state_difference(translated.get(), interpreted.get()), "");
}

}  // namespace
