// Cheats: the .cht reader, the two code decoders, switching Game Genie
// patches in and out of the ROM image and the per-slice RAM writes.
//
// Two cheats may patch the same ROM byte. Each patched position keeps the
// byte it held before any cheat touched it and the codes now writing it, in
// the order they were applied; the byte shows the last of them, and with
// none left it is the original again, whichever order the cheats go off in.
#include "frontend/cheats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"

namespace {

// An entry exists while at least one code writes the byte. If a byte 0x10 is patched to 0x20 by A
// and then to 0x30 by B, it shows 0x30; switching A off keeps 0x30, and switching B off after that
// brings back 0x10.
struct rom_patch {
    uint8_t original;                          // the byte before any cheat
    // Indices into the table and its codes rather than values, so settle() picks up a value
    // changed by cheats_set_value.
    std::vector<std::pair<int, int>> writers;  // (record, code), oldest first
};

// The table has its full CHEATS_MAX size from the start and isn't resized, so record addresses
// stay put; a load replaces the contents. Records from `count` on are not in use.
struct cheats_state {
    std::vector<cheat_record> table = std::vector<cheat_record>(CHEATS_MAX);
    int count = 0;
    char game_name[CHEATS_NAME_SIZE] = {};
    int all = 0;
    char dir[CHEATS_DIR_SIZE] = {};
    std::map<uint64_t, rom_patch> patches;  // by ROM offset
};

// Created on first use and not deleted, so no destructor runs at exit while other code might still
// ask for it.
cheats_state& state() {
    static cheats_state* s = new cheats_state;
    return *s;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool ends_with_ci(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(s[s.size() - n + i]) != lower_ascii(suffix[i])) return false;
    return true;
}

bool starts_with_ci(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(s[i]) != lower_ascii(prefix[i])) return false;
    return true;
}

bool ends_with(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::memcmp(s + n - m, suffix, m) == 0;
}

