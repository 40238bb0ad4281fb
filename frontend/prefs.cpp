// runtime_prefs.ini: reading with defaults and accepted ranges, and writing
// the whole file in a fixed key order. Lines are "key=value"; keys that are
// not known here are ignored on reading.
#include "frontend/prefs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "devices/ext_view.h"
#include "frontend/audio.h"
#include "frontend/input.h"
#include "frontend/pacing.h"
#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"

namespace {

constexpr size_t PREFS_LINE_MAX = 1023;
// Both limits count bytes and are applied by text() when a value is read. Writing does not cut, so
// a longer value set in memory goes to the file whole and is shortened at the next load.
constexpr size_t RELAY_URL_MAX = 255;
constexpr size_t RELAY_CODE_MAX = 32;

// Open-ended kinds of entry (preset parameters, per-game options) are kept
// up to this many each; a file holding more is read for the rest of its keys.
constexpr size_t PREFS_ENTRIES_MAX = 4096;

// Bookkeeping for one pass over the file, cleared by read_file before the first line. game_options
// counts distinct game and option pairs across all games, because the nested map has no single
// size to ask for; the shader parameters need no counter, as their map is flat. The two flags hold
// the "holds more than" message to one per kind and load.
struct entry_counts {
    size_t game_options = 0;
    bool params_full_reported = false;
    bool game_full_reported = false;
};
entry_counts g_counts;

void report_full(bool* reported, const char* kind) {
    if (*reported) return;
    *reported = true;
    std::fprintf(stderr, "[SDL] runtime_prefs.ini holds more than %zu %s entries; the rest are ignored\n",
                 PREFS_ENTRIES_MAX, kind);
}

// The game that prefs_set_game_option files its values under. While it is empty, game_id_is_safe
// refuses it and the per-game setters do nothing.
std::string game_identifier;

// Decimal number as the file holds it: leading digits count, text without
// digits reads as 0 (has_digits false). Values beyond 32 bits saturate.
int32_t parse_int(const char* text, bool* has_digits = nullptr) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (has_digits) *has_digits = end != text;
    if (end == text) return 0;
    // strtoll stops at the limits of long long on overflow, so even a number too long for 64 bits
    // lands here as a large value: "99999999999" gives INT32_MAX. Trailing text is ignored, so
    // "12abc" gives 12.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Exactly "0" is false. Any other text is true, which includes an empty value, "00" and "false".
bool parse_bool(const char* text) { return std::strcmp(text, "0") != 0; }

// Text values are written one per line: a line break would start a new key,
// so the value ends at the first one.
std::string single_line(const std::string& text) {
    // Example: "abc \r\nx=1" has its first break at index 4, the loop below steps back over the
    // blank to 3, and "abc" is written. Text without a break is returned as it is, outer blanks
    // included.
    size_t cut = text.find_first_of("\r\n");
    if (cut == std::string::npos) return text;
    // Values are read trimmed: white space before the break would not read back.
    while (cut > 0 && std::isspace(static_cast<unsigned char>(text[cut - 1]))) --cut;
    return text.substr(0, cut);
}

// For names that become part of a key. read_line splits at the first "=", so a name holding one
// would come back as a shorter key with the rest moved into the value.
bool key_text_is_safe(const std::string& text) {
    return !text.empty() && text.find_first_of("=\r\n") == std::string::npos;
}

// The identifier ends at the first "." when the key is read back.
bool game_id_is_safe(const std::string& id) { return key_text_is_safe(id) && id.find('.') == std::string::npos; }

// One entry of the settings table; both functions work directly on g_prefs or the input tables.
// read is null where the key has a variable part, and read_line then handles it by prefix after
// the table search. write must be set, since prefs_save calls it for each entry.
struct key_def {
    const char* key;
    const char* alias;  // also accepted on reading, or null
    std::function<void(const char*)> read;
    std::function<void(std::string&)> write;  // appends zero or more lines
};

void line(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += '=';
    out += single_line(value);
    out += '\n';
}

// The alias works on reading only. Saving uses key, so a file with the older spelling changes over
// at its next save.
key_def boolean(const char* key, bool runtime_prefs::*field, const char* alias = nullptr) {
    return {key, alias, [field](const char* v) { g_prefs.*field = parse_bool(v); },
            [key, field](std::string& out) { line(out, key, g_prefs.*field ? "1" : "0"); }};
}

// What integer() does with a number outside its range: IGNORE_OUTSIDE keeps the field's present
// value, CLAMP takes the nearest limit. So window.scale=9 changes nothing, while
// video.fullscreen=7 becomes 2.
enum range_rule { IGNORE_OUTSIDE, CLAMP };

key_def integer(const char* key, int32_t runtime_prefs::*field, int32_t lo, int32_t hi, range_rule rule = IGNORE_OUTSIDE) {
    return {key, nullptr,
            [=](const char* v) {
                // Text without digits counts as 0 here and goes through the same range check, so
                // it sets 0 where the range includes 0 and is ignored where the range starts at 1.
                int32_t n = parse_int(v);
                if (rule == CLAMP) g_prefs.*field = n < lo ? lo : (n > hi ? hi : n);
                else if (n >= lo && n <= hi) g_prefs.*field = n;
            },
            [key, field](std::string& out) { line(out, key, std::to_string(g_prefs.*field)); }};
}

// Speed percents: 0 means unlimited, otherwise 110-1000; text without digits
// leaves the field as it is.
key_def speed_percent(const char* key, int32_t runtime_prefs::*field) {
    return {key, nullptr,
            [field](const char* v) {
                bool digits = false;
                int32_t n = parse_int(v, &digits);
                // This must come before the test for 0: without digits parse_int also returns 0,
                // and a garbled value would switch the limit off.
                if (!digits) return;
                if (n == 0) g_prefs.*field = PREFS_PERCENT_UNLIMITED;
                else if (n >= 110 && n <= 1000) g_prefs.*field = n;
            },
            [key, field](std::string& out) {
                int32_t n = g_prefs.*field;
                // The in-memory mark for unlimited goes back to the file's 0. Written as it
                // stands, it would not be read back as unlimited.
                line(out, key, std::to_string(n == PREFS_PERCENT_UNLIMITED ? 0 : n));
            }};
}

// ALWAYS_WRITTEN puts out "key=" even for an empty value, so loading sets the field to empty
// again. OMIT_EMPTY leaves the line out, and loading then does not touch the field.
enum text_rule { ALWAYS_WRITTEN, OMIT_EMPTY };

// A max of 0 means no limit. With a limit, the cut is made in bytes: a 40-byte relay.code keeps
// its first 32, less any white space at the new end.
key_def text(const char* key, std::string runtime_prefs::*field, text_rule rule = ALWAYS_WRITTEN, size_t max = 0) {
    return {key, nullptr,
            [=](const char* v) {
                std::string& text = g_prefs.*field;
                text = v;
                if (max && text.size() > max) {
                    // Values are read trimmed: a cut that ends in white space
                    // loses it too, or the saved line would read back shorter.
                    text.resize(max);
                    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
                }
            },
            [=](std::string& out) {
                if (rule == OMIT_EMPTY && (g_prefs.*field).empty()) return;
                line(out, key, g_prefs.*field);
            }};
}

// Writes one line for each action and slot, in the form parse_binding_key takes apart. That
// function accepts slots 0 and 1 only, so a larger INPUT_SLOTS needs a change there too.
void write_bindings(std::string& out, const char* prefix, const input_binding_table& table) {
    char value[64];
    for (int a = 0; a < INPUT_ACTION_COUNT; ++a)
        for (int slot = 0; slot < INPUT_SLOTS; ++slot) {
            input_binding_to_text(table[a][slot].type, table[a][slot].code, value);
            line(out, (prefix + std::string(input_action_name(a)) + "." + std::to_string(slot)).c_str(), value);
        }
}

// The order of entries is the order of lines in the saved file. The table is built on the first
// call and kept. A new setting with a fixed key needs just one entry here to be both read and
// saved; one with a variable key also needs a branch in read_line.
const std::vector<key_def>& key_table() {
    using P = runtime_prefs;
    static const std::vector<key_def> table = {
        boolean("audio.enabled", &P::audio_enabled),
        boolean("audio.muted", &P::audio_muted),
        integer("audio.latency_ms", &P::audio_latency_ms, 1, INT32_MAX),
        {"audio.volume_percent", nullptr,
         [](const char* v) {
             int32_t n = parse_int(v);
             // Too loud is lowered to 200, negative is ignored: 250 gives 200, -5 leaves the
             // volume as it was.
             if (n >= 0) g_prefs.audio_volume_percent = n > 200 ? 200 : n;
         },
         [](std::string& out) { line(out, "audio.volume_percent", std::to_string(g_prefs.audio_volume_percent)); }},
        text("audio.device_name", &P::audio_device_name),
        integer("audio.fast_forward", &P::audio_fast_forward, 0, 2),
        speed_percent("speed.fast_forward_percent", &P::speed_fast_forward_percent),
        speed_percent("speed.max_percent", &P::speed_max_percent),
        boolean("speed.fast_forward_frameskip", &P::speed_fast_forward_frameskip),
        integer("window.scale", &P::window_scale, 1, 8),
        integer("video.fullscreen", &P::video_fullscreen, 0, 2, CLAMP),
        {"video.linear_filter", nullptr, [](const char* v) { g_prefs.video_linear_filter = parse_bool(v) ? 1 : 0; },
         [](std::string& out) { line(out, "video.linear_filter", g_prefs.video_linear_filter == 1 ? "1" : "0"); }},
        integer("video.scaling_mode", &P::video_scaling_mode, 0, 3),
        boolean("video.vsync", &P::video_vsync),
        boolean("video.smooth_slow_frames", &P::video_smooth_slow_frames),
        integer("video.palette", &P::video_palette, 0, 4),
        {"video.widescreen", nullptr,
         [](const char* v) {
             g_prefs.video_widescreen = parse_bool(v);
             // Reading this line has an effect beyond g_prefs: the default view width is set at
             // once, to 256 or to 0.
             ws_set_default_view_width(g_prefs.video_widescreen ? 256 : 0);
         },
         [](std::string& out) { line(out, "video.widescreen", g_prefs.video_widescreen ? "1" : "0"); }},
        {"emulation.preemptive_frames", nullptr,
         [](const char* v) {
             int32_t n = parse_int(v);
             if (n >= 0 && n <= 4) g_prefs.emulation_preemptive_frames = n;
         },
         [](std::string& out) {
             // -1 stands for "not set" and is not written, so a save keeps the difference between
             // no choice and a chosen 0.
             if (g_prefs.emulation_preemptive_frames >= 0)
                 line(out, "emulation.preemptive_frames", std::to_string(g_prefs.emulation_preemptive_frames));
         }},
        boolean("emulation.rewind", &P::emulation_rewind),
        integer("emulation.rewind_granularity", &P::emulation_rewind_granularity, 1, 32),
        integer("emulation.rewind_buffer_mb", &P::emulation_rewind_buffer_mb, 1, 1024),
        integer("ui.theme", &P::ui_theme, 0, 2),
        boolean("ui.pause_in_menu", &P::ui_pause_in_menu),
        integer("ui.menu_dim", &P::ui_menu_dim, 0, 100),
        integer("ui.menu_opacity", &P::ui_menu_opacity, 0, 100),
        integer("savestate.slot", &P::savestate_slot, 0, 9),
        boolean("notify.save_load", &P::notify_save_load, "savestate.notify_save_load"),
        boolean("notify.slot", &P::notify_slot, "savestate.notify_slot"),
        boolean("notify.rewind", &P::notify_rewind),
        boolean("notify.fast_forward", &P::notify_fast_forward),
        boolean("border.enabled", &P::border_enabled),
        boolean("sgb.colors", &P::sgb_colors, "sgb.enabled"),
        boolean("sgb.cart_border", &P::sgb_cart_border),
        boolean("diag.show_fps", &P::diag_show_fps),
        boolean("diag.show_overlay", &P::diag_show_overlay),
        {"launcher.skip", nullptr, [](const char* v) { g_prefs.launcher_skip = parse_bool(v) ? 1 : 0; },
         [](std::string& out) {
             // Three states: -1 is "not set" and leaves no line, so the next load finds it unset
             // again; 0 and 1 are choices that were made.
             if (g_prefs.launcher_skip >= 0) line(out, "launcher.skip", g_prefs.launcher_skip ? "1" : "0");
         }},
        text("shader.active", &P::shader_active, OMIT_EMPTY),
        {"shader.slang", nullptr,
         [](const char* v) {
             g_prefs.shader_slang = v;
             // The presence of the key counts, not its value: "shader.slang=" with nothing after
             // it sets the flag too. As the line is always written, loading a saved file sets it.
             g_prefs.shader_slang_wanted = true;
         },
         [](std::string& out) { line(out, "shader.slang", g_prefs.shader_slang); }},
        text("shader.slang_dir", &P::shader_slang_dir, OMIT_EMPTY),
        text("shader.slang_builder_origin", &P::shader_slang_builder_origin, OMIT_EMPTY),
        boolean("shader.slang_fill_window", &P::shader_slang_fill_window),
        {"shader.slang_param.", nullptr, nullptr,
         [](std::string& out) {
             char number[64];
             for (const auto& [name, value] : g_prefs.shader_slang_params) {
                 if (!key_text_is_safe(name)) continue;
                 // Nine significant digits are enough for a float to read back as exactly the same
                 // value, which matters when it is compared with a preset's own.
                 std::snprintf(number, sizeof number, "%.9g", double(value));
                 line(out, ("shader.slang_param." + name).c_str(), number);
             }
         }},
        boolean("lan.enabled", &P::lan_enabled),
        text("lan.uuid", &P::lan_uuid, OMIT_EMPTY),
        text("lan.nickname", &P::lan_nickname, OMIT_EMPTY),
        integer("link.port", &P::link_port, 1, 65535),
        text("relay.url", &P::relay_url, ALWAYS_WRITTEN, RELAY_URL_MAX),
        text("relay.code", &P::relay_code, ALWAYS_WRITTEN, RELAY_CODE_MAX),
        {"border.file", nullptr, [](const char* v) { g_prefs.border_file = v; },
         [](std::string& out) {
             // The name is saved only while borders are on. Saving with them off drops it from the
             // file, though g_prefs still holds it.
             if (g_prefs.border_enabled && !g_prefs.border_file.empty()) line(out, "border.file", g_prefs.border_file);
         }},
        {"game.", nullptr, nullptr,
         [](std::string& out) {
             for (const auto& [id, options] : g_prefs.game_options) {
                 if (!game_id_is_safe(id)) continue;
                 for (const auto& [key, value] : options)
                     if (key_text_is_safe(key)) line(out, ("game." + id + "." + key).c_str(), value);
             }
         }},
        {"bindings", nullptr, nullptr,
         [](std::string& out) {
             // Bindings live in the input module's tables, not in g_prefs, so a save takes
             // whatever those tables hold at that moment.
             write_bindings(out, "keyboard.", input_keyboard_bindings());
             write_bindings(out, "controller.", input_controller_bindings());
         }},
    };
    return table;
}

bool starts_with(const std::string& s, const char* prefix) { return s.starts_with(prefix); }

// Where a binding line points: the table (keyboard or controller), then the row and the slot in
// it.
struct binding_key {
    int kind;
    int action;
    int slot;
};

// "keyboard.<action>.<slot>" or "controller.<action>.<slot>" with one of the
// action names and slot 0 or 1.
bool parse_binding_key(const std::string& key, binding_key* out) {
    int kind;
    size_t first;
    if (starts_with(key, "keyboard.")) {
        kind = INPUT_KIND_KEYBOARD;
        first = std::strlen("keyboard.");
    } else if (starts_with(key, "controller.")) {
        kind = INPUT_KIND_CONTROLLER;
        first = std::strlen("controller.");
    } else {
        return false;
    }
    // The slot follows the last dot and the action lies between the two. With an action named
    // "up", "keyboard.up.1" has first 9 and last 11, giving "up" and slot 1. "keyboard.1" has its
    // last dot at 8, before first, and is refused. *out is written only on success.
    const size_t last = key.rfind('.');
    if (last == std::string::npos || last <= first) return false;
    const std::string slot = key.substr(last + 1);
    if (slot != "0" && slot != "1") return false;
    int action = 0;
    if (!input_action_from_name(key.substr(first, last - first).c_str(), &action)) return false;
    *out = {kind, action, slot[0] - '0'};
    return true;
}

// Returns the live table, so assigning through it changes the binding in use. A kind other than
// keyboard selects the controller table.
input_binding_table& table_of(int kind) {
    return kind == INPUT_KIND_KEYBOARD ? input_keyboard_bindings() : input_controller_bindings();
}

// A binding line of the file; values that are no valid binding of the
// line's kind are ignored.
void read_binding(const binding_key& k, const char* value) {
    input_binding b;
    // b is filled and used only on success; a bad value leaves the slot's default. Clashes with
    // other slots are not looked at here, since later lines may still change them; prefs_load
    // settles those at the end.
    if (input_binding_from_text(k.kind, value, &b)) table_of(k.kind)[k.action][k.slot] = b;
}

// Works in place: raw is trimmed and cut at the "=", so it must be writable. A key that occurs
// twice takes the later valid value.
void read_line(char* raw) {
    char* text = prefs_trim(raw);
    if (!*text || *text == '#') return;
    // The first "=" divides the line, so a value may contain more of them.
    char* eq = std::strchr(text, '=');
    if (!eq) return;
    *eq = 0;
    std::string key = prefs_trim(text);
    const char* value = prefs_trim(eq + 1);
    if (key.empty()) return;

    for (const key_def& def : key_table()) {
        // Entries without a read function are passed over, so their prefixes can be tried below.
        // Return on a match keeps a fixed key from also being taken as an open-ended one.
        if (def.read && (key == def.key || (def.alias && key == def.alias))) {
            def.read(value);
            return;
        }
    }
    if (starts_with(key, "shader.slang_param.")) {
        std::string name = key.substr(std::strlen("shader.slang_param."));
        if (name.empty()) return;
        const float number = std::strtof(value, nullptr);
        // An infinite or NaN value is no setting of any slider (and NaN
        // would never compare equal to a preset's own value).
        if (!std::isfinite(number)) return;
        auto& params = g_prefs.shader_slang_params;
        // When the map is full, a name already in it can still be updated; only new names are
        // turned away.
        if (params.size() >= PREFS_ENTRIES_MAX && !params.count(name))
            return report_full(&g_counts.params_full_reported, "shader.slang_param");
        params[name] = number;
        return;
    }
    if (starts_with(key, "game.")) {
        // The search starts at 5, just past "game.". In "game.ABC.x.y" it finds the dot at 8,
        // giving the identifier "ABC" and the option "x.y": options may contain dots, identifiers
        // may not.
        size_t dot = key.find('.', 5);
        if (dot == std::string::npos) return;
        std::string id = key.substr(5, dot - 5);
        std::string option = key.substr(dot + 1);
        if (id.empty() || option.empty()) return;
        auto found = g_prefs.game_options.find(id);
        // A repeated line replaces its value without being counted again, so the limit applies to
        // distinct options.
        const bool known = found != g_prefs.game_options.end() && found->second.count(option);
        if (!known) {
            if (g_counts.game_options >= PREFS_ENTRIES_MAX) return report_full(&g_counts.game_full_reported, "game");
            ++g_counts.game_options;
        }
        g_prefs.game_options[id][option] = value;
        return;
    }
    binding_key binding;
    if (parse_binding_key(key, &binding)) read_binding(binding, value);
}

// Puts back defaults before the file is read, so a key missing from it does not keep a value from
// an earlier load. Settings not reset here keep what they hold unless the file names them. The
// maps are cleared because reading only adds to them or replaces single entries.
void restore_load_defaults() {
    const runtime_prefs d;
    runtime_prefs& p = g_prefs;
    audio_reset_settings();
    input_reset_default_bindings();
    p.savestate_slot = 0;
    p.game_options.clear();
    p.notify_save_load = p.notify_slot = p.notify_rewind = p.notify_fast_forward = true;
    runtime_set_fast_forward_toggle(false);
    p.speed_fast_forward_percent = d.speed_fast_forward_percent;
    p.speed_max_percent = PREFS_PERCENT_UNLIMITED;
    p.speed_fast_forward_frameskip = true;
    p.emulation_preemptive_frames = -1;
    p.emulation_rewind = true;
    p.emulation_rewind_granularity = 1;
    p.emulation_rewind_buffer_mb = 20;
    p.video_vsync = false;
    p.diag_show_overlay = false;
    p.video_smooth_slow_frames = true;
    p.video_scaling_mode = 0;
    p.ui_pause_in_menu = true;
    p.ui_menu_dim = 60;
    p.ui_menu_opacity = 100;
    p.launcher_skip = -1;
    p.shader_slang_params.clear();
    p.shader_slang_builder_origin.clear();
}

}  // namespace

