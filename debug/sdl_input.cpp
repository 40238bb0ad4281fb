// Synthetic SDL input: the sdl_event, key and mouse commands. Events are
// built zeroed, filled, and handed to platform_inject_event, which completes
// them (window, state, timestamp) and pushes them; the front end's next
// event pump takes them.
#include "debug/sdl_input.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "frontend/platform.h"

namespace {

// TYPE_TEXT_SIZE has to hold at least "mouse_button" with its terminator (13 bytes), because
// debug_sdl_event copies that name into the type buffer unbounded.
enum : size_t { TYPE_TEXT_SIZE = 32, KEY_TEXT_SIZE = 64, BUTTON_TEXT_SIZE = 16, TEXT_SIZE = 1024 };
// 0 is SDL's unknown scancode, which a failed name lookup also returns, so it must stay outside
// the range; 511 is the last index of SDL's 512-entry key state table.
enum : int32_t { SCANCODE_MIN = 1, SCANCODE_MAX = 511 };

unsigned long long sync_frame() { return (unsigned long long)debug_control.sync_frame; }
const char* json_bool(bool on) { return on ? "true" : "false"; }

bool scancode_valid(int32_t code) { return code >= SCANCODE_MIN && code <= SCANCODE_MAX; }

// The key of the current keyboard layout; without one (a run without video,
// where SDL loads no layout and answers 0) the key of SDL's default layout,
// so a synthetic Escape or Return still reads as that key.
SDL_Keycode key_of(SDL_Scancode scancode) {
    const SDL_Keycode key = SDL_GetKeyFromScancode(scancode);
    return key != SDLK_UNKNOWN ? key : SDL_GetKeyFromName(SDL_GetScancodeName(scancode));
}

// "left"/"1" ... "x2"/"5" (absent or empty: left); 0 for any other text.
uint8_t button_number(const char* text) {
    if (!text || !*text) return SDL_BUTTON_LEFT;
    static const char* const names[][2] = {{"left", "1"}, {"middle", "2"}, {"right", "3"}, {"x1", "4"}, {"x2", "5"}};
    // The table is in the order of SDL's button numbers, so index plus one is the number: "right"
    // or "3" matches at index 2 and gives 3. The match is case-sensitive.
    for (uint8_t i = 0; i < 5; ++i)
        if (std::strcmp(text, names[i][0]) == 0 || std::strcmp(text, names[i][1]) == 0) return uint8_t(i + 1);
    return 0;
}

// A valid "scancode" wins and "key" is then ignored; a missing or out-of-range number falls back
// to the key name. One call makes one event, so a full tap takes a press and a second command with
// "down" 0.
void key_event(int32_t id, const char* line) {
    int32_t scancode = debug_json_get_int(line, "scancode", 0);
    if (!scancode_valid(scancode)) {
        char name[KEY_TEXT_SIZE];
        scancode = debug_json_get_string(line, "key", name, sizeof name) && name[0]
                       ? (int32_t)SDL_GetScancodeFromName(name)
                       : 0;
    }
    if (!scancode_valid(scancode)) {
        debug_reply_error(id, "sdl_event: need scancode:N or a valid key name");
        return;
    }
    const bool down = debug_json_get_int(line, "down", 1) != 0;
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.keysym.scancode = (SDL_Scancode)scancode;
    ev.key.keysym.sym = key_of((SDL_Scancode)scancode);
    ev.key.keysym.mod = (Uint16)debug_json_get_int(line, "mod", 0);
    // A release is never marked as a repeat, whatever the request says.
    ev.key.repeat = down && debug_json_get_int(line, "repeat", 0) != 0 ? 1 : 0;
    const int pushed = platform_inject_event(&ev);
    // SDL's key names hold any character (the backslash key's is "\").
    char name[DEBUG_JSON_ESCAPE_SIZE];
    // The reply names the key from the scancode rather than echoing the request, so a client that
    // sent only a number learns which key it hit.
    debug_json_escape(SDL_GetScancodeName((SDL_Scancode)scancode), name);
    debug_sendf(
        "{\"id\":%d,\"ok\":%s,\"type\":\"key\",\"scancode\":%d,\"key\":\"%s\",\"down\":%d,\"repeat\":%d,"
        "\"pushed\":%d,\"frame\":%llu}",
        id, json_bool(pushed != 0), scancode, name, down ? 1 : 0, ev.key.repeat, pushed, sync_frame());
}

void mouse_move(int32_t id, const char* line) {
    const int32_t x = debug_json_get_int(line, "x", 0), y = debug_json_get_int(line, "y", 0);
    const int pushed = debug_push_mouse_motion(line, x, y);
    debug_sendf("{\"id\":%d,\"ok\":%s,\"type\":\"mouse_move\",\"x\":%d,\"y\":%d,\"pushed\":%d,\"frame\":%llu}", id,
                json_bool(pushed != 0), x, y, pushed, sync_frame());
}

void mouse_button(int32_t id, const char* line) {
    char text[BUTTON_TEXT_SIZE];
    const uint8_t button = button_number(debug_json_get_string(line, "button", text, sizeof text));
    if (!button) {
        debug_reply_error(id, "sdl_event: button must be left/middle/right/x1/x2");
        return;
    }
    const bool down = debug_json_get_int(line, "down", 1) != 0;
    const int32_t clicks = debug_json_get_int(line, "clicks", 1);
    // -1 stands for "no position given". A motion goes out only when both coordinates are
    // non-negative, and before the button event, so the pointer is already there when the click
    // arrives. With x 10 and no y, no motion is sent and the click carries (10, 0), while the
    // reply still shows y as -1.
    const int32_t x = debug_json_get_int(line, "x", -1), y = debug_json_get_int(line, "y", -1);
    int pushed = 0;
    if (x >= 0 && y >= 0) pushed += debug_push_mouse_motion(line, x, y);
    SDL_Event ev{};
    ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    ev.button.button = button;
    // Clamped before the cast, since the field is one byte: 256 would otherwise wrap to 0 clicks.
    ev.button.clicks = (Uint8)(clicks < 1 ? 1 : (clicks > 255 ? 255 : clicks));
    ev.button.x = x < 0 ? 0 : x;
    ev.button.y = y < 0 ? 0 : y;
    pushed += platform_inject_event(&ev);
    debug_sendf(
        "{\"id\":%d,\"ok\":%s,\"type\":\"mouse_button\",\"button\":%d,\"down\":%d,\"x\":%d,\"y\":%d,\"pushed\":%d,"
        "\"frame\":%llu}",
        id, json_bool(pushed != 0), button, down ? 1 : 0, x, y, pushed, sync_frame());
}

void mouse_wheel(int32_t id, const char* line) {
    const int32_t x = debug_json_get_int(line, "x", 0), y = debug_json_get_int(line, "y", 0);
    SDL_Event ev{};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.x = x;
    ev.wheel.y = y;
    // The float fields repeat the whole steps, so a reader of either pair sees the same scroll.
    ev.wheel.preciseX = (float)x;
    ev.wheel.preciseY = (float)y;
    const int pushed = platform_inject_event(&ev);
    debug_sendf("{\"id\":%d,\"ok\":%s,\"type\":\"mouse_wheel\",\"x\":%d,\"y\":%d,\"pushed\":%d,\"frame\":%llu}", id,
                json_bool(pushed != 0), x, y, pushed, sync_frame());
}

// Long text becomes several events in order: 70 ASCII characters go out as pieces of 31, 31 and 8.
// "pushed" in the reply is 1 only if every piece was accepted; it is not a count.
void text_input(int32_t id, const char* line) {
    char text[TEXT_SIZE];
    if (!debug_json_get_string(line, "text", text, sizeof text)) {
        debug_reply_error(id, "sdl_event: text requires a text argument");
        return;
    }
    size_t left = std::strlen(text);
    const char* at = text;
    int events = 0;
    bool all_pushed = true;
    // The body runs once even for empty text, which therefore sends one empty event. A refused
    // piece does not stop the ones after it.
    do {
        const size_t n = debug_text_piece_length(at, left);
        SDL_Event ev{};
        ev.type = SDL_TEXTINPUT;
        std::memcpy(ev.text.text, at, n);
        ev.text.text[n] = 0;
        if (!platform_inject_event(&ev)) all_pushed = false;
        ++events;
        at += n;
        left -= n;
    } while (left > 0);
    char escaped[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(text, escaped);
    debug_sendf("{\"id\":%d,\"ok\":%s,\"type\":\"text\",\"text\":\"%s\",\"events\":%d,\"pushed\":%d,\"frame\":%llu}",
                id, json_bool(all_pushed), escaped, events, all_pushed ? 1 : 0, sync_frame());
}

}  // namespace

static_assert(sizeof(SDL_Event) == 56, "synthetic events are SDL2's 56-byte events");
// Ties the piece limit to SDL's array: text_input copies up to 31 bytes and writes the terminator
// at index 31 at most.
static_assert(sizeof(((SDL_TextInputEvent*)nullptr)->text) == DEBUG_TEXT_EVENT_BYTES + 1);

size_t debug_text_piece_length(const char* text, size_t remaining) {
    if (remaining <= DEBUG_TEXT_EVENT_BYTES) return remaining;
    // text[cut] is the first byte left for the next piece, and it exists because more than 31
    // bytes remain. If a three-byte character starts at index 30, byte 31 is a continuation, so
    // the cut moves to 30 and the whole character goes to the next piece. The result is never 0
    // here, which keeps text_input's loop advancing.
    size_t cut = DEBUG_TEXT_EVENT_BYTES;
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
    return cut > 0 ? cut : DEBUG_TEXT_EVENT_BYTES;
}

int debug_push_mouse_motion(const char* line, int x, int y) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = x;
    ev.motion.y = y;
    // SDL's button mask has bit n-1 for button n: 1 is left, 4 is right, 5 is both.
    ev.motion.state = (Uint32)debug_json_get_int(line, "buttons_held", 0);
    if (debug_json_get_int(line, "warp", 0) == 0) ev.motion.which = DEBUG_NO_WARP_TAG;
    return platform_inject_event(&ev);
}

