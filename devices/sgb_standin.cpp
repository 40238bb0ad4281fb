// stand-in: replaced by the Super Game Boy layer. The record is created,
// reset and switched on and off, and its state block round-trips; no packets
// are decoded, nothing is colourised, P1 reads pass through unchanged and
// there is never a border.
#include <cstdlib>
#include <cstring>

#include "devices/sgb.h"

sgb_state* sgb_create(void) {
    sgb_state* sgb = static_cast<sgb_state*>(std::calloc(1, sizeof(sgb_state)));
    if (!sgb) return nullptr;
    sgb->colors = sgb->border = 1;
    sgb_reset(sgb);
    return sgb;
}

void sgb_free(sgb_state* sgb) {
    if (!sgb) return;
    std::free(sgb->saved_frame);
    std::free(sgb);
}

void sgb_reset(sgb_state* sgb) {
    if (!sgb) return;
    const uint8_t enabled = sgb->enabled, colors = sgb->colors, border = sgb->border;
    std::free(sgb->saved_frame);
    std::memset(sgb, 0, sizeof *sgb);
    sgb->enabled = enabled;
    sgb->colors = colors;
    sgb->border = border;
    sgb->p1_select = 0x30;
    sgb->player_count = 1;
}

void sgb_set_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->enabled = on ? 1 : 0;
}
bool sgb_enabled(const sgb_state* sgb) { return sgb && (sgb->enabled & 1); }
bool sgb_colors_enabled(const sgb_state* sgb) { return sgb && (sgb->colors & 1); }
bool sgb_border_enabled(const sgb_state* sgb) { return sgb && (sgb->border & 1); }
void sgb_set_colors_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->colors = on ? 1 : 0;
}
void sgb_set_border_enabled(sgb_state* sgb, bool on) {
    if (sgb) sgb->border = on ? 1 : 0;
}
bool sgb_rom_has_sgb_flag(const uint8_t* rom, size_t size) { return rom && size > 326 && rom[0x146] == 3; }

void sgb_p1_write(gb_context*, uint8_t) {}
uint8_t sgb_p1_read(gb_context*, uint8_t value) { return value; }
void sgb_receive_bit(sgb_state*, gb_context*, int) {}
void sgb_set_attr_cell(sgb_state*, int, int, uint8_t) {}

void sgb_colorize_frame(gb_context*) {}
bool sgb_render_border(const sgb_state*, uint32_t*) { return false; }
bool sgb_border_ready(const sgb_state*) { return false; }
uint32_t sgb_border_revision(const sgb_state* sgb) { return sgb ? sgb->border_revision : 0; }
bool sgb_palettes_ready(const sgb_state* sgb) { return sgb && sgb->palettes_ready; }
uint8_t sgb_mask_mode(const sgb_state* sgb) { return sgb ? sgb->mask_mode : 0; }
uint32_t sgb_command_count(const sgb_state* sgb) { return sgb ? sgb->command_count : 0; }
uint8_t sgb_last_command(const sgb_state* sgb) { return sgb ? sgb->last_command : 0; }

size_t sgb_state_size(void) { return SGB_STATE_BLOCK_SIZE; }

bool sgb_save_state(const sgb_state* sgb, void* destination, size_t size) {
    if (!sgb || !destination || size != SGB_STATE_BLOCK_SIZE) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    std::memset(out, 0, size);
    sgb_state copy = *sgb;
    copy.saved_frame = nullptr;
    std::memcpy(out, &copy, sizeof copy);
    if (sgb->saved_frame) std::memcpy(out + sizeof copy, sgb->saved_frame, SGB_SAVED_FRAME_BYTES);
    return true;
}

bool sgb_load_state(sgb_state* sgb, const void* source, size_t size) {
    if (!sgb || !source || size != SGB_STATE_BLOCK_SIZE) return false;
    sgb_state stored;
    std::memcpy(&stored, source, sizeof stored);
    // A block whose counters would index outside the packet buffers, or that
    // claims a frame pointer, is refused and the live record kept.
    static const uint8_t no_pointer[sizeof stored.saved_frame] = {};
    if (std::memcmp(static_cast<const uint8_t*>(source) + offsetof(sgb_state, saved_frame), no_pointer,
                    sizeof no_pointer) != 0 ||
        stored.receiving > 1 || stored.bit_count > 128 || (stored.packets_expected | stored.packets_received) > 7 ||
        stored.mask_mode > 3 || !(stored.player_count == 1 || stored.player_count == 2 || stored.player_count == 4))
        return false;
    stored.colors = sgb->colors;
    stored.border = sgb->border;
    stored.saved_frame = sgb->saved_frame;  // the stand-in keeps no frame of its own
    *sgb = stored;
    return true;
}
