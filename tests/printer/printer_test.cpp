// The printer fed byte by byte as the serial port hands bytes over: the
// answers of every packet byte, pages decoded from DATA and PRINT and read
// back from their PNG files, numbering from the files already in the
// folder, and what stays bounded whatever a game sends.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/printer.h"
#include "tests/support/context_ptr.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t NOT_CONSUMED = 0xEE;  // marks a byte the printer left to the core

using bytes = std::vector<uint8_t>;

bytes packet(uint8_t command, uint8_t compression, const bytes& data, uint32_t length = UINT32_MAX) {
    if (length == UINT32_MAX) length = uint32_t(data.size());
    bytes out;
    out.reserve(data.size() + 10);
    uint16_t sum = uint16_t(command + compression + (length & 0xFF) + (length >> 8));
    for (uint8_t b : {uint8_t(0x88), uint8_t(0x33), command, compression, uint8_t(length), uint8_t(length >> 8)})
        out.push_back(b);
    for (uint8_t b : data) {
        out.push_back(b);
        sum = uint16_t(sum + b);
    }
    for (uint8_t b : {uint8_t(sum), uint8_t(sum >> 8), uint8_t(0x00), uint8_t(0x00)}) out.push_back(b);
    return out;
}

bytes print_packet(uint8_t margins, uint8_t palette) { return packet(2, 0, {0x01, margins, palette, 0x40}); }

// Tile i, pixel row y of a recognisable pattern: every tile differs, so a
// tile put in the wrong place shows.
uint8_t pattern_low(uint32_t tile, uint32_t y) { return uint8_t(tile * 37 + y * 11); }
uint8_t pattern_high(uint32_t tile, uint32_t y) { return uint8_t(tile * 23 + y * 5 + 0x5A); }

bytes band_data(uint32_t bands) {
    bytes d;
    for (uint32_t t = 0; t < bands * 40; ++t)
        for (uint32_t y = 0; y < 8; ++y) d.insert(d.end(), {pattern_low(t, y), pattern_high(t, y)});
    return d;
}

// The grey of page pixel (x, y) of the pattern under a palette byte,
// worked out from the pixel's place: band y / 16, tile row (y mod 16) / 8,
// tile column x / 8.
uint8_t expected_grey(uint32_t x, uint32_t y, uint8_t palette) {
    static const uint8_t greys[4] = {0xFF, 0xAA, 0x55, 0x00};
    const uint32_t tile = (y / 16) * 40 + ((y % 16) / 8) * 20 + x / 8;
    const uint32_t bit = 7 - x % 8;
    const uint32_t colour = ((pattern_high(tile, y % 8) >> bit) & 1) << 1 | ((pattern_low(tile, y % 8) >> bit) & 1);
    return greys[(palette >> (2 * colour)) & 3];
}

struct png_image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

png_image read_png(const fs::path& path) {
    png_image img;
    int n = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> data(stbi_load(path.c_str(), &img.w, &img.h, &n, 4), stbi_image_free);
    if (data) img.rgba.assign(data.get(), data.get() + size_t(img.w) * size_t(img.h) * 4);
    return img;
}

// Rows [first, first + count) of the page against the pattern's bands
// starting at pattern row 0, under `palette`; the number of wrong pixels.
int wrong_pixels(const png_image& img, uint32_t first, uint32_t count, uint8_t palette) {
    int bad = 0;
    for (uint32_t y = 0; y < count; ++y)
        for (uint32_t x = 0; x < 160; ++x) {
            const uint8_t* px = &img.rgba[(size_t(first + y) * 160 + x) * 4];
            const uint8_t g = expected_grey(x, y, palette);
            if (px[0] != g || px[1] != g || px[2] != g || px[3] != 0xFF) ++bad;
        }
    return bad;
}

class Printer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-printer-XXXXXX";
        dir = mkdtemp(tmpl);
        folder = dir / "prints";
        printer = printer_create();
        ASSERT_NE(printer, nullptr);
        ASSERT_TRUE(printer_set_output(printer, folder.c_str(), nullptr));
        ctx.reset(gb_create(nullptr));
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        printer_free(printer);
        fs::remove_all(dir);
    }

    // The answer the game reads for each byte (NOT_CONSUMED where the printer
    // left the byte alone); every consumed byte raises exactly one serial
    // interrupt.
    bytes feed(const bytes& in) {
        bytes answers;
        for (uint8_t b : in) {
            ctx->io[0x01] = NOT_CONSUMED;
            ctx->io[0x0F] = 0;
            const bool consumed = printer_receive_byte(printer, ctx.get(), b);
            EXPECT_EQ(consumed, ctx->io[0x01] != NOT_CONSUMED || b == NOT_CONSUMED);
            EXPECT_EQ(ctx->io[0x0F] & 0x08, consumed ? 0x08 : 0x00);
            answers.push_back(consumed ? ctx->io[0x01] : NOT_CONSUMED);
        }
        return answers;
    }
    // Without a context: only the printer's own state moves.
    void feed_quietly(const bytes& in) {
        for (uint8_t b : in) printer_receive_byte(printer, nullptr, b);
    }
    std::vector<std::string> pages() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir, folder;
    printer_state* printer = nullptr;
    ctx_ptr ctx;
};