// Returns a pointer into the same buffer, moved past leading white space, and writes zeros over
// the trailing part. The result lasts only as long as the buffer; null is returned as null. The
// casts matter because isspace is undefined for negative char values, which bytes above 127 can
// be.
char* prefs_trim(char* text) {
    if (!text) return text;
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
    return text;
}

std::string prefs_path() {
    const char* dir = platform_state_dir();
    // No separator is added, so the state directory has to end with one. A path over the limit
    // gives an empty string, which prefs_load takes as no file and prefs_save as a failure.
    std::string path = std::string(dir) + "runtime_prefs.ini";
    if (path.size() > PLATFORM_DIR_MAX) return {};
    return platform_normalized_path(path.c_str());
}

namespace {

void read_file(const std::string& path) {
    int size = 0;
    uint8_t* data = path.empty() ? nullptr : platform_read_file(path.c_str(), &size, FILE_BOUND_TEXT);
    // No path or no readable file is not an error: the defaults set beforehand stay in force.
    if (!data) return;
    g_counts = entry_counts{};
    // Lines are taken as a 1024-byte line reader takes them: a longer line
    // goes on as further lines.
    platform_for_each_line(data, size_t(size), PREFS_LINE_MAX, [](char* text) { read_line(text); });
    std::free(data);
}

}  // namespace

