// Super Game Boy layer: packets sent as P1 pulses through the bus, the
// commands, player IDs, colourisation, the border and the state block.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ppu.h"
#include "devices/sgb.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"

namespace {

using packet = std::array<uint8_t, 16>;

// A monochrome machine running an SGB cartridge: the SGB layer is on.
ctx_ptr sgb_machine() {
    // GoogleTest allows a single stderr capture at a time, so this helper must not be called while
    // a test holds its own capture.
    testing::internal::CaptureStderr();  // "[SGB] enabled"
    ctx_ptr c(gb_create(nullptr));
    auto rom = cart::builder().sgb(true).build();
    // EXPECT_ is used because ASSERT_ works only in functions returning void; a failed load is
    // reported and the caller still gets the context.
    EXPECT_TRUE(gb_load_rom(c.get(), rom.data(), rom.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sgb_enabled(c->sgb));
    return c;
}

// Bit 4 of the value is P14 and bit 5 is P15, so 0x30 leaves both lines high and 0x00 pulls both
// low.
void p1(gb_context* ctx, uint8_t v) { gb_write8(ctx, 0xFF00, v); }

// What a game does: a reset pulse, 128 bits least significant first (P15
// low for a 1, P14 low for a 0, released after each), a stop bit.
void send(gb_context* ctx, const packet& p) {
    // Both lines low, then both high: this starts a packet and drops the bits of an unfinished
    // one.
    p1(ctx, 0x00);
    p1(ctx, 0x30);
    for (int i = 0; i < 128; ++i) {
        // Bit i comes from byte i / 8, position i % 8. A first byte of 0x51 has the bits
        // 1,0,0,0,1,0,1,0 from the bottom up and so writes 0x10, 0x20, 0x20, 0x20, 0x10, 0x20,
        // 0x10, 0x20.
        p1(ctx, (p[i / 8] >> (i % 8)) & 1 ? 0x10 : 0x20);
        // Without the release, two equal bits in a row would write the same value twice with no
        // level change between them.
        p1(ctx, 0x30);
    }
    // The stop bit is a 0 pulse after the 128 data bits, so it has the same form as a 0 in the
    // loop.
    p1(ctx, 0x20);
    p1(ctx, 0x30);
}

// Takes at most 16 bytes, since the copy has no bound of its own; bytes not given are zero. Byte 0
// of a command holds its number in the top five bits and its packet count in the low three: 0x51
// is command 0x0A with one packet, 0xB9 is command 0x17 with one.
packet pk(std::initializer_list<uint8_t> bytes) {
    packet p{};
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
}

// Writes through this pointer go straight to the VRAM array and not over the bus. The address must
// be 0x8000 or above: 0x8800 gives vram + 0x800.
uint8_t* vram_at(gb_context* ctx, uint16_t addr) { return ctx->vram + (addr - 0x8000); }

// Low byte first, the order in which the transfers read colours and map entries: 0x0421 is stored
// as 0x21, 0x04.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The buffer has exactly sgb_state_size() bytes because sgb_save_state refuses another size. Tests
// compare two of these blocks to show that nothing in the record changed.
std::vector<uint8_t> save_block(const sgb_state* sgb) {
    std::vector<uint8_t> block(sgb_state_size());
    EXPECT_TRUE(sgb_save_state(sgb, block.data(), block.size()));
    return block;
}

}  // namespace

TEST(SgbPackets, CommandsRunWhenTheirPacketsAreIn) {
    // The command count and last command number expected after the whole list of packets is sent.
    // A command still waiting for packets leaves both at 0.
    struct row {
        const char* name;
        std::vector<packet> packets;
        uint32_t commands;
        uint8_t last;
    } rows[] = {
        {"0x51: PAL_SET, one packet, runs at once", {pk({0x51})}, 1, 0x0A},
        {"0x22: ATTR_BLK waits for its second packet", {pk({0x22, 1})}, 0, 0},
        {"0x22 and one more packet: runs", {pk({0x22, 1}), pk({})}, 1, 0x04},
        {"count 0 counts as one packet", {pk({0x88})}, 1, 0x11},
        {"unknown command: only counted", {pk({0x79, 0xFF})}, 1, 0x0F},
        {"seven packets: all of them", std::vector<packet>(7, pk({0x7F})), 1, 0x0F},
        {"two one-packet commands", {pk({0x51}), pk({0xB9, 2})}, 2, 0x17},
    };
    for (const row& r : rows) {
        // A new machine for each row, so that counts start at 0 and a command left waiting, as in
        // the ATTR_BLK row, cannot swallow the next row's packet.
        auto c = sgb_machine();
        for (const packet& p : r.packets) send(c.get(), p);
        EXPECT_EQ(sgb_command_count(c->sgb), r.commands) << r.name;
        EXPECT_EQ(sgb_last_command(c->sgb), r.last) << r.name;
        // Reception is about the packet and not the command: it is over even in the row where
        // ATTR_BLK still waits for its second packet.
        EXPECT_EQ(c->sgb->receiving, 0u) << r.name << ": a complete packet ends the reception";
    }
}

TEST(SgbPackets, BitsCountOnlyAfterAResetPulseAndWhileEnabled) {
    auto c = sgb_machine();
    // Pulses without a reset pulse are not a packet.
    for (int i = 0; i < 130; ++i) {
        // Each of these pulses would be a 1 bit. 130 of them are more than the 128 of a packet, so
        // counting without a reset pulse would show up.
        p1(c.get(), 0x10);
        p1(c.get(), 0x30);
    }
    EXPECT_EQ(c->sgb->bit_count, 0);
    // A reset pulse in the middle starts the packet again.
    p1(c.get(), 0x00);
    // The 40 bits that follow are left as an unfinished packet for the next send to interrupt.
    p1(c.get(), 0x30);
    for (int i = 0; i < 40; ++i) {
        p1(c.get(), 0x10);
        p1(c.get(), 0x30);
    }
    EXPECT_EQ(c->sgb->bit_count, 40);
    // The reset pulse that opens send() discards the 40 bits. Were they kept, the new bits would
    // land 40 places too late and MASK_EN would not be recognised.
    send(c.get(), pk({0xB9, 3}));
    EXPECT_EQ(sgb_mask_mode(c->sgb), 3);
    // One command in total: neither the 130 stray pulses nor the 40 abandoned bits ran as one.
    EXPECT_EQ(sgb_command_count(c->sgb), 1u);
    // A packet pulsed while the layer is off changes nothing.
    sgb_set_enabled(c->sgb, false);
    send(c.get(), pk({0xB9, 1}));
    EXPECT_EQ(sgb_mask_mode(c->sgb), 3);
    EXPECT_EQ(sgb_command_count(c->sgb), 1u);
}

TEST(SgbPackets, EnablingLogsOnceAndResetKeepsTheOptions) {
    // A bare record without a machine, so the test must free it itself.
    sgb_state* sgb = sgb_create();
    ASSERT_NE(sgb, nullptr);
    EXPECT_TRUE(sgb_colors_enabled(sgb));
    EXPECT_TRUE(sgb_border_enabled(sgb));
    testing::internal::CaptureStderr();
    sgb_set_enabled(sgb, true);
    sgb_set_enabled(sgb, true);
    // The comparison is with the whole captured text, so a second line from the repeated enable
    // would fail it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SGB] enabled\n");
    sgb_set_colors_enabled(sgb, false);
    // Values other than the defaults, so that the reset has something to put back.
    sgb->mask_mode = 2;
    sgb->player_count = 4;
    sgb_reset(sgb);
    EXPECT_TRUE(sgb_enabled(sgb));
    EXPECT_FALSE(sgb_colors_enabled(sgb));
    EXPECT_EQ(sgb->mask_mode, 0);
    EXPECT_EQ(sgb->player_count, 1);
    // 0x30 is both lines released, the idle state between pulses.
    EXPECT_EQ(sgb->p1_select, 0x30);
    sgb_free(sgb);
}

// ATTR_BLK rectangles: each row gives the packets and the palette every
// cell must end with (all cells start at 0).
TEST(SgbAttrBlk, RectanglesPaintInsideEdgeAndOutside) {
    // Builds the expected picture of one rectangle. The corners are inclusive and the edge is one
    // cell wide, so (2,2)-(5,5) has cells 3-4 as its inside. The inner lambda captures by value
    // because it is called after rect has returned.
    auto rect = [](int x0, int y0, int x1, int y1, int in, int edge, int out) {
        return [=](int x, int y) {
            if (x < x0 || x > x1 || y < y0 || y > y1) return out;
            return (x == x0 || x == x1 || y == y0 || y == y1) ? edge : in;
        };
    };
    // A set is six bytes: control, palettes, then x0, y0, x1, y1. Control bits 0, 1 and 2 turn on
    // inside, edge and outside. The palette byte holds two bits for each in the same order: 0x39
    // is inside 1, edge 2, outside 3. The sets begin at packet byte 2, after the command byte and
    // the set count.
    struct row {
        const char* name;
        std::vector<packet> packets;
        std::function<int(int, int)> want;
        bool ready;
    } rows[] = {
        {"inside only: (2,2)-(5,5) changes cells 3-4 x 3-4",
         {pk({0x21, 1, 0x01, 0x01, 2, 2, 5, 5})}, rect(2, 2, 5, 5, 1, 0, 0), true},
        {"the edge needs control bit 1", {pk({0x21, 1, 0x02, 0x02 << 2, 2, 2, 5, 5})}, rect(2, 2, 5, 5, 0, 2, 0), true},
        {"outside with control bit 2", {pk({0x21, 1, 0x04, 0x03 << 4, 2, 2, 5, 5})}, rect(2, 2, 5, 5, 0, 0, 3), true},
        {"all three", {pk({0x21, 1, 0x07, 0x39, 2, 2, 5, 5})}, rect(2, 2, 5, 5, 1, 2, 3), true},
        {"corners swapped and clamped to 19 x 17", {pk({0x21, 1, 0x03, 0x05, 40, 30, 17, 15})},
         rect(17, 15, 19, 17, 1, 1, 0), true},
        {"two sets in one packet", {pk({0x21, 2, 0x01, 0x01, 0, 0, 3, 3, 0x01, 0x02, 10, 10, 13, 13})},
         [](int x, int y) {
             // rect describes a single rectangle, so the two insides are written out here:
             // (0,0)-(3,3) leaves cells 1-2, (10,10)-(13,13) leaves 11-12.
             if (x >= 1 && x <= 2 && y >= 1 && y <= 2) return 1;
             return (x >= 11 && x <= 12 && y >= 11 && y <= 12) ? 2 : 0;
         },
         true},
        // The third set would start at packet byte 14: only two bytes of it
        // were received, so it is not used (its outside bit would paint 3).
        {"a set not wholly received is skipped", {pk({0x21, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x30})},
         [](int, int) { return 0; }, true},
        // Sets 3 and 4 continue with every byte of the second packet.
        {"sets continue into the next packet",
         {pk({0x22, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x20}), pk({5, 4, 7, 6})},
         rect(5, 4, 7, 6, 0, 0, 2), true},
        {"no sets: nothing", {pk({0x21, 0, 0x04, 0x30, 0, 0, 0, 0})}, [](int, int) { return 0; }, false},
    };
    for (const row& r : rows) {
        auto c = sgb_machine();
        for (const packet& p : r.packets) send(c.get(), p);
        // Mismatches are counted over all 360 cells and the first is kept for the message, so a
        // wrong row gives one failure and not hundreds.
        int bad = 0;
        std::string first;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x)
                if (c->sgb->attr_map[y][x] != r.want(x, y) && bad++ == 0)
                    first = "cell " + std::to_string(x) + "," + std::to_string(y) + " = " +
                            std::to_string(c->sgb->attr_map[y][x]);
        EXPECT_EQ(bad, 0) << r.name << ": " << first;
        // The flag follows from a command with at least one set, even one that paints nothing; a
        // set count of 0 leaves it off.
        EXPECT_EQ(sgb_palettes_ready(c->sgb), r.ready) << r.name;
    }
}