TEST_F(Printer, AnswersEveryPacketByte) {
    struct Case {
        const char* name;
        bytes in;
        bytes answers;
    } cases[] = {
        {"init: zeros, then 0x81 (alive), then the status 0",
         {0x88, 0x33, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         {0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00}},
        {"data bytes are answered with 0 like the header",
         packet(4, 0, {0x12, 0x34}),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00}},
        {"a wrong checksum still gets the ready status (checksums are never checked)",
         {0x88, 0x33, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0x00, 0x00},
         {0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00}},
        {"a repeated first magic byte waits for the second",
         {0x88, 0x88, 0x33, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00}},
        {"a broken magic goes back to idle: the next non-magic byte is left to the core",
         {0x88, 0x12, 0x34},
         {0, 0, NOT_CONSUMED}},
        {"idle bytes other than 0x88 are not taken", {0x00, 0xFF, 0x33}, {NOT_CONSUMED, NOT_CONSUMED, NOT_CONSUMED}},
    };
    for (const Case& c : cases) {
        printer->state = 0;
        EXPECT_EQ(feed(c.in), c.answers) << c.name;
        EXPECT_EQ(printer->state, 0) << c.name;
    }
}

TEST_F(Printer, PrintWithFeedWritesTheBandAsGreyRows) {
    feed(packet(4, 0, band_data(1)));
    feed(packet(4, 0, {}));  // the empty DATA packet games send before PRINT
    EXPECT_EQ(feed(print_packet(0x13, 0xE4)).back(), 0x00);
    EXPECT_EQ(pages(), std::vector<std::string>{"print_0001.png"});
    const png_image img = read_png(folder / "print_0001.png");
    ASSERT_EQ(img.w, 160);
    ASSERT_EQ(img.h, 16);
    EXPECT_EQ(wrong_pixels(img, 0, 16, 0xE4), 0);
    // Hand-worked corner: tile 0 row 0 has low 0x00, high 0x5A = 01011010,
    // so pixel 0 is colour 0 (white) and pixel 1 colour 2.
    EXPECT_EQ(img.rgba[0], 0xFF);
    EXPECT_EQ(img.rgba[4], 0x55);
    EXPECT_EQ(printer_saved_count(printer), 1u);
    EXPECT_EQ(printer->image_rows, 0);
}

TEST_F(Printer, PrintWithoutFeedKeepsRowsAndTheNextPrintAddsBelow) {
    feed(packet(4, 0, band_data(1)));
    feed(print_packet(0x10, 0xE4));  // feed nibble 0: the page stays pending
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(printer->image_rows, 16);
    feed(packet(4, 0, band_data(2)));
    feed(print_packet(0x03, 0x1B));  // reversed palette, feed 3
    const png_image img = read_png(folder / "print_0001.png");
    ASSERT_EQ(img.w, 160);
    ASSERT_EQ(img.h, 48);
    EXPECT_EQ(wrong_pixels(img, 0, 16, 0xE4), 0);
    EXPECT_EQ(wrong_pixels(img, 16, 32, 0x1B), 0);
}

TEST_F(Printer, DataThatCannotPrintIsDropped) {
    // INIT empties collected data; compressed packets are taken but their
    // bytes dropped; only whole 640-byte bands print.
    feed(packet(4, 0, band_data(1)));
    feed(packet(1, 0, {}));
    feed(print_packet(0x01, 0xE4));
    feed(packet(4, 1, band_data(1)));
    feed(packet(4, 0, bytes(639, 0xFF)));
    feed(print_packet(0x01, 0xE4));
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(printer->image_rows, 0);
    EXPECT_EQ(printer->data_len, 0u);
}

TEST_F(Printer, LongPacketsCountToTheirEndAndKeepNineBands) {
    // A 65,535-byte DATA packet: every byte is counted (the status pair comes
    // exactly where the length says) and collection stops at 5,760 bytes.
    bytes data = band_data(9);
    data.resize(65535, 0xFF);
    const bytes answers = feed(packet(4, 0, data));
    ASSERT_EQ(answers.size(), 65535u + 10u);
    EXPECT_EQ(answers[answers.size() - 2], 0x81);
    EXPECT_EQ(answers.back(), 0x00);
    EXPECT_EQ(printer->data_len, uint64_t(PRINTER_DATA_MAX));
    feed(print_packet(0x01, 0xE4));
    const png_image img = read_png(folder / "print_0001.png");
    ASSERT_EQ(img.h, 144);
    EXPECT_EQ(wrong_pixels(img, 0, 144, 0xE4), 0);
}

