// The front end's printer hook on a real machine: bytes clocked out by the
// serial port reach the printer after the link cable declines them, the game
// reads the printer's answers with one serial interrupt per byte, and the
// first byte after an attach sets up the pages' place from the title.
#include "frontend/printer_hook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "net/link.h"
#include "tests/support/cart_builder.h"
#include "tests/support/context_ptr.h"
#include "tests/support/link_peer.h"
#include "tests/support/temp_cwd.h"

namespace fs = std::filesystem;

namespace {

TEST(PrinterPrefix, ComesFromTheTitle) {
    struct Case {
        const char* name;
        std::vector<uint8_t> title;  // bytes at 0x134
        size_t rom_size;
        const char* prefix;
    } cases[] = {
        {"letters lowered, others become _, trailing _ go", {'A', 'B', 'C', ' ', 'D', 'E', 'F', '!'}, 0x8000, "abc_def"},
        {"digits and lower case stay; leading _ stay", {'-', 'x', '9', 'Z', '.', '.'}, 0x8000, "_x9z"},
        {"all sixteen bytes without a 0 (the colour flag last)",
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0xC0},
         0x8000, "abcdefghijklmno"},
        {"stops at a 0 byte", {'T', 'W', 'O', 0, 'X'}, 0x8000, "two"},
        {"nothing left gives print", {'!', '?', ' '}, 0x8000, "print"},
        {"empty title", {}, 0x8000, "print"},
        {"an image too short for a title", {'A', 'B'}, 323, "print"},
        {"324 bytes hold the whole title", {'A', 'B'}, 324, "ab"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rom(c.rom_size, 0);
        for (size_t i = 0; i < c.title.size() && 0x134 + i < rom.size(); ++i) rom[0x134 + i] = c.title[i];
        char out[PRINTER_PREFIX_MAX + 1] = "unchanged";
        printer_prefix_from_rom(rom.data(), rom.size(), out);
        EXPECT_STREQ(out, c.prefix) << c.name;
    }
}

class PrinterHook : public ::testing::Test {
protected:
    void SetUp() override {
        gb_config cfg{};
        cfg.reserved1 = 1;
        cfg.serial_enabled = 1;
        cfg.reserved2 = 100;
        ctx.reset(gb_create(&cfg));
        ASSERT_NE(ctx, nullptr);
        const std::vector<uint8_t> rom = cart::builder().title("ABC DEF!").build();
        ASSERT_TRUE(gb_load_rom(ctx.get(), rom.data(), rom.size()));
        static const platform_callbacks callbacks = {nullptr, nullptr, nullptr, printer_serial_hook,
                                                     nullptr, nullptr, nullptr, nullptr};
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        printer_create_once();
        ASSERT_NE(printer_instance(), nullptr);
        printer_reset_output_setup();
    }
    // Clocks one byte out with the internal clock, as a game does, and
    // returns what the game then reads from SB; counts the serial interrupts.
    uint8_t transfer(uint8_t byte) {
        gb_write8(ctx.get(), 0xFF01, byte);
        ctx->io[0x0F] = 0;
        gb_write8(ctx.get(), 0xFF02, 0x81);
        for (int i = 0; i < 2000 && (ctx->io[0x02] & 0x80); ++i) gb_tick(ctx.get(), 4);
        EXPECT_EQ(ctx->io[0x02] & 0x80, 0) << "transfer of " << int(byte) << " never ended";
        if (ctx->io[0x0F] & 0x08) ++interrupts;
        return gb_read8(ctx.get(), 0xFF01);
    }
    std::vector<uint8_t> transfer_all(const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> answers;
        for (uint8_t b : bytes) answers.push_back(transfer(b));
        return answers;
    }

    temp_cwd cwd{"kestrel-printer-hook"};
    const fs::path& dir = cwd.dir();
    ctx_ptr ctx;
    int interrupts = 0;
};

TEST_F(PrinterHook, GameReadsThePrintersAnswers) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(transfer(0x00), 0xFF);  // idle, not 0x88: nobody takes it
    const std::vector<uint8_t> init = {0x88, 0x33, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(transfer_all(init), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00}));
    EXPECT_EQ(interrupts, 11);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[PRINTER] Output: " + (fs::current_path() / "prints").string() + "/abc_def_NNNN.png\n");
}

TEST_F(PrinterHook, PagesGoToPrintsInTheWorkingFolderUnderTheTitle) {
    std::vector<uint8_t> data = {0x88, 0x33, 0x04, 0x00, 0x80, 0x02};
    data.resize(data.size() + 640, 0xFF);  // every pixel colour 3
    data.insert(data.end(), {0x00, 0x00, 0x00, 0x00});
    transfer_all(data);
    const std::vector<uint8_t> print = {0x88, 0x33, 0x02, 0x00, 0x04, 0x00, 0x01, 0x13,
                                        0xE4, 0x40, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(transfer_all(print).back(), 0x00);
    EXPECT_TRUE(fs::exists(dir / "prints" / "abc_def_0001.png"));
    EXPECT_EQ(interrupts, int(data.size() + print.size()));
    // A new attach sets the place up again at its first byte.
    printer_reset_output_setup();
    testing::internal::CaptureStderr();
    transfer(0x00);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[PRINTER] Output: "), std::string::npos);
}

// With a linked peer the byte goes over the cable instead: the printer
// never sees it, and the transfer ends with the peer's answer.
TEST_F(PrinterHook, LinkedPeerTakesTheByteFirst) {
    link_net_settings s = link_default_net_settings();
    s.connect_timeout_ms = 1000;
    link_set_net_settings(s);
    link_test::listener host;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(link_connect("127.0.0.1", host.port));
    link_test::peer other(host.accept_one());
    ASSERT_TRUE(other.send_version());
    ASSERT_TRUE(link_test::wait_until(link_ready));
    gb_write8(ctx.get(), 0xFF01, 0x88);  // the printer's first magic byte
    gb_write8(ctx.get(), 0xFF02, 0x81);
    for (int i = 0; i < 2000 && !ctx->serial_transfer.deferred; ++i) gb_tick(ctx.get(), 4);
    const auto sync1 = other.read_command(0x68);
    ASSERT_TRUE(sync1);
    EXPECT_EQ((*sync1)[1], 0x88);
    ASSERT_TRUE(other.send_packet(0x69, 0x42));
    EXPECT_TRUE(link_test::wait_until([&] { return (ctx->io[0x02] & 0x80) == 0; }, [&] { link_poll(ctx.get()); }));
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF01), 0x42);
    link_shutdown();
    link_set_net_settings(link_default_net_settings());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("[PRINTER]"), std::string::npos) << "the printer was not set up: it got no byte\n" << log;
}

}  // namespace
