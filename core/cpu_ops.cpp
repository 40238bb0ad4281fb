// CPU operations that tick or reach devices: RET with its split timing, STOP
// and the STOP-mode wake test. The flag and ALU operations are inline in
// core/cpu_ops_inline.h.
#include "core/cpu_ops.h"

#include "core/gb.h"

namespace {
constexpr uint16_t IO_IF = GB_IO_IF;
constexpr uint16_t IO_KEY1 = 0x4D; // CGB speed switch: bit 0 armed, bit 7 current speed
constexpr uint8_t KEY1_ARMED = 0x01;
constexpr uint8_t KEY1_DOUBLE = 0x80;
constexpr uint8_t IRQ_MASK = 0x1F;
}  // namespace

void gb_ret(gb_context* ctx, bool conditional, bool is_reti) {
    // Only the final 8 cycles are counted, so the EI delay and the instruction
    // limit see RET as one step.
    gb_tick_ex(ctx, conditional ? 8 : 4, false);
    const uint8_t lo = gb_read8(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    gb_tick_ex(ctx, 4, false);
    const uint8_t hi = gb_read8(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    ctx->pc = static_cast<uint16_t>(hi << 8 | lo);
    if (is_reti) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
    gb_tick(ctx, 8);
}

void gb_stop(gb_context* ctx) {
    if (!ctx) return;
    uint8_t& key1 = ctx->io[IO_KEY1];
    if (gb_is_cgb_mode(ctx) && (key1 & KEY1_ARMED)) {
        // Speed switch: no low-power mode, the run loop just regains control.
        gb_tick_invalidate(ctx);  // the counters behind are counted at the old speed
        ctx->cgb_double_speed = !ctx->cgb_double_speed;
        key1 = static_cast<uint8_t>((key1 & ~(KEY1_ARMED | KEY1_DOUBLE)) | (ctx->cgb_double_speed ? KEY1_DOUBLE : 0));
        ctx->stopped = 1;
        return;
    }
    ctx->stopped = 1;
    ctx->stop_mode_active = 1;
}

bool gb_stop_should_wake(gb_context* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (ctx->io[IO_IF] & ctx->io[GB_IO_IE_INDEX] & IRQ_MASK) return true;
    return (gb_read8(ctx, 0xFF00) & 0x0F) != 0x0F;
}