// The entities a .cht description may hold; any other stays as written.
void decode_entities(char* text) {
    // The names leave out the ampersand but include the semicolon, so an unterminated "&lt" stays
    // as it is. The accented letters fold to plain ones.
    static const struct {
        const char* name;
        char c;
    } entities[] = {{"lt;", '<'},   {"gt;", '>'},      {"amp;", '&'},     {"quot;", '"'},
                    {"apos;", '\''}, {"eacute;", 'e'}, {"Eacute;", 'E'}};
    // Decoding in place works because each replacement is shorter than its entity. Output isn't
    // scanned again: "&amp;lt;" gives "&lt;", not "<".
    char* out = text;
    for (const char* in = text; *in;) {
        if (*in == '&') {
            bool replaced = false;
            for (const auto& e : entities) {
                const size_t n = std::strlen(e.name);
                if (std::strncmp(in + 1, e.name, n) == 0) {
                    *out++ = e.c;
                    in += 1 + n;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        *out++ = *in++;
    }
    *out = 0;
}

// Cuts the text to fit and terminates it in every case. `size` must be at least 1, or size - 1
// wraps around.
void copy_text(char* out, size_t size, const char* text) {
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// "cheat" + N + "_..." : the record number N, or -1 (not a cheat key, or N
// beyond the table: refused while its digits are read, so no overflow).
int cheat_key_number(const char* key) {
    // "cheat12_desc" gives 12, while "cheats" and "cheat_desc" give -1 because a digit must follow
    // the prefix directly.
    if (std::strncmp(key, "cheat", 5) != 0) return -1;
    const char* p = key + 5;
    if (*p < '0' || *p > '9') return -1;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > CHEATS_MAX - 1) return -1;
    }
    return *p == '_' ? n : -1;
}

// Splits the value at each '+', overwriting it in place. A hyphen marks a piece as Game Genie, and
// the rest are read as GameShark; pieces that don't decode, and those past CHEATS_MAX_CODES, are
// dropped without failing the record.
void add_codes(cheat_record& r, char* value) {
    char* text = cheats_trim_quotes(value);
    if (std::strlen(text) > CHEATS_CODE_TEXT_MAX) text[CHEATS_CODE_TEXT_MAX] = 0;
    for (char* piece = text; piece;) {
        char* plus = std::strchr(piece, '+');
        if (plus) *plus = 0;
        char* code = cheats_trim(piece);
        if (*code && r.code_count < CHEATS_MAX_CODES) {
            cheat_code c{};
            const bool ok = std::strchr(code, '-') ? cheats_decode_game_genie(code, &c)
                                                   : cheats_decode_gameshark(code, &c);
            if (ok) r.codes[r.code_count++] = c;
        }
        piece = plus ? plus + 1 : nullptr;
    }
}

void read_line(cheats_state& s, int base, char* line) {
    char* eq = std::strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    const char* key = cheats_trim(line);
    char* value = cheats_trim(eq + 1);
    const int n = cheat_key_number(key);
    if (n < 0) return;
    // Numbers count from the file's own base, so files don't overwrite each other's records: with
    // base 3, "cheat2_desc" fills record 5.
    const int index = base + n;
    if (index > CHEATS_MAX - 1) return;
    // A skipped number leaves a blank record in between, which keeps the file's numbering;
    // cheats_search leaves such records out.
    if (index >= s.count) {
        for (int i = s.count; i <= index; ++i) s.table[size_t(i)] = cheat_record{};
        s.count = index + 1;
    }
    cheat_record& r = s.table[size_t(index)];
    if (ends_with(key, "_desc")) {
        copy_text(r.description, sizeof r.description, cheats_trim_quotes(value));
        decode_entities(r.description);
    } else if (ends_with(key, "_code")) {
        add_codes(r, value);
    }
}

void read_file(cheats_state& s, const std::string& path) {
    int size = 0;
    if (uint8_t* data = platform_read_file(path.c_str(), &size, FILE_BOUND_TEXT)) {
        const int base = s.count;
        // A line longer than the reader's limit is skipped whole: split, its
        // tail could read as a line of its own.
        std::string line;
        bool too_long = false;
        const size_t length = size_t(size);
        // Runs one step past the data so that a last line without a newline is handled too.
        for (size_t i = 0; i <= length; ++i) {
            // The bytes are unsigned, so 0xFF in the file becomes 255 and can't be taken for the
            // negative EOF.
            const int c = i < length ? data[i] : EOF;
            if (c == EOF || c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // Checked again after the carriage return is gone: a line of CHEATS_LINE_MAX + 1
                // characters passes only if the last of them was that return.
                if (!too_long && line.size() <= CHEATS_LINE_MAX) read_line(s, base, line.data());
                line.clear();
                too_long = false;
                if (c == EOF) break;
                continue;
            }
            if (too_long) continue;
            line.push_back(char(c));
            if (line.size() > CHEATS_LINE_MAX + 1) {  // one more for a carriage return
                too_long = true;
                line.clear();
            }
        }
        std::free(data);
        // Blank records at the end are given back so the next file starts right after the last
        // useful one. Blank ones in the middle stay, since removing them would shift the records
        // behind them.
        while (s.count > base) {
            const cheat_record& last = s.table[size_t(s.count - 1)];
            if (last.description[0] || last.code_count > 0) break;
            --s.count;
        }
    }
    std::fprintf(stderr, "[cheats] read %s\n", path.c_str());
}

bool rom_has(const gb_context* ctx, uint64_t position) { return ctx && ctx->rom && position < ctx->rom_size; }

// The byte a patched position shows: its last writer's value, else the original.
void settle(gb_context* ctx, uint64_t position, const rom_patch& p) {
    if (!rom_has(ctx, position)) return;
    if (p.writers.empty()) {
        ctx->rom[position] = p.original;
        return;
    }
    const auto [ri, ci] = p.writers.back();
    ctx->rom[position] = state().table[size_t(ri)].codes[ci].value;
}

// Tells a record in the table from a copy held elsewhere; a copy gives -1, and unapply() then
// works from the record's own saved bytes.
int index_of(const cheat_record* record) {
    const cheats_state& s = state();
    if (record < s.table.data() || record >= s.table.data() + s.count) return -1;
    return int(record - s.table.data());
}

void patch_code(gb_context* ctx, int ri, int ci, uint32_t bank) {
    cheats_state& s = state();
    cheat_record& r = s.table[size_t(ri)];
    const cheat_code& c = r.codes[ci];
    // Addresses below 0x4000 lie in the fixed first bank, whatever `bank` says. Above that, bank 5
    // and address 0x4123 give 0x14000 + 0x123 = 0x14123.
    const uint64_t position = c.address < 0x4000 ? c.address : uint64_t(bank) * 0x4000 + c.address - 0x4000;
    // Addresses from 0x8000 up are no ROM: patching "bank x 0x4000 + address
    // - 0x4000" there would hit an unrelated bank.
    if (c.address >= 0x8000 || !rom_has(ctx, position)) {
        std::fprintf(stderr, "[cheats] GG addr $%04X out of ROM range\n", c.address);
        return;
    }
    auto [it, fresh] = s.patches.try_emplace(position);
    // Taken only when the entry is new: for a second cheat on this byte, the ROM already shows the
    // first one's value.
    if (fresh) it->second.original = ctx->rom[position];
    r.position[ci] = position;
    // The byte as this code found it, possibly another cheat's value; unapply() uses it only when
    // it has no ledger entry to go by.
    r.saved[ci] = ctx->rom[position];
    r.patched[ci] = 1;
    it->second.writers.emplace_back(ri, ci);
    ctx->rom[position] = c.value;
}

// The bank that the compare bytes of a cheat's banked codes point to.
uint32_t resolve_bank(const gb_context* ctx, const cheat_record& r) {
    const uint64_t banks = ctx->rom ? ctx->rom_size / 0x4000 : 0;
    auto compared = [](const cheat_code& c) {
        // Only codes in the switchable area that carry a compare byte help to find the bank; the
        // others simply use the bank found.
        return c.type == CHEAT_CODE_ROM && c.address >= 0x4000 && c.address < 0x8000 && c.compare >= 0;
    };
    bool any = false;
    for (int i = 0; i < r.code_count; ++i) any = any || compared(r.codes[i]);
    // With no compare bytes there is nothing to search by, and a single bank leaves no choice, so
    // bank 1 is used; patch_code still refuses a position beyond the ROM.
    if (banks <= 1 || !any) return 1;
    // Searches from the last bank down to 1, so if several banks fit, the highest wins. With eight
    // banks it tries 7 to 1; bank 0 is left out as the fixed one.
    for (uint64_t n = banks - 1; n >= 1; --n) {
        bool fits = true;
        for (int i = 0; i < r.code_count && fits; ++i) {
            const cheat_code& c = r.codes[i];
            if (!compared(c)) continue;
            const uint64_t at = n * 0x4000 + c.address - 0x4000;
            fits = at < ctx->rom_size && ctx->rom[at] == uint8_t(c.compare);
        }
        if (fits) {
            std::fprintf(stderr, "[cheats] GG \"%s\": resolved to bank %d\n", r.description, int(n));
            return uint32_t(n);
        }
    }
    std::fprintf(stderr,
                 "[cheats] GG \"%s\": no bank satisfies all compares; patching bank 1 as fallback (may corrupt "
                 "code/data)\n",
                 r.description);
    return 1;
}

void unapply(gb_context* ctx, cheat_record& r, int ri) {
    cheats_state& s = state();
    for (int ci = 0; ci < r.code_count; ++ci) {
        if (r.codes[ci].type != CHEAT_CODE_ROM || !r.patched[ci]) continue;
        const uint64_t position = r.position[ci];
        auto it = ri >= 0 ? s.patches.find(position) : s.patches.end();
        if (it != s.patches.end()) {
            auto& w = it->second.writers;
            // Only this code's entry goes and the order of the others is kept, so settle() finds
            // the newest remaining writer, or the original when none is left.
            w.erase(std::remove(w.begin(), w.end(), std::make_pair(ri, ci)), w.end());
            settle(ctx, position, it->second);
            // Dropped after settle() has used it; a later patch here then records its original
            // byte afresh.
            if (w.empty()) s.patches.erase(it);
        } else if (rom_has(ctx, position)) {
            ctx->rom[position] = r.saved[ci];
        }
        r.patched[ci] = 0;
    }
}

}  // namespace

int cheats_load(const char* game_name, int all) {
    cheats_state& s = state();
    std::fill(s.table.begin(), s.table.end(), cheat_record{});
    s.count = 0;
    // The ledger is forgotten here without restoring the ROM, so patches must be taken out
    // beforehand, as cheats_reload does.
    s.patches.clear();
    copy_text(s.game_name, sizeof s.game_name, game_name ? game_name : "");
    s.all = all;
    platform_state_path("cheats", s.dir, sizeof s.dir);
    if (s.game_name[0]) {
        // The name comes from the cartridge header when the program has no
        // save name of its own: it picks a folder inside the cheats folder,
        // never one elsewhere.
        cheats_read_folder((std::string(s.dir) + "/" + platform_safe_file_name(s.game_name)).c_str(), nullptr);
        // The game's own folder was read first, so its records get the lowest indices and their
        // place in the table before this folder can fill it. Here the files are limited to names
        // beginning with the game's, unless `all` is set.
        cheats_read_folder(s.dir, all ? nullptr : s.game_name);
    } else if (all) {
        cheats_read_folder(s.dir, nullptr);
    }
    std::fprintf(stderr, "[cheats] loaded %d cheats from %s\n", s.count, s.dir);
    return s.count;
}

void cheats_reload(gb_context* ctx) {
    // Must come before the load, which wipes the records and the ledger needed to restore the ROM.
    // The cheats come back switched off.
    cheats_disable_all(ctx);
    cheats_state& s = state();
    // A copy, because cheats_load writes into the very buffer this name comes from.
    const std::string name = s.game_name;
    cheats_load(name.c_str(), s.all);
}

void cheats_disable_all(gb_context* ctx) {
    cheats_state& s = state();
    for (int i = 0; i < s.count; ++i)
        if (s.table[size_t(i)].enabled) cheats_set_enabled(ctx, i, false);
}

int cheats_count() { return state().count; }
const char* cheats_dir() { return state().dir; }
const char* cheats_game_name() { return state().game_name; }

const cheat_record* cheats_get(int index) {
    const cheats_state& s = state();
    return index >= 0 && index < s.count ? &s.table[size_t(index)] : nullptr;
}

void cheats_set_enabled(gb_context* ctx, int index, bool on) {
    cheats_state& s = state();
    if (index < 0 || index >= s.count) return;
    cheat_record& r = s.table[size_t(index)];
    if (bool(r.enabled) == on) return;
    r.enabled = on ? 1 : 0;
    // Without a context just the flag changes. That is enough for RAM codes, since
    // cheats_apply_ram looks at the flag on each call.
    if (!ctx) return;
    // Patches left from a time it went off without a context come out first.
    unapply(ctx, r, index);
    if (!on) return;
    // Resolved once, after this cheat's old patches are out and before new ones go in: patching
    // overwrites the very bytes that the compares have to match.
    const uint32_t bank = resolve_bank(ctx, r);
    for (int ci = 0; ci < r.code_count; ++ci)
        if (r.codes[ci].type == CHEAT_CODE_ROM) patch_code(ctx, index, ci, bank);
}

void cheats_set_value(gb_context* ctx, int index, int code, uint8_t value) {
    cheats_state& s = state();
    if (index < 0 || index >= s.count) return;
    cheat_record& r = s.table[size_t(index)];
    if (code < 0 || code >= r.code_count) return;
    r.codes[code].value = value;
    // For codes not patched into the ROM, storing the value is enough: RAM codes pick it up at the
    // next cheats_apply_ram, and a disabled cheat when it is enabled.
    if (!r.enabled || !ctx || r.codes[code].type != CHEAT_CODE_ROM || !r.patched[code]) return;
    const auto it = s.patches.find(r.position[code]);
    if (it != s.patches.end()) settle(ctx, it->first, it->second);  // shown only while it is the last writer
}

// Restores the ROM but leaves the enabled flag alone. The const_cast is there because the record's
// patched marks are cleared, so the object behind the pointer must not itself be const.
void cheats_unapply_rom(gb_context* ctx, const cheat_record* record) {
    if (!record) return;
    const int index = index_of(record);
    unapply(ctx, *const_cast<cheat_record*>(record), index);
}

// Writes straight into the memory arrays, and has to be repeated because the game may overwrite
// the values in between. An address outside the three ranges is ignored.
void cheats_apply_ram(gb_context* ctx) {
    if (!ctx) return;
    const cheats_state& s = state();
    for (int i = 0; i < s.count; ++i) {
        const cheat_record& r = s.table[size_t(i)];
        if (!r.enabled) continue;
        for (int ci = 0; ci < r.code_count; ++ci) {
            const cheat_code& c = r.codes[ci];
            if (c.type != CHEAT_CODE_RAM) continue;
            const uint16_t a = c.address;
            // The offset is taken from the address alone: 0xC9C5 becomes wram[0x9C5], and 0xD000
            // to 0xDFFF become 0x1000 to 0x1FFF whichever bank the game has selected.
            if (a >= 0xC000 && a <= 0xDFFF) {
                if (ctx->wram) ctx->wram[a - 0xC000] = c.value;
            } else if (a >= 0xA000 && a <= 0xBFFF) {
                // The cartridge's RAM may be smaller than this 8 KiB window, hence the size test.
                if (ctx->eram && uint64_t(a - 0xA000) < ctx->eram_size) ctx->eram[a - 0xA000] = c.value;
            } else if (a >= 0xFF80 && a <= 0xFFFE) {
                if (ctx->hram) ctx->hram[a - 0xFF80] = c.value;
            }
        }
    }
}

void cheats_read_folder(const char* folder, const char* filter) {
    if (!folder) return;
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the listing instead of throwing; the names gathered so far are still read.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || name.size() > 255 || !ends_with_ci(name, ".cht")) continue;
        if (filter && !starts_with_ci(name, filter)) continue;
        names.push_back(name);
    }
    // Directory order is unspecified, and the order of files decides the record indices, so
    // sorting keeps these the same from one run to the next.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return cheats_compare_names(a.c_str(), b.c_str()) < 0;
    });
    cheats_state& s = state();
    for (const std::string& name : names) read_file(s, std::string(folder) + "/" + name);
}