namespace {

// After a conflict clean-up: every binding line of the file is rewritten
// with the binding now held; all other lines stay byte for byte.
void rewrite_binding_lines(const std::string& path) {
    int size = 0;
    uint8_t* data = path.empty() ? nullptr : platform_read_file(path.c_str(), &size, FILE_BOUND_TEXT);
    if (!data) return;
    const std::string text(reinterpret_cast<const char*>(data), size_t(size));
    std::free(data);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed must stay without one, so this is remembered for both
        // the output and the step to the next line.
        const bool has_newline = end != std::string::npos;
        if (!has_newline) end = text.size();
        std::string body = text.substr(pos, end - pos);
        std::string cr;
        // The carriage return is set aside so that it does not end up inside the body, and is put
        // back after it. Files with either kind of line ending keep theirs.
        if (!body.empty() && body.back() == '\r') {
            cr = "\r";
            body.pop_back();
        }
        const size_t eq = body.find('=');
        binding_key k;
        if ((starts_with(body, "keyboard.") || starts_with(body, "controller.")) && eq != std::string::npos) {
            std::string key = body.substr(0, eq);
            key = prefs_trim(key.data());
            if (parse_binding_key(key, &k)) {
                char value[64];
                // Taken from the live table after the clean-up, not from the line, so a dropped
                // binding's line gets what the slot holds now.
                const input_binding b = table_of(k.kind)[k.action][k.slot];
                input_binding_to_text(b.type, b.code, value);
                body = key + "=" + value;
            }
        }
        out += body;
        out += cr;
        if (has_newline) out += '\n';
        pos = end + (has_newline ? 1 : 0);
    }
    if (!platform_write_file(path.c_str(), out.data(), out.size()))
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
}

}  // namespace

