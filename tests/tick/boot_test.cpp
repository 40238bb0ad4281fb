/*
 * Checks the state a machine holds when a game is about to start, reached either by setting the
 * post-boot values directly or by running a boot ROM. Each test builds its own Machine, prepares
 * the context behind it, calls gb_reset or gb_boot_hle, and then reads registers, I/O and memory
 * back. Where a test lends a local ROM vector to the context by raw pointer, the pointer is set
 * before the reset, which may read the header, and cleared at the end. The last part goes through
 * gb_load_rom with platform callbacks, so a clock record takes the same path as at a game start.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "frontend/shared/gb_sha256.h"
#include "machine.h"

namespace {

// One row of expected values per hardware model. The rows below are filled by position, so a field
// moved or inserted here shifts every value after it.
struct PostBoot {
    const char* name;
    bool cgb, compat, gba;
    uint8_t a, f, b, c, d, e, h, l;
    // The whole 16-bit divider. FF04 shows only its upper byte, so 0xABCC must read back as 0xAB.
    uint16_t div;
    uint8_t sc, dma, key1, if_;
};

// The parameterized cases are registered as Models/ResetState, so the plain TESTs below can use
// the name ResetState without a clash.
class ResetState : public ::testing::TestWithParam<PostBoot> {};

TEST_P(ResetState, RegistersAndIoPerModel) {
    const PostBoot& p = GetParam();
    Machine m(p.cgb, p.compat);
    // Set after construction, so the reset has to follow it. The gba row differs from the cgb row
    // only in this flag and in B, 01 instead of 00.
    m.ctx->is_gba = p.gba;
    gb_reset(m.ctx, true);
    gb_context* c = m.ctx;
    EXPECT_EQ(c->a, p.a);
    EXPECT_EQ(c->f, p.f);
    EXPECT_EQ(c->b, p.b);
    EXPECT_EQ(c->c, p.c);
    EXPECT_EQ(c->d, p.d);
    EXPECT_EQ(c->e, p.e);
    EXPECT_EQ(c->h, p.h);
    EXPECT_EQ(c->l, p.l);
    EXPECT_EQ(c->sp, 0xFFFE);
    EXPECT_EQ(c->pc, 0x0100);
    // Z and N are constants because F is B0 or 80 in the table, both with bit 7 set and bit 6
    // clear. H and C are taken from bits 5 and 4: B0 gives 1 and 1, 80 gives 0 and 0.
    EXPECT_EQ(c->f_z, 1);
    EXPECT_EQ(c->f_n, 0);
    EXPECT_EQ(c->f_h, (p.f >> 5) & 1);
    EXPECT_EQ(c->f_c, (p.f >> 4) & 1);
    EXPECT_EQ(c->div_counter, p.div);
    EXPECT_EQ(gb_read8(c, 0xFF04), p.div >> 8);
    EXPECT_EQ(m.io(0xFF02), p.sc);
    EXPECT_EQ(m.io(0xFF46), p.dma);
    EXPECT_EQ(m.io(0xFF4D), p.key1);
    EXPECT_EQ(m.io(0xFF0F), p.if_);
    EXPECT_EQ(m.io(0xFF00), 0xCF);
    EXPECT_EQ(m.io(0xFF07), 0xF8);
    EXPECT_EQ(m.io(0xFF26), 0xF1);
    EXPECT_EQ(m.io(0xFFFF), 0x00);
    EXPECT_EQ(c->boot_rom_mapped, 0);
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->serial_cycles_remaining, -1);
    EXPECT_EQ(c->last_joypad, 0xFF);
}

// The name of each row becomes the end of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, ResetState,
    ::testing::Values(
        PostBoot{"dmg", false, false, false, 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, 0x7E, 0xFF, 0x00,
                 0xE1},
        PostBoot{"cgb", true, false, false, 0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000, 0x7F, 0x00, 0x7E,
                 0xE1},
        PostBoot{"gba", true, false, true, 0x11, 0x80, 0x01, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000, 0x7F, 0x00, 0x7E,
                 0xE1},
        PostBoot{"compat", true, true, false, 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000, 0x7F, 0x00, 0x7E,
                 0xE1}),
    [](const auto& info) { return std::string(info.param.name); });

// A header whose title bytes sum to `sum` with the given licensee bytes.
std::vector<uint8_t> rom_with_title_sum(uint8_t sum, uint8_t old_licensee, char new0, char new1) {
    std::vector<uint8_t> rom(0x8000, 0);
    // The other title bytes stay zero, so this one byte is the whole sum.
    rom[0x134] = sum;
    rom[0x144] = uint8_t(new0);
    rom[0x145] = uint8_t(new1);
    // The value 0x33 sends the check on to the two-character code at 0x144; with 0x01 that code
    // plays no part.
    rom[0x14B] = old_licensee;
    return rom;
}

// Sums 43 and 58 give HL=991A and sum 12 gives 007C. The third case repeats sum 43 with licensee
// "00" and must fall back to 007C, which shows that the licensee is tested before the sum.
TEST(ResetState, CompatibilityChecksumPicksTheBootRegisters) {
    struct Case {
        uint8_t sum, licensee;
        char n0, n1;
        uint8_t c, h, l;
    } cases[] = {
        {0x43, 0x01, 0, 0, 0x43, 0x99, 0x1A},
        {0x58, 0x33, '0', '1', 0x58, 0x99, 0x1A},
        {0x43, 0x33, '0', '0', 0x00, 0x00, 0x7C},  // another licensee: no checksum
        {0x12, 0x01, 0, 0, 0x12, 0x00, 0x7C},
    };
    for (const Case& k : cases) {
        Machine m(true, true);
        std::vector<uint8_t> rom = rom_with_title_sum(k.sum, k.licensee, k.n0, k.n1);
        m.ctx->rom = rom.data();
        m.ctx->rom_size = rom.size();
        gb_reset(m.ctx, true);
        // The cast makes a failure print the sum as a number; a uint8_t would be printed as a
        // character.
        EXPECT_EQ(m.ctx->c, k.c) << int(k.sum);
        EXPECT_EQ(m.ctx->h, k.h) << int(k.sum);
        EXPECT_EQ(m.ctx->l, k.l) << int(k.sum);
        // The vector is declared after the Machine and so is destroyed first. Clearing the pointer
        // keeps the Machine's teardown from seeing freed memory.
        m.ctx->rom = nullptr;
        m.ctx->rom_size = 0;
    }
}

// Every field gets a value that differs from the expected one, so a field the reset forgets shows
// up. The cycle count and WRAM must come through unchanged.
TEST(ResetState, ClearsRunStateAndKeepsMemories) {
    Machine m;
    gb_context* c = m.ctx;
    c->ime = 1;
    c->halted = 1;
    c->dma.active = 1;
    c->serial_transfer.active = 1;
    c->tima_reload_pending = 3;
    c->total_fallbacks = 9;
    c->guest_frame = 7;
    c->cycles = 1234;
    c->wram[5] = 0x66;
    // Index 0x40 is register FF40. With zero stored here, the 91 read at the end can only come
    // from the reset.
    c->io[0x40] = 0x00;
    c->mbc_mode = 1;
    gb_reset(c, true);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->serial_transfer.active, 0);
    EXPECT_EQ(c->tima_reload_pending, 0);
    EXPECT_EQ(c->total_fallbacks, 0u);
    EXPECT_EQ(c->guest_frame, 0u);
    EXPECT_EQ(c->mbc_mode, 0);
    EXPECT_EQ(c->cycles, 1234u);
    EXPECT_EQ(c->wram[5], 0x66);
    EXPECT_EQ(m.io(0xFF40), 0x91);  // the PPU's post-boot LCDC
}

TEST(ResetState, ClockRestoredFromItsRecordSurvivesResets) {
    Machine m;
    gb_rtc& r = m.ctx->rtc;
    r.s = 12;
    r.h = 5;
    r.dh = 0x40;  // halted
    r.latched_s = 11;
    r.last_time = 0x1234;
    gb_reset(m.ctx, true);  // not restored: the clock starts from zero
    EXPECT_EQ(r.s, 0);
    EXPECT_EQ(r.last_time, 0u);
    EXPECT_EQ(r.active, 1);

    r.s = 12;
    r.h = 5;
    r.dh = 0x40;
    r.latched_s = 11;
    r.last_time = 0x1234;
    // This flag alone separates the two halves of the test. The second reset checks that the first
    // one does not use it up.
    r.restored = 1;
    gb_reset(m.ctx, true);
    gb_reset(m.ctx, true);
    EXPECT_EQ(r.s, 12);
    EXPECT_EQ(r.h, 5);
    EXPECT_EQ(r.latched_s, 11);
    EXPECT_EQ(r.last_time, 0x1234u);
    EXPECT_EQ(r.active, 0);  // follows the halt bit
}

TEST(ResetState, WithoutBootRomFallsBackToHle) {
    Machine m;
    testing::internal::CaptureStderr();
    gb_reset(m.ctx, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GB] reset(skip_bootrom=false) with no boot ROM loaded; using HLE post-boot state\n"),
              std::string::npos);
    EXPECT_EQ(m.ctx->pc, 0x0100);
    EXPECT_EQ(m.ctx->boot_rom_mapped, 0);
}

// A successful load only stores the image and its hash; mapping waits for a reset. A refused load,
// by size or by null data, must leave the pointer null or the earlier image in place.
TEST(BootRom, LoadChecksSizeAndKeepsThePreviousImage) {
    Machine m;
    std::vector<uint8_t> image(256, 0x31);
    std::vector<uint8_t> wrong(257, 0x00);
    EXPECT_FALSE(gb_load_boot_rom(m.ctx, wrong.data(), wrong.size()));
    EXPECT_EQ(m.ctx->boot_rom, nullptr);
    ASSERT_TRUE(gb_load_boot_rom(m.ctx, image.data(), image.size()));
    EXPECT_EQ(m.ctx->boot_rom_size, 256u);
    EXPECT_EQ(m.ctx->boot_rom_mapped, 0);
    char hex[65];
    gb_sha256_hex(image.data(), image.size(), hex);
    char stored[65];
    // Each call writes two digits and a terminator, which the next call overwrites. The last
    // terminator lands at index 64, hence the 65 bytes.
    for (int i = 0; i < 32; i++) std::snprintf(stored + 2 * i, 3, "%02x", m.ctx->boot_rom_sha256[i]);
    EXPECT_STREQ(stored, hex);
    EXPECT_FALSE(gb_load_boot_rom(m.ctx, wrong.data(), wrong.size()));
    EXPECT_FALSE(gb_load_boot_rom(m.ctx, nullptr, 256));
    ASSERT_NE(m.ctx->boot_rom, nullptr);
    EXPECT_EQ(m.ctx->boot_rom_size, 256u);
    EXPECT_EQ(m.ctx->boot_rom[0], 0x31);
}

TEST(BootRom, ResetMapsItWithZeroRegisters) {
    Machine m;
    // 2304 is 0x900, so the image ends at 08FF. It has a hole at 0100-01FF, where the cartridge
    // stays visible: 0150 reads the ROM's 11, while 0050 and 0250 read the image.
    std::vector<uint8_t> image(2304, 0x00);
    image[0x50] = 0xAA;
    image[0x250] = 0xBB;
    image[0x260] = 0x18;  // JR -2
    image[0x261] = 0xFE;
    std::vector<uint8_t> rom(0x8000, 0x11);
    m.ctx->rom = rom.data();
    m.ctx->rom_size = rom.size();
    ASSERT_TRUE(gb_load_boot_rom(m.ctx, image.data(), image.size()));
    gb_reset(m.ctx, false);
    EXPECT_EQ(m.ctx->boot_rom_mapped, 1);
    EXPECT_EQ(m.ctx->pc, 0);
    EXPECT_EQ(m.ctx->sp, 0);
    EXPECT_EQ(m.ctx->a, 0);
    EXPECT_EQ(m.ctx->f_z, 0);
    EXPECT_EQ(m.ctx->div_counter, 8);
    EXPECT_EQ(m.io(0xFF0F), 0);
    EXPECT_EQ(gb_read8(m.ctx, 0x0050), 0xAA);
    EXPECT_EQ(gb_read8(m.ctx, 0x0150), 0x11);
    EXPECT_EQ(gb_read8(m.ctx, 0x0250), 0xBB);
    // Only addresses covered by the mapped image may run. 0150 lies in the hole and 0900 is the
    // first address past the end, so both are refused.
    EXPECT_TRUE(gb_boot_rom_run(m.ctx, 0x0260));
    EXPECT_FALSE(gb_boot_rom_run(m.ctx, 0x0150));
    EXPECT_FALSE(gb_boot_rom_run(m.ctx, 0x0900));
    // Writing FF50 unmaps the image, after which even address 0000 is refused and 0050 reads the
    // cartridge.
    gb_write8(m.ctx, 0xFF50, 0x01);
    EXPECT_EQ(m.ctx->boot_rom_mapped, 0);
    EXPECT_FALSE(gb_boot_rom_run(m.ctx, 0x0000));
    EXPECT_EQ(gb_read8(m.ctx, 0x0050), 0x11);
    m.ctx->rom = nullptr;
    m.ctx->rom_size = 0;
}

// The image meant here is the cartridge, not a boot ROM: the call fails without one and for a null
// context, and succeeds once a ROM is attached.
TEST(BootRom, HleBootNeedsAnImage) {
    Machine m;
    EXPECT_FALSE(gb_boot_hle(m.ctx));
    EXPECT_FALSE(gb_boot_hle(nullptr));
    std::vector<uint8_t> rom(0x8000, 0);
    m.ctx->rom = rom.data();
    m.ctx->rom_size = rom.size();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gb_boot_hle(m.ctx));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[BOOT] implementation=HLE model=DMG pc=0100\n");
    m.ctx->rom = nullptr;
    m.ctx->rom_size = 0;
}

}  // namespace

namespace {

// A tiny boot ROM: set SP, store a marker in WRAM, jump to the end of its
// area and unmap itself there, so the cartridge starts at 0100.
TEST(BootRom, RunsInTheInterpreterUntilItUnmapsItself) {
    std::vector<uint8_t> image(256, 0x00);
    const uint8_t start[] = {0x31, 0xFE, 0xFF,  // LD SP,FFFE
                             0x3E, 0x42,        // LD A,42
                             0xEA, 0x00, 0xC0,  // LD (C000),A
                             0xC3, 0xFC, 0x00}; // JP 00FC
    std::copy(std::begin(start), std::end(start), image.begin());
    image[0xFC] = 0x3E;  // LD A,01
    image[0xFD] = 0x01;
    // These are the last two bytes of the area, so the PC is already 0100 when the write unmaps
    // the boot ROM and the next fetch comes from the cartridge.
    image[0xFE] = 0xE0;  // LDH (50),A
    image[0xFF] = 0x50;
    std::vector<uint8_t> rom(0x8000, 0x00);
    rom[0x100] = 0x18;  // JR -2 at the cartridge entry
    rom[0x101] = 0xFE;

    Machine m;
    m.ctx->rom = rom.data();
    m.ctx->rom_size = rom.size();
    ASSERT_TRUE(gb_load_boot_rom(m.ctx, image.data(), image.size()));
    gb_reset(m.ctx, false);
    ASSERT_EQ(m.ctx->boot_rom_mapped, 1);
    // The boot program is six instructions long, so 100 steps are plenty; the cap ends the loop if
    // the unmapping never happens.
    int steps = 0;
    while (m.ctx->boot_rom_mapped && steps++ < 100) gb_step(m.ctx);
    EXPECT_EQ(m.ctx->boot_rom_mapped, 0);
    EXPECT_EQ(m.ctx->pc, 0x0100);
    EXPECT_EQ(m.ctx->sp, 0xFFFE);
    EXPECT_EQ(m.ctx->wram[0], 0x42);
    EXPECT_EQ(m.io(0xFF50), 0xFF);
    EXPECT_EQ(gb_read8(m.ctx, 0x0000), 0x00);  // the cartridge again
    m.ctx->rom = nullptr;
    m.ctx->rom_size = 0;
}

}  // namespace

namespace {

// Global because the callback is a plain function and cannot capture a test's local buffer. The
// test clears it before filling it.
uint8_t g_rtc_record[GB_RTC_FILE_SIZE];

bool load_rtc_record(gb_context*, const char*, uint8_t* buffer, size_t size) {
    if (size != GB_RTC_FILE_SIZE) return false;
    std::copy(std::begin(g_rtc_record), std::end(g_rtc_record), buffer);
    return true;
}

// Reports that there is no saved RAM, so the clock record is the only thing restored.
bool no_battery(gb_context*, const char*, uint8_t*, size_t) { return false; }

std::vector<uint8_t> cart(uint8_t type, uint8_t ram_code) {
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0x134] = 'C';
    rom[0x147] = type;
    rom[0x149] = ram_code;
    return rom;
}

// Starting a game loads the cartridge, then resets the machine; the clock
// restored from the cartridge's record must come through those resets.
TEST(ResetState, ClockFromTheRecordSurvivesTheStartOfTheGame) {
    std::fill(std::begin(g_rtc_record), std::end(g_rtc_record), 0);
    const uint8_t head[8] = {0x4C, 0x43, 0x53, 0x4B, 1, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), g_rtc_record);
    g_rtc_record[16] = 0x10;  // last_time
    // Copied to offset 24. The first four bytes come back as s, m, h and dl, and the sixth as
    // latched_s. Live and latched values differ, so a mix-up would be noticed.
    const uint8_t regs[11] = {30, 20, 10, 5, 0x00, 29, 19, 9, 4, 0x00, 0};
    std::copy(std::begin(regs), std::end(regs), g_rtc_record + 24);

    Machine m;
    platform_callbacks cb{};
    cb.load_battery = no_battery;
    cb.load_rtc = load_rtc_record;
    // Must come before gb_load_rom, since loading the cartridge is what asks for the record.
    gb_set_platform_callbacks(m.ctx, &cb);

    std::vector<uint8_t> rom = cart(0x10, 0x02);  // MBC3 with clock, RAM and battery
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_load_rom(m.ctx, rom.data(), rom.size()));
    testing::internal::GetCapturedStdout();
    m.ctx->mbc_type = rom[0x147];
    gb_reset(m.ctx, true);
    ASSERT_TRUE(gb_boot_hle(m.ctx));
    EXPECT_EQ(m.ctx->rtc.s, 30);
    EXPECT_EQ(m.ctx->rtc.m, 20);
    EXPECT_EQ(m.ctx->rtc.h, 10);
    EXPECT_EQ(m.ctx->rtc.dl, 5);
    EXPECT_EQ(m.ctx->rtc.latched_s, 29);
    EXPECT_EQ(m.ctx->rtc.last_time, 0x10u);
    EXPECT_EQ(m.ctx->rtc.active, 1);

    // Another cartridge without a clock record does not inherit it.
    std::vector<uint8_t> other = cart(0x01, 0x00);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_load_rom(m.ctx, other.data(), other.size()));
    testing::internal::GetCapturedStdout();
    // The callback is still installed and would still hand out the record, so the zeros show that
    // a cartridge of type 01 takes over neither the record nor the earlier clock.
    gb_reset(m.ctx, true);
    EXPECT_EQ(m.ctx->rtc.s, 0);
    EXPECT_EQ(m.ctx->rtc.latched_s, 0);
}

}  // namespace