bool cheats_hex_byte(const char* two, uint8_t* out) {
    if (!two) return false;
    const int hi = cheats_hex_digit(two[0]);
    if (hi < 0) return false;
    // Read only after the first digit proved good, so a string that ends early isn't read past its
    // terminator.
    const int lo = cheats_hex_digit(two[1]);
    if (lo < 0) return false;
    if (out) *out = uint8_t(hi << 4 | lo);
    return true;
}

bool cheats_decode_game_genie(const char* text, cheat_code* out) {
    int h[9];
    int n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') continue;
        if (n == CHEATS_GG_PIECE_MAX) return false;
        const int d = cheats_hex_digit(*p);
        if (d < 0) return false;
        // Digits past the ninth are counted but not stored; the length check below then refuses
        // the code.
        if (n < 9) h[n] = d;
        ++n;
    }
    if (n != 6 && n != 9) return false;
    cheat_code c{};
    c.type = CHEAT_CODE_ROM;
    c.value = uint8_t(h[0] << 4 | h[1]);
    // The sixth digit, inverted, is the top of the address: "00A-17B" gives value 0x00 and, as 0xB
    // ^ 0xF = 4, address 0x4A17.
    c.address = uint16_t((h[5] ^ 0xF) << 12 | h[2] << 8 | h[3] << 4 | h[4]);
    c.compare = -1;
    if (n == 9) {
        // The eighth digit isn't used. For "00A-17B-C49", v is 0xC9; rotated right by two bits it
        // is 0x72, and 0x72 ^ 0xBA gives the compare byte 0xC8.
        const int v = h[6] << 4 | h[8];
        c.compare = ((v >> 2 | v << 6) & 0xFF) ^ 0xBA;
    }
    *out = c;
    return true;
}