// The order matters. Defaults come first so the file can override them; audio is told once its
// values are in. Conflicts are sought only after the whole file is read, because a binding from
// the file may clash with a default that no line replaced. The joypad bits are updated last, from
// the final tables.
void prefs_load() {
    restore_load_defaults();
    const std::string path = prefs_path();
    read_file(path);
    audio_settings_changed();  // the audio output's copies of mute and volume
    int dropped = input_drop_conflicting_bindings(input_keyboard_bindings(), input_keyboard_defaults(), "key");
    dropped += input_drop_conflicting_bindings(input_controller_bindings(), input_controller_defaults(),
                                               "controller input");
    // The file is touched only when something was dropped. Rewriting it keeps the same clash from
    // turning up at each start, without the full save that would lose comments and unknown keys.
    if (dropped > 0) {
        input_reset_state();
        rewrite_binding_lines(path);
    }
    input_update_joypad_bits();
}

// Builds the whole text in memory, then replaces the file's content with it. Comments and unknown
// keys in the old file are not carried over, since only the table's entries are written.
bool prefs_save() {
    std::string path = prefs_path();
    std::string out;
    for (const key_def& def : key_table()) def.write(out);
    if (path.empty() || !platform_write_file(path.c_str(), out.data(), out.size())) {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
        return false;
    }
    return true;
}

// Null clears the identifier. The pointer from prefs_game_identifier is into this string and may
// be stale after the next call here.
void prefs_set_game_identifier(const char* id) { game_identifier = id ? id : ""; }
const char* prefs_game_identifier() { return game_identifier.c_str(); }

// Changes memory only; prefs_save brings it to the file. A name or identifier that could not be
// read back is silently refused, and null text is stored as an empty value.
void prefs_set_game_option(const char* key, const char* text) {
    if (!game_id_is_safe(game_identifier) || !key || !key_text_is_safe(key)) return;
    g_prefs.game_options[game_identifier][key] = text ? text : "";
}

void prefs_set_game_int(const char* key, int value) { prefs_set_game_option(key, std::to_string(value).c_str()); }
void prefs_set_game_bool(const char* key, bool value) { prefs_set_game_option(key, value ? "1" : "0"); }
