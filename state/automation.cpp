/*
 * Plays scripted joypad input, records live input and writes chosen frames as PPM images, all
 * timed by frame number or by cycle count. Token text or a script file fills one event list, which
 * auto_scripted_masks turns into button masks for a given moment. In the other direction,
 * input_log_update watches the published joypad and writes each held combination in the same token
 * form, so a log can be played back. Cycle anchors are checked against a 64-bit cycle count, and
 * in benchmark mode the program exits once the last one is done. Button masks are active low
 * throughout: a cleared bit is a held button and 0xFF means none.
 */
#include "state/automation.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gb.h"
#include "devices/ext_view.h"
#include "frontend/frame_driver.h"
#include "frontend/shared/bounded_file.h"

// Republishes the joypad bytes with the current script masks (front end).
void input_update_joypad_bits();

// Optional; auto_immediate_exit calls it before anything else when it is set.
void (*auto_before_exit_hook)() = nullptr;

namespace {

// Filled by either the token parser or the script loader; each replaces what the other left.
std::vector<input_event> g_events;

std::vector<uint32_t> g_dump_frames;
std::vector<uint32_t> g_present_frames;

// A frame to dump, placed in time by its cycle count. `written` means dealt with: it is also set
// when there was no framebuffer to save.
struct cycle_anchor {
    uint32_t frame;
    uint64_t cycles;
    bool written;
};
std::vector<cycle_anchor> g_anchors;
uint64_t g_largest_anchor = 0;

std::string g_prefix = "screenshot";
bool g_benchmark = false;

// The run being logged: the same masks held from `start` up to, but not including, `last`.
// `wrote_run` tells whether the next entry needs a comma before it.
struct input_log_state {
    FILE* file = nullptr;
    bool run_open = false;
    uint64_t start = 0;
    uint64_t last = 0;
    uint8_t directions = 0xFF;
    uint8_t buttons = 0xFF;
    bool wrote_run = false;
    bool exit_registered = false;
} g_log;

FILE* g_recording = nullptr;

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A whole unsigned decimal with nothing after it but white space.
bool parse_u64(const std::string& text, uint64_t* out) {
    std::string t = trim(text);
    // The first character must be a digit because strtoull also takes signs and would turn "-5"
    // into a huge number.
    if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    *out = v;
    return true;
}

// Works on the text alone, without looking at the disk: "out/../a.ppm" becomes "a.ppm".
std::string normalise(const char* path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// Keeps empty parts: "a,,b" gives three and an empty text gives one, so callers must expect them.
std::vector<std::string> split_commas(const char* text) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = text; *p; ++p) {
        if (*p == ',') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    parts.push_back(cur);
    return parts;
}

void parse_frame_list(const char* list, std::vector<uint32_t>* out) {
    // Null leaves the earlier list in place, while an empty text clears it.
    if (!list) return;
    out->clear();
    for (const std::string& part : split_commas(list)) {
        if (out->size() >= AUTO_MAX_DUMPS) break;
        std::string t = trim(part);
        if (t.empty()) continue;
        out->push_back(static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 10)));
    }
}

bool listed(const std::vector<uint32_t>& list, uint32_t frame) {
    for (uint32_t f : list)
        if (f == frame) return true;
    return false;
}

}  // namespace

// Starts with nothing held and clears one bit per letter, so "UA" gives directions 0xFB and
// buttons 0xFE. Other characters, lower-case letters included, are ignored, which is why "-" can
// stand for no button. Either output may be null.
void input_parse_buttons(const char* letters, uint8_t* out_direction, uint8_t* out_buttons) {
    uint8_t dir = 0xFF, btn = 0xFF;
    for (const char* p = letters ? letters : ""; *p; ++p) {
        switch (*p) {
            case 'U': dir &= ~0x04; break;
            case 'D': dir &= ~0x08; break;
            case 'L': dir &= ~0x02; break;
            case 'R': dir &= ~0x01; break;
            case 'A': btn &= ~0x01; break;
            case 'B': btn &= ~0x02; break;
            case 'T': btn &= ~0x04; break;
            case 'S': btn &= ~0x08; break;
            default: break;
        }
    }
    if (out_direction) *out_direction = dir;
    if (out_buttons) *out_buttons = btn;
}