TEST(SgbAttrBlk, SetAttrCellMasksAndIgnoresOutsideCells) {
    auto c = sgb_machine();
    // The last cell of the 20 x 18 map, with a value whose low two bits are 3.
    sgb_set_attr_cell(c->sgb, 19, 17, 0xFF);
    EXPECT_EQ(c->sgb->attr_map[17][19], 3);
    // Comparing the whole block also catches a bad index that lands in a neighbouring cell or
    // field and not just in the cell asked for.
    const std::vector<uint8_t> before = save_block(c->sgb);
    sgb_set_attr_cell(c->sgb, 20, 0, 1);
    sgb_set_attr_cell(c->sgb, 0, 18, 1);
    sgb_set_attr_cell(c->sgb, -1, 0, 1);
    EXPECT_EQ(save_block(c->sgb), before);
}

TEST(SgbPalettes, PalTrnThenPalSetPicksSystemPalettes) {
    auto c = sgb_machine();
    // PAL_SET before any PAL_TRN: only colour 0 is shared.
    c->sgb->palettes[0][0] = 0x1234;
    // Colour 0 differs from palette 0's and must be replaced; colour 1 is a marker that must
    // survive.
    c->sgb->palettes[2][0] = 0x7777;
    c->sgb->palettes[2][1] = 0x0F0F;
    send(c.get(), pk({0x51, 1, 0, 2, 0}));
    EXPECT_EQ(c->sgb->palettes[2][0], 0x1234);
    EXPECT_EQ(c->sgb->palettes[2][1], 0x0F0F);
    EXPECT_TRUE(sgb_palettes_ready(c->sgb));

    // System palette i colour k = i * 4 + k (a distinct word each).
    for (int i = 0; i < 512; ++i)
        for (int k = 0; k < 4; ++k) put16(vram_at(c.get(), uint16_t(0x8800 + (i * 4 + k) * 2)), uint16_t(i * 4 + k));
    // PAL_TRN reads the table out of VRAM, so VRAM must be filled before the command is sent. 512
    // palettes of 4 two-byte colours take 4096 bytes, 0x8800 to 0x97FF.
    send(c.get(), pk({0x59}));
    EXPECT_TRUE(c->sgb->system_palettes_ready);
    // Indexes 5, 0x1FF, 0x200 (above the table: 0) and 0xFFFF (also 0).
    send(c.get(), pk({0x51, 0x05, 0x00, 0xFF, 0x01, 0x00, 0x02, 0xFF, 0xFF}));
    // Index 5 starts at 5 * 4 = 20, and that colour 0 is then shared by all four palettes. Index
    // 0x1FF gives 2045 to 2047 for colours 1-3. The two indexes above the table fall back to
    // system palette 0, whose colours 1-3 are 1, 2, 3.
    const uint16_t want[4][4] = {
        {20, 21, 22, 23}, {20, 0x1FF * 4 + 1, 0x1FF * 4 + 2, 0x1FF * 4 + 3}, {20, 1, 2, 3}, {20, 1, 2, 3}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c->sgb->palettes[i][k], want[i][k]) << "palette " << i << " colour " << k;
}

