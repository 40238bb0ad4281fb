// keybinds.ini: a "[controls]" section of "key = SDL key name" lines.
#include "frontend/keybinds.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"

namespace {

// Both limits leave out the terminating zero, which is why the buffer in file_path is one byte
// larger.
enum : size_t {
    KEYBINDS_PATH_MAX = 511,
    KEYBINDS_LINE_MAX = 255,
};

// The order must follow input_keybind: these names, DEFAULTS and g_record are all read with one
// index, so a moved entry would bind another control.
constexpr const char* KEYS[KEYBIND_COUNT] = {"a", "b", "select", "start", "up", "down", "left", "right", "turbo"};
// All nine values differ, so a conflict can only arise once the file has changed at least one key.
constexpr input_keybinds_record DEFAULTS = {{29, 27, 229, 40, 82, 81, 80, 79, 43}};

input_keybinds_record g_record = DEFAULTS;

const char* scancode_name(int32_t scancode) {
    const char* name = SDL_GetScancodeName(SDL_Scancode(scancode));
    return (name && *name) ? name : "Unknown";
}

// SDL's scancode for a key name (case ignored), else one of a few lower-case
// aliases; 0 when neither knows the text.
int32_t scancode_for(const char* value) {
    // SDL's lookup ignores case but the alias comparison does not: "lshift" is no SDL name and
    // gives 225 from the table, while "LSHIFT" gives 0.
    const SDL_Scancode sc = SDL_GetScancodeFromName(value);
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    struct alias {
        const char* text;
        int32_t scancode;
    };
    static const alias aliases[] = {
        {"enter", 40}, {"return", 40},    {"tab", 43},    {"space", 44},     {"lshift", 225},
        {"rshift", 229}, {"backslash", 49}, {"escape", 41}, {"backspace", 42},
    };
    for (const alias& a : aliases)
        if (std::strcmp(value, a.text) == 0) return a.scancode;
    return 0;
}

// Turns "/roms/game.gb" into "/roms/keybinds.ini", and "game.gb" into the bare name. False means
// no usable path, and the caller then stays on the defaults without writing a file.
bool file_path(const char* path, std::string* out) {
    if (!path) {
        char buf[KEYBINDS_PATH_MAX + 1];
        platform_state_path("keybinds.ini", buf, sizeof buf);
        *out = buf;
        return !out->empty();
    }
    const char* slash = std::strrchr(path, '/');
    std::string joined = slash ? std::string(path, size_t(slash - path) + 1) + "keybinds.ini" : "keybinds.ini";
    if (joined.size() > KEYBINDS_PATH_MAX) return false;
    *out = joined;
    return true;
}

// Cuts the line up in place: " A = Left Shift" becomes key "a" and value "Left Shift". When a key
// is repeated, the last line with a known value wins.
void read_line(char* raw, bool* in_controls) {
    input_trim_line(raw);
    if (!*raw || *raw == '#' || *raw == ';') return;
    if (*raw == '[') {
        const char* end = std::strchr(raw + 1, ']');
        // The name is compared exactly, so "[Controls]" and "[ controls ]" both switch the section
        // off; a missing "]" is tolerated.
        const std::string section = end ? std::string(raw + 1, size_t(end - raw - 1)) : std::string(raw + 1);
        *in_controls = section == "controls";
        return;
    }
    if (!*in_controls) return;
    char* eq = std::strchr(raw, '=');
    if (!eq) return;
    *eq = 0;
    char* key = raw;
    char* value = eq + 1;
    input_trim_line(key);
    input_trim_line(value);
    for (char* p = key; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    for (int i = 0; i < KEYBIND_COUNT; ++i) {
        if (std::strcmp(key, KEYS[i]) != 0) continue;
        // An unknown key name leaves the earlier value in place, so a line cannot store 0; only
        // drop_conflicts unbinds.
        if (const int32_t sc = scancode_for(value)) g_record.scancode[i] = sc;
        return;
    }
}

// One key per scancode: a key keeps its value unless it holds its own
// default while another key chose the same value, which then keeps it.
void drop_conflicts() {
    int32_t* v = g_record.scancode;
    for (int i = 0; i < KEYBIND_COUNT; ++i) {
        // Several unbound keys may share 0 without being in conflict.
        if (v[i] == 0) continue;
        // With "select = Z", both a and select hold 29; a is on its default and select is not, so
        // select keeps it and a becomes 0. If both had been chosen in the file, the lower index
        // would keep it.
        int keeper = i;
        if (v[i] == DEFAULTS.scancode[i])
            for (int j = 0; j < KEYBIND_COUNT; ++j)
                if (j != i && v[j] == v[i] && v[j] != DEFAULTS.scancode[j]) {
                    keeper = j;
                    break;
                }
        // Copied first, because the loop below may clear v[i] itself when another key is the
        // keeper.
        const int32_t value = v[i];
        for (int k = 0; k < KEYBIND_COUNT; ++k) {
            if (k == keeper || v[k] != value) continue;
            v[k] = 0;
            std::printf("[Keybinds] Conflict: \"%s\" drove both %s and %s; kept %s, dropped %s\n",
                        scancode_name(value), KEYS[keeper], KEYS[k], KEYS[keeper], KEYS[k]);
        }
    }
}

void generate(const std::string& path) {
    std::string text =
        "# Game Boy Keybinds\n"
        "# Edit key names to customize. Uses SDL key names.\n"
        "# Common: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A-Z letters, Space, Left Shift, Right Shift, Backspace\n\n"
        "[controls]\n";
    for (int i = 0; i < KEYBIND_COUNT; ++i) {
        text += KEYS[i];
        text += " = ";
        text += scancode_name(g_record.scancode[i]);
        text += '\n';
    }
    if (!platform_write_file(path.c_str(), text.data(), text.size())) return;
    std::printf("[Keybinds] Generated %s\n", path.c_str());
}

}  // namespace

const char* input_keybind_key(int index) { return (index >= 0 && index < KEYBIND_COUNT) ? KEYS[index] : ""; }
const input_keybinds_record& input_keybinds_defaults() { return DEFAULTS; }
const input_keybinds_record& input_keybinds() { return g_record; }

void input_trim_line(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
    size_t lead = 0;
    while (lead < n && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
    // The extra byte moves the terminator too: "  ab " is cut to length 4, has lead 2, and 3 bytes
    // move.
    if (lead) std::memmove(text, text + lead, n - lead + 1);
}

void input_load_keybinds(const char* path) {
    g_record = DEFAULTS;
    std::string file;
    if (!file_path(path, &file)) return;
    struct stat info;
    if (stat(file.c_str(), &info) != 0) {
        generate(file);
        return;
    }
    // A file that exists but cannot be read counts as one without lines.
    int size = 0;
    if (uint8_t* data = platform_read_file(file.c_str(), &size, FILE_BOUND_TEXT)) {
        bool in_controls = false;
        platform_for_each_line(data, size_t(size), KEYBINDS_LINE_MAX,
                               [&](char* line) { read_line(line, &in_controls); });
        std::free(data);
    }
    std::printf("[Keybinds] Loaded %s\n", file.c_str());
    // Runs after the last line because a swap such as "a = X", "b = Z" passes through a state
    // where both hold 27, yet ends without a conflict.
    drop_conflicts();
}
