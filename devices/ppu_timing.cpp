// PPU scanline state machine: modes, LY and STAT, the VBlank and STAT
// interrupts, LCD on/off with its statistics, and the frame hand-over.
#include <algorithm>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/gb.h"
#include "devices/ppu.h"
#include "devices/sgb.h"

void (*ppu_line0_hook)(gb_context* ctx, uint32_t leftover_dots) = nullptr;
void (*ppu_frame_hook)(gb_context* ctx) = nullptr;
bool ppu_lcd_transition_log = false;

namespace {

enum : uint8_t { IF_VBLANK = 0x01, IF_STAT = 0x02 };

uint32_t now(const gb_context* ctx) { return ctx ? ctx->cycles : 0; }

// Only sets the bit, so a request that is already pending stays a single request.
void request_interrupt(gb_context* ctx, uint8_t bit) {
    if (ctx && ctx->io) ctx->io[0x0F] |= bit;
}

// Sprites on line `ly` for the mode-3 length accounting: 8-bit arithmetic, so
// a sprite with Y below 16 never counts here (it may still be drawn).
uint8_t count_line_sprites(const ppu_state* ppu, const gb_context* ctx) {
    if (!ctx || !ctx->oam) return 0;
    // t = (OAM Y - 16) mod 256 with t <= LY < t + h. Up to LY 239 that is
    // OAM Y from max(16, LY + 17 - h) to LY + 16.
    const int h = (ppu->lcdc & 0x04) ? 16 : 8;
    const int ly = ppu->ly;
    int hits = 0;
    // The range search needs its upper bound to fit in a byte. For LY 20 and 8-pixel sprites it
    // looks for OAM Y 29 to 36. Each `m &= m - 1` clears the lowest set bit, so the loop runs once
    // per hit.
    if (ly + 16 <= 255) {
        for (uint64_t m = ppu_oam_y_hits(ctx->oam, std::max(16, ly + 17 - h), ly + 16); m; m &= m - 1) ++hits;
    } else {
        // A negative difference becomes a huge unsigned number and fails the test, so one
        // comparison covers both bounds. With LY 240 and OAM Y 255, t is 239 and the difference 1
        // counts as a hit.
        for (int i = 0; i < 40; ++i) hits += unsigned(ly - uint8_t(ctx->oam[i * 4] - 16)) < unsigned(h);
    }
    return uint8_t(std::min(hits, int(PPU_MAX_LINE_SPRITES)));
}

// Converts the finished colour frame into the presentable ARGB frame.
void hand_over_frame(ppu_state* ppu, gb_context* ctx) {
    sgb_colorize_frame(ctx);
    // The lines are packed at line_width entries each, so the pixel count follows the current
    // width. The clamp keeps a bad width from going negative or past 256 per line.
    const int entries = std::clamp(ppu->line_width, 0, 256) * PPU_SCREEN_HEIGHT;
    ppu_convert_to_argb(ppu->color_framebuffer, ppu->rgb_framebuffer, entries);
    if (ppu_frame_hook) ppu_frame_hook(ctx);
    // Set after the hook, which therefore runs with the ARGB frame complete but not yet flagged.
    // While it stays set, ppu_step skips further hand-overs.
    ppu->frame_ready = 1;
    if (ctx) ctx->frame_done = 1;
}

void end_oam_scan(ppu_state* ppu, gb_context* ctx, uint32_t length) {
    ppu->mode_cycles -= length;
    ppu->latched_scy = ppu->scy;
    ppu->latched_scx = ppu->scx;
    if (ppu->ly == 0 && ppu_line0_hook) ppu_line0_hook(ctx, ppu->mode_cycles);
    const uint8_t count = count_line_sprites(ppu, ctx);
    ppu->scanline_sprite_count = count;
    ppu->latched_lcdc = ppu->lcdc;
    ppu->mode = PPU_MODE_DRAW;
    ppu->win_rendered_line = 0;
    ppu->sprite_list_built = 0;
    // With SCX 5 and three sprites this gives 172 + 5 + 18 = 195 dots, leaving 181 for HBlank, so
    // the pair always adds up to 376. ppu_step itself ends drawing at PPU_DRAW_CYCLES, not at this
    // figure.
    ppu->scanline_draw_cycles = 172 + (ppu->latched_scx & 7) + 6 * count;
    ppu->scanline_hblank_cycles = 376 - ppu->scanline_draw_cycles;
    ppu->render_x = 0;
    ppu->latched_bgp = ppu->bgp;
    ppu->latched_obp0 = ppu->obp0;
    ppu->latched_obp1 = ppu->obp1;
    ppu->latched_wy = ppu->wy;
    ppu->latched_wx = ppu->wx;
}

// Pixel x of the line is drawn once 13 + x dots of mode 3 have passed. Done in
// signed arithmetic: early in the mode `mode_cycles - 12` is negative, and on
// the unsigned counter it would wrap and draw the whole line at once.
void catch_up_drawing(ppu_state* ppu, gb_context* ctx) {
    // At 12 dots the result is 0 and nothing is drawn; at 13 it is 1, which covers pixel 0. The
    // upper limit stops extra dots from running past the right edge.
    const int64_t reached = std::min<int64_t>(int64_t(ppu->mode_cycles) - 12, PPU_SCREEN_WIDTH);
    if (ppu->render_x < reached) ppu_render_to(ppu, ctx, int(reached));
}

// Call it after the finished mode's length is subtracted and before LY changes. Then mode_cycles
// holds only the overshoot: at cycle 1000 with 6 dots left over, the line began at 994.
void next_line(ppu_state* ppu, gb_context* ctx) {
    ppu->prev_ly = ppu->ly;
    ppu->line_start_cycle = now(ctx) - ppu->mode_cycles;
}

}  // namespace

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// The conversion below sixteen colours at a time, for processors with AVX2.
// The 256-bit unpacks work within each 128-bit half, so the halves are
// put back in order before the stores.
__attribute__((target("avx2"))) int convert_avx2(const uint16_t* in, uint32_t* out, int n) {
    const __m256i channel = _mm256_set1_epi16(0x3E0);
    const __m256i factor = _mm256_set1_epi16(16847);
    const __m256i alpha = _mm256_set1_epi16(int16_t(0xFF00));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        // Red sits in bits 0-4 and moves up to bits 5-9, and blue moves down from bits 10-14. The
        // mask then removes the neighbouring channels and bit 15. A full channel gives 992 x 16847
        // / 65536, truncated to 255.
        const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(_mm256_slli_epi16(v, 5), channel), factor);
        const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, channel), factor);
        const __m256i b = _mm256_mulhi_epu16(_mm256_and_si256(_mm256_srli_epi16(v, 5), channel), factor);
        const __m256i low = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        const __m256i high = _mm256_or_si256(r, alpha);
        const __m256i first = _mm256_unpacklo_epi16(low, high);   // colours 0-3 and 8-11
        const __m256i second = _mm256_unpackhi_epi16(low, high);  // colours 4-7 and 12-15
        // 0x20 joins the lower halves into colours 0-7, and 0x31 joins the upper halves into
        // colours 8-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_permute2x128_si256(first, second, 0x31));
    }
    // The count converted is a multiple of 16; the caller continues from there with narrower
    // steps.
    return i;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace
