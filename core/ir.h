// Infrared port of the colour model (RP, FF56): one LED and one receiver.
// Nothing attaches a peer, so the port behaves as an unconnected LED and
// receiver unless a caller sets the received light or an LED callback.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*ir_led_callback)(void* user, uint8_t led);

struct ir_port {
    uint8_t led;             // 0/1
    uint8_t light_received;  // 0/1
    uint8_t read_enable;     // RP bits 6-7
    ir_led_callback led_callback;
    void* led_user;
};

enum : size_t { IR_STATE_SIZE = 3 };

ir_port* ir_create(void);
void ir_free(ir_port* ir);
// Clears LED, light and read-enable; keeps the callback and its user data.
void ir_reset(ir_port* ir);
uint8_t ir_read_rp(const ir_port* ir);
void ir_write_rp(ir_port* ir, uint8_t value);
uint8_t ir_led_on(const ir_port* ir);
uint8_t ir_light_received(const ir_port* ir);
void ir_set_light(ir_port* ir, uint8_t value);
void ir_set_led_callback(ir_port* ir, ir_led_callback callback, void* user);
size_t ir_state_size(void);
bool ir_save_state(const ir_port* ir, uint8_t* out, size_t size);
// Refuses (false, object unchanged) a block of another size, an LED or light
// byte above 1, or read-enable bits outside 6-7.
bool ir_load_state(ir_port* ir, const uint8_t* in, size_t size);
