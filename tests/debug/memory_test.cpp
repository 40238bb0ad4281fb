// The memory commands on a colour machine with an MBC1 cartridge of our own
// (every ROM bank holds its number, 32 KiB of battery RAM): the direct
// resolver against the bus, the commands' replies and clamps, and banks
// named by the client that lie far outside the arrays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gb.h"
#include "debug/memory.h"
#include "server_fixture.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

// The 16-bit underlying type lets the names be passed as bus addresses without a cast.
enum : uint16_t { LCDC = 0xFF40, VBK = 0xFF4F, SVBK = 0xFF70 };
// The huge-bank rows use address 0x4010 for this reason: its offset within the bank is 0x10, so a
// bank offset cut to 32 bits would land exactly on this byte.
constexpr uint8_t BANK0_MARK = 0xAB;  // at ROM offset 0x10: what a bank offset wrapped to 0 would read

// MBC1 unless another cartridge type is given.
ctx_ptr make_machine(uint8_t type = 0x03) {
    // 0x20000 bytes are eight ROM banks of 16 KiB, so bank 8 is the first one past the image. The
    // 32 KiB of cartridge RAM make four banks of 8 KiB, so RAM bank 4 is the first one outside.
    const std::vector<uint8_t> rom = cart::builder(0x20000)
                                         .type(type)
                                         .ram_code(3)
                                         .cgb_flag(0x80)
                                         .title("MEMORY")
                                         .number_banks()
                                         .at(0x10, {BANK0_MARK})
                                         .build();
    gb_config c{};
    c.model = 1;
    c.cgb_supported = true;
    c.reserved1 = 1;
    c.serial_enabled = 1;
    c.reserved2 = 100;
    ctx_ptr ctx = boot_context(rom, c);
    gb_context* m = ctx.get();
    gb_write8(m, 0x0000, 0x0A);  // cartridge RAM on
    gb_write8(m, LCDC, 0x00);    // LCD off: the bus blocks neither VRAM nor OAM
    // i * 7 alone repeats every 256 bytes and would make all 4 KiB banks equal. Adding the bank
    // number keeps them apart: the first byte of bank 3 is 3.
    for (uint32_t i = 0; i < 0x8000; ++i) m->wram[i] = uint8_t(i * 7 + (i >> 12));
    // The second 8 KiB bank is shifted by 0x40 for the same reason, so a read from the wrong VRAM
    // bank shows.
    for (uint32_t i = 0; i < 0x4000; ++i) m->vram[i] = uint8_t(i * 3 + (i >> 13) * 0x40);
    // Sprite n starts at byte 4 * n, so sprite 2 holds 0x88 to 0x8B, the 136, 137, 138 and 0x8B
    // expected from read_oam.
    for (uint32_t i = 0; i < 160; ++i) m->oam[i] = uint8_t(0x80 + i);
    // Values from 1 to 127, never 0, so a byte that reads as 00 because it is unmapped cannot pass
    // for HRAM.
    for (uint32_t i = 0; i < 127; ++i) m->hram[i] = uint8_t(i + 1);
    // The multiplication binds before the XOR: bank 2 starts with 0x22 and bank 3 with 0x33.
    for (uint32_t i = 0; i < m->eram_size; ++i) m->eram[i] = uint8_t(i ^ (i >> 13) * 0x11);
    return ctx;
}