TEST(SgbPlayers, MltReqIdsAdvanceOnReleasedReads) {
    // The nibbles are the low four bits of successive reads with both lines released. The IDs
    // count down from 0xF: the first read gives 0xE, and after the last player the sequence wraps
    // to 0xF.
    struct row {
        const char* name;
        uint8_t mode;
        std::vector<uint8_t> nibbles;
    } rows[] = {
        {"two players", 1, {0xE, 0xF, 0xE, 0xF}},
        {"four players", 3, {0xE, 0xD, 0xC, 0xF, 0xE}},
        {"mode 0: one player, the lines as they are", 0, {0xF, 0xF}},
        {"mode 2: one player", 2, {0xF, 0xF}},
    };
    // The published joypad lines are global to the process, so they are saved here and put back at
    // the end for the tests that follow.
    const gb_joypad_lines saved = gb_joypad_published;
    for (const row& r : rows) {
        auto c = sgb_machine();
        send(c.get(), pk({0x89, r.mode}));
        p1(c.get(), 0x30);
        for (size_t i = 0; i < r.nibbles.size(); ++i)
            EXPECT_EQ(gb_read8(c.get(), 0xFF00), 0xF0 | r.nibbles[i]) << r.name << ", read " << i;
    }
    // With a group selected a multiplayer game reads its buttons, and the
    // player does not move on.
    auto c = sgb_machine();
    send(c.get(), pk({0x89, 3}));
    p1(c.get(), 0x30);
    EXPECT_EQ(gb_read8(c.get(), 0xFF00), 0xFE);
    // Joypad lines are low when pressed, so A held clears bit 0.
    gb_joypad_published.buttons = 0xFE;  // A held
    p1(c.get(), 0x10);
    EXPECT_EQ(gb_read8(c.get(), 0xFF00), 0xDE);
    EXPECT_EQ(gb_read8(c.get(), 0xFF00), 0xDE);
    p1(c.get(), 0x30);
    // The ID after 0xFE is 0xFD: the two reads with the buttons selected did not advance the
    // player.
    EXPECT_EQ(gb_read8(c.get(), 0xFF00), 0xFD);
    gb_joypad_published = saved;
}