// Reads start:letters:duration, the start counted in cycles after a C and in frames after an F or
// no letter. "c1200:UA:300" holds up and A for 300 cycles from cycle 1200. On failure neither
// output is touched.
bool auto_parse_token(const std::string& token, size_t max_letters, input_event* out, std::string* letters_out) {
    std::string t = trim(token);
    size_t c1 = t.find(':');
    if (c1 == std::string::npos) return false;
    size_t c2 = t.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string start = trim(t.substr(0, c1));
    std::string letters = trim(t.substr(c1 + 1, c2 - c1 - 1));
    std::string duration = t.substr(c2 + 1);

    input_event ev{};
    ev.kind = INPUT_EVENT_FRAME;
    if (!start.empty() && (start[0] == 'C' || start[0] == 'c')) {
        ev.kind = INPUT_EVENT_CYCLE;
        start = start.substr(1);
    } else if (!start.empty() && (start[0] == 'F' || start[0] == 'f')) {
        start = start.substr(1);
    }
    if (!parse_u64(start, &ev.start)) return false;
    // A duration of 0 is refused because such an event could never be active. A third colon lands
    // in this text and fails the number check too.
    if (!parse_u64(duration, &ev.duration) || ev.duration == 0) return false;
    // Surplus letters are cut off rather than making the token invalid.
    if (letters.size() > max_letters) letters.resize(max_letters);
    input_parse_buttons(letters.c_str(), &ev.dpad, &ev.buttons);
    *out = ev;
    if (letters_out) *letters_out = letters;
    return true;
}

void auto_parse_input_tokens(const char* text) {
    // Releases whatever an earlier script still holds, and publishes that, before the new events
    // are read; otherwise a button could stay down. This happens for null text too, which thus
    // ends scripted input.
    runtime_script_directions = runtime_script_buttons = 0xFF;
    g_events.clear();
    input_update_joypad_bits();
    if (!text) return;
    for (const std::string& token : split_commas(text)) {
        if (g_events.size() >= AUTO_MAX_EVENTS) break;
        input_event ev;
        std::string letters;
        if (!auto_parse_token(token, 15, &ev, &letters)) {
            std::fprintf(stderr, "[AUTO] Ignoring invalid input token '%s'\n", token.c_str());
            continue;
        }
        g_events.push_back(ev);
        std::printf("[AUTO] Added input: %s %llu, Btns '%s', Dur %llu\n",
                    ev.kind == INPUT_EVENT_CYCLE ? "Cycle" : "Frame", (unsigned long long)ev.start,
                    letters.c_str(), (unsigned long long)ev.duration);
    }
}