// A direct read at the current banks sees what the bus sees, extension
// memory windows and the echo area included.
TEST(DebugResolver, DirectReadsAtTheCurrentBanksMatchTheBus) {
    // The resolver returns a pointer into the machine's arrays instead of going through the bus,
    // so it has to repeat the bus's bank rules. This test compares the two over nearly the whole
    // address space.
    ctx_ptr ctx = make_machine(0x1B);  // MBC5: ROM and RAM banks chosen apart
    gb_context* m = ctx.get();
    ASSERT_TRUE(gb_ext_alloc(m, 2, 0x100, 0x4000));
    ASSERT_TRUE(gb_ext_set_eram_window(m, 0x100, 0x80, 0x1000));
    ASSERT_TRUE(gb_ext_set_window2(m, 3, 0x200, 0x2000));
    // Filled after the windows are set, with bytes that depend on both halves of the offset, so a
    // window that starts at the wrong place is noticed.
    for (uint32_t i = 0; i < m->ext.size; ++i) m->ext.buffer[i] = uint8_t(0xC0 ^ i ^ (i >> 8));
    // Four WRAM banks times two ROM banks give eight passes. The RAM bank follows from the WRAM
    // bank by its low two bits, so 1, 2, 3 and 5 select RAM banks 1, 2, 3 and 1.
    for (uint8_t wram_bank : {1, 2, 3, 5}) {
        for (uint8_t rom_bank : {1, 6}) {
            gb_write8(m, SVBK, wram_bank);
            gb_write8(m, 0x2000, rom_bank);
            gb_write8(m, 0x4000, uint8_t(wram_bank & 3));  // RAM bank
            // A 32-bit counter, since a 16-bit one would wrap to 0 before reaching 0x10000 and the
            // loop would not end.
            for (uint32_t a = 0; a < 0x10000; ++a) {
                if ((a >= 0xFEA0 && a < 0xFF80) || a == 0xFFFF) continue;  // unmapped, or register reads
                // The four numbers are the ROM, RAM, WRAM and VRAM bank, in this order; -1 asks
                // for the bank that is selected at the moment.
                const uint8_t* p = debug_guest_ptr_banked_in(m, uint16_t(a), -1, -1, -1, -1);
                // Fatal, because the next line reads through the pointer.
                ASSERT_NE(p, nullptr) << std::hex << a;
                ASSERT_EQ(*p, gb_read8(m, uint16_t(a))) << std::hex << "addr " << a << " wram bank " << int(wram_bank);
            }
        }
    }
    // Addresses without a byte behind them give a null pointer, and so does a missing machine.
    // Callers must check the result before they read.
    EXPECT_EQ(debug_guest_ptr_banked_in(m, 0xFEA0, -1, -1, -1, -1), nullptr);
    EXPECT_EQ(debug_guest_ptr_banked_in(m, 0xFFFF, -1, -1, -1, -1), nullptr);
    EXPECT_EQ(debug_guest_ptr_banked_in(nullptr, 0xC000, -1, -1, -1, -1), nullptr);
}

// Banks far outside the arrays: computed in 64 bits, so they can no longer
// wrap back into range (0x40000 * 0x4000 and 0x80000 * 0x2000 are 2^32).
TEST(DebugResolver, HugeBanksResolveToNothing) {
    // ROM and RAM banks are checked against the size of their array, while WRAM and VRAM banks are
    // reduced to the bits the hardware has.
    ctx_ptr ctx = make_machine();
    gb_context* m = ctx.get();
    struct row {
        const char* fault;
        uint16_t addr;
        // -1 leaves the other kind of bank at its current value, so each row tests one number.
        int32_t rom, ram;
    } rows[] = {
        {"ROM bank wrapping to 0", 0x4010, 0x40000, -1},
        {"largest ROM bank", 0x7FFF, 0x7FFFFFFF, -1},
        {"RAM bank wrapping to 0", 0xA000, -1, 0x80000},
        {"largest RAM bank", 0xBFFF, -1, 0x7FFFFFFF},
        {"ROM bank past the image", 0x4000, 8, -1},
        {"RAM bank past the RAM", 0xA000, -1, 4},
    };
    // The first and third rows give byte offsets that start at 2^32, which would be 0 in 32 bits.
    // The last two, 8 and 4, are the smallest numbers past the image and the RAM.
    for (const row& r : rows) EXPECT_EQ(debug_guest_ptr_banked_in(m, r.addr, r.rom, r.ram, -1, -1), nullptr) << r.fault;
    // A negative bank is the current one.
    gb_write8(m, 0x2000, 3);
    // Checked for null on its own first, as the next line reads through the same pointer. Bank 3
    // begins with its number, so the byte read there proves which bank was used.
    ASSERT_NE(debug_guest_ptr_banked_in(m, 0x4000, -5, -1, -1, -1), nullptr);
    EXPECT_EQ(*debug_guest_ptr_banked_in(m, 0x4000, -5, -1, -1, -1), 3);
    // Huge WRAM and VRAM banks only pick their low bits.
    EXPECT_EQ(debug_guest_ptr_banked_in(m, 0xD000, -1, -1, 0x7FFFFFFF, -1), m->wram + 7 * 0x1000);
    EXPECT_EQ(debug_guest_ptr_banked_in(m, 0x8000, -1, -1, -1, 0x7FFFFFFF), m->vram + 0x2000);
}