namespace {

// A monochrome frame in the PPU: shade = (x + y) & 3, palettes ready,
// palette p colour k = 0x100 * p + k + 1, attribute = (cell x + cell y) & 3.
struct colour_fixture {
    // Initialised before the constructor body runs, which already writes through it.
    ctx_ptr c = sgb_machine();
    void draw() {
        for (int i = 0; i < 160 * 144; ++i) c->ppu->framebuffer[i] = uint8_t((i % 160 + i / 160) & 3);
        // The whole colour buffer is filled, beyond 160 x 144 too. 0x5555 is a marker that no
        // fixture palette contains, as their largest colour is 0x304.
        std::fill_n(c->ppu->color_framebuffer, PPU_FRAME_ENTRIES, uint16_t(0x5555));
    }
    colour_fixture() {
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k) c->sgb->palettes[p][k] = uint16_t(0x100 * p + k + 1);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 20; ++x) sgb_set_attr_cell(c->sgb, x, y, uint8_t((x + y) & 3));
        // Set directly in place of sending a PAL_SET. With the flag at 0, sgb_colorize_frame would
        // leave the frame as drawn.
        c->sgb->palettes_ready = 1;
        draw();
    }
    // The expected colour of a pixel. At (9,2) the cell is (1,0), so palette 1, and the shade is
    // 11 & 3 = 3: 0x100 + 3 + 1 = 0x104.
    static uint16_t coloured(int x, int y) { return uint16_t(0x100 * ((x / 8 + y / 8) & 3) + ((x + y) & 3) + 1); }
    uint16_t at(int x, int y) const { return c->ppu->color_framebuffer[y * 160 + x]; }
};

}  // namespace