bool cheats_decode_gameshark(const char* text, cheat_code* out) {
    if (std::strlen(text) != 8) return false;
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        if (!cheats_hex_byte(text + 2 * i, &b[i])) return false;
    cheat_code c{};
    // Another type byte still decodes successfully and takes up a code slot, but neither the ROM
    // nor the RAM path acts on it.
    c.type = b[0] == 0x01 ? CHEAT_CODE_RAM : CHEAT_CODE_IGNORED;
    c.value = b[1];
    // The address is stored low byte first: "010AC5C9" writes 0x0A to 0xC9C5.
    c.address = uint16_t(b[3] << 8 | b[2]);
    c.compare = -1;
    *out = c;
    return true;
}

// Returns table indices, as cheats_get and cheats_set_enabled take them. An empty search lists
// each record with a description and a code; the needle is cut to 63 characters, and case is
// ignored for ASCII letters only.
std::vector<int> cheats_search(const char* search) {
    char needle[64] = {};
    if (search) copy_text(needle, sizeof needle, search);
    for (char* p = needle; *p; ++p) *p = lower_ascii(*p);
    std::vector<int> matches;
    const cheats_state& s = state();
    for (int i = 0; i < s.count; ++i) {
        const cheat_record& r = s.table[size_t(i)];
        if (r.code_count <= 0 || !r.description[0]) continue;
        if (needle[0]) {
            char hay[CHEATS_DESC_SIZE];
            copy_text(hay, sizeof hay, r.description);
            for (char* p = hay; *p; ++p) *p = lower_ascii(*p);
            if (!std::strstr(hay, needle)) continue;
        }
        matches.push_back(i);
    }
    return matches;
}

int cheats_enabled_count() {
    const cheats_state& s = state();
    int n = 0;
    for (int i = 0; i < s.count; ++i) n += s.table[size_t(i)].enabled ? 1 : 0;
    return n;
}

int cheats_page_count(int matches) {
    // Rounds up, with at least one page: no matches give 1, a full page gives 1, and one match
    // more gives 2.
    return std::max(1, (std::max(0, matches) + CHEATS_PAGE_SIZE - 1) / CHEATS_PAGE_SIZE);
}

// Pages count from 0. The page count is at least 1, so the upper bound can't fall below the lower,
// which std::clamp requires.
int cheats_clamp_page(int page, int matches) { return std::clamp(page, 0, cheats_page_count(matches) - 1); }