// Gives each test a server with a connected client and a freshly filled machine, so tests may
// overwrite memory without affecting one another.
class DebugMemory : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        machine = make_machine();
        // The server gets the raw pointer; the fixture keeps the ownership.
        debug_set_context(machine.get());
    }
    // Every line the request gets back: one, or `lines` for streamed replies.
    std::vector<std::string> ask_lines(const std::string& request, size_t lines) {
        // The request is sent once, and the first reply comes with it. Further lines are then read
        // from the connection. A line that does not arrive in time is added as an empty string, so
        // the result has the expected length and the comparison fails instead of the loop hanging.
        std::vector<std::string> out{ask(request)};
        while (out.size() < lines) out.push_back(the_client().line(serve));
        return out;
    }
    // Lower-case digits with the high half first, as in the replies: 0x0A gives "0a".
    static std::string hex_of(const uint8_t* bytes, size_t n) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; ++i) s += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
        return s;
    }
    ctx_ptr machine;
};

// Pins the exact replies. read_mem takes its address as a number with a C-style prefix, so 49152,
// 0xC000 and 0140000 are the same place, while the other commands read the address as hexadecimal
// even without a prefix.
TEST_F(DebugMemory, CommandRepliesAndClamps) {
    gb_context* m = machine.get();
    // Taken from the array and not through the server, so the expected text does not depend on the
    // code under test.
    const std::string c000 = hex_of(m->wram, 1);
    // Banks 2 and 1 are selected so that the rows naming a bank, and read_vram with its fixed bank
    // 0, would fail if they followed the current selection.
    gb_write8(m, SVBK, 2);
    gb_write8(m, VBK, 1);
    struct row {
        const char* name;
        std::string request;
        // One entry per reply line. The read_io row expects two real bytes, FF7E and FF7F, and 126
        // zero bytes, hence the 252 zeros.
        std::vector<std::string> replies;
    } rows[] = {
        {"decimal address", R"({"cmd":"read_mem","addr":"49152"})",
         {R"({"id":0,"ok":true,"addr":49152,"len":1,"hex":")" + c000 + "\"}"}},
        {"hexadecimal address", R"({"cmd":"read_mem","addr":"0xC000"})",
         {R"({"id":0,"ok":true,"addr":49152,"len":1,"hex":")" + c000 + "\"}"}},
        {"octal address", R"({"cmd":"read_mem","addr":"0140000"})",
         {R"({"id":0,"ok":true,"addr":49152,"len":1,"hex":")" + c000 + "\"}"}},
        {"up to the end of memory, FFFF unmapped", R"({"cmd":"read_mem","addr":"0xFFF0","len":16})",
         {R"({"id":0,"ok":true,"addr":65520,"len":16,"hex":")" + hex_of(m->hram + 0x70, 15) + "00\"}"}},
        {"past the end of memory", R"({"cmd":"read_mem","addr":"0xFFF0","len":17})",
         {R"({"id":0,"ok":false,"error":"invalid address range"})"}},
        {"read at the current ROM bank", R"({"cmd":"read_mem","addr":"16384","len":2})",
         {R"({"id":0,"ok":true,"addr":16384,"len":2,"hex":"0100"})"}},
        {"D000 in WRAM bank 3 whatever SVBK says", R"({"cmd":"peek","addr":"D000","len":2,"wram_bank":3})",
         {R"({"id":0,"ok":true,"addr":"0xD000","offset":0,"len":2,"total":2,"hex":")" + hex_of(m->wram + 0x3000, 2) +
          "\"}"}},
        {"WRAM bank 0 reads bank 1", R"({"cmd":"peek","addr":"D000","len":2,"wram_bank":0})",
         {R"({"id":0,"ok":true,"addr":"0xD000","offset":0,"len":2,"total":2,"hex":")" + hex_of(m->wram + 0x1000, 2) +
          "\"}"}},
        {"FFFF is not mapped directly", R"({"cmd":"peek","addr":"FFFF","len":1})",
         {R"({"id":0,"ok":true,"addr":"0xFFFF","offset":0,"len":1,"total":1,"hex":"00"})"}},
        {"a ROM bank past the image reads 00", R"({"cmd":"peek","addr":"4000","len":1,"rom_bank":"262144"})",
         {R"({"id":0,"ok":true,"addr":"0x4000","offset":0,"len":1,"total":1,"hex":"00"})"}},
        {"read_vram is bank 0 with VBK 1", R"({"cmd":"read_vram","addr":"8000","len":3})",
         {R"({"id":0,"ok":true,"addr":"0x8000","len":3,"hex":")" + hex_of(m->vram, 3) + "\"}"}},
        {"read_vram outside VRAM", R"({"cmd":"read_vram","addr":"9FFF","len":2})",
         {R"({"id":0,"ok":true,"addr":"0x9FFF","len":2,"hex":")" + hex_of(m->vram + 0x1FFF, 1) + "00\"}"}},
        {"read_ram clamps to 256", R"({"cmd":"read_ram","addr":"C000","len":5000})",
         {R"({"id":0,"ok":true,"addr":"0xC000","len":256,"hex":")" + hex_of(m->wram, 256) + "\"}"}},
        {"read_io clamps to 128 and stops at FF7F", R"({"cmd":"read_io","addr":"FF7E","len":200})",
         {R"({"id":0,"ok":true,"addr":"0xFF7E","len":128,"hex":")" + hex_of(m->io + 0x7E, 2) +
          std::string(252, '0') + "\"}"}},
        {"one sprite", R"({"cmd":"read_oam","index":2})",
         {R"({"id":0,"ok":true,"index":2,"y":136,"x":137,"tile":138,"flags":"0x8B"})"}},
        {"index 40 gives all of OAM", R"({"cmd":"read_oam","index":40})",
         {R"({"id":0,"ok":true,"count":40,"hex":")" + hex_of(m->oam, 160) + "\"}"}},
        {"dump wraps at 16 bits", R"({"cmd":"dump_ram","addr":"FF80","len":512})",
         {R"({"id":0,"ok":true,"addr":"0xFF80","offset":0,"len":256,"hex":")", R"({"id":0,"ok":true,"addr":"0x0080","offset":256,"len":256,"hex":")"}},
    };
    // The dump row shows the address wrapping: 0xFF80 + 256 is 0x10080, so the second line starts
    // at 0x0080.
    for (const row& r : rows) {
        // The number of expected replies decides how many lines are read, so a row has to list all
        // lines of its reply or the rest would be taken for the answer to the next request.
        const std::vector<std::string> got = ask_lines(r.request, r.replies.size());
        for (size_t i = 0; i < r.replies.size(); ++i) {
            if (r.replies[i].back() == '"')  // a prefix: the bytes are checked below
                EXPECT_EQ(got[i].rfind(r.replies[i], 0), 0u) << r.name << "\n" << got[i];
            else
                EXPECT_EQ(got[i], r.replies[i]) << r.name;
        }
    }
}