TEST(SgbColour, MaskModesAndTheSavedFrame) {
    struct row {
        const char* name;
        uint8_t mask;
        bool colourised_before;  // one mode-0 frame first
        std::function<uint16_t(int, int)> want;
    } rows[] = {
        {"mode 0: palette of the cell, colour of the shade", 0, false, colour_fixture::coloured},
        {"mode 1 before any colourised frame: black", 1, false, [](int, int) { return uint16_t(0); }},
        {"mode 1 freezes the last colourised frame", 1, true, colour_fixture::coloured},
        {"mode 2: black although the PPU drew", 2, true, [](int, int) { return uint16_t(0); }},
        {"mode 3: colour 0 of palette 0", 3, true, [](int, int) { return uint16_t(1); }},
    };
    for (const row& r : rows) {
        colour_fixture f;
        if (r.colourised_before) {
            // With the mask still at 0 this colourises the frame and keeps a copy, which mode 1
            // shows later. The PPU frame is then overwritten, so a mode 1 that colourised the new
            // picture would be told apart from one that froze the old.
            sgb_colorize_frame(f.c.get());
            // The next frame the PPU draws is different.
            for (int i = 0; i < 160 * 144; ++i) f.c->ppu->framebuffer[i] = 3;
            std::fill_n(f.c->ppu->color_framebuffer, 160 * 144, uint16_t(0x5555));
        }
        send(f.c.get(), pk({0xB9, r.mask}));
        sgb_colorize_frame(f.c.get());
        int bad = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 160; ++x) bad += f.at(x, y) != r.want(x, y);
        EXPECT_EQ(bad, 0) << r.name;
        // Index 160 * 144 is the first entry after the frame and still holds the marker from
        // draw().
        EXPECT_EQ(f.c->ppu->color_framebuffer[160 * 144], 0x5555) << r.name << ": nothing past the 160 x 144 frame";
    }
}

// A stored state may hold any byte in the attribute map: only its low two
// bits pick the palette.
TEST(SgbColour, AttributeCellsAreMaskedAtUse) {
    colour_fixture f;
    // Written straight into the map, since sgb_set_attr_cell would already mask the value. 0xFE &
    // 3 is 2.
    f.c->sgb->attr_map[0][0] = 0xFE;  // palette 2
    sgb_colorize_frame(f.c.get());
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, 0), uint16_t(0x200 + ((x & 3) + 1))) << x;
}

