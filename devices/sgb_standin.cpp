// stand-in: replaced by the Super Game Boy layer. Only the enabled flag is
// kept; no packets are decoded and P1 reads pass through unchanged.
#include <cstdlib>

#include "devices/sgb.h"

struct sgb_state {
    uint8_t enabled;
};

sgb_state* sgb_create(void) { return static_cast<sgb_state*>(std::calloc(1, sizeof(sgb_state))); }
void sgb_free(sgb_state* sgb) { std::free(sgb); }
void sgb_reset(sgb_state*) {}
void sgb_set_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->enabled = on ? 1 : 0;
}
void sgb_p1_write(gb_context*, uint8_t) {}
uint8_t sgb_p1_read(gb_context*, uint8_t value) { return value; }
void sgb_colorize_frame(gb_context*) {}