// The whole text must be one number. "08" fails because a leading 0 means octal, which has no
// digit 8; spaces, signs, a prefix without digits and values above 65535 fail as well.
TEST_F(DebugMemory, ReadMemAddressMustBeOneWholeNumber) {
    for (const char* addr : {"-1", "0x", "12ab", "65536", "0x10000", "08", " 1", "1 ", "+5", ""}) {
        EXPECT_EQ(ask(std::string(R"({"cmd":"read_mem","addr":")") + addr + "\"}"),
                  R"({"id":0,"ok":false,"error":"invalid address range"})")
            << "addr '" << addr << "'";
    }
    // The length has to be from 1 to 4096. Unlike read_ram, which clamps, this command refuses
    // what lies outside.
    for (const char* len : {"0", "4097", "-3"})
        EXPECT_EQ(ask(std::string(R"({"cmd":"read_mem","addr":"0","len":)") + len + "}"),
                  R"({"id":0,"ok":false,"error":"invalid address range"})")
            << "len " << len;
    EXPECT_EQ(ask(R"({"cmd":"read_mem"})"), R"({"id":0,"ok":false,"error":"missing context/addr"})");
    const std::string whole = ask(R"({"cmd":"read_mem","addr":"0","len":4096})");
    EXPECT_EQ(whole.rfind(R"({"id":0,"ok":true,"addr":0,"len":4096,"hex":")", 0), 0u);
    // The largest read must come back complete: 4096 bytes are 8192 digits on top of the fixed
    // text.
    EXPECT_EQ(whole.size(), std::string(R"({"id":0,"ok":true,"addr":0,"len":4096,"hex":""})").size() + 8192);
}

// read_io shows the stored byte, whereas read_ram and dump_ram show what a program on the machine
// would read.
TEST_F(DebugMemory, DumpAndReadRamGoThroughTheBus) {
    gb_context* m = machine.get();
    // Stored straight into the array, since a write through the bus would apply the register's own
    // rules.
    m->io[0x00] = 0x10;  // P1 with the buttons group selected: the read logic fills the low nibble
    const std::string stored = ask(R"({"cmd":"read_io","addr":"FF00"})");
    const std::string bus = ask(R"({"cmd":"read_ram","addr":"FF00"})");
    EXPECT_EQ(stored, R"({"id":0,"ok":true,"addr":"0xFF00","len":1,"hex":"10"})");
    const uint8_t p1 = gb_read8(m, 0xFF00);
    EXPECT_EQ(bus, R"({"id":0,"ok":true,"addr":"0xFF00","len":1,"hex":")" + hex_of(&p1, 1) + "\"}");
    // Makes sure that the two paths really differ for this byte; if they were equal, the checks
    // above would not show which path a command takes.
    EXPECT_NE(stored, bus);

    const std::vector<std::string> lines = ask_lines(R"({"cmd":"dump_ram","addr":"FF80","len":300})", 2);
    std::vector<uint8_t> want;
    // The cast wraps the address just as the dump does: after 128 bytes the sum passes 0xFFFF and
    // goes on at 0x0000, in ROM.
    for (uint32_t i = 0; i < 300; ++i) want.push_back(gb_read8(m, uint16_t(0xFF80 + i)));
    EXPECT_EQ(lines[0], R"({"id":0,"ok":true,"addr":"0xFF80","offset":0,"len":256,"hex":")" + hex_of(want.data(), 256) +
                            "\"}");
    // 300 bytes are split into 256 and 44. The second line names its own wrapped address and its
    // offset from the start.
    EXPECT_EQ(lines[1], R"({"id":0,"ok":true,"addr":"0x0080","offset":256,"len":44,"hex":")" +
                            hex_of(want.data() + 256, 44) + "\"}");
}