TEST(SgbColour, FrameLeftAsDrawnWithoutColoursOrWithWiderRows) {
    struct row {
        const char* name;
        std::function<void(colour_fixture&)> setup;
    } rows[] = {
        {"colours option off", [](colour_fixture& f) { sgb_set_colors_enabled(f.c->sgb, false); }},
        {"palettes not ready", [](colour_fixture& f) { f.c->sgb->palettes_ready = 0; }},
        {"layer off", [](colour_fixture& f) { sgb_set_enabled(f.c->sgb, false); }},
        // The extended view's rows are 256 long: colourising them as 160-wide
        // rows would smear the picture.
        {"extended view rows", [](colour_fixture& f) { ppu_set_margins(f.c->ppu, 48, 48); }},
    };
    for (const row& r : rows) {
        // Every mask mode is tried because the conditions must also hold back the black, frozen
        // and single-colour frames.
        for (uint8_t mask = 0; mask < 4; ++mask) {
            colour_fixture f;
            r.setup(f);
            // Drawn again after the setup, so that the buffer has known contents whatever the
            // setup did to it.
            f.draw();
            // Set in the record and not by a packet, which would be ignored in the row with the
            // layer off.
            f.c->sgb->mask_mode = mask;
            // 256 x 144 entries cover the extended view too: 160 pixels plus two margins of 48.
            const std::vector<uint16_t> before(f.c->ppu->color_framebuffer, f.c->ppu->color_framebuffer + 256 * 144);
            sgb_colorize_frame(f.c.get());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), f.c->ppu->color_framebuffer))
                << r.name << ", mask " << int(mask);
        }
    }
}

namespace {

// Border tiles 0-127 from CHR_TRN (first half) and the map and palettes
// from PCT_TRN, both through VRAM as a game sends them.
void send_border(gb_context* ctx, const std::function<void(uint8_t* tiles)>& tiles,
                 const std::function<void(uint8_t* map, uint8_t* palettes)>& map) {
    // 4096 bytes are 128 tiles of 32 bytes. Clearing them leaves the tiles the callback does not
    // draw in colour 0.
    std::memset(vram_at(ctx, 0x8800), 0, 0x1000);
    tiles(vram_at(ctx, 0x8800));
    // Must be sent before VRAM is filled again: both transfers use the same area, and the command
    // takes what is there when it runs.
    send(ctx, pk({0x99, 0}));
    // Without this second clear, tile bytes would be read as map entries and colours.
    std::memset(vram_at(ctx, 0x8800), 0, 0x1000);
    map(vram_at(ctx, 0x8800), vram_at(ctx, 0x9000));
    send(ctx, pk({0xA1}));
}

// Widens each five-bit part to eight bits by repeating its top bits, so 31 becomes 255 and 1
// becomes 8. Red is in the low byte: 0x0421 gives 0xFF080808.
uint32_t rgba(uint16_t c) {
    auto w = [](unsigned x) { return (x << 3) | (x >> 2); };
    return 0xFF000000u | w((c >> 10) & 31) << 16 | w((c >> 5) & 31) << 8 | w(c & 31);
}

}  // namespace