void debug_sdl_event(int32_t id, const char* line, const char* default_type) {
    char type[TYPE_TEXT_SIZE];
    if (!debug_json_get_string(line, "type", type, sizeof type) || !type[0]) {
        // strncpy leaves no terminator when the source fills the buffer, hence the explicit one.
        std::strncpy(type, default_type, sizeof type - 1);
        type[sizeof type - 1] = 0;
    }
    // Plain "mouse" is settled by the mere presence of "button"; its value is judged later by
    // button_number. A wheel turn has to be asked for by its full type name.
    if (std::strcmp(type, "mouse") == 0) {
        char button[BUTTON_TEXT_SIZE];
        std::strcpy(type, debug_json_get_string(line, "button", button, sizeof button) ? "mouse_button" : "mouse_move");
    }
    // Each handler sends its own reply, so returning straight away keeps it to one reply per
    // command.
    if (std::strcmp(type, "key") == 0) return key_event(id, line);
    if (std::strcmp(type, "mouse_move") == 0) return mouse_move(id, line);
    if (std::strcmp(type, "mouse_button") == 0) return mouse_button(id, line);
    if (std::strcmp(type, "mouse_wheel") == 0) return mouse_wheel(id, line);
    if (std::strcmp(type, "text") == 0) return text_input(id, line);
    debug_reply_error(id, "sdl_event: type must be key/mouse_move/mouse_button/mouse_wheel/text");
}

void debug_cmd_sdl_event(int32_t id, const char* line) { debug_sdl_event(id, line, "key"); }
void debug_cmd_key(int32_t id, const char* line) { debug_sdl_event(id, line, "key"); }
// Only the default differs between the three commands: an explicit "type" of "key" sent through
// mouse still makes a key event.
void debug_cmd_mouse(int32_t id, const char* line) { debug_sdl_event(id, line, "mouse"); }