// Poke writes byte by byte into the arrays. It ends with an error at the first address that is not
// RAM, and the bytes written before that stay.
TEST_F(DebugMemory, PokeWritesArraysOnlyAndStopsAtNotRam) {
    gb_context* m = machine.get();
    const std::vector<uint8_t> rom_before(m->rom, m->rom + m->rom_size);
    // The second byte of the poke at 7FFF would fall on 8000, the first byte of VRAM. It must stay
    // unchanged, because the write stops at the ROM address before it.
    const uint8_t vram0 = m->vram[0];
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"7FFF","hex":"0102"})"), R"({"id":0,"ok":false,"error":"not RAM"})");
    EXPECT_EQ(std::vector<uint8_t>(m->rom, m->rom + m->rom_size), rom_before);
    EXPECT_EQ(m->vram[0], vram0);

    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"FFFE","hex":"0102"})"), R"({"id":0,"ok":false,"error":"not RAM"})");
    // The first of the two bytes went to FFFE, which is 0xFF80 + 0x7E, before FFFF ended the
    // write. An error reply therefore does not mean that nothing was written.
    EXPECT_EQ(m->hram[0x7E], 0x01);
    // I/O registers are not plain memory either; changing one needs write_ram, which goes through
    // the bus.
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"FF40","hex":"91"})"), R"({"id":0,"ok":false,"error":"not RAM"})");

    // Complete pairs are written; a last single digit is ignored.
    const uint8_t next = m->wram[0x11];
    // "aBc" is one complete pair, in mixed case, and a single digit. AB is written and the next
    // byte keeps its value.
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"C010","hex":"aBc"})"), R"({"id":0,"ok":true})");
    EXPECT_EQ(m->wram[0x10], 0xAB);
    EXPECT_EQ(m->wram[0x11], next);

    // A bad digit anywhere refuses the whole text before any byte is written.
    const std::vector<uint8_t> wram_before(m->wram, m->wram + 0x100);
    // Some of these texts begin with good pairs, such as 12 and 34 in "12345x". The unchanged copy
    // compared below shows that the digits are checked before the first write.
    for (const char* hex : {"01zz", "0g", "01 02", "12345x", "-1"})
        EXPECT_EQ(ask(std::string(R"({"cmd":"poke","addr":"C020","hex":")") + hex + "\"}"),
                  R"({"id":0,"ok":false,"error":"bad hex"})")
            << hex;
    EXPECT_EQ(std::vector<uint8_t>(m->wram, m->wram + 0x100), wram_before);

    // Explicit banks, and no battery dirty flag for a direct write.
    m->eram_dirty = 0;
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"A001","hex":"5566","ram_bank":2})"), R"({"id":0,"ok":true})");
    // The bank given in the request is used whatever bank is selected: bank 2 starts at 2 *
    // 0x2000, and address A001 adds 1.
    EXPECT_EQ(m->eram[2 * 0x2000 + 1], 0x55);
    EXPECT_EQ(m->eram[2 * 0x2000 + 2], 0x66);
    // A direct write goes around the mapper, so it does not mark the battery RAM as changed. The
    // write_ram test shows the opposite.
    EXPECT_EQ(m->eram_dirty, 0);
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"D000","hex":"77","wram_bank":6})"), R"({"id":0,"ok":true})");
    EXPECT_EQ(m->wram[6 * 0x1000], 0x77);
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"8000","hex":"99","vram_bank":1})"), R"({"id":0,"ok":true})");
    EXPECT_EQ(m->vram[0x2000], 0x99);
}