TEST(SgbBorder, TilesMapFlipsPalettesAndTheGameWindow) {
    auto c = sgb_machine();
    // The marker shows that a refused render leaves the caller's buffer alone.
    std::vector<uint32_t> out(256 * 224, 0x12345678u);
    EXPECT_FALSE(sgb_render_border(c->sgb, out.data())) << "no border yet";
    EXPECT_EQ(out[0], 0x12345678u);
    send(c.get(), pk({0x99, 0x02}));  // CHR_TRN with bit 1: no transfer
    EXPECT_FALSE(c->sgb->border_tiles_ready);

    send_border(
        c.get(),
        [](uint8_t* t) {
            // Tile 1, row 0: pixel 0 colour 1 (plane 0), pixel 7 colour 8
            // (plane 3); row 7: pixel 0 colour 6 (planes 1 and 2).
            t[32 + 0] = 0x80;
            // A tile row has planes 0 and 1 side by side in the first 16 bytes and planes 2 and 3
            // in the last 16. Offset 17 is plane 3 of row 0, and bit 0 is the rightmost pixel.
            t[32 + 17] = 0x01;
            // Offset 15 is plane 1 of row 7 and offset 30 is plane 2 of row 7; together they give
            // colour 2 + 4 = 6.
            t[32 + 15] = 0x80;
            t[32 + 30] = 0x80;
        },
        [](uint8_t* map, uint8_t* pal) {
            // The map has 32 two-byte entries to a row. Bits 10 and up choose the palette, 0x4000
            // and 0x8000 flip the tile.
            auto entry = [&](int tx, int ty, uint16_t e) { put16(map + (ty * 32 + tx) * 2, e); };
            entry(0, 0, 0x0001 | 1 << 10);           // palette 1
            entry(1, 0, 0x0001 | 1 << 10 | 0x4000);  // horizontal flip
            entry(2, 0, 0x0001 | 1 << 10 | 0x8000);  // vertical flip
            entry(3, 0, 0x0001 | 3 << 10 | 0x0300);  // palette 3; bits 8-9 are not part of the tile
            // Cell (6,5) starts at pixel (48,40), the window's top left corner, so this tile must
            // not appear in the picture.
            entry(6, 5, 0x0001 | 1 << 10);           // inside the game window
            for (int p = 0; p < 4; ++p)
                for (int k = 1; k < 16; ++k) put16(pal + (p * 16 + k) * 2, uint16_t(p << 10 | k));
            put16(pal + 16 * 2, 0x0421);  // palette 1 colour 0; the others stay black
        });
    EXPECT_TRUE(sgb_border_ready(c->sgb));
    // One step for each of the two transfers; the CHR_TRN refused above did not count.
    EXPECT_EQ(sgb_border_revision(c->sgb), 2u);
    EXPECT_EQ(c->sgb->border_palettes[0][0], 0x77BE) << "black colour 0 of a border palette";
    EXPECT_EQ(c->sgb->border_palettes[1][0], 0x0421);
    ASSERT_TRUE(sgb_render_border(c->sgb, out.data()));
    auto px = [&](int x, int y) { return out[size_t(y) * 256 + size_t(x)]; };
    const uint16_t p1c1 = 1 << 10 | 1, p1c8 = 1 << 10 | 8, p1c6 = 1 << 10 | 6;
    EXPECT_EQ(px(0, 0), rgba(p1c1));
    EXPECT_EQ(px(7, 0), rgba(p1c8));
    EXPECT_EQ(px(0, 7), rgba(p1c6));
    // Colour 0 of a tile is drawn in its palette's own colour 0, here palette 1's 0x0421.
    EXPECT_EQ(px(1, 0), rgba(0x0421)) << "colour 0";
    EXPECT_EQ(px(8, 0), rgba(p1c8)) << "flipped: pixel 7 first";
    EXPECT_EQ(px(15, 0), rgba(p1c1));
    EXPECT_EQ(px(16, 7), rgba(p1c1)) << "vertical flip: row 0 last";
    EXPECT_EQ(px(16, 0), rgba(p1c6));
    EXPECT_EQ(px(24, 0), rgba(uint16_t(3 << 10 | 1)));
    EXPECT_EQ(px(40, 0), rgba(0x77BE)) << "tile 0 in palette 0";
    // The window is 160 x 144 pixels from (48,40) to (207,183). The checks below take its last
    // pixel and the border pixels just outside it on the left and right.
    EXPECT_EQ(px(48, 40), 0u) << "the game window is transparent";
    EXPECT_EQ(px(207, 183), 0u);
    EXPECT_EQ(px(47, 40), rgba(0x77BE));
    EXPECT_EQ(px(208, 183), rgba(0x77BE));
    EXPECT_EQ(px(255, 223), rgba(0x77BE));
    // A byte order check: 0xAABBGGRR is R, G, B, A in memory.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&out[0]);
    // Pixel (0,0) is 0x0401: red 1 and blue 1, each widened to 8.
    EXPECT_EQ(bytes[0], (1 << 3) | (1 >> 2));
    EXPECT_EQ(bytes[2], (1 << 3) | (1 >> 2));
    EXPECT_EQ(bytes[3], 0xFF);

    // The second half of the tiles: CHR_TRN with bit 0 fills tiles 128-255.
    std::memset(vram_at(c.get(), 0x8800), 0xFF, 32);
    send(c.get(), pk({0x99, 1}));
    // Tile 128 starts at byte 128 * 32 = 4096, right after the first half.
    EXPECT_EQ(c->sgb->border_tiles[128 * 32], 0xFF);
    EXPECT_EQ(c->sgb->border_tiles[32], 0x80) << "the first half stays";
    EXPECT_EQ(sgb_border_revision(c->sgb), 3u);
    EXPECT_FALSE(sgb_render_border(c->sgb, nullptr));
}

