// Battery RAM and clock persistence through the host callbacks, with an
// in-memory host so each case controls exactly what is stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/gb.h"
#include "machine_fixture.h"

namespace {

// The host's storage: one byte string per (kind, save name).
std::map<std::string, std::vector<uint8_t>> store;
// Keys in the order they were asked for, misses included, so a test can see which names were
// tried.
std::vector<std::string> load_attempts;

bool load_into(const std::string& key, uint8_t* buf, size_t size) {
    load_attempts.push_back(key);
    auto it = store.find(key);
    // The size must match exactly, and the buffer stays untouched on a refusal.
    if (it == store.end() || it->second.size() != size) return false;
    std::memcpy(buf, it->second.data(), size);
    return true;
}
bool mem_load_sav(gb_context*, const char* name, uint8_t* buf, size_t size) {
    return load_into(std::string("sav:") + name, buf, size);
}
bool mem_load_rtc(gb_context*, const char* name, uint8_t* buf, size_t size) {
    return load_into(std::string("rtc:") + name, buf, size);
}
bool mem_save_sav(gb_context*, const char* name, const uint8_t* data, size_t size) {
    store[std::string("sav:") + name].assign(data, data + size);
    return true;
}
bool mem_save_rtc(gb_context*, const char* name, const uint8_t* data, size_t size) {
    store[std::string("rtc:") + name].assign(data, data + size);
    return true;
}
bool failing_save(gb_context*, const char*, const uint8_t*, size_t) { return false; }
// Writes garbage into the buffer and then reports failure, as a host that
// hit a short read would.
bool scribbling_load(gb_context*, const char*, uint8_t* buf, size_t size) {
    std::memset(buf, 0xEE, size / 2);
    return false;
}

// The slots are positional: the last four load and save battery RAM, then load and save the clock
// record.
const platform_callbacks mem_host = {nullptr, nullptr, nullptr, nullptr, mem_load_sav, mem_save_sav, mem_load_rtc, mem_save_rtc};

// Storage, load attempts and the faked time are shared by the whole process, so each test starts
// with both containers empty and the time at 1000.
class Battery : public ::testing::Test {
protected:
    void SetUp() override {
        store.clear();
        load_attempts.clear();
        gb_rtc_set_epoch(1000);
    }
    // Ends the faked time, which would otherwise carry over into later tests.
    void TearDown() override { gb_rtc_set_epoch(-1); }
};

// The day counter has 9 bits: the low eight go to dl and the ninth to bit 0 of dh, beside the halt
// (0x40) and carry (0x80) flags. Day 0x104 with flag 0x80 gives dl 0x04 and dh 0x81. The flags
// passed in must leave bit 0 clear, or they would change the day.
void set_clock(gb_rtc& r, uint8_t s, uint8_t m, uint8_t h, uint16_t day, uint8_t dh_flags) {
    r.s = s;
    r.m = m;
    r.h = h;
    r.dl = uint8_t(day & 0xFF);
    r.dh = uint8_t(dh_flags | ((day >> 8) & 1));
}

TEST_F(Battery, ClockRecordLayout) {
    test_cart cart(0x10, 8192);
    // Setting the callbacks directly skips the load and catch-up, so the record holds exactly the
    // registers set below.
    cart.ctx.callbacks = mem_host;
    set_clock(cart.ctx.rtc, 1, 2, 3, 0x104, 0x80);
    cart.ctx.rtc.latched_s = 9;
    cart.ctx.rtc.latched_dh = 0x41;
    cart.ctx.rtc.latch_state = 1;
    cart.ctx.rtc.last_time = 0x123456;
    ASSERT_TRUE(gb_save_battery(&cart.ctx));
    const std::vector<uint8_t>& rec = store.at("rtc:TESTCART");
    ASSERT_EQ(rec.size(), 40u);
    // Little-endian fields: four identifying bytes, version 1 in four bytes, the save time in
    // eight (1000 is 0x03E8) and last_time in eight. A change here would make existing save files
    // unreadable.
    const std::vector<uint8_t> head = {0x4C, 0x43, 0x53, 0x4B, 1, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                                       0x56, 0x34, 0x12, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.begin() + 24), head);
    // The five live registers come first, then the five latched ones, then latch_state, and zeros
    // fill the record up to 40 bytes.
    const std::vector<uint8_t> regs = {1, 2, 3, 0x04, 0x81, 9, 0, 0, 0, 0x41, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 24, rec.end()), regs);
}

