// Scanline state machine: mode lengths, LY/STAT read-back, interrupts, LCD
// on/off and the frame hand-over.
#include <string>

#include "core/gb.h"
#include "ppu_fixture.h"

namespace {

// Lengths of the consecutive mode runs seen while stepping one dot at a time.
struct mode_run {
    int mode;
    uint8_t ly;
    uint32_t dots;
};

std::vector<mode_run> record_modes(ppu_machine& m, uint32_t dots) {
    std::vector<mode_run> runs;
    for (uint32_t i = 0; i < dots; ++i) {
        m.run(1);
        const int mode = m.ppu->mode;
        if (runs.empty() || runs.back().mode != mode || runs.back().ly != m.ppu->ly)
            runs.push_back({mode, m.ppu->ly, 0});
        runs.back().dots += 1;
    }
    return runs;
}

TEST(PpuTiming, FrameVisitsEveryLineWithOneVBlank) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(1);
    m.iflag() = 0;
    int vblanks = 0;
    std::vector<int> lines;
    for (uint32_t i = 0; i < CYCLES_PER_FRAME; ++i) {
        m.run(1);
        if (m.iflag() & 1) {
            ++vblanks;
            EXPECT_EQ(m.ppu->ly, 144);
            m.iflag() = 0;
        }
        if (lines.empty() || lines.back() != m.ppu->ly) lines.push_back(m.ppu->ly);
    }
    EXPECT_EQ(vblanks, 1);
    ASSERT_EQ(lines.size(), 155u);  // 1..153, 0, 1
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], int((i + 1) % 154)) << i;
    EXPECT_EQ(m.ppu->ly, 1);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_OAM);
    EXPECT_EQ(m.ppu->mode_cycles, 0u);
}

TEST(PpuTiming, ModeSequenceAndLengths) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(142);
    auto runs = record_modes(m, 3 * 456);
    // Line 142 and 143: 80 + 172 + 204; then VBlank lines of 456.
    ASSERT_GE(runs.size(), 8u);
    const mode_run expected[] = {
        {2, 142, 80}, {3, 142, 172}, {0, 142, 204}, {2, 143, 80}, {3, 143, 172}, {0, 143, 204}, {1, 144, 456},
    };
    // The first run starts one dot late (the first dot is spent before recording).
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(runs[i].mode, expected[i].mode) << i;
        EXPECT_EQ(runs[i].ly, expected[i].ly) << i;
        EXPECT_EQ(runs[i].dots, expected[i].dots - (i == 0 ? 1 : 0)) << i;
    }
    // STAT low bits follow the mode, in the register and in the I/O page.
    EXPECT_EQ(m.read(0xFF41) & 3, 1);
    EXPECT_EQ(m.io[0x41] & 3, 1);
    EXPECT_EQ(m.io[0x44], m.ppu->ly);
}

TEST(PpuTiming, FirstLineAfterSwitchOnIsShort) {
    struct {
        ppu_machine::Regime regime;
        uint32_t hblank, line;
    } cases[] = {{ppu_machine::DMG, 197, 447}, {ppu_machine::CGB, 196, 446}, {ppu_machine::COMPAT, 196, 446}};
    for (auto c : cases) {
        ppu_machine m(c.regime);
        m.restart_lcd(0x91);
        auto runs = record_modes(m, 456 * 2);
        ASSERT_GE(runs.size(), 6u);
        EXPECT_EQ(runs[0].dots + 1, 78u);
        EXPECT_EQ(runs[1].dots, 172u);
        EXPECT_EQ(runs[2].dots, c.hblank);
        EXPECT_EQ(runs[3].dots, 80u);  // next line is normal again
        EXPECT_EQ(runs[5].dots, 204u);
        EXPECT_EQ(runs[0].dots + 1 + runs[1].dots + runs[2].dots, c.line);
    }
}