TEST(SgbState, RoundTripIsByteExact) {
    colour_fixture f;
    sgb_colorize_frame(f.c.get());  // a saved frame
    send(f.c.get(), pk({0x89, 3}));
    send(f.c.get(), pk({0xB9, 1}));
    // A reset pulse and one data bit, so the block is taken with a reception open and the bit
    // count above 0.
    p1(f.c.get(), 0x00);
    p1(f.c.get(), 0x30);
    p1(f.c.get(), 0x10);
    p1(f.c.get(), 0x30);  // a packet in progress
    const std::vector<uint8_t> block = save_block(f.c->sgb);
    EXPECT_EQ(block.size(), 61112u);
    // The saved frame follows the fixed part: 160 * 144 * 2 = 46080 bytes, and 15032 + 46080 is
    // the block size of 61112.
    EXPECT_EQ(std::memcmp(block.data() + 15032, f.c->sgb->saved_frame, 46080), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[15016 + i], 0) << "no pointer in the block";

    sgb_state* fresh = sgb_create();
    sgb_set_colors_enabled(fresh, false);  // the live options stay
    ASSERT_TRUE(sgb_load_state(fresh, block.data(), block.size()));
    EXPECT_FALSE(sgb_colors_enabled(fresh));
    // Puts the option back to what it was when the block was taken, so that the byte comparison
    // can match.
    sgb_set_colors_enabled(fresh, true);
    EXPECT_EQ(save_block(fresh), block);
    ASSERT_NE(fresh->saved_frame, nullptr);
    // Both records are freed on their own, so a shared frame would be freed twice.
    EXPECT_NE(fresh->saved_frame, f.c->sgb->saved_frame) << "the loaded record owns its own frame";
    sgb_free(fresh);
}

TEST(SgbState, DamagedBlocksLeaveTheLiveRecordUntouched) {
    struct row {
        const char* name;
        // An offset in sgb_state is also the offset in the block, as the block begins with the
        // record's fields in their own layout.
        size_t offset;
        uint8_t value;
    } rows[] = {
        {"saved frame pointer set", offsetof(sgb_state, saved_frame) + 3, 1},
        {"receiving 2", offsetof(sgb_state, receiving), 2},
        {"bit count 129", offsetof(sgb_state, bit_count), 129},
        {"8 packets expected", offsetof(sgb_state, packets_expected), 8},
        {"8 packets received", offsetof(sgb_state, packets_received), 8},
        {"received while none expected", offsetof(sgb_state, packets_received), 1},
        {"mask mode 4", offsetof(sgb_state, mask_mode), 4},
        {"player count 3", offsetof(sgb_state, player_count), 3},
        {"player count 0", offsetof(sgb_state, player_count), 0},
        {"current player past the count", offsetof(sgb_state, current_player), 1},
    };
    sgb_state* source = sgb_create();
    // Taken from a new record: one player, no packets expected. This is why a received count of 1
    // or a current player of 1 is already wrong in the rows above.
    const std::vector<uint8_t> good = save_block(source);
    sgb_free(source);

    for (const row& r : rows) {
        auto c = sgb_machine();
        // Makes the live record differ from the good block, so a load that failed halfway would
        // leave a visible change.
        send(c.get(), pk({0x51}));
        const std::vector<uint8_t> before = save_block(c->sgb);
        // A new copy for each row, so that one byte is damaged at a time and the refusal is due to
        // that byte.
        std::vector<uint8_t> bad = good;
        bad[r.offset] = r.value;
        EXPECT_FALSE(sgb_load_state(c->sgb, bad.data(), bad.size())) << r.name;
        EXPECT_EQ(save_block(c->sgb), before) << r.name;
    }
    // A command whose received count has reached its expected one can
    // never run.
    {
        auto c = sgb_machine();
        std::vector<uint8_t> bad = good;
        // Each count is within its own range here; it is the pair that is refused.
        bad[offsetof(sgb_state, packets_expected)] = 3;
        bad[offsetof(sgb_state, packets_received)] = 3;
        EXPECT_FALSE(sgb_load_state(c->sgb, bad.data(), bad.size()));
        bad[offsetof(sgb_state, packets_received)] = 2;
        EXPECT_TRUE(sgb_load_state(c->sgb, bad.data(), bad.size())) << "two of three: waits for the third";
    }
    // Wrong size and missing pointers.
    auto c = sgb_machine();
    const std::vector<uint8_t> before = save_block(c->sgb);
    EXPECT_FALSE(sgb_load_state(c->sgb, good.data(), good.size() - 1));
    EXPECT_FALSE(sgb_load_state(c->sgb, nullptr, good.size()));
    EXPECT_FALSE(sgb_load_state(nullptr, good.data(), good.size()));
    // One byte too many is refused just like one too few: the size must match exactly.
    std::vector<uint8_t> out(good.size() + 1);
    EXPECT_FALSE(sgb_save_state(c->sgb, out.data(), out.size()));
    EXPECT_FALSE(sgb_save_state(c->sgb, nullptr, good.size()));
    EXPECT_EQ(save_block(c->sgb), before);
    // Shows that the refusals came from the damage, size or pointers and not from the block
    // itself.
    EXPECT_TRUE(sgb_load_state(c->sgb, good.data(), good.size())) << "the undamaged block loads";
}