TEST_F(Battery, ClockCatchesUpOverTimeAway) {
    struct Case {
        const char* what;
        uint8_t s, m, h;
        uint16_t day;
        uint8_t flags;
        int64_t saved_at, now;
        uint8_t want_s, want_m, want_h;
        uint16_t want_day;
        uint8_t want_flags;
        uint8_t want_active;
    };
    // In the first row one second turns 23:59:59 on day 511 into day 512, which doesn't fit in 9
    // bits, so the day becomes 0 and the carry is set. In the third, 86461 seconds are one day,
    // one minute and one second, taking day 255 to 256, where only bit 8 is set.
    const Case cases[] = {
        {"one second rolls every field and sets the day carry", 59, 59, 23, 511, 0, 1000, 1001, 0, 0, 0, 0, 0x80, 1},
        {"a halted clock is restored but not advanced", 10, 20, 5, 3, 0x40, 1000, 5000, 10, 20, 5, 3, 0x40, 0},
        {"a day and a bit crosses into day bit 8", 0, 0, 0, 255, 0, 1000, 1000 + 86400 + 61, 1, 1, 0, 256, 0, 1},
        {"an old carry stays set", 0, 0, 0, 0, 0x80, 1000, 1010, 10, 0, 0, 0, 0x80, 1},
        {"a save time of 0 is not advanced", 5, 0, 0, 0, 0, 0, 99999, 5, 0, 0, 0, 0, 1},
        {"a save time after now is not advanced", 5, 0, 0, 0, 0, 2000, 1000, 5, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same title, so a record left from the case before would be found
        // again.
        store.clear();
        {
            test_cart cart(0x10, 8192);
            cart.ctx.callbacks = mem_host;
            set_clock(cart.ctx.rtc, c.s, c.m, c.h, c.day, c.flags);
            // This time goes into the record, so it must be set before the save.
            gb_rtc_set_epoch(c.saved_at);
            ASSERT_TRUE(gb_save_battery(&cart.ctx));
        }
        test_cart cart(0x10, 8192);
        // Installing the callbacks loads the record and advances it to the current time, so the
        // new time has to be in place first.
        gb_rtc_set_epoch(c.now);
        gb_set_platform_callbacks(&cart.ctx, &mem_host);
        const gb_rtc& r = cart.ctx.rtc;
        EXPECT_EQ(r.s, c.want_s);
        EXPECT_EQ(r.m, c.want_m);
        EXPECT_EQ(r.h, c.want_h);
        EXPECT_EQ(r.dl | ((r.dh & 1) << 8), c.want_day);
        // The mask keeps the carry and halt bits and leaves out the day bit, which is checked
        // above.
        EXPECT_EQ(r.dh & 0xC0, c.want_flags);
        EXPECT_EQ(r.active, c.want_active);
        // Only a clock that was actually advanced has its latched registers brought level with the
        // live ones. A halted clock, a save time of 0 or one not before now skips these checks.
        if (c.now > c.saved_at && c.saved_at > 0 && !(c.flags & 0x40)) {
            EXPECT_EQ(r.latched_s, r.s);
            EXPECT_EQ(r.latched_m, r.m);
            EXPECT_EQ(r.latched_h, r.h);
            EXPECT_EQ(r.latched_dl, r.dl);
            EXPECT_EQ(r.latched_dh, r.dh);
        }
    }
}

TEST_F(Battery, ForeignOrDamagedClockRecordIsIgnored) {
    test_cart cart(0x10, 8192);
    set_clock(cart.ctx.rtc, 7, 0, 0, 0, 0);
    std::vector<uint8_t> rec(40, 0);
    rec[0] = 0x4C; rec[1] = 0x43; rec[2] = 0x53; rec[3] = 0x4B; rec[4] = 2;  // version 2
    // This is the seconds byte of the record. Were the record accepted, the clock would read 33
    // instead of 7.
    rec[24] = 33;
    store["rtc:TESTCART"] = rec;
    gb_set_platform_callbacks(&cart.ctx, &mem_host);
    EXPECT_EQ(cart.ctx.rtc.s, 7);
}

TEST_F(Battery, OnlyClockCartridgesWriteTheClockRecord) {
    // Type 0x13 is MBC3 with RAM and battery but no clock, so the save succeeds with the RAM
    // alone.
    test_cart mbc3_ram(0x13, 8192);
    mbc3_ram.ctx.callbacks = mem_host;
    mbc3_ram.eram[5] = 0xAB;
    EXPECT_TRUE(gb_save_battery(&mbc3_ram.ctx));
    EXPECT_EQ(store.count("sav:TESTCART"), 1u);
    EXPECT_EQ(store.count("rtc:TESTCART"), 0u);
    EXPECT_EQ(store["sav:TESTCART"][5], 0xAB);

    // A clock cartridge without RAM has no battery RAM to store, and the save reports false.
    test_cart no_ram(0x10, 0);
    no_ram.ctx.callbacks = mem_host;
    EXPECT_FALSE(gb_save_battery(&no_ram.ctx));
}

TEST_F(Battery, FailedClockSaveFailsTheWholeSave) {
    test_cart cart(0x10, 8192);
    platform_callbacks host = mem_host;
    // The RAM callback still succeeds, so the false result can only come from the clock.
    host.save_rtc = failing_save;
    cart.ctx.callbacks = host;
    EXPECT_FALSE(gb_save_battery(&cart.ctx));
    // A host without a clock callback counts as a failed save too, not as a clock to be skipped.
    host.save_rtc = nullptr;
    cart.ctx.callbacks = host;
    EXPECT_FALSE(gb_save_battery(&cart.ctx));
}

TEST_F(Battery, LoadsOnlyAtFirstInstallationAndOnlyForBatteryCarts) {
    store["sav:TESTCART"] = std::vector<uint8_t>(8192, 0x5A);
    test_cart plain(0x01, 8192);  // MBC1 without battery
    gb_set_platform_callbacks(&plain.ctx, &mem_host);
    EXPECT_EQ(plain.eram[0], 0);

    test_cart cart(0x03, 8192);
    gb_set_platform_callbacks(&cart.ctx, &mem_host);
    EXPECT_EQ(cart.eram[0], 0x5A);
    // Stands for play since the load. A second load would put the stored 0x5A back over it.
    cart.eram[0] = 1;
    gb_set_platform_callbacks(&cart.ctx, &mem_host);  // not the first installation
    EXPECT_EQ(cart.eram[0], 1);
}

TEST_F(Battery, CustomSaveNameFallsBackToTheHeaderTitle) {
    store["sav:TESTCART"] = std::vector<uint8_t>(8192, 0x11);
    test_cart cart(0x03, 8192);
    // The name must be set before the callbacks are installed, since that call does the loading.
    std::strcpy(cart.ctx.save_name, "My_Save");
    gb_set_platform_callbacks(&cart.ctx, &mem_host);
    EXPECT_EQ(cart.eram[0], 0x11);
    // The custom name is tried first and the header title only after it misses.
    EXPECT_EQ(load_attempts, (std::vector<std::string>{"sav:My_Save", "sav:TESTCART"}));

    load_attempts.clear();
    test_cart same(0x03, 8192);
    std::strcpy(same.ctx.save_name, "OTHER");
    // The title starts at 0x134 in the cartridge header. The zero bytes overwrite the rest of the
    // longer default title, so header and save name are equal.
    std::memcpy(same.rom.data() + 0x134, "OTHER\0\0\0", 8);
    // With nothing stored the first attempt misses, and a second one would show up in the list.
    // There is none, because the fallback name would be the same.
    store.clear();
    gb_set_platform_callbacks(&same.ctx, &mem_host);
    EXPECT_EQ(load_attempts, (std::vector<std::string>{"sav:OTHER"}));
}

TEST_F(Battery, FailedLoadLeavesCartridgeRamUntouched) {
    test_cart cart(0x03, 8192);
    // The fill differs from both zero and the 0xEE that the failing host writes, so any byte
    // leaking from the half-filled load buffer would show.
    cart.eram.assign(8192, 0x42);
    platform_callbacks host = mem_host;
    host.load_battery = scribbling_load;
    gb_set_platform_callbacks(&cart.ctx, &host);
    EXPECT_EQ(cart.eram, std::vector<uint8_t>(8192, 0x42));
}

// The epoch variable is read once per process, so each case runs in a fresh
// copy of the test program.
TEST(RtcEpoch, EnvironmentValue) {
    // In this style the child process starts the test program anew, rather than continuing from a
    // copy that may already have read the variable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool fixed;
        int64_t want;
    };
    // Leading digits are enough, so "12abc" gives 12, and "0" is a valid fixed time. A negative,
    // empty or non-numeric value leaves the real clock in use.
    const Case cases[] = {{"12abc", true, 12}, {"-5", false, 0}, {"abc", false, 0}, {"", false, 0}, {"0", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The child sets the variable before its first clock read and reports through its exit
        // code. Any time above 1600000000 is taken as the real clock.
        EXPECT_EXIT(
            {
                setenv("KSRT_RTC_EPOCH", c.value, 1);
                int64_t now = gb_rtc_now();
                bool ok = c.fixed ? now == c.want : now > 1600000000;
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