TEST(PpuTiming, DrawingCatchUpNeverJumpsAhead) {
    // Early in mode 3 the target pixel is negative; it must not wrap to a
    // whole line.
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run(78);
    ASSERT_EQ(m.ppu->mode, PPU_MODE_DRAW);
    for (uint32_t dot = 1; dot < 172; ++dot) {
        m.run(1);
        const int64_t expected = std::clamp<int64_t>(int64_t(dot) - 12, 0, 160);
        ASSERT_EQ(m.ppu->render_x, expected) << "mode-3 dot " << dot;
    }
}

TEST(PpuTiming, DrawingAccountingFollowsScrollAndSprites) {
    ppu_machine m;
    m.write(0xFF43, 5);
    m.sprite(0, 16 + 10, 20, 0, 0);
    m.sprite(1, 16 + 8, 40, 0, 0);
    m.sprite(2, 16 + 3, 60, 0, 0);
    m.sprite(3, 12, 80, 0, 0);  // Y below 16: drawn on lines 0-3, not counted
    m.restart_lcd(0x93);
    m.run_to_line(10);
    m.run(80);
    EXPECT_EQ(m.ppu->scanline_sprite_count, 3);
    EXPECT_EQ(m.ppu->scanline_draw_cycles, 195);
    EXPECT_EQ(m.ppu->scanline_hblank_cycles, 181);
    m.run(171);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_DRAW);
    m.run(1);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_HBLANK);  // drawing still lasts 172

    ppu_machine top;
    top.sprite(3, 12, 80, 0, 0);
    top.restart_lcd(0x93);
    top.run(78);
    EXPECT_EQ(top.ppu->scanline_sprite_count, 0);
}

TEST(PpuTiming, LyAndStatReadBackWindow) {
    struct {
        const char* what;
        uint32_t start;  // `cycles` when the LCD is switched on
        uint8_t double_speed;
        uint32_t window;
    } cases[] = {
        {"normal", 1000, 0, 4},
        {"double speed", 1000, 1, 2},
        {"counter wraps inside the window", 0xFFFFFFFFu - 446 - 1, 0, 4},
    };
    for (auto c : cases) {
        ppu_machine m;
        m.ctx->cycles = c.start;
        m.restart_lcd(0x91);
        m.ctx->cgb_double_speed = c.double_speed;
        m.run(446);  // one dot before the first line ends
        m.run(1);
        ASSERT_EQ(m.ppu->ly, 1) << c.what;
        for (uint32_t after = 0; after < 6; ++after) {
            const bool old = after < c.window;
            EXPECT_EQ(ppu_readback_ly(m.ppu.get(), m.ctx.get()), old ? 0 : 1) << c.what << " +" << after;
            // The STAT change (HBlank with LY=LYC -> OAM) happened at the same cycle.
            EXPECT_EQ(ppu_readback_stat(m.ppu.get(), m.ctx.get()), old ? 0x84 : 0x82) << c.what << " +" << after;
            m.ctx->cycles += 1;  // time passes without a mode change
        }
    }
}

TEST(PpuTiming, StatLineRisesOncePerEdge) {
    // HBlank and OAM sources together: the line stays high from HBlank into
    // the next OAM scan, so one request per line, at HBlank.
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(1);
    m.write(0xFF41, 0x28);
    m.iflag() = 0;
    std::vector<int> requests;
    for (uint32_t i = 0; i < 456 * 3; ++i) {
        m.run(1);
        if (m.iflag() & 2) {
            requests.push_back(m.ppu->mode);
            m.iflag() &= ~2;
        }
    }
    EXPECT_EQ(requests, (std::vector<int>{0, 0, 0}));

    // OAM source alone: one request at the start of every OAM scan.
    ppu_machine o;
    o.restart_lcd(0x91);
    o.run_to_line(1);
    o.write(0xFF41, 0x20);
    o.iflag() = 0;
    int oam_requests = 0;
    for (uint32_t i = 0; i < 456 * 3; ++i) {
        o.run(1);
        if (o.iflag() & 2) {
            EXPECT_EQ(o.ppu->mode, PPU_MODE_OAM);
            EXPECT_EQ(o.ppu->mode_cycles, 0u);
            ++oam_requests;
            o.iflag() &= ~2;
        }
    }
    EXPECT_EQ(oam_requests, 3);
}