// Reads lines of a frame number and letters, each holding its buttons until the frame of the next
// line. "10 A" followed by "25 B" holds A for frames 10 to 24. If the file cannot be read, the
// earlier events stay.
void auto_load_script(const char* path) {
    file_read got;
    if (!path || file_read_bounded(path, FILE_BOUND_TEXT, FILE_READ_WHOLE, &got) != FILE_READ_OK) {
        std::fprintf(stderr, "[SCRIPT] Cannot open %s\n", path ? path : "(null)");
        return;
    }
    g_events.clear();
    const char* text = reinterpret_cast<const char*>(got.data);
    for (size_t pos = 0; pos < got.length && g_events.size() < AUTO_MAX_SCRIPT_EVENTS;) {
        // Line ends are searched by length, so the data needs no terminating zero.
        const char* newline = static_cast<const char*>(std::memchr(text + pos, '\n', got.length - pos));
        const size_t end = newline ? size_t(newline - text) : got.length;
        const size_t start = pos;
        // Advanced before any `continue`, so a skipped line cannot stall the loop.
        pos = end + 1;
        // A line longer than the script's limit is dropped whole, not just its head.
        if (end - start > AUTO_SCRIPT_LINE_MAX) continue;
        const std::string line(text + start, end - start);
        if (line.empty() || line[0] == '\r' || line[0] == '#') continue;
        unsigned frame = 0;
        char word[64];
        // The width of 63 leaves room for the zero in `word`. Lines without both a number and a
        // word are skipped.
        if (std::sscanf(line.c_str(), "%u %63s", &frame, word) != 2) continue;
        input_event ev{};
        ev.kind = INPUT_EVENT_FRAME;
        ev.start = frame;
        // Open-ended for now; the next accepted line shortens it, so just the last event keeps
        // this length.
        ev.duration = 0xFFFFFFFFull;
        input_parse_buttons(word, &ev.dpad, &ev.buttons);
        if (!g_events.empty()) {
            input_event& prev = g_events.back();
            // Out-of-order frames must not wrap into a huge duration.
            prev.duration = ev.start > prev.start ? ev.start - prev.start : 0;
        }
        g_events.push_back(ev);
    }
    // The buffer from file_read_bounded belongs to this function once the read succeeded.
    std::free(got.data);
    std::printf("[SCRIPT] Loaded %d input events from %s\n", static_cast<int>(g_events.size()), path);
}

size_t auto_event_count() { return g_events.size(); }
// Valid until the event list next changes.
const input_event* auto_event_list() { return g_events.data(); }

// Active events are combined with AND, so with active-low masks overlapping events hold all their
// buttons: 0xFE and 0xFD give 0xFC.
void auto_scripted_masks(uint64_t cycles, uint64_t frame, uint8_t* directions, uint8_t* buttons) {
    uint8_t d = 0xFF, b = 0xFF;
    for (const input_event& ev : g_events) {
        uint64_t counter = ev.kind == INPUT_EVENT_CYCLE ? cycles : frame;
        // Subtracts after the first comparison has ruled out wrapping; `start + duration` could
        // overflow for large values.
        if (counter >= ev.start && counter - ev.start < ev.duration) {
            d &= ev.dpad;
            b &= ev.buttons;
        }
    }
    *directions = d;
    *buttons = b;
}

// ---- live input recording ---------------------------------------------------

void input_log_write_run() {
    if (!g_log.run_open) return;
    // Closed before the checks below, so a run that is not worth writing is dropped and not looked
    // at again.
    g_log.run_open = false;
    if (!g_log.file || g_log.start >= g_log.last) return;
    // The AND is 0xFF just when neither mask has a held button. Idle time needs no entry because
    // every entry carries its own start.
    if ((g_log.directions & g_log.buttons) == 0xFF) return;
    std::string letters;
    // The bits must match input_parse_buttons, or a log would play back as other buttons.
    if (!(g_log.directions & 0x04)) letters += 'U';
    if (!(g_log.directions & 0x08)) letters += 'D';
    if (!(g_log.directions & 0x02)) letters += 'L';
    if (!(g_log.directions & 0x01)) letters += 'R';
    if (!(g_log.buttons & 0x01)) letters += 'A';
    if (!(g_log.buttons & 0x02)) letters += 'B';
    if (!(g_log.buttons & 0x08)) letters += 'S';
    if (!(g_log.buttons & 0x04)) letters += 'T';
    // A held from cycle 1000 to 1500 becomes "c1000:A:500", which auto_parse_token reads back as a
    // cycle event.
    std::fprintf(g_log.file, "%sc%llu:%s:%llu", g_log.wrote_run ? "," : "", (unsigned long long)g_log.start,
                 letters.c_str(), (unsigned long long)(g_log.last - g_log.start));
    // Flushed after every run, so a crash loses at most the run still open.
    std::fflush(g_log.file);
    g_log.wrote_run = true;
}

