/*
 * Covers the life of a gb_context: creation from a config, loading an image, and destruction, with
 * the state each step must set or preserve. Loading does most of the work, since it settles the
 * hardware model, sizes external RAM, hashes the image and calls the battery callbacks. Tests that
 * need control before the load call gb_create themselves, set fields or callbacks, and then call
 * gb_load_rom; the others use machine, which does both and also sets mbc_type. The fake callbacks
 * report through file-level counters, which a test must zero before use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/gb.h"
#include "machine.h"
#include "frontend/shared/gb_sha256.h"
#include "support/cart_builder.h"

TEST(Context, CreateWithoutConfigIsMonochromeWithSerial) {
    gb_context* ctx = gb_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved1, 1);
    EXPECT_EQ(ctx->config.reserved2, 100u);
    EXPECT_EQ(ctx->boot_palette_index, -1);
    EXPECT_FALSE(gb_is_cgb_hardware(ctx));
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(gb_framebuffer(ctx), nullptr);
    gb_destroy(ctx);
    gb_destroy(nullptr);
}

TEST(Context, ModelPredicates) {
    // Hardware follows the model alone, while colour mode also needs the stored compatibility flag
    // to be 0. The first row asks for compatibility on model 0 and must find it stored as 0.
    struct {
        uint32_t model;
        uint8_t compat_in, compat_stored;
        bool hardware, mode;
    } cases[] = {
        {0, 1, 0, false, false},  // compatibility only exists on colour hardware
        {1, 0, 0, true, true},
        {1, 1, 1, true, false},
    };
    for (const auto& c : cases) {
        gb_config cfg = cgb_config();
        cfg.model = c.model;
        cfg.cgb_compatibility_mode = c.compat_in;
        gb_context* ctx = gb_create(&cfg);
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, c.compat_stored);
        EXPECT_EQ(gb_is_cgb_hardware(ctx), c.hardware);
        EXPECT_EQ(gb_is_cgb_mode(ctx), c.mode);
        gb_destroy(ctx);
    }
    EXPECT_FALSE(gb_is_cgb_hardware(nullptr));
    EXPECT_FALSE(gb_is_cgb_mode(nullptr));
}

// The hardware mode picks SGB and colour; a model change resets the machine.
TEST(Context, HardwareModeDecision) {
    // The rows give the order of precedence. In mode 0 a colour-only game wins over the SGB flag,
    // which wins over plain colour support. Mode 1 gives model 0 even to a colour-only game. Mode
    // 3 gives model 1 and turns compatibility on when colour support is absent.
    struct {
        const char* name;
        uint32_t hardware_mode;
        uint8_t cgb_only, cgb_supported;
        bool sgb_flag;
        uint32_t model;
        uint8_t compat;
    } cases[] = {
        {"automatic, SGB flag beats colour support", 0, 0, 1, true, 0, 0},
        {"automatic, colour only beats SGB", 0, 1, 1, true, 1, 0},
        {"automatic, colour support", 0, 0, 1, false, 1, 0},
        {"automatic, nothing", 0, 0, 0, false, 0, 0},
        {"forced DMG", 1, 1, 1, false, 0, 0},
        {"forced CGB without colour support", 3, 0, 0, false, 1, 1},
        {"GBA", 4, 0, 1, false, 1, 0},
    };
    for (const auto& c : cases) {
        gb_config cfg = cgb_config();
        // Starting from model 0 means a row that expects model 1 passes only if the load changes
        // it.
        cfg.model = 0;
        cfg.cgb_only = c.cgb_only;
        cfg.cgb_supported = c.cgb_supported;
        gb_context* ctx = gb_create(&cfg);
        // Set between creation and loading because gb_load_rom takes the decision.
        ctx->hardware_mode = c.hardware_mode;
        auto rom = cart::builder().sgb(c.sgb_flag).build();
        ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
        EXPECT_EQ(ctx->config.model, c.model) << c.name;
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, c.compat) << c.name;
        EXPECT_EQ(ctx->is_gba, c.hardware_mode == 4) << c.name;
        gb_destroy(ctx);
    }
}

TEST(Context, ColourDecisionResetsOnlyWhenTheModelChanges) {
    gb_context* ctx = gb_create(nullptr);
    ctx->hardware_mode = 3;
    auto rom = cart::builder().build();  // no colour support: compatibility
    // pc serves as a marker: a reset moves it to 0100, and a load without one leaves 1234 in
    // place.
    ctx->pc = 0x1234;
    ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
    EXPECT_EQ(ctx->config.model, 1u);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 1);
    EXPECT_EQ(ctx->pc, 0x0100) << "the model change resets";
    ctx->pc = 0x1234;
    ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
    EXPECT_EQ(ctx->pc, 0x1234) << "same image again: no reset";
    gb_destroy(ctx);
}

TEST(Context, HardwareModeEnvironmentOverride) {
    // Names match in lower case only. "CGB" and "bogus" leave the mode as it was, yet the message
    // is still expected for them.
    struct {
        const char* value;
        uint32_t mode_before, mode_after;
    } cases[] = {{"cgb", 0, 3}, {"dmg", 3, 1}, {"auto", 2, 0}, {"CGB", 2, 2}, {"bogus", 1, 1}};
    auto rom = cart::builder().build();
    for (const auto& c : cases) {
        gb_context* ctx = gb_create(nullptr);
        ctx->hardware_mode = c.mode_before;
        setenv("KSRT_HARDWARE_MODE", c.value, 1);
        testing::internal::CaptureStderr();
        gb_load_rom(ctx, rom.data(), rom.size());
        std::string err = testing::internal::GetCapturedStderr();
        // The environment belongs to the whole process, so the variable must go before another
        // test loads an image.
        unsetenv("KSRT_HARDWARE_MODE");
        EXPECT_EQ(ctx->hardware_mode, c.mode_after) << c.value;
        EXPECT_NE(err.find(std::string("[KSRT] hardware mode forced to '") + c.value + "' via KSRT_HARDWARE_MODE\n"),
                  std::string::npos)
            << err;
        gb_destroy(ctx);
    }
}

TEST(Context, ExternalRamSizing) {
    // Types 05 and 06 get 512 bytes whatever the RAM code says. Sizes do not rise with the code: 4
    // means 131072 bytes but 5 only 65536, and 6 gives none.
    struct {
        uint8_t type, ram_code;
        uint64_t size;
    } cases[] = {
        {0x03, 0, 0},     {0x03, 1, 2048},  {0x03, 2, 8192},  {0x03, 3, 32768}, {0x1B, 4, 131072},
        {0x1B, 5, 65536}, {0x1B, 6, 0},     {0x06, 0, 512},   {0x05, 4, 512},
    };
    for (const auto& c : cases) {
        machine m(cart::builder().type(c.type).ram_code(c.ram_code).build());
        EXPECT_EQ(m.ctx->eram_size, c.size) << "type " << int(c.type) << " code " << int(c.ram_code);
        EXPECT_EQ(m.ctx->eram != nullptr, c.size != 0);
    }
    // An image too short for the header keeps the previous external RAM.
    machine m(cart::builder().type(0x03).ram_code(2).build());
    uint8_t* before = m.ctx->eram;
    // 100 bytes end before the cartridge type at 147, so this image has no type or RAM code to
    // size from.
    std::vector<uint8_t> stub(0x100, 0);
    ASSERT_TRUE(gb_load_rom(m.ctx, stub.data(), stub.size()));
    EXPECT_EQ(m.ctx->eram, before);
    EXPECT_EQ(m.ctx->eram_size, 8192u);
}

// The request below can never be met. Under AddressSanitizer this program
// lets such a request fail as the system's allocator does (a null result)
// instead of reporting it, so the test sees what the machine does then.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

TEST(Context, FailedLoadKeepsTheMachine) {
    auto rom = cart::builder().title("KEEPME").type(0x03).ram_code(2).build();
    machine m(rom);
    uint8_t* image = m.ctx->rom;
    // Copied out because the context's own array would otherwise be compared with itself.
    uint8_t digest[32];
    std::memcpy(digest, m.ctx->rom_sha256, 32);
    // No allocator can satisfy this size; the data is never read.
    EXPECT_FALSE(gb_load_rom(m.ctx, rom.data(), SIZE_MAX));
    // The load has to obtain its memory before it touches the old image; otherwise the pointer,
    // size, digest or title would already have changed when it fails.
    EXPECT_EQ(m.ctx->rom, image);
    EXPECT_EQ(m.ctx->rom_size, rom.size());
    EXPECT_EQ(0, std::memcmp(m.ctx->rom_sha256, digest, 32));
    char title[17];
    gb_rom_title(m.ctx, title);
    EXPECT_STREQ(title, "KEEPME");
    EXPECT_FALSE(gb_load_rom(nullptr, rom.data(), rom.size()));
}

TEST(Context, RomDigestIsTheImageSha256) {
    auto rom = cart::builder().title("DIGEST").build();
    machine m(rom);
    char expect[65], got[65];
    gb_sha256_hex(rom.data(), rom.size(), expect);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        // The high nibble comes first, so a byte A7 becomes the characters a and 7, matching the
        // text form of the hash.
        got[2 * i] = digits[m.ctx->rom_sha256[i] >> 4];
        got[2 * i + 1] = digits[m.ctx->rom_sha256[i] & 15];
    }
    got[64] = 0;
    EXPECT_STREQ(got, expect);
}

namespace {
int battery_loads, rtc_loads;
std::string loaded_name;
bool fake_load_battery(gb_context*, const char* name, uint8_t* buffer, size_t size) {
    ++battery_loads;
    loaded_name = name;
    // A recognisable fill lets the test confirm that the buffer handed over is the context's
    // external RAM.
    std::memset(buffer, 0xA5, size);
    return true;
}
// Reports that no clock data was found; the load must succeed all the same.
bool fake_load_rtc(gb_context*, const char*, uint8_t*, size_t) {
    ++rtc_loads;
    return false;
}
}  // namespace

// `mbc_type` is still 0 while gb_load_rom runs: the battery decision must
// come from the image's own cartridge-type byte.
TEST(Context, BatteryRamLoadsFromTheImageType) {
    // Type 10 asks for both battery RAM and clock data, 13 and 1B for battery RAM only, 12 and 19
    // for neither. All five still get 8192 bytes, because allocation here follows the RAM code.
    struct {
        uint8_t type;
        int battery, rtc;
    } cases[] = {{0x10, 1, 1}, {0x13, 1, 0}, {0x1B, 1, 0}, {0x12, 0, 0}, {0x19, 0, 0}};
    for (const auto& c : cases) {
        gb_context* ctx = gb_create(nullptr);
        platform_callbacks cb{};
        cb.load_battery = fake_load_battery;
        cb.load_rtc = fake_load_rtc;
        // Installed before the load, since that is when the load callbacks run.
        ctx->callbacks = cb;
        battery_loads = rtc_loads = 0;
        auto rom = cart::builder().title("BATT").type(c.type).ram_code(2).build();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_load_rom(ctx, rom.data(), rom.size()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx->mbc_type, 0);
        EXPECT_NE(out.find("[KSRT] Allocated 8192 bytes for External RAM\n"), std::string::npos);
        EXPECT_EQ(battery_loads, c.battery) << "type " << int(c.type);
        EXPECT_EQ(rtc_loads, c.rtc) << "type " << int(c.type);
        if (c.battery) {
            EXPECT_EQ(ctx->eram[0], 0xA5);
            EXPECT_EQ(loaded_name, "BATT");
        }
        // Emptied so that destroying the context calls none of the fakes.
        ctx->callbacks = platform_callbacks{};
        gb_destroy(ctx);
    }
}

namespace {
int battery_saves;
bool fake_save_battery(gb_context*, const char*, const uint8_t*, size_t) {
    ++battery_saves;
    return true;
}
}  // namespace

TEST(Context, DestroySavesBatteryRam) {
    gb_context* ctx = gb_create(nullptr);
    auto rom = cart::builder().type(0x03).ram_code(2).build();
    testing::internal::CaptureStdout();
    gb_load_rom(ctx, rom.data(), rom.size());
    // Loading leaves mbc_type at 0, so the battery type is set by hand for gb_destroy to see.
    ctx->mbc_type = 0x03;
    ctx->callbacks.save_battery = fake_save_battery;
    battery_saves = 0;
    gb_destroy(ctx);
    testing::internal::GetCapturedStdout();
    // The test itself writes no external RAM, yet exactly one save is expected.
    EXPECT_EQ(battery_saves, 1);
}

TEST(Context, BootLogoInVram) {
    auto b = cart::builder();
    b.at(0x104, {0xCE, 0xED});
    machine m(b.build());
    const uint8_t* v = m.ctx->vram;
    // 0xCE: high nibble 1100 -> 11110000, low nibble 1110 -> 11111100.
    EXPECT_EQ(v[0x10], 0xF0);
    // Each logo row is drawn twice, so the next row, two bytes on, repeats the value.
    EXPECT_EQ(v[0x12], 0xF0);
    EXPECT_EQ(v[0x14], 0xFC);
    EXPECT_EQ(v[0x16], 0xFC);
    // Odd offsets hold the second bit plane, which the logo leaves at 0.
    EXPECT_EQ(v[0x11], 0x00);
    // 0xED: 1110 -> 11111100, 1101 -> 11110011.
    EXPECT_EQ(v[0x18], 0xFC);
    EXPECT_EQ(v[0x1C], 0xF3);
    // The mark fills the tile at 190, that is tile 19 at 16 bytes each, one row per even offset.
    const uint8_t mark[8] = {0x3C, 0x42, 0xB9, 0xA5, 0xB9, 0xA5, 0x42, 0x3C};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[0x190 + 2 * i], mark[i]);

    gb_config cfg = cgb_config();
    machine colour(b.cgb_flag(0x80).build(), &cfg);
    EXPECT_EQ(colour.ctx->vram[0x10], 0x00) << "colour hardware leaves VRAM alone";
}

TEST(Context, TitlesAndSaveNames) {
    // A title ends at the first unprintable byte: 80 cuts the first row to ABC. When nothing is
    // left, as with a leading 19, the fallback name is used. Spaces are kept.
    struct {
        std::vector<uint8_t> title_bytes;
        const char* title;
    } cases[] = {
        {{'A', 'B', 'C', 0x80, 'D'}, "ABC"},
        {{'Z', 'E', 'L', 'D', 'A', ' ', 'X'}, "ZELDA X"},
        {{}, "UNKNOWN_GAME"},
        {{0x19, 'A'}, "UNKNOWN_GAME"},
        {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}, "0123456789ABCDEF"},
    };
    for (const auto& c : cases) {
        auto b = cart::builder().title("");
        if (!c.title_bytes.empty()) b.at(0x134, c.title_bytes.data(), c.title_bytes.size());
        machine m(b.build());
        // Sixteen header characters plus the terminator, which the last row fills completely.
        char title[17];
        gb_rom_title(m.ctx, title);
        EXPECT_STREQ(title, c.title);
    }
    char title[17];
    gb_rom_title(nullptr, title);
    EXPECT_STREQ(title, "UNKNOWN_GAME");
    gb_context* bare = gb_create(nullptr);
    gb_rom_title(bare, title);
    EXPECT_STREQ(title, "UNKNOWN_GAME");
    gb_destroy(bare);

    machine m(cart::builder().title("HEADER").build());
    char name[64];
    gb_save_name(m.ctx, name);
    EXPECT_STREQ(name, "HEADER");
    // A save name holds 63 characters and a terminator, so 100 are cut to 63.
    std::string longname(100, 'n');
    gb_set_save_name(m.ctx, longname.c_str());
    gb_save_name(m.ctx, name);
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    EXPECT_EQ(m.ctx->save_name[63], '\0');
    gb_set_save_name(m.ctx, "");
    gb_save_name(m.ctx, name);
    EXPECT_STREQ(name, "HEADER");
}

TEST(Context, ExtensionMemoryRules) {
    machine m(cart::builder().build());
    gb_context* ctx = m.ctx;
    EXPECT_FALSE(gb_ext_set_eram_window(ctx, 0, 16, 0)) << "needs a buffer";
    EXPECT_FALSE(gb_ext_alloc(ctx, 0, 16, 64));
    // Banks 0 and 8 are refused. A window may cover at most the 7680 bytes of the echo area,
    // E000-FDFF, so 7681 is one too many, and a 99-byte buffer cannot back a window of 100.
    EXPECT_FALSE(gb_ext_alloc(ctx, 8, 16, 64));
    EXPECT_FALSE(gb_ext_alloc(ctx, 1, 7681, 9000));
    EXPECT_FALSE(gb_ext_alloc(ctx, 1, 100, 99));
    ASSERT_TRUE(gb_ext_alloc(ctx, 1, 0x100, 0x4000));

    EXPECT_FALSE(gb_ext_set_eram_window(ctx, 0x100, 8193, 0));
    // The window must end inside the buffer: 3F01 + 100 = 4001, one byte past 4000. The length
    // 8193 fails because cartridge RAM space is only 8192 bytes.
    EXPECT_FALSE(gb_ext_set_eram_window(ctx, 0x100, 0x100, 0x3F01));
    EXPECT_TRUE(gb_ext_set_eram_window(ctx, 0x100, 0x100, 0x1000));
    EXPECT_FALSE(gb_ext_set_window2(ctx, 1, 0x10, 0x2000)) << "same bank as window 1";
    EXPECT_FALSE(gb_ext_set_window2(ctx, 2, 0x10, 0x3FF8));
    EXPECT_TRUE(gb_ext_set_window2(ctx, 2, 0x10, 0x2000));

    // Window 1 replaces the start of the echo area while WRAM bank 1 is mapped.
    ctx->ext.buffer[0x05] = 0x77;
    // C005 gets a different value, so reading 77 at E005 proves the window hides the echo.
    ctx->wram[0x05] = 0x11;
    ctx->wram[0x105] = 0x22;
    EXPECT_EQ(m.rd(0xE005), 0x77);
    EXPECT_EQ(m.rd(0xE105), 0x22) << "past window 1: echo of C105";
    m.wr(0xE006, 0x66);
    EXPECT_EQ(ctx->ext.buffer[0x06], 0x66);
    EXPECT_EQ(ctx->wram[0x06], 0x00);
    // The cartridge-RAM window needs no external RAM or enable.
    ctx->ext.buffer[0x1000] = 0x44;
    EXPECT_EQ(m.rd(0xA000), 0x44);
    EXPECT_EQ(m.rd(0xA100), 0xFF);
    // Window 2 follows WRAM bank 2.
    ctx->wram_bank = 2;
    ctx->ext.buffer[0x2003] = 0x33;
    EXPECT_EQ(gb_ext_echo_ptr(ctx, 0xE003), ctx->ext.buffer + 0x2003);
    // Window 2 is 10 bytes long, so E00F is its last address and E010 gets no pointer.
    EXPECT_EQ(gb_ext_echo_ptr(ctx, 0xE010), nullptr);
    EXPECT_EQ(m.rd(0xA000), 0xFF) << "cartridge-RAM window only with window 1's bank";
    // A length of 0 is accepted and switches window 2 off, which sets its bank to 0 instead of 5.
    EXPECT_TRUE(gb_ext_set_window2(ctx, 5, 0, 0));
    EXPECT_EQ(ctx->ext.window2_bank, 0);
    EXPECT_EQ(gb_ext_echo_ptr(ctx, 0xE003), nullptr);
}