TEST_F(Printer, PendingPageStopsAtItsBoundAndKeepsItsRows) {
    const bytes nine = packet(4, 0, band_data(9));
    const bytes hold = print_packet(0x00, 0xE4);
    for (int i = 0; i < 227; ++i) {  // 227 x 144 = 32,688 rows
        feed_quietly(nine);
        feed_quietly(hold);
    }
    ASSERT_EQ(printer->image_rows, 32688);
    testing::internal::CaptureStderr();
    feed_quietly(nine);
    feed_quietly(hold);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PRINTER] OOM growing pending image to 160x32832\n");
    EXPECT_EQ(printer->image_rows, 32688);
    feed_quietly(packet(4, 0, band_data(5)));  // 80 more rows reach the bound exactly
    feed_quietly(hold);
    EXPECT_EQ(printer->image_rows, int32_t(PRINTER_MAX_ROWS));
}

TEST_F(Printer, PagesAreNumberedOnFromTheFolder) {
    struct Case {
        const char* name;
        const char* prefix;
        std::vector<const char*> existing;
        const char* written;
    } cases[] = {
        {"empty folder", "print", {}, "print_0001.png"},
        {"largest number plus one; other names do not count",
         "gamename",
         {"gamename_0007.png", "gamename_12.png.bak", "gamename_3.png", "other_0099.png", "gamename_x.png",
          "gamename_0050.PNG", "gamename_.png"},
         "gamename_0008.png"},
        {"a number beyond 32 bits is ignored", "print", {"print_99999999999.png", "print_0003.png"}, "print_0004.png"},
        {"wide numbers keep their digits", "print", {"print_12345.png"}, "print_12346.png"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* name : c.existing) std::ofstream(folder / name) << "old";
        ASSERT_TRUE(printer_set_output(printer, nullptr, c.prefix));
        feed_quietly(packet(4, 0, band_data(1)));
        feed_quietly(print_packet(0x01, 0xE4));
        EXPECT_TRUE(fs::exists(folder / c.written)) << c.name;
        EXPECT_EQ(pages().size(), c.existing.size() + 1) << c.name;  // no temporary file left behind
    }
}

TEST_F(Printer, TakenNameMovesThePageOn) {
    feed_quietly(packet(4, 0, band_data(1)));
    feed_quietly(print_packet(0x01, 0xE4));
    ASSERT_TRUE(fs::exists(folder / "print_0001.png"));
    // Written by someone else after the folder was scanned.
    std::ofstream(folder / "print_0002.png") << "not a page";
    feed_quietly(packet(4, 0, band_data(1)));
    feed_quietly(print_packet(0x01, 0xE4));
    EXPECT_EQ(read_png(folder / "print_0003.png").h, 16);
    std::ifstream kept(folder / "print_0002.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a page");
    EXPECT_EQ(printer->next_number, 4);
}

TEST_F(Printer, UnwritablePagesAreReportedAndDropped) {
    struct Case {
        const char* name;
        std::vector<const char*> existing;  // in the folder
        bool folder_is_a_file;
        const char* line;
    } cases[] = {
        {"the next number would not fit 32 bits", {"print_2147483647.png"}, false, "print_2147483648.png"},
        {"the folder cannot be made", {}, true, "print_0001.png"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        if (c.folder_is_a_file) {
            std::ofstream(folder) << "file";
        } else {
            fs::create_directories(folder);
            for (const char* name : c.existing) std::ofstream(folder / name) << "old";
        }
        ASSERT_TRUE(printer_set_output(printer, nullptr, "print"));
        feed_quietly(packet(4, 0, band_data(1)));
        testing::internal::CaptureStderr();
        feed_quietly(print_packet(0x01, 0xE4));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[PRINTER] Failed to save " + (folder / c.line).string() + "\n")
            << c.name;
        EXPECT_EQ(printer->image_rows, 0) << c.name;
        EXPECT_EQ(printer_saved_count(printer), 0u) << c.name;
        if (!c.folder_is_a_file) {
            EXPECT_EQ(pages().size(), c.existing.size()) << c.name;
        }
    }
}

TEST_F(Printer, OutputPlaceIsReplacedWholeOrRefused) {
    const std::string long_folder(512, 'd');
    const std::string long_prefix(64, 'p');
    struct Case {
        const char* name;
        std::string folder, prefix;
        bool accepted;
        std::string folder_after, prefix_after;
    } cases[] = {
        {"both replaced", "/tmp/a", "abc_1", true, "/tmp/a", "abc_1"},
        {"absent ones stay", "", "", true, "/tmp/a", "abc_1"},
        {"a folder over 511 characters is refused, not cut", long_folder, "", false, "/tmp/a", "abc_1"},
        {"511 characters fit", long_folder.substr(1), "", true, long_folder.substr(1), "abc_1"},
        {"a prefix over 63 characters is refused", "", long_prefix, false, long_folder.substr(1), "abc_1"},
        {"a prefix cannot name another folder", "/tmp/b", "../up", false, "/tmp/b", "abc_1"},
        {"upper case is not a prefix character", "", "Abc", false, "/tmp/b", "abc_1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printer_set_output(printer, c.folder.c_str(), c.prefix.c_str()), c.accepted) << c.name;
        EXPECT_EQ(printer->folder, c.folder_after) << c.name;
        EXPECT_EQ(printer->prefix, c.prefix_after) << c.name;
        EXPECT_EQ(printer->numbering_ready, 0) << c.name;
    }
}

}  // namespace
