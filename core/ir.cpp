/*
 * Models the infrared port as one heap-allocated struct: register writes set the LED and
 * read-enable bits, reads combine them with the light level a caller supplies, and save and load
 * carry those three bytes but not the callback.
 */
#include "core/ir.h"

#include <cstdlib>

// Zeroed memory means LED off, no light and no callback; a failed allocation gives null, which the
// port functions tolerate.
ir_port* ir_create(void) { return static_cast<ir_port*>(std::calloc(1, sizeof(ir_port))); }

void ir_free(ir_port* ir) { std::free(ir); }

void ir_reset(ir_port* ir) {
    if (!ir) return;
    ir->led = 0;
    ir->light_received = 0;
    ir->read_enable = 0;
}

uint8_t ir_read_rp(const ir_port* ir) {
    if (!ir) return 0xFF;
    // Bits 2-5 always read 1. After writing 0xC1, this yields 0xFD with light and 0xFF without.
    uint8_t v = static_cast<uint8_t>(ir->read_enable | 0x3C | (ir->led & 1));
    // Bit 1 reads low only while reading is enabled and light is seen.
    if (!(ir->read_enable == 0xC0 && ir->light_received)) v |= 0x02;
    return v;
}

void ir_write_rp(ir_port* ir, uint8_t value) {
    if (!ir) return;
    ir->read_enable = value & 0xC0;
    uint8_t led = value & 1;
    // Only a change notifies, and the new state is stored first, so the callback can already read
    // it.
    if (led != ir->led) {
        ir->led = led;
        if (ir->led_callback) ir->led_callback(ir->led_user, led);
    }
}

uint8_t ir_led_on(const ir_port* ir) { return ir ? (ir->led & 1) : 0; }

uint8_t ir_light_received(const ir_port* ir) { return ir ? (ir->light_received & 1) : 0; }

void ir_set_light(ir_port* ir, uint8_t value) {
    if (ir) ir->light_received = value ? 1 : 0;
}

void ir_set_led_callback(ir_port* ir, ir_led_callback callback, void* user) {
    if (!ir) return;
    ir->led_callback = callback;
    ir->led_user = user;
}

size_t ir_state_size(void) { return IR_STATE_SIZE; }

bool ir_save_state(const ir_port* ir, uint8_t* out, size_t size) {
    if (!ir || !out || size != IR_STATE_SIZE) return false;
    out[0] = ir->led;
    out[1] = ir->light_received;
    out[2] = ir->read_enable;
    return true;
}

bool ir_load_state(ir_port* ir, const uint8_t* in, size_t size) {
    if (!ir || !in || size != IR_STATE_SIZE) return false;
    // Stray low bits would leak into ir_read_rp's result and defeat its 0xC0 comparison.
    if (in[0] > 1 || in[1] > 1 || (in[2] & 0x3F)) return false;
    ir->led = in[0] & 1;
    ir->light_received = in[1] != 0;
    ir->read_enable = in[2];
    return true;
}
