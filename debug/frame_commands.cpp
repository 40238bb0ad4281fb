// Commands of the per-frame state: input override, watchpoints, pause and
// step, and the frame history.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/memory.h"
#include "debug/reply_text.h"

namespace {

// Answers the commands that steer the game by frames and read back recorded ones. The input, pause
// and step handlers set values in the shared debug_control state and reply at once; no frame runs
// inside them, so the reply to step says what was asked, not what has been done. The watch
// handlers fill and free slots in the same state. The history handlers read debug_frame_ring by
// frame number: frame_held says whether the number is still in the ring, record_of finds the slot,
// and send_span builds the long replies from one entry function per command.
debug_control_state& C = debug_control;

// A span of 200 frames leaves about 257 bytes for each range entry and 321 for each timeseries
// entry. Weigh a longer entry format or a larger FRAME_SPAN_MAX against these, as send_span stops
// at the first entry that does not fit.
enum : size_t {
    FRAME_RANGE_BUFFER = 51456,
    FRAME_TIMESERIES_BUFFER = 64256,
};
enum : int32_t { FRAME_SPAN_MAX = 200 };

unsigned long long sync_frame() { return (unsigned long long)C.sync_frame; }

// The letters of the held buttons in the order RLUDABTS, "-" for none.
void buttons_text(int32_t mask, char (&out)[9]) {
    static const char letters[] = "RLUDABTS";
    size_t n = 0;
    // Mask -1 means no override and has every bit set, so without this test it would print all
    // eight letters. Bit 0 is R: 0x90 has bits 4 and 7 set and gives "AS".
    if (mask > 0)
        for (int bit = 0; bit < 8; ++bit)
            if (mask & (1 << bit)) out[n++] = letters[bit];
    if (n == 0) out[n++] = '-';
    out[n] = 0;
}

void reply_input(int32_t id, const char* cmd) {
    char buttons[9];
    buttons_text(C.override_mask, buttons);
    debug_sendf("{\"id\":%d,\"ok\":true,\"cmd\":\"%s\",\"buttons\":\"%s\",\"mask\":%d,\"frames\":%d,\"frame\":%llu}",
                id, cmd, buttons, C.override_mask, C.override_frames, sync_frame());
}

// The "buttons" argument as a mask; false (with the error sent) when it is
// absent or bad.
bool buttons_argument(int32_t id, const char* line, int32_t* mask) {
    char text[32];
    if (!debug_json_get_string(line, "buttons", text, sizeof text)) {
        debug_reply_error(id, "missing buttons");
        return false;
    }
    *mask = debug_parse_buttons(text);
    // Refusing negative masks keeps -1 free for its meaning of no override.
    if (*mask < 0) {
        debug_reply_error(id, "bad buttons");
        return false;
    }
    return true;
}

bool frame_held(int64_t frame) {
    const uint64_t count = C.frame_count;
    // Once more than DEBUG_FRAME_RING_SIZE frames are recorded, the oldest are overwritten: five
    // frames past that size, frames 0 to 4 are gone and 5 is the oldest.
    const uint64_t oldest = count > DEBUG_FRAME_RING_SIZE ? count - DEBUG_FRAME_RING_SIZE : 0;
    return frame >= 0 && (uint64_t)frame >= oldest && (uint64_t)frame < count;
}

// Does no check of its own: frames a whole ring apart share a slot, so ask frame_held first.
const debug_frame_record& record_of(int64_t frame) { return debug_frame_ring[(uint64_t)frame % DEBUG_FRAME_RING_SIZE]; }

bool record_matches(int64_t frame) { return frame_held(frame) && record_of(frame).frame == (uint32_t)frame; }

void game_data_hex(const debug_frame_record& r, char (&out)[33]) {
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", r.game_data[i]);
}

// start and end of a span request; false (with the error sent) when refused.
bool span_arguments(int32_t id, const char* line, int32_t* start, int32_t* end) {
    *start = debug_json_get_int(line, "start", -1);
    *end = debug_json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        debug_reply_error(id, "missing start/end");
        return false;
    }
    // Both ends count, so 100 to 299 is 200 frames and passes, while 100 to 300 is refused. An end
    // before the start also passes and yields an empty list.
    if ((int64_t)*end - *start > FRAME_SPAN_MAX - 1) {
        debug_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// One entry of a span reply; false when it did not fit.
using span_entry = bool (*)(debug_text& out, const char* comma, int64_t frame);

// A span of frames from start to end inclusive, one entry each, sent whole.
void send_span(int32_t id, const char* line, size_t buffer_size, const char* member, span_entry entry) {
    int32_t start, end;
    if (!span_arguments(id, line, &start, &end)) return;
    std::unique_ptr<char, decltype(&std::free)> text((char*)std::malloc(buffer_size), &std::free);
    if (!text) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    debug_text out(text.get(), buffer_size - 2);  // room for "]}"
    out.append("{\"id\":%d,\"ok\":true,\"%s\":[", id, member);
    // The 64-bit counter lets the loop finish when end is 2147483647, where a 32-bit one would
    // overflow.
    for (int64_t f = start; f <= end; ++f)
        if (!entry(out, f == start ? "" : ",", f)) break;
    // The three bytes are both brackets and the terminator. The text then goes straight to
    // debug_send_line, because debug_sendf cuts at 16383 characters.
    std::memcpy(text.get() + out.length, "]}", 3);
    debug_send_line(text.get());
}

bool range_entry(debug_text& out, const char* comma, int64_t frame) {
    if (!record_matches(frame)) return out.append("%s{\"frame\":%d,\"available\":false}", comma, (int32_t)frame);
    const debug_frame_record& r = record_of(frame);
    char game_data[33];
    game_data_hex(r, game_data);
    return out.append("%s{\"frame\":%u,\"bank\":%d,\"joy\":\"0x%02X\",\"game_data\":\"%s\"}", comma, r.frame,
                      r.rom_bank, r.joypad, game_data);
}

bool timeseries_entry(debug_text& out, const char* comma, int64_t frame) {
    // A frame without a record still takes a place, so element i of the list belongs to frame
    // start + i.
    if (!record_matches(frame)) return out.append("%snull", comma);
    const debug_frame_record& r = record_of(frame);
    char game_data[33];
    game_data_hex(r, game_data);
    return out.append(
        "%s{\"f\":%u,\"a\":%d,\"sp\":%d,\"pc\":%d,\"lcdc\":%d,\"ly\":%d,\"scx\":%d,\"scy\":%d,"
        "\"bk\":%d,\"joy\":%d,\"cyc\":%u,\"gd\":\"%s\"}",
        comma, r.frame, r.a, r.sp, r.pc, r.lcdc, r.ly, r.scx, r.scy, r.rom_bank, r.joypad, r.cycles, game_data);
}

}  // namespace

// ---- input override ------------------------------------------------------------

void debug_cmd_set_input(int32_t id, const char* line) {
    int32_t mask;
    if (!buttons_argument(id, line, &mask)) return;
    C.override_mask = mask;
    // 0 means no countdown: the mask stays until another command changes it.
    C.override_frames = 0;
    reply_input(id, "set_input");
}

void debug_cmd_clear_input(int32_t id, const char*) {
    C.override_mask = -1;
    C.override_frames = 0;
    reply_input(id, "clear_input");
}

void debug_cmd_press(int32_t id, const char* line) {
    int32_t mask;
    if (!buttons_argument(id, line, &mask)) return;
    const int32_t frames = debug_json_get_int(line, "frames", 1);
    C.override_mask = mask;
    // Zero would mean a hold without end, so anything below 1 becomes one frame.
    C.override_frames = frames > 0 ? frames : 1;
    reply_input(id, "press");
}

void debug_cmd_hold(int32_t id, const char* line) {
    int32_t mask;
    if (!buttons_argument(id, line, &mask)) return;
    // Or-ing into -1 would leave -1, so without an override the new mask is taken as it is.
    C.override_mask = C.override_mask < 0 ? mask : C.override_mask | mask;
    C.override_frames = 0;
    reply_input(id, "hold");
}

void debug_cmd_release(int32_t id, const char* line) {
    int32_t mask;
    if (!buttons_argument(id, line, &mask)) return;
    if (C.override_mask >= 0) {
        C.override_mask &= ~mask;
        // With nothing left held the override itself ends: A and Start are 0x90, releasing Start
        // leaves 0x10, and releasing A as well gives 0, stored as -1.
        if (C.override_mask == 0) C.override_mask = -1;
    }
    C.override_frames = 0;
    reply_input(id, "release");
}

void debug_cmd_set_keyinput(int32_t id, const char* line) {
    const int32_t value = debug_json_get_int(line, "value", -1);
    // 1022 has just bit 0 clear and becomes 0x10, A; 1007 has bit 4 clear and becomes 0x01, Right.
    // 1023 gives mask 0, an override with no button held, not -1. Bits 8 and 9 are accepted but
    // dropped.
    if (value < 0 || value > 1023) {
        debug_reply_error(id, "missing/invalid value");
        return;
    }
    // Active low: bits 0-7 are A, B, Select, Start, Right, Left, Up, Down.
    C.override_mask = ((~value << 4) & 0xF0) | (((value >> 4) & 0x0F) ^ 0x0F);
    C.override_frames = 0;
    debug_reply_ok(id);
}

// ---- watchpoints -----------------------------------------------------------------

void debug_cmd_watch(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    char text[32];
    if (!debug_json_get_string(line, "addr", text, sizeof text)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    // An address already watched is not looked for, so watching it twice takes two slots, and
    // debug_cmd_unwatch frees one of them per call.
    for (uint32_t slot = 0; slot < DEBUG_MAX_WATCHPOINTS; ++slot) {
        debug_watchpoint& w = C.watchpoints[slot];
        if (w.active) continue;
        w.addr = (uint16_t)debug_parse_hex(text);
        // The current byte is stored before the slot goes active, so that later comparisons start
        // from it.
        w.last = debug_read8(w.addr);
        w.active = 1;
        debug_sendf("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%04X\"}", id, slot, w.addr);
        return;
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void debug_cmd_unwatch(int32_t id, const char* line) {
    char text[32];
    if (!debug_json_get_string(line, "addr", text, sizeof text)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    const uint16_t addr = (uint16_t)debug_parse_hex(text);
    for (debug_watchpoint& w : C.watchpoints) {
        if (w.active && w.addr == addr) {
            w.active = 0;
            debug_reply_ok(id);
            return;
        }
    }
    debug_reply_error(id, "watchpoint not found");
}

// ---- pause and step ----------------------------------------------------------------

void debug_cmd_pause(int32_t id, const char*) {
    C.paused = 1;
    debug_sendf("{\"id\":%d,\"ok\":true,\"paused\":true,\"frame\":%llu}", id, sync_frame());
}

void debug_cmd_continue(int32_t id, const char*) {
    C.paused = 0;
    // Step and target are cleared too, so that neither is left over to pause the game later.
    C.step_frames = 0;
    C.run_to_target = 0;
    debug_sendf("{\"id\":%d,\"ok\":true,\"paused\":false}", id);
}

void debug_cmd_step(int32_t id, const char* line) {
    const int32_t count = debug_json_get_int(line, "count", 1);
    C.paused = 0;
    C.step_frames = count > 0 ? count : 1;
    debug_sendf("{\"id\":%d,\"ok\":true,\"stepping\":%d}", id, C.step_frames);
}

void debug_cmd_run_to_frame(int32_t id, const char* line) {
    const int32_t target = debug_json_get_int(line, "frame", 0);
    // The target must lie ahead: at frame 500, 500 is refused and 501 accepted. A missing frame
    // argument reads as 0 and meets the same error, which also keeps 0 free to mean no target.
    if (target <= (int32_t)(uint32_t)C.sync_frame) {
        debug_reply_error(id, "target frame already passed");
        return;
    }
    C.run_to_target = (uint32_t)target;
    C.paused = 0;
    debug_sendf("{\"id\":%d,\"ok\":true,\"running_to\":%d}", id, target);
}

// ---- history ---------------------------------------------------------------------------

void debug_cmd_history(int32_t id, const char*) {
    const uint64_t count = C.frame_count;
    const uint64_t oldest = count > DEBUG_FRAME_RING_SIZE ? count - DEBUG_FRAME_RING_SIZE : 0;
    // Newest is 0 both with no frame and with one recorded, so a client has to look at count
    // first.
    debug_sendf("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (unsigned long long)count,
                (unsigned long long)oldest, (unsigned long long)(count ? count - 1 : 0));
}

void debug_cmd_get_frame(int32_t id, const char* line) {
    const int32_t frame = debug_json_get_int(line, "frame", -1);
    if (frame < 0) {
        debug_reply_error(id, "missing frame");
        return;
    }
    if (!frame_held(frame)) {
        debug_reply_error(id, "frame not in buffer");
        return;
    }
    const debug_frame_record& r = record_of(frame);
    // A slot in range whose record carries another number gets its own error here, where the span
    // commands merely report the frame as absent.
    if (r.frame != (uint32_t)frame) {
        debug_reply_error(id, "frame record mismatch");
        return;
    }
    char game_data[33];
    game_data_hex(r, game_data);
    char last_func[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(r.last_func, last_func);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"cpu\":{\"A\":\"0x%02X\",\"F\":\"0x%02X\",\"B\":\"0x%02X\","
        "\"C\":\"0x%02X\",\"D\":\"0x%02X\",\"E\":\"0x%02X\",\"H\":\"0x%02X\",\"L\":\"0x%02X\","
        "\"SP\":\"0x%04X\",\"PC\":\"0x%04X\",\"IME\":%d},\"ppu\":{\"LCDC\":\"0x%02X\",\"STAT\":\"0x%02X\","
        "\"SCY\":%d,\"SCX\":%d,\"LY\":%d,\"WY\":%d,\"WX\":%d},\"rom_bank\":%d,\"ram_bank\":%d,"
        "\"joypad\":\"0x%02X\",\"cycles\":%u,\"game_data\":\"%s\",\"last_func\":\"%s\"}",
        id, r.frame, r.a, r.f, r.b, r.c, r.d, r.e, r.h, r.l, r.sp, r.pc, r.ime, r.lcdc, r.stat, r.scy, r.scx, r.ly,
        r.wy, r.wx, r.rom_bank, r.ram_bank, r.joypad, r.cycles, game_data, last_func);
}

void debug_cmd_frame_range(int32_t id, const char* line) {
    send_span(id, line, FRAME_RANGE_BUFFER, "frames", range_entry);
}

void debug_cmd_frame_timeseries(int32_t id, const char* line) {
    // Takes the larger buffer, since its entries carry more fields than those of frame_range.
    send_span(id, line, FRAME_TIMESERIES_BUFFER, "ts", timeseries_entry);
}
