// Synthetic input: key presses, mouse motion, clicks, the wheel and typed
// text built as SDL events and pushed into SDL's own event queue
// (platform_inject_event), so the front end takes them through its normal
// event handling like a user's input at the window.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    // The `which` of a motion event that must not move the real pointer.
    DEBUG_NO_WARP_TAG = 0x67420001,
};
enum : size_t { DEBUG_TEXT_EVENT_BYTES = 31 };  // text of one text-input event

// The body of the sdl_event, key and mouse commands; the event type comes
// from "type", else from `default_type` ("key" or "mouse").
void debug_sdl_event(int32_t id, const char* line, const char* default_type);
// One motion event to (x, y) with the "buttons_held" mask; it carries
// DEBUG_NO_WARP_TAG unless "warp" is set. The result of platform_inject_event.
int debug_push_mouse_motion(const char* line, int x, int y);
// Bytes of the next text-input piece of `text` when `remaining` bytes are
// left: all of them up to 31; otherwise 31, moved back while the byte at the
// cut continues a UTF-8 character, so no character is split (31 when every
// byte from 1 to 31 is a continuation byte).
size_t debug_text_piece_length(const char* text, size_t remaining);
