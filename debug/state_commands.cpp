// Commands that drive the front end as a player does: save states by path or
// slot, the rewind history, speed, window and menu settings, screenshots of
// the game picture and of the whole window, restart and quit. Each calls one
// front-end or save-state operation and reports the state it leaves.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/client_path.h"
#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "devices/ext_view.h"
#include "devices/ppu.h"
#include "frontend/accessors.h"
#include "state/rewind.h"
#include "state/automation.h"
#include "state/state_files.h"

namespace {

// Each path size is used for both the client's raw text and the confined path made from it.
// STATE_PATH_SIZE is also part of state_path_argument's parameter type, so a caller must declare
// its array with exactly that size to compile.
enum : size_t {
    STATE_PATH_SIZE = 512,
    SLOT_TEXT_SIZE = 32,
    MENU_TEXT_SIZE = 16,
    WINDOW_SHOT_PATH_SIZE = 1024,
    SCREENSHOT_PATH_SIZE = 512,
};
// INLINE_MAX_WIDTH does two jobs: it caps the composed width in take_picture and bounds what
// send_inline accepts. INLINE_MAX_HEIGHT equals the plain frame height, so a composed view taller
// than 144 rows can be written to a file but is refused inline.
enum : int { INLINE_MAX_WIDTH = 8192, INLINE_MAX_HEIGHT = 144, FRAME_HEIGHT = 144 };

unsigned long long sync_frame() { return (unsigned long long)debug_control.sync_frame; }
const char* json_bool(bool on) { return on ? "true" : "false"; }
// A figure that is not a finite number would make the reply invalid JSON.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// The "path" member as a confined path, or the "slot" member as the slot
// file. False (with the error sent) when neither gives a path.
bool state_path_argument(int32_t id, const char* line, gb_context* ctx, char (&path)[STATE_PATH_SIZE]) {
    // The client's text stays in its own buffer; `path` is filled only by debug_client_path or
    // state_slot_path. An empty "path" counts as absent, so {"path":"","slot":"3"} goes on to the
    // slot, while a refused path ends the request without trying the slot.
    char text[STATE_PATH_SIZE];
    if (debug_json_get_string(line, "path", text, sizeof text) && text[0]) {
        if (debug_client_path(text, path, sizeof path)) return true;
        debug_reply_error(id, "path not allowed");
        return false;
    }
    // Here the slot is read as text and converted, so "3" gives slot 3. debug_cmd_save_slot_path
    // reads the same member as an integer.
    char slot[SLOT_TEXT_SIZE];
    if (debug_json_get_string(line, "slot", slot, sizeof slot) && slot[0]) {
        if (state_slot_path(ctx, std::atoi(slot), path, sizeof path)) return true;
        debug_reply_error(id, "slot path failed");
        return false;
    }
    debug_reply_error(id, "missing path or slot");
    return false;
}

// Shared body of the save and load commands, which differ only in the operation and the error text
// they pass. Each way out has sent a reply, so a caller adds none of its own.
void run_state_file(int32_t id, const char* line, bool (*operation)(gb_context*, const char*), const char* failure) {
    if (debug_reply_no_context(id)) return;
    gb_context* ctx = debug_context();
    char path[STATE_PATH_SIZE];
    if (!state_path_argument(id, line, ctx, path)) return;
    if (!operation(ctx, path)) {
        debug_reply_error(id, failure);
        return;
    }
    // The path goes inside a JSON string, where a raw quote or backslash would break the reply, so
    // the escaped copy is sent. The file operation has already used the unescaped path.
    char escaped[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(path, escaped);
    debug_sendf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"frame\":%llu}", id, escaped, sync_frame());
}

// ---- screenshots -------------------------------------------------------------

struct picture {
    // Borrowed, never freed through this struct: it points into the video source's picture, the
    // PPU's frame buffer or g_scratch, so it must be used up before any of these is drawn again.
    const uint32_t* pixels = nullptr;  // 0xAARRGGBB, `width` a row
    int width = 0, height = 0;
    // Kept when the video layer supplies the picture; take_picture changes it to "composed" on its
    // other route. Clients see it in the reply.
    const char* source = "presented";
};

// The game view composed by its renderer; stays allocated between requests.
struct compose_scratch {
    uint32_t* pixels = nullptr;
    // Counted in pixels, not bytes: the allocation is four times as large.
    size_t capacity = 0;
};
// One buffer for all requests. Each composed picture overwrites the last, so two pictures taken
// through the hook can't be held side by side.
compose_scratch g_scratch;

// The picture a screenshot shows; false when there is none.
bool take_picture(bool recompose, picture* out) {
    // `recompose` skips the presented picture altogether. Without it, composing is the fallback
    // for when the video layer has nothing to give.
    if (!recompose && video_get_screenshot_source(&out->pixels, &out->width, &out->height)) return true;
    out->source = "composed";
    gb_context* ctx = debug_context();
    if (!ctx || !ctx->ppu) return false;
    const uint32_t* frame = ctx->ppu->rgb_framebuffer;
    const int view_width = ws_view_width();
    // With no hook the PPU's frame buffer already is the picture, so it is handed out without a
    // copy, view_width pixels a row and 144 rows.
    if (!ws_game_view_hook_installed()) {
        *out = picture{frame, view_width, FRAME_HEIGHT, "composed"};
        return view_width > 0;
    }
    // A width setting of zero or less means the current view width. A positive one is capped, so
    // 10000 becomes 8192.
    const int width = ws_game_view_width_setting > 0 ? std::min<int>(ws_game_view_width_setting, INLINE_MAX_WIDTH)
                                                      : view_width;
    // The setting can only make the picture taller than the frame: 100 gives 144 rows, 216 gives
    // 216.
    const int height = ws_game_view_height_setting > FRAME_HEIGHT ? ws_game_view_height_setting : FRAME_HEIGHT;
    if (width <= 0) return false;
    // Both factors are widened before the multiplication, so the product is not computed in int.
    const size_t need = (size_t)width * (size_t)height;
    if (need > g_scratch.capacity) {
        // The result goes to a temporary first. A failed realloc leaves the old block allocated,
        // and overwriting g_scratch.pixels with null would lose it while capacity still claimed
        // the space.
        void* grown = std::realloc(g_scratch.pixels, need * sizeof(uint32_t));
        if (!grown) return false;
        g_scratch.pixels = static_cast<uint32_t*>(grown);
        g_scratch.capacity = need;
    }
    // The buffer still holds the previous request's picture, or fresh memory after growing.
    // Filling it with opaque black means pixels the composer leaves alone come out black and not
    // stale.
    std::fill_n(g_scratch.pixels, need, 0xFF000000u);
    ws_compose_screenshot(ctx, g_scratch.pixels, width, frame, view_width);
    *out = picture{g_scratch.pixels, width, height, "composed"};
    return true;
}

// The length test comes first because path[n - 4] would lie before the string for a shorter name.
// "shot.PnG" matches; "png" does not.
bool ends_with_png(const char* path) {
    const size_t n = std::strlen(path);
    if (n < 4 || path[n - 4] != '.') return false;
    const char* e = path + n - 3;
    return (e[0] == 'P' || e[0] == 'p') && (e[1] == 'N' || e[1] == 'n') && (e[2] == 'G' || e[2] == 'g');
}

// The picture as a PNG (for a .png name in any case) or a P6 PPM file,
// written through a temporary name and a rename.
bool write_picture(const char* path, const picture& p) {
    // Header and pixels share one vector, so the PPM goes out in a single write. For a PNG the
    // header stays empty and the vector holds pixels alone.
    std::vector<uint8_t> rgb;
    const bool png = ends_with_png(path);
    std::string header;
    // A 160 by 144 picture gets the 15 bytes "P6\n160 144\n255\n", followed by 69120 bytes of
    // colour.
    if (!png) header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    rgb.reserve(header.size() + (size_t)p.width * (size_t)p.height * 3);
    rgb.insert(rgb.end(), header.begin(), header.end());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.pixels[(size_t)y * (size_t)p.width + (size_t)x];
            // Alpha is dropped and the order becomes red, green, blue: 0xFF123456 is stored as 12,
            // 34, 56 in hex. The casts keep the low eight bits of each shift.
            rgb.push_back(uint8_t(c >> 16));
            rgb.push_back(uint8_t(c >> 8));
            rgb.push_back(uint8_t(c));
        }
    // The 3 is the number of bytes per pixel pushed above.
    if (png) return video_write_png_file(path, rgb.data(), p.width, p.height, 3);
    return platform_write_file(path, rgb.data(), rgb.size());
}