// 524288 is 0x80000, and times 0x2000 it is 2^32, which would wrap to bank 0 in 32 bits. 4 is the
// first bank past the 32 KiB. All of them must be refused without changing a byte.
TEST_F(DebugMemory, PokeBanksOutsideTheArraysTouchNothing) {
    gb_context* m = machine.get();
    const std::vector<uint8_t> eram_before(m->eram, m->eram + m->eram_size);
    for (const char* bank : {"524288", "262144", "2147483647", "4"})
        EXPECT_EQ(ask(std::string(R"({"cmd":"poke","addr":"A000","hex":"ff","ram_bank":)") + bank + "}"),
                  R"({"id":0,"ok":false,"error":"not RAM"})")
            << bank;
    EXPECT_EQ(std::vector<uint8_t>(m->eram, m->eram + m->eram_size), eram_before);
    // A negative bank is the current one.
    m->ram_bank = 1;
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"A000","hex":"ee","ram_bank":-5})"), R"({"id":0,"ok":true})");
    // With bank 1 selected, -5 resolves to bank 1, whose first byte is at 0x2000.
    EXPECT_EQ(m->eram[0x2000], 0xEE);
    // The wrapped offset would have read bank 0's mark.
    EXPECT_EQ(ask(R"({"cmd":"peek","addr":"4010","len":1,"rom_bank":262144})"),
              R"({"id":0,"ok":true,"addr":"0x4010","offset":0,"len":1,"total":1,"hex":"00"})");
    // Confirms that the mark really is at 0x10. Without this the 00 above would not prove that the
    // offset did not wrap.
    EXPECT_EQ(ask(R"({"cmd":"peek","addr":"0010","len":1})"),
              R"({"id":0,"ok":true,"addr":"0x0010","offset":0,"len":1,"total":1,"hex":"ab"})");
}