// Writes the open run before the file goes away. It may be called repeatedly, which matters
// because it runs from an exit handler as well as directly.
void input_log_close() {
    input_log_write_run();
    if (g_log.file) {
        std::fputc('\n', g_log.file);
        std::fclose(g_log.file);
        g_log.file = nullptr;
    }
    g_log.wrote_run = false;
}

void auto_record_live_input(const char* path) {
    // Registered once per process however often recording is restarted.
    if (!g_log.exit_registered) {
        std::atexit(input_log_close);
        g_log.exit_registered = true;
    }
    // Finishes an earlier log before the new file is opened; a null or empty path therefore just
    // stops recording.
    input_log_close();
    g_log.run_open = false;
    if (!path || !*path) return;
    std::string p = normalise(path);
    g_log.file = std::fopen(p.c_str(), "w");
    if (g_log.file)
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", p.c_str());
    else
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", p.c_str());
}

// Expects cycle counts that do not go backwards. While the masks stay the same, just the end of
// the run moves; nothing is written until they change or the log is closed.
void input_log_update(uint64_t cycles) {
    if (!g_log.file) return;
    uint8_t d = gb_joypad_published.directions, b = gb_joypad_published.buttons;
    if (g_log.run_open && d == g_log.directions && b == g_log.buttons) {
        g_log.last = cycles;
        return;
    }
    if (g_log.run_open) {
        // The old run ends at the very cycle the new one starts, leaving neither gap nor overlap
        // between them.
        g_log.last = cycles;
        input_log_write_run();
    }
    g_log.run_open = true;
    g_log.start = g_log.last = cycles;
    g_log.directions = d;
    g_log.buttons = b;
}

void auto_close_recording() {
    if (!g_recording) return;
    std::fclose(g_recording);
    g_recording = nullptr;
    std::printf("[RECORD] Recording stopped.\n");
}

void auto_open_recording(const char* path) {
    // The earlier recording is closed first, even if the new file then fails to open.
    auto_close_recording();
    g_recording = path ? std::fopen(path, "w") : nullptr;
    if (!g_recording) {
        std::fprintf(stderr, "[RECORD] Failed to open %s for writing\n", path ? path : "(null)");
        return;
    }
    // The lines start with '#', which auto_load_script skips.
    std::fputs("# kestrel input recording\n# format: frame buttons\n"
               "# buttons: U,D,L,R,A,B,S(tart),T(selecT) or - for none\n",
               g_recording);
    std::fflush(g_recording);
    std::printf("[RECORD] Recording inputs to %s\n", path);
}

// ---- frame dumps -------------------------------------------------------------

void auto_parse_dump_frames(const char* list) { parse_frame_list(list, &g_dump_frames); }
void auto_parse_present_frames(const char* list) { parse_frame_list(list, &g_present_frames); }
bool auto_dump_frame_listed(uint32_t frame) { return listed(g_dump_frames, frame); }
bool auto_present_frame_listed(uint32_t frame) { return listed(g_present_frames, frame); }

void auto_parse_cycle_frames(const char* list) {
    // Unlike the frame lists, the anchors are cleared for null as well.
    g_anchors.clear();
    g_largest_anchor = 0;
    if (!list) return;
    for (const std::string& part : split_commas(list)) {
        if (g_anchors.size() >= AUTO_MAX_DUMPS) break;
        std::string t = trim(part);
        if (t.empty()) continue;
        uint32_t n = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 10));
        // Widened before multiplying, since the product can exceed 32 bits for late frames.
        uint64_t c = uint64_t(n) * CYCLES_PER_FRAME;
        g_anchors.push_back({n, c, false});
        if (c > g_largest_anchor) g_largest_anchor = c;
    }
}