// The picture's pixels as six lowercase hex digits each, in one reply.
void send_inline(int32_t id, const picture& p) {
    // These bounds also limit the allocation below: at most 8192 * 144 * 6 + 256 = 7078144 bytes.
    if (p.width > INLINE_MAX_WIDTH || p.height > INLINE_MAX_HEIGHT) {
        debug_reply_error(id, "invalid frame dimensions");
        return;
    }
    // Six digits a pixel, plus 256 bytes for the opening members, the closing quote and brace and
    // the NUL. The loop below writes without bounds checks, so a longer opening text must still
    // fit in that reserve.
    const size_t size = (size_t)p.width * (size_t)p.height * 6 + 256;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    int n = std::snprintf(text, size, "{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d,\"source\":\"%s\",\"data\":\"", id,
                          p.width, p.height, p.source);
    char* at = text + n;
    for (size_t i = 0; i < (size_t)p.width * (size_t)p.height; ++i) {
        const uint32_t c = p.pixels[i];
        // Starting at bit 20 skips the alpha byte: 0xFF12AB34 becomes "12ab34".
        for (int shift = 20; shift >= 0; shift -= 4) *at++ = digits[(c >> shift) & 15];
    }
    // Three bytes: the quote, the brace and the literal's NUL, which ends the text for
    // debug_send_line.
    std::memcpy(at, "\"}", 3);
    debug_send_line(text);
    std::free(text);
}

}  // namespace