// write_ram behaves like a store by the running program: mapper registers react and battery RAM is
// marked as changed.
TEST_F(DebugMemory, WriteRamTakesTheBusWithItsEffects) {
    gb_context* m = machine.get();
    // An address in the ROM area is a mapper register on the bus. The write selects bank 5, which
    // the read_mem below confirms by the number at the start of the bank.
    EXPECT_EQ(ask(R"({"cmd":"write_ram","addr":"2000","val":"05"})"), R"({"id":0,"ok":true})");
    EXPECT_EQ(m->rom_bank, 5);
    EXPECT_EQ(ask(R"({"cmd":"read_mem","addr":"0x4000"})"), R"({"id":0,"ok":true,"addr":16384,"len":1,"hex":"05"})");
    EXPECT_EQ(ask(R"({"cmd":"poke","addr":"2000","hex":"03"})"), R"({"id":0,"ok":false,"error":"not RAM"})");
    // The poke to the same address was refused and did not reach the mapper, so the bank stays at
    // 5.
    EXPECT_EQ(m->rom_bank, 5);

    m->eram_dirty = 0;
    EXPECT_EQ(ask(R"({"cmd":"write_ram","addr":"A000","hex":"0102"})"), R"({"id":0,"ok":true})");
    // The bank is taken from the machine and not assumed to be 0, because the bus writes to
    // whichever RAM bank is selected.
    EXPECT_EQ(m->eram[m->ram_bank * 0x2000], 0x01);
    EXPECT_EQ(m->eram[m->ram_bank * 0x2000 + 1], 0x02);
    EXPECT_NE(m->eram_dirty, 0);  // the bus marks battery RAM for saving

    const uint8_t before = m->wram[0x30];
    // The data is made of bare digit pairs, so the x of a prefix is a bad digit, although an
    // address may carry one. Nothing is written.
    EXPECT_EQ(ask(R"({"cmd":"write_ram","addr":"C030","hex":"0x12"})"), R"({"id":0,"ok":false,"error":"bad hex"})");
    EXPECT_EQ(m->wram[0x30], before);
    EXPECT_EQ(ask(R"({"cmd":"write_ram","addr":"C030"})"), R"({"id":0,"ok":false,"error":"missing hex or val"})");
    EXPECT_EQ(ask(R"({"cmd":"write_ram","val":"1"})"), R"({"id":0,"ok":false,"error":"missing addr"})");
}

using DebugMemoryWithoutMachine = debug_server_fixture;

// Uses the server without a machine set. Each command has to check for the context before it
// touches memory.
TEST_F(DebugMemoryWithoutMachine, EveryMemoryCommandNeedsAContext) {
    for (const char* request :
         {R"({"cmd":"read_ram","addr":"C000"})", R"({"cmd":"dump_ram","addr":"C000"})",
          R"({"cmd":"write_ram","addr":"C000","val":"1"})", R"({"cmd":"peek","addr":"C000"})",
          R"({"cmd":"poke","addr":"C000","hex":"01"})", R"({"cmd":"read_oam"})", R"({"cmd":"read_vram","addr":"8000"})",
          R"({"cmd":"read_io","addr":"FF00"})"})
        EXPECT_EQ(ask(request), R"({"id":0,"ok":false,"error":"no context"})") << request;
    // read_mem reports a missing machine and a missing address with one shared message, so it is
    // checked apart from the others.
    EXPECT_EQ(ask(R"({"cmd":"read_mem","addr":"0"})"), R"({"id":0,"ok":false,"error":"missing context/addr"})");
}

}  // namespace