// Extends the 32-bit cycle counter to 64 bits by counting its wraps. It follows one context at a
// time, starting over when another is passed, and must be called at least once per 2^32 cycles or
// a wrap goes unseen.
uint64_t auto_cycles64(const gb_context* ctx) {
    static const gb_context* owner = nullptr;
    static uint32_t last = 0;
    static uint64_t high = 0;
    if (!ctx) return 0;
    if (ctx != owner) {
        owner = ctx;
        last = ctx->cycles;
        high = 0;
    }
    // A counter below its last value has wrapped: after 0xFFFFFFF0, a reading of 0x10 gives
    // 0x100000010.
    if (ctx->cycles < last) high += uint64_t(1) << 32;
    last = ctx->cycles;
    return high | ctx->cycles;
}

void auto_dump_cycle_frames(gb_context* ctx) {
    if (g_anchors.empty() || !ctx) return;
    auto_dump_cycle_frames_at(ctx, auto_cycles64(ctx));
}

void input_close_recording() { input_log_close(); }

void auto_dump_cycle_frames_at(gb_context* ctx, uint64_t elapsed_cycles) {
    if (g_anchors.empty() || !ctx) return;
    bool all_written = true;
    for (cycle_anchor& a : g_anchors) {
        // At or past the anchor, not exactly on it, since a check need not fall on that very
        // cycle.
        if (!a.written && elapsed_cycles >= a.cycles) {
            if (const uint32_t* fb = gb_framebuffer(ctx)) {
                char name[32];
                // Frame 60 with the default prefix gives "screenshot_00060.ppm"; a number over
                // five digits is written in full.
                std::snprintf(name, sizeof name, "_%05u.ppm", a.frame);
                std::string path = g_prefix + name;
                auto_save_screenshot(path.c_str(), fb, ws_view_width(), 144, static_cast<int>(a.frame));
            }
            // Set even without a framebuffer, so the anchor is not tried again and cannot keep a
            // benchmark from ending.
            a.written = true;
        }
        all_written = all_written && a.written;
    }
    // Does not return when it fires: the process ends with code 0 after the last anchor.
    if (g_benchmark && all_written && elapsed_cycles >= g_largest_anchor) auto_immediate_exit(0);
}

// std::_Exit runs no exit handlers and need not flush streams, so the input log and the standard
// streams are finished by hand. The hooks come first, while output still works.
void auto_immediate_exit(int code, void (*after_hook)()) {
    if (auto_before_exit_hook) auto_before_exit_hook();
    if (after_hook) after_hook();
    input_log_close();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// Each step multiplies by 33 modulo 2^32 and XORs in a pixel, so order matters: pixels 1 and 2
// give 1, then 33 ^ 2 = 35. The top byte of a pixel counts here although the image leaves it out.
uint32_t auto_frame_hash(const uint32_t* pixels, int width, int height) {
    uint32_t h = 0;
    size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

void auto_save_screenshot(const char* path, const uint32_t* pixels, int width, int height, int frame) {
    // Printed before the file is opened, so the hash is reported even if the image cannot be
    // written.
    std::printf("[AUTO] Frame %d hash: %08X\n", frame, auto_frame_hash(pixels, width, height));
    std::string p = normalise(path);
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t px = pixels[size_t(y) * width + x];
            // Red sits in bits 16 to 23, so 0x00FF8040 is stored as 255, 128, 64.
            row[size_t(x) * 3 + 0] = uint8_t(px >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(px >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(px);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    std::printf("[AUTO] Saved screenshot: %s\n", p.c_str());
}

// The prefix may include a folder. Null becomes an empty prefix, so file names then begin with the
// underscore.
void auto_set_screenshot_prefix(const char* text) { g_prefix = text ? text : ""; }
const std::string& auto_screenshot_prefix() { return g_prefix; }
void auto_set_benchmark(bool on) { g_benchmark = on; }
bool auto_benchmark() { return g_benchmark; }

void auto_reset_for_tests() {
    g_events.clear();
    g_dump_frames.clear();
    g_present_frames.clear();
    g_anchors.clear();
    g_largest_anchor = 0;
    g_prefix = "screenshot";
    g_benchmark = false;
    // Also writes out a run still open. `exit_registered` is left set, because the exit handler
    // stays registered.
    input_log_close();
    g_log.run_open = false;
    auto_close_recording();
}