// ---- save states -----------------------------------------------------------------

void debug_cmd_savestate_save(int32_t id, const char* line) { run_state_file(id, line, state_save_file, "save failed"); }

void debug_cmd_savestate_load(int32_t id, const char* line) { run_state_file(id, line, state_load_file, "load failed"); }

// Tells a client where a slot's file lies without saving or loading. A missing "slot" means slot
// 0.
void debug_cmd_save_slot_path(int32_t id, const char* line) {
    if (debug_reply_no_context(id)) return;
    const int32_t slot = debug_json_get_int(line, "slot", 0);
    char path[STATE_PATH_SIZE];
    if (!state_slot_path(debug_context(), slot, path, sizeof path)) {
        debug_reply_error(id, "slot path failed");
        return;
    }
    // Opened for reading only, to learn whether it exists: nothing is made.
    FILE* f = std::fopen(path, "rb");
    // "exists" really says that the file could be opened for reading.
    if (f) std::fclose(f);
    char escaped[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(path, escaped);
    debug_sendf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"path\":\"%s\",\"exists\":%s}", id, slot, escaped,
                json_bool(f != nullptr));
}

// ---- rewind ------------------------------------------------------------------------

void debug_cmd_rewind(int32_t id, const char* line) {
    const int32_t snapshots = debug_json_get_int(line, "snapshots", 1);
    gb_context* ctx = debug_context();
    // The sign test must come before the cast, which would turn -1 into 4294967295 snapshots. All
    // three causes give the same error text.
    if (snapshots <= 0 || !ctx || !rewind_step(ctx, (uint32_t)snapshots)) {
        debug_reply_error(id, "rewind unavailable");
        return;
    }
    // Read after the step, so the reply carries the frame number the machine was taken back to.
    debug_sendf("{\"id\":%d,\"ok\":true,\"guest_frame\":%llu}", id, (unsigned long long)ctx->guest_frame);
}

void debug_cmd_rewind_hold(int32_t id, const char* line) {
    // A negative count is treated as 0, and the reply reports the value used, not the one sent.
    int32_t frames = debug_json_get_int(line, "frames", 0);
    if (frames < 0) frames = 0;
    rewind_set_hold(frames);
    runtime_rewind_info info{};
    runtime_get_rewind_info(&info);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"frames\":%d,\"enabled\":%s,\"states\":%u,\"used\":%llu,\"capacity\":%llu,"
        "\"state_size\":%llu}",
        id, frames, json_bool(info.enabled), info.states, (unsigned long long)info.used_bytes,
        (unsigned long long)info.byte_budget, (unsigned long long)info.state_size);
}