TEST(PpuTiming, LycWriteAndVBlankSource) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(5);
    m.write(0xFF41, 0x40);
    m.iflag() = 0;
    m.write(0xFF45, 5);  // equal to LY now: request at once
    EXPECT_EQ(m.iflag() & 2, 2);
    EXPECT_EQ(m.read(0xFF41) & 4, 4);
    m.iflag() = 0;
    m.write(0xFF45, 5);  // line already high: no new edge
    EXPECT_EQ(m.iflag() & 2, 0);

    m.write(0xFF40, 0x11);  // LCD off: LYC is only stored
    m.write(0xFF45, 9);
    m.write(0xFF45, 0);
    EXPECT_EQ(m.iflag() & 2, 0);
    EXPECT_EQ(m.ppu->lyc, 0);

    ppu_machine v;
    v.restart_lcd(0x91);
    v.run_to_line(143);
    v.write(0xFF41, 0x10);
    v.iflag() = 0;
    v.run(456);
    EXPECT_EQ(v.ppu->mode, PPU_MODE_VBLANK);
    EXPECT_EQ(v.iflag() & 3, 3);  // VBlank and the STAT VBlank source together
}

TEST(PpuTiming, LycSourceRisesWhenTheLineArrives) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.write(0xFF45, 7);
    m.write(0xFF41, 0x40);
    m.run_to_line(6);
    m.iflag() = 0;
    m.run(455);
    EXPECT_EQ(m.iflag() & 2, 0);
    m.run(1);  // line 7 begins
    EXPECT_EQ(m.ppu->ly, 7);
    EXPECT_EQ(m.iflag() & 2, 2);
    EXPECT_EQ(m.read(0xFF41) & 4, 4);
    m.iflag() = 0;
    m.run(456);  // line 8: the flag drops, no request
    EXPECT_EQ(m.read(0xFF41) & 4, 0);
    EXPECT_EQ(m.iflag() & 2, 0);
}

TEST(PpuTiming, AccumulateModeHoldsTheEndOfLine143) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(143);
    accumulate_hook = [](gb_context*) { return 1; };
    m.run(456 + 10);
    EXPECT_EQ(m.ppu->ly, 143);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_HBLANK);
    EXPECT_EQ(m.ctx->frame_done, 0);
    EXPECT_EQ(m.ctx->accumulate_active, 1);
    accumulate_hook = nullptr;
    m.ctx->accumulate_active = 0;
    m.run(1);
    EXPECT_EQ(m.ppu->ly, 144);
    EXPECT_EQ(m.ctx->frame_done, 1);
}

TEST(PpuTiming, FrameHandOverOncePerFrame) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(144);
    EXPECT_TRUE(ppu_frame_ready(m.ppu.get()));
    EXPECT_EQ(m.ctx->frame_done, 1);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], ppu_bgr555_to_argb(m.ppu->color_framebuffer[0]));

    // A second VBlank before the frame is cleared keeps the old picture but
    // still raises the interrupt.
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFFE6F6CDu);
    m.write(0xFF47, 0xFF);  // the next frame is drawn in the darkest shade
    m.iflag() = 0;
    m.run(CYCLES_PER_FRAME);
    EXPECT_EQ(m.ppu->ly, 144);
    EXPECT_EQ(m.iflag() & 1, 1);
    EXPECT_EQ(m.ppu->color_framebuffer[0], DMG_SHADES[3]);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFFE6F6CDu);

    ppu_clear_frame_ready(m.ppu.get());
    m.run(CYCLES_PER_FRAME);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], 0xFF081010u);
}