#endif

// Clearing this skips only the AVX2 path; the remaining loops then convert the whole frame.
bool ppu_convert_wide = true;

void ppu_convert_to_argb(const uint16_t* in, uint32_t* out, int n) {
    int i = 0;
#if defined(__x86_64__)
    // The three loops share `i`, each taking up where the last stopped. With all of them
    // available, 30 colours split into 16 here, 8 in the SSE2 loop and 6 in the scalar one.
    if (ppu_convert_wide && have_avx2()) i = convert_avx2(in, out, n);
#endif
#if defined(__SSE2__)
    // Eight pixels at a time in 16-bit lanes. A channel c (0-31) becomes
    // c x 255 / 31, truncated, which for these c is the high half of
    // (c << 5) x 16847: that product exceeds c x 255 / 31 x 65536 by less
    // than 1/31 x 65536, the least distance from such a quotient to the next
    // integer. Green already sits at bits 5-9, the others are moved there.
    const __m128i channel = _mm_set1_epi16(0x3E0);
    const __m128i factor = _mm_set1_epi16(16847);
    const __m128i alpha = _mm_set1_epi16(int16_t(0xFF00));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i r = _mm_mulhi_epu16(_mm_and_si128(_mm_slli_epi16(v, 5), channel), factor);
        const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, channel), factor);
        const __m128i b = _mm_mulhi_epu16(_mm_and_si128(_mm_srli_epi16(v, 5), channel), factor);
        const __m128i low = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // B | G << 8
        const __m128i high = _mm_or_si128(r, alpha);                // R | 0xFF << 8
        // Interleaving puts each low lane beneath its high lane, so every 32-bit result reads
        // 0xFFRRGGBB.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, high));
    }
#endif
    for (; i < n; ++i) out[i] = ppu_bgr555_to_argb(in[i]);
}