void debug_cmd_rewind_info(int32_t id, const char*) {
    rewind_stats s{};
    // With no game running this is not an error: the zeroed stats are sent, so a client sees a
    // count of 0.
    if (gb_context* ctx = debug_context()) rewind_get_stats(&s, ctx);
    // The capture interval is reported as 3 whatever the setting: clients
    // read the field as a constant of the protocol.
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"backend\":\"rb-engine\",\"count\":%u,\"depth\":%u,\"bytes\":%llu,"
        "\"byte_limit\":%llu,\"interval_frames\":3,\"captures\":%llu,\"restores\":%llu,\"failures\":%llu}",
        id, s.count, s.depth, (unsigned long long)s.bytes, (unsigned long long)s.byte_limit,
        (unsigned long long)s.captures, (unsigned long long)s.restores, (unsigned long long)s.failures);
}

// ---- speed, window, menu -------------------------------------------------------------

void debug_cmd_speed(int32_t id, const char* line) {
    // A missing member is passed as -1, which keeps it apart from a real 0: {"vsync":0} passes 0
    // for vsync and -1 for the other five. The call is made even when no member is given.
    runtime_set_speed(debug_json_get_int(line, "fast_forward", -1), debug_json_get_int(line, "max_speed", -1),
                      debug_json_get_int(line, "vsync", -1), debug_json_get_int(line, "percent", -1),
                      debug_json_get_int(line, "fast_forward_percent", -1), debug_json_get_int(line, "max_percent", -1));
    // Read back after the change, so the reply shows what the runtime now holds and does not echo
    // the request.
    runtime_speed_info s{};
    runtime_get_speed_info(&s);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"effective_percent\":%d,\"fast_forward_percent\":%d,\"max_percent\":%d,"
        "\"guest_fps\":%.1f,\"fast_forward\":%s,\"max_speed\":%s,\"vsync\":%s,\"swap_interval\":%d,"
        "\"audio_mode\":%d,\"audio_step\":%.4f,\"present_ms\":%.3f,\"frameskip\":%s,\"frames_skipped\":%llu}",
        id, s.effective_percent, s.fast_forward_percent, s.max_percent, finite_or_zero(s.guest_fps),
        json_bool(s.fast_forward), json_bool(s.max_speed), json_bool(s.vsync), s.swap_interval, s.audio_mode,
        finite_or_zero(s.audio_step), finite_or_zero(s.present_ms), json_bool(s.frameskip),
        (unsigned long long)s.frames_skipped);
}

// Works like the speed command: -1 marks a missing member, and the reply is built from the
// window's state read afterwards.
void debug_cmd_window(int32_t id, const char* line) {
    platform_set_window(debug_json_get_int(line, "width", -1), debug_json_get_int(line, "height", -1),
                        debug_json_get_int(line, "scaling_mode", -1));
    platform_window_info w{};
    platform_get_window_info(&w);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"window_width\":%d,\"window_height\":%d,\"view_width\":%d,\"view_height\":%d,"
        "\"native_presented\":%s,\"picture_width\":%d,\"picture_height\":%d,\"game_x\":%d,\"game_y\":%d,"
        "\"game_width\":%d,\"game_height\":%d,\"scaling_mode\":%d,\"fullscreen\":%d}",
        id, w.window_width, w.window_height, w.view_width, w.view_height, json_bool(w.native_presented),
        w.picture_width, w.picture_height, w.game_x, w.game_y, w.game_width, w.game_height, w.scaling_mode,
        w.fullscreen);
}

// "leave" is handled before anything else, so a refused one returns with the menu and its settings
// untouched.
void debug_cmd_menu(int32_t id, const char* line) {
    char leave[MENU_TEXT_SIZE], open[MENU_TEXT_SIZE];
    if (debug_json_get_string(line, "leave", leave, sizeof leave) && !runtime_leave(leave)) {
        debug_reply_error(id, "leave: quit, or launcher where there is one");
        return;
    }
    // Empty text is not filtered out here as it is for paths. ui_open_menu runs with or without a
    // page, which lets a client change the pause, dim or opacity setting alone.
    const char* page = debug_json_get_string(line, "open", open, sizeof open);
    ui_open_menu(page, debug_json_get_int(line, "pause_in_menu", -1), debug_json_get_int(line, "dim_percent", -1),
                 debug_json_get_int(line, "opacity_percent", -1));
    ui_menu_state m{};
    ui_get_menu_state(&m);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"main_open\":%s,\"settings_open\":%s,\"game_held\":%s,\"pause_in_menu\":%s,"
        "\"dim_percent\":%d,\"opacity_percent\":%d}",
        id, json_bool(m.main_open), json_bool(m.settings_open), json_bool(m.game_held), json_bool(m.pause_in_menu),
        m.dim_percent, m.opacity_percent);
}