// The hand-over converts sixteen or eight colours at a time where it can:
// every one of the 32768 colours, and lengths that leave a remainder or
// start unaligned, must come out as the one-colour conversion gives them.
TEST(PpuTiming, FrameConversionMatchesOneColourConversion) {
    std::vector<uint16_t> in(32768 + 8);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i < 32768 ? i : 0x8000 | (i * 2654435761u));
    // Sixteen colours at a time (where the processor can) and eight.
    for (bool wide : {true, false}) {
        ppu_convert_wide = wide;
        for (int offset : {0, 1, 3}) {
            for (int n : {32768 - offset, 23, 15, 7, 1, 0}) {
                std::vector<uint32_t> out(size_t(n) + 1, 0x12345678u);
                ppu_convert_to_argb(in.data() + offset, out.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(out[size_t(i)], ppu_bgr555_to_argb(in[size_t(offset + i)]))
                        << wide << " " << offset << " " << n << " " << i;
                EXPECT_EQ(out[size_t(n)], 0x12345678u) << "wrote past the end";
            }
        }
    }
    ppu_convert_wide = true;
}

TEST(PpuTiming, FirstFrameAfterResetComesAfterLine143) {
    ppu_machine m;  // post-boot: VBlank at LY 145 with 4 dots done
    m.run(456 - 4);
    EXPECT_EQ(m.ppu->ly, 146);
    m.run(8 * 456);
    EXPECT_EQ(m.ppu->ly, 0);
    EXPECT_EQ(m.ctx->frame_done, 0);
    m.run(144 * 456 - 1);
    EXPECT_EQ(m.ctx->frame_done, 0);
    m.run(1);
    EXPECT_EQ(m.ppu->ly, 144);
    EXPECT_EQ(m.ctx->frame_done, 1);
}

TEST(PpuTiming, LcdOffFreezesAndHandsNothingOver) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.run_to_line(100);
    m.ctx->cycles = 50000;
    m.ctx->frame_cycles = 30000;
    m.ctx->frame_lcd_off_cycles = 0;
    m.ctx->frame_lcd_transitions = m.ctx->frame_lcd_on_transitions = 0;  // as at a frame start

    testing::internal::CaptureStderr();
    ppu_lcd_transition_log = true;
    m.write(0xFF40, 0x11);
    EXPECT_EQ(m.ppu->ly, 0);
    EXPECT_EQ(m.ppu->mode, PPU_MODE_HBLANK);
    EXPECT_EQ(m.read(0xFF41) & 3, 0);
    EXPECT_EQ(m.ctx->lcd_off, 1);
    EXPECT_EQ(m.ctx->lcd_off_start_cycles, 50000u);
    EXPECT_EQ(m.ctx->lcd_off_start_frame_cycles, 30000u);

    const uint32_t rgb0 = m.ppu->rgb_framebuffer[0];
    m.iflag() = 0;
    m.run(3 * CYCLES_PER_FRAME);  // nothing moves while the LCD is off
    EXPECT_EQ(m.ppu->ly, 0);
    EXPECT_EQ(m.ppu->mode_cycles, 0u);
    EXPECT_EQ(m.iflag(), 0);
    EXPECT_EQ(m.ctx->frame_done, 0);
    EXPECT_EQ(m.ppu->rgb_framebuffer[0], rgb0);

    m.ctx->frame_cycles = 40000;
    m.ctx->frame_lcd_off_cycles = 1234;
    m.write(0xFF40, 0x91);
    ppu_lcd_transition_log = false;
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(m.ppu->mode, PPU_MODE_OAM);
    EXPECT_EQ(m.ppu->lcd_on_first_line, 1);
    EXPECT_EQ(m.ctx->lcd_off, 0);
    EXPECT_EQ(m.ctx->frame_lcd_transitions, 2u);
    EXPECT_EQ(m.ctx->frame_lcd_on_transitions, 1u);
    EXPECT_EQ(m.ctx->lcd_transitions, 4u);  // two more from restart_lcd
    EXPECT_EQ(m.ctx->lcd_off_span_cycles, 3 * CYCLES_PER_FRAME);
    EXPECT_EQ(m.ctx->lcd_on_spans, 2u);
    const std::string off_line =
        "[LCD] OFF cyc=50000 frame_cycles=30000 ly=0 mode=HBLANK old=91 new=11 transition=3\n";
    const std::string on_line = "[LCD] ON cyc=" + std::to_string(50000 + 3 * CYCLES_PER_FRAME) +
                                " frame_cycles=40000 ly=0 mode=OAM old=11 new=91 span_cycles=210672 "
                                "span_frame_cycles=10000 frame_lcd_off_cycles=1234 span_index=2\n";
    EXPECT_EQ(log, off_line + on_line);

    // LCDC writes that keep bit 7 only store the value.
    m.write(0xFF40, 0x93);
    EXPECT_EQ(m.ctx->lcd_transitions, 4u);
}