void ppu_update_stat(ppu_state* ppu, gb_context* ctx) {
    if (!ppu) return;
    // Mode and coincidence bits are rebuilt from scratch while the interrupt enables survive. For
    // example, 0x46 becomes 0x43 when the mode is 3 and LY differs from LYC.
    uint8_t stat = uint8_t((ppu->stat & ~0x07) | (ppu->mode & 3));
    if (ppu->lyc == ppu->ly) stat |= 0x04;
    if (stat != ppu->stat) {
        // The old value and its date move only on a real change; otherwise a repeated call would
        // reopen the readback window.
        ppu->prev_stat = ppu->stat;
        ppu->stat_change_cycle = now(ctx) - ppu->mode_cycles;
        ppu->stat = stat;
    }
    if (ctx && ctx->io) {
        ctx->io[0x41] = ppu->stat;
        ctx->io[0x44] = ppu->ly;
    }
}

void ppu_stat_line_check(ppu_state* ppu, gb_context* ctx, const char* reason) {
    if (!ppu) return;
    uint8_t present = 0;
    switch (ppu->mode) {
        case PPU_MODE_HBLANK: present = 0x1; break;
        case PPU_MODE_VBLANK: present = 0x2; break;
        case PPU_MODE_OAM: present = 0x4; break;
        default: break;
    }
    if (ppu->stat & 0x04) present |= 0x8;
    // Enable bits 3-6 shift down to match the order of `present`: HBlank, VBlank, OAM,
    // coincidence. STAT enables of 0x48 give 0x9, so either HBlank or a coincidence raises the
    // line.
    const uint8_t enabled = (ppu->stat >> 3) & 0x0F;
    const uint8_t active = present & enabled;
    const uint8_t previous = ppu->stat_irq_state;
    const uint8_t line = active != 0;
    if (ctx) {
        if (ctx->ppu_trace_file)
            gb_trace_stat_check(ctx, reason, ppu->ly, uint8_t(ppu->mode & 3), ppu->stat, present, enabled, active,
                                previous, line);
        // Only a rise of the combined line requests an interrupt. If one source takes over from
        // another with no gap, the line stays high and no second request follows.
        if (previous != 1 && active && ctx->io) {
            const uint8_t if_before = ctx->io[0x0F];
            request_interrupt(ctx, IF_STAT);
            if (ctx->ppu_trace_file)
                gb_trace_stat_req(ctx, reason, ppu->ly, uint8_t(ppu->mode & 3), ppu->stat, active, if_before,
                                  ctx->io[0x0F]);
        }
    }
    ppu->stat_irq_state = line;
}

void ppu_step(ppu_state* ppu, gb_context* ctx, uint32_t dots) {
    // With the LCD off the dots are discarded, so no time builds up for when it is switched on
    // again.
    if (!ppu || !(ppu->lcdc & 0x80)) return;
    ppu->mode_cycles += dots;
    // One call may cross several modes or lines. The loop ends only through a return, when the
    // current mode has too few dots to finish or the accumulate mode takes over.
    for (;;) {
        switch (ppu->mode) {
            case PPU_MODE_OAM: {
                const uint32_t length = ppu_mode_length(ppu, ctx);
                if (ppu->mode_cycles < length) return;
                end_oam_scan(ppu, ctx, length);
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "oam->draw");
                break;
            }
            case PPU_MODE_DRAW:
                // Runs before the length test, so a step that stops inside mode 3 still draws the
                // pixels reached so far.
                catch_up_drawing(ppu, ctx);
                if (ppu->mode_cycles < PPU_DRAW_CYCLES) return;
                ppu->mode_cycles -= PPU_DRAW_CYCLES;
                ppu_finish_line(ppu, ctx);
                ppu->mode = PPU_MODE_HBLANK;
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "draw->hblank");
                if (ctx) gb_hdma_hblank_step(ctx);
                break;
            case PPU_MODE_HBLANK: {
                const uint32_t length = ppu_mode_length(ppu, ctx);
                if (ppu->mode_cycles < length) return;
                if (ppu->ly == 143 && ctx && gb_enter_accumulate_mode(ctx)) return;
                // Cleared only after the length has been read, so the flag covers the first line
                // through its HBlank.
                ppu->lcd_on_first_line = 0;
                ppu->mode_cycles -= length;
                next_line(ppu, ctx);
                ppu->ly = uint8_t(ppu->ly + 1);
                if (ppu->ly >= 144) {
                    ppu->mode = PPU_MODE_VBLANK;
                    // A frame that is still flagged ready is not converted again, but the VBlank
                    // interrupt below is requested either way.
                    if (!ppu->frame_ready) hand_over_frame(ppu, ctx);
                    request_interrupt(ctx, IF_VBLANK);
                } else {
                    ppu->mode = PPU_MODE_OAM;
                }
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "hblank->next");
                break;
            }
            case PPU_MODE_VBLANK:
                if (ppu->mode_cycles < PPU_LINE_CYCLES) return;
                ppu->mode_cycles -= PPU_LINE_CYCLES;
                next_line(ppu, ctx);
                if (ppu->ly + 1 > 153) {
                    ppu->ly = 0;
                    ppu->window_line = 0;
                    ppu->window_triggered = 0;
                    ppu->mode = PPU_MODE_OAM;
                } else {
                    ppu->ly = uint8_t(ppu->ly + 1);
                }
                ppu_update_stat(ppu, ctx);
                ppu_stat_line_check(ppu, ctx, "vblank->next");
                break;
            default:
                // Only a damaged save state holds another mode: carry on as
                // HBlank, which leads to the next line without losing time.
                ppu->mode = PPU_MODE_HBLANK;
                break;
        }
    }
}