// ---- window shot, restart, screenshot, quit ----------------------------------------------

void debug_cmd_window_screenshot(int32_t id, const char* line) {
    // `text` is what the client sent and `path` its confined form; only the latter reaches the
    // video layer and the reply.
    char text[WINDOW_SHOT_PATH_SIZE], path[WINDOW_SHOT_PATH_SIZE];
    if (!debug_json_get_string(line, "path", text, sizeof text) || !text[0]) {
        debug_reply_error(id, "needs {path} and a window");
        return;
    }
    if (!debug_client_path(text, path, sizeof path)) {
        debug_reply_error(id, "path not allowed");
        return;
    }
    // A failure here shares its message with a missing path, hence the wording that names both
    // needs.
    if (!video_set_window_screenshot(path)) {
        debug_reply_error(id, "needs {path} and a window");
        return;
    }
    char escaped[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(path, escaped);
    debug_sendf("{\"id\":%d,\"ok\":true,\"path\":\"%s\"}", id, escaped);
}

void debug_cmd_restart(int32_t id, const char*) {
    if (!runtime_request_restart()) {
        debug_reply_error(id, "no boot state to restart from");
        return;
    }
    debug_reply_ok(id);
}

void debug_cmd_screenshot(int32_t id, const char* line) {
    char text[SCREENSHOT_PATH_SIZE], path[SCREENSHOT_PATH_SIZE];
    // Decides between a file and an inline reply. When it is false `path` stays uninitialised, so
    // every use of it must remain behind this flag.
    const bool to_file = debug_json_get_string(line, "path", text, sizeof text) && text[0];
    // Checked before the picture is taken, so a refused path costs no composing.
    if (to_file && !debug_client_path(text, path, sizeof path)) {
        debug_reply_error(id, "path not allowed");
        return;
    }
    picture p;
    // take_picture can succeed with an unusable picture, for instance from the video source.
    // write_picture and send_inline both count on non-null pixels and positive dimensions, which
    // are established here.
    if (!take_picture(debug_json_get_int(line, "recompose", 0) != 0, &p) || !p.pixels || p.width <= 0 ||
        p.height <= 0) {
        debug_reply_error(id, "no frame available");
        return;
    }
    if (!to_file) {
        send_inline(id, p);
        return;
    }
    if (!write_picture(path, p)) {
        debug_reply_error(id, "write failed");
        return;
    }
    char escaped[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(path, escaped);
    debug_sendf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"frame\":%llu,\"source\":\"%s\"}",
                id, escaped, p.width, p.height, sync_frame(), p.source);
}

// The order is fixed: the reply is queued while the client is still connected, the shutdown sends
// it, and only then does the process end.
void debug_cmd_quit(int32_t id, const char*) {
    debug_reply_ok(id);
    debug_server_shutdown();  // flushes the reply first
    // The immediate-exit path writes battery RAM before the process ends.
    auto_immediate_exit(0);
}

// ---- a host's own controls -------------------------------------------------------------------

bool debug_run_load_state(int32_t id, const char* line) {
    // A null line becomes an empty object, so the command finds no path or slot and replies with
    // that error. The return value is true even then: failure shows only in the reply.
    debug_cmd_savestate_load(id, line ? line : "{}");
    return true;
}

bool debug_run_save_state(int32_t id, const char* line) {
    debug_cmd_savestate_save(id, line ? line : "{}");
    return true;
}

// With a null line there is no path, so the picture is sent inline.
bool debug_run_screenshot(int32_t id, const char* line) {
    debug_cmd_screenshot(id, line ? line : "{}");
    return true;
}