TEST(PpuTiming, FirstSwitchOnAfterBootCountsNoSpan) {
    ppu_machine m;
    m.ctx->boot_rom_mapped = 1;
    ppu_reset(m.ppu.get(), m.ctx.get());
    testing::internal::CaptureStderr();
    ppu_lcd_transition_log = true;
    m.write(0xFF40, 0x91);
    ppu_lcd_transition_log = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=0 frame_cycles=0 ly=0 mode=OAM old=00 new=91 span_cycles=0 span_frame_cycles=0 "
              "frame_lcd_off_cycles=0 span_index=0\n");
    EXPECT_EQ(m.ctx->lcd_transitions, 1u);
    EXPECT_EQ(m.ctx->lcd_on_spans, 0u);
    EXPECT_EQ(m.ctx->frame_lcd_on_transitions, 0u);
}

TEST(PpuTiming, DamagedRecordNeitherHangsNorWritesOutside) {
    ppu_machine m;
    m.restart_lcd(0x91);
    m.ppu->mode = 9;
    m.run(CYCLES_PER_FRAME);
    EXPECT_GE(m.ppu->mode, 0);
    EXPECT_LE(m.ppu->mode, 3);

    // Margins and stride that no arming can produce: nothing is drawn.
    m.ppu->margin_left = 1 << 30;
    m.ppu->line_width = -7;
    m.ppu->framebuffer[0] = 0xAB;
    m.run(2 * CYCLES_PER_FRAME);
    EXPECT_EQ(m.ppu->framebuffer[0], 0xAB);
}

}  // namespace

// The OAM Y search takes sixteen entries at a time where it can; random OAM
// contents and every window of Y values, including ones reaching past 255
// or below 0, must give what a plain look at each entry gives.
TEST(PpuTiming, OamYSearchMatchesEntryByEntry) {
    uint32_t seed = 99;
    std::vector<uint8_t> oam(GB_OAM_SIZE);
    for (int round = 0; round < 200; ++round) {
        for (auto& b : oam) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        if (round % 4 == 0) oam[std::size_t(round % 40) * 4] = 0;  // Y 0 and 255 at the edges
        if (round % 4 == 1) oam[std::size_t(round % 40) * 4] = 255;
        for (int low : {-20, 0, 1, 16, 100, 240, 255})
            for (int high : {0, 15, 16, 23, 31, 169, 255, 271}) {
                uint64_t expect = 0;
                for (int i = 0; i < 40; ++i)
                    if (oam[std::size_t(i) * 4] >= low && oam[std::size_t(i) * 4] <= high) expect |= uint64_t(1) << i;
                ASSERT_EQ(ppu_oam_y_hits(oam.data(), low, high), expect) << round << " " << low << ".." << high;
            }
    }
    EXPECT_EQ(ppu_oam_y_hits(nullptr, 0, 255), 0u);
}