// ppu->lcdc must already hold the new value; old_lcdc is only passed on for the log.
void ppu_lcd_switch(ppu_state* ppu, gb_context* ctx, uint8_t old_lcdc) {
    const bool on = (ppu->lcdc & 0x80) != 0;
    ppu->ly = 0;
    ppu->mode = on ? PPU_MODE_OAM : PPU_MODE_HBLANK;
    ppu->mode_cycles = 0;
    ppu->window_line = ppu->window_triggered = 0;
    ppu->lcd_on_first_line = on ? 1 : 0;
    // Lets the next VBlank hand over a frame even if the previous one was never collected.
    ppu->frame_ready = 0;
    ppu_update_stat(ppu, ctx);
    ppu_lcd_transition(ctx, on, old_lcdc, ppu->lcdc, ppu->ly, ppu->mode);
}

void ppu_lcd_transition(gb_context* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, int mode) {
    if (!ctx) return;
    ctx->frame_lcd_transitions += 1;
    const unsigned long long transition = ++ctx->lcd_transitions;
    if (!on) {
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (ppu_lcd_transition_log)
            std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, unsigned(ly), ppu_mode_name(mode), old_lcdc, new_lcdc,
                         transition);
        return;
    }
    if (ctx->lcd_off) {
        ctx->lcd_off = 0;
        ctx->frame_lcd_on_transitions += 1;
        // Unsigned subtraction stays right when the cycle counter wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20 cycles.
        ctx->lcd_off_span_cycles = ctx->cycles - ctx->lcd_off_start_cycles;
        const unsigned long long span = ++ctx->lcd_on_spans;
        if (ppu_lcd_transition_log)
            std::fprintf(stderr,
                         "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                         "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                         ctx->cycles, ctx->frame_cycles, unsigned(ly), ppu_mode_name(mode), old_lcdc, new_lcdc,
                         ctx->lcd_off_span_cycles, ctx->frame_cycles - ctx->lcd_off_start_frame_cycles,
                         ctx->frame_lcd_off_cycles, span);
        return;
    }
    // Reached when the LCD turns on with no recorded off period: the transition is counted, but no
    // span is.
    if (ppu_lcd_transition_log)
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                     "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, unsigned(ly), ppu_mode_name(mode), old_lcdc, new_lcdc,
                     ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->lcd_on_spans));
}

namespace {
uint32_t readback_window(const gb_context* ctx) { return (ctx && ctx->cgb_double_speed) ? 2 : 4; }
}  // namespace

uint8_t ppu_readback_ly(const ppu_state* ppu, const gb_context* ctx) {
    if (!ppu) return 0xFF;
    // For a line begun at cycle 1000, reads up to 1003 return the previous LY and 1004 the new
    // one; at double speed the new one appears from 1002.
    if (ctx && uint32_t(ctx->cycles - ppu->line_start_cycle) < readback_window(ctx)) return ppu->prev_ly;
    return ppu->ly;
}

uint8_t ppu_readback_stat(const ppu_state* ppu, const gb_context* ctx) {
    if (!ppu) return 0xFF;
    // Bit 7 is set by hand because prev_stat is the raw stored value; once the window has passed,
    // the normal register read takes over.
    if (ctx && uint32_t(ctx->cycles - ppu->stat_change_cycle) < readback_window(ctx)) return ppu->prev_stat | 0x80;
    return ppu_read_register(ppu, 0xFF41);
}
