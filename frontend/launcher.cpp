/*
 * Finds a cartridge image this build accepts, verifies it and reads it into memory.
 * launcher_init_paths must fill the folders first; launcher_find_rom then tries a handed path, the
 * path remembered in rom.cfg, the state folder with its roms subfolder, and last the file chooser.
 * Candidates go through launcher_verify_rom, which may answer with a patched copy under another
 * name. The accepted path is kept in chosen_rom, which later searches return at once and
 * launcher_write_rom_cfg saves. Loading is a separate step that applies the size bound again.
 */
#include "frontend/launcher.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/headless.h"
#include "frontend/shared/os.h"
#include "frontend/paths.h"
#include "frontend/shared/desktop.h"
#include "frontend/shared/bps_patch.h"
#include "frontend/shared/gb_sha256.h"
#include "guest/game_hooks.h"

// Callers may replace either entry. A null wrong_rom drops the message, and a null choose_file
// ends the search as a cancelled dialog would.
launcher_ui launcher_ui_hooks = {launcher_default_choose_file, launcher_default_wrong_rom};

namespace {

constexpr size_t SCAN_MAX_NAMES = 256;
constexpr size_t SCAN_NAME_MAX = 255;
constexpr size_t SCAN_PATH_MAX = 599;
constexpr size_t BASE_NAME_MAX = 255;
constexpr size_t BPS_ERROR_SIZE = 160;
constexpr const char* kRomExtensions[] = {".gb", ".gbc", ".sgb"};

constexpr const char* kSha256Refusal =
    "ROM SHA-256 mismatch!\n\nThis is not the ROM this build expects,\nand no enhancement patch could turn it into "
    "one.\n\nPlease select the correct (stock) ROM.";

// Returned to callers by pointer, so its text changes under them when another image is accepted or
// a new path is selected.
char chosen_rom[LAUNCHER_PATH_SIZE];
char selected_rom[LAUNCHER_PATH_SIZE];
char rom_cfg_path[LAUNCHER_PATH_SIZE];
char state_dir[PLATFORM_DIR_MAX + 1];  // joined paths are checked against their own bounds
char asset_dir[PLATFORM_DIR_MAX + 1];
// Room for 64 hex digits and the terminator; an empty string turns the SHA-256 check off.
char expected_sha256[65];
char patch_name[LAUNCHER_PATCH_NAME_SIZE];
char last_error[LAUNCHER_ERROR_SIZE];
// Set only while verify_quietly runs; it holds back the wrong_rom hook but not the lines on
// stderr.
bool quiet = false;

// Cuts text that is too long and always terminates it; null counts as empty. The size must be at
// least 1, since size - 1 would wrap at 0.
void copy_text(char* out, size_t size, const char* text) {
    if (!text) text = "";
    size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

void set_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(last_error, sizeof last_error, format, args);
    va_end(args);
}

bool file_opens(const char* path) { return file_opens_for_reading(path); }

// Compares device and inode, so two spellings of a path or a link to the same file are recognised.
// A file that does not exist yet is never the same as another.
bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The whole image, refusing files that are not regular or too large.
uint8_t* read_image(const char* path, int* size) { return platform_read_file(path, size, LAUNCHER_ROM_MAX); }

// Compares the tail without regard to ASCII case. For "GAME.GBC" the last three characters fail
// against ".gb", then the last four match ".gbc".
bool has_rom_extension(const char* name, size_t length) {
    for (const char* ext : kRomExtensions) {
        size_t n = std::strlen(ext);
        // A name that is nothing but the extension, such as ".gb", does not count.
        if (length <= n) continue;
        bool equal = true;
        for (size_t i = 0; i < n && equal; ++i) {
            char c = name[length - n + i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            equal = c == ext[i];
        }
        if (equal) return true;
    }
    return false;
}

void refuse_visibly(const char* text) {
    if (!quiet && launcher_ui_hooks.wrong_rom) launcher_ui_hooks.wrong_rom(text);
}

// Success is reported through ok because 0 is also a possible checksum of a readable file.
uint32_t crc_of_file(const char* path, bool* ok) {
    int size = 0;
    uint8_t* data = read_image(path, &size);
    *ok = data != nullptr;
    if (!data) return 0;
    uint32_t crc = bps_crc32(data, size_t(size));
    std::free(data);
    return crc;
}

// A non-empty list replaces the single value entirely. An unreadable file is refused without a
// message, while a mismatch also records the text that launcher_last_error returns.
int verify_by_crc(const char* path, const uint32_t* list, int count, uint32_t single) {
    bool readable = false;
    uint32_t crc = crc_of_file(path, &readable);
    if (!readable) return 0;
    bool accepted = false;
    if (count > 0) {
        for (int i = 0; i < count && !accepted; ++i) accepted = list[i] == crc;
    } else {
        accepted = crc == single;
    }
    if (accepted) return 1;
    set_error("ROM CRC32 mismatch (got %08X)", crc);
    char message[160];
    std::snprintf(message, sizeof message, "ROM CRC32 mismatch!\n\nGot: %08X\n\nPlease select a valid ROM file.", crc);
    std::fprintf(stderr, "[Launcher] %s\n", message);
    refuse_visibly(message);
    return 0;
}

// Reads the enhancement patch beside the program; null when missing.
uint8_t* read_patch(const char* name, int* size) {
    char path[PLATFORM_BESIDE_EXE_SIZE];
    platform_path_beside_executable(name, path);
    if (!path[0]) return nullptr;
    return read_image(path, size);
}

// Writes the patched image (and, when none exists yet, a copy of the stock
// image) into the state folder. Returns the result of launcher_verify_rom.
int store_patched(const char* path, const uint8_t* stock, size_t stock_size, const uint8_t* patched,
                  size_t patched_size, char out[LAUNCHER_PATH_SIZE]) {
    // For "/roms/game.gb" the base becomes "game", giving "game.extended.gbc" and "game.gbc" in
    // the state folder. Only the last extension is removed, so "game.v1.gb" keeps "game.v1".
    const char* slash = std::strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    if (base.size() > BASE_NAME_MAX) base.resize(BASE_NAME_MAX);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);

    char extended[LAUNCHER_PATH_SIZE];
    char stock_copy[LAUNCHER_PATH_SIZE];
    if (!platform_copy_bounded(extended, sizeof extended, std::string(state_dir) + base + ".extended.gbc") ||
        !platform_copy_bounded(stock_copy, sizeof stock_copy, std::string(state_dir) + base + ".gbc")) {
        std::fprintf(stderr, "[Launcher] failed to write %s%s.extended.gbc\n", state_dir, base.c_str());
        return 0;
    }
    // The player's own file is never replaced: the patched copy goes to a
    // name of its own and the stock copy is written only where nothing is.
    if (same_file(extended, path) || !platform_write_file(extended, patched, patched_size)) {
        std::fprintf(stderr, "[Launcher] failed to write %s\n", extended);
        return 0;
    }
    // A failed stock copy is only reported: the patched image is already written, and that is the
    // one the game will load.
    if (!file_opens(stock_copy) && !platform_write_file(stock_copy, stock, stock_size))
        std::fprintf(stderr, "[Launcher] failed to write %s\n", stock_copy);
    std::fprintf(stderr, "[Launcher] applied enhancement patch -> %s\n", extended);
    copy_text(out, LAUNCHER_PATH_SIZE, extended);
    // The value 2 tells launcher_find_rom that out now names a different file from the one it
    // asked about, so a remembered path has to be updated.
    return std::strcmp(extended, path) == 0 ? 1 : 2;
}

// Tries the image as it is, then with the patch applied, and accepts the patched bytes only if
// they have the expected hash. The result is 1 for the file itself, with out left as the caller
// filled it, or 2 for a stored patched copy.
int verify_by_sha256(const char* path, char out[LAUNCHER_PATH_SIZE]) {
    if (!expected_sha256[0]) return 1;
    int size = 0;
    uint8_t* data = read_image(path, &size);
    int result = 0;
    if (data && launcher_sha256_matches(data, size_t(size), expected_sha256)) {
        result = 1;
    } else if (data && patch_name[0]) {
        int patch_size = 0;
        uint8_t* patch = read_patch(patch_name, &patch_size);
        if (patch) {
            uint8_t* patched = nullptr;
            size_t patched_size = 0;
            char error[BPS_ERROR_SIZE] = "";
            if (gb_bps_apply(patch, size_t(patch_size), data, size_t(size), &patched, &patched_size, error,
                             sizeof error) != 0) {
                std::fprintf(stderr, "[Launcher] patch did not apply: %s\n", error);
            } else if (!launcher_sha256_matches(patched, patched_size, expected_sha256)) {
                std::fprintf(stderr, "[Launcher] patched ROM does not match expected build\n");
            } else {
                result = store_patched(path, data, size_t(size), patched, patched_size, out);
            }
            // Reached on success and failure alike; patched starts as null, which free ignores.
            std::free(patched);
            std::free(patch);
        }
    }
    std::free(data);
    if (result == 0) refuse_visibly(kSha256Refusal);
    return result;
}

// For candidates the player did not just pick: a folder scan may reject many files, and a message
// box for each would be in the way.
int verify_quietly(const char* path, char out[LAUNCHER_PATH_SIZE]) {
    quiet = true;
    int result = launcher_verify_rom(path, out);
    quiet = false;
    return result;
}

// Returns the first accepted image in byte order of the names, so the choice does not depend on
// directory order while the folder holds no more than SCAN_MAX_NAMES matches. Where both exist,
// "game.extended.gbc" sorts before "game.gbc", so an earlier patched copy is tried before its
// stock image.
bool scan_folder(const std::string& folder, char out[LAUNCHER_PATH_SIZE]) {
    if (folder.empty()) return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    // Only names with a ROM extension use up the limit; other entries are passed over freely.
    while (names.size() < SCAN_MAX_NAMES) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        size_t n = std::strlen(entry->d_name);
        // A longer name could only be kept cut short, which names another file.
        if (n <= SCAN_NAME_MAX && has_rom_extension(entry->d_name, n)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    bool has_separator = folder.back() == '/';
    for (const std::string& name : names) {
        std::string path = folder + (has_separator ? "" : "/") + name;
        // Skipped rather than cut, since a shortened path would name another file.
        if (path.size() > SCAN_PATH_MAX) continue;
        if (verify_quietly(path.c_str(), out)) return true;
    }
    return false;
}

std::string read_rom_cfg() {
    char line[LAUNCHER_PATH_SIZE];
    return launcher_read_rom_cfg(line) ? std::string(line) : std::string();
}

const char* accept(const char* path, const char* how) {
    copy_text(chosen_rom, sizeof chosen_rom, path);
    // Without a reason the second format has one placeholder, and printf ignores the extra
    // argument.
    std::printf(how ? "[Launcher] ROM: %s (%s)\n" : "[Launcher] ROM: %s\n", chosen_rom, how);
    return chosen_rom;
}

}  // namespace

void launcher_init_paths() {
    copy_text(state_dir, sizeof state_dir, platform_state_dir());
    copy_text(asset_dir, sizeof asset_dir, platform_asset_dir());
    // Names are appended directly, so the state folder's text must end with its separator. An
    // empty rom_cfg_path means there is no usable file, which launcher_find_rom and
    // launcher_write_rom_cfg both test.
    if (!platform_copy_bounded(rom_cfg_path, sizeof rom_cfg_path, std::string(state_dir) + "rom.cfg")) rom_cfg_path[0] = 0;
}

void launcher_set_expected_sha256(const char* hex) { copy_text(expected_sha256, sizeof expected_sha256, hex); }
void launcher_set_patch_name(const char* name) { copy_text(patch_name, sizeof patch_name, name); }

void launcher_set_selected_path(const char* path) {
    platform_copy_bounded(selected_rom, sizeof selected_rom, path ? path : "");
    // Forgets the accepted image; otherwise launcher_find_rom would return the old one without
    // looking at the new path.
    chosen_rom[0] = 0;
}

const char* launcher_rom_path_env() {
    const char* env = std::getenv("KESTREL_ROM_PATH");
    // The environment variable wins over the path set by the program, and an empty variable counts
    // as unset. The result is never null but may be empty.
    return env && *env ? env : selected_rom;
}

bool launcher_unattended() { return platform_is_headless() || desktop_unattended(); }

// Where the search looked and how to point the program at an image, for a
// player who has not given it one yet.
static void print_search_hint(const std::string& folder) {
    std::fprintf(stderr,
                 "[Launcher] No cartridge image this build accepts was found: looked at %s, in %s and in %sroms/.\n"
                 "[Launcher] Put the image in one of those folders, or start the program with "
                 "KESTREL_ROM_PATH=/path/to/image.gbc.\n",
                 rom_cfg_path[0] ? rom_cfg_path : "rom.cfg", folder.c_str(), folder.c_str());
}

// Returns chosen_rom, or null when nothing was accepted. The order of the sources matters:
// explicit requests come before remembered ones, and the player is asked only after everything
// else has failed.
const char* launcher_find_rom() {
    if (chosen_rom[0]) return chosen_rom;
    char out[LAUNCHER_PATH_SIZE];

    const char* handed = launcher_rom_path_env();
    if (handed[0]) {
        if (file_opens(handed) && verify_quietly(handed, out)) return accept(out, "selected");
        std::fprintf(stderr, "[Launcher] Selected ROM is missing or does not match this build: %s\n", handed);
        // A handed path that fails ends the search, so the program does not quietly start a
        // different image from the one requested. A handed path that succeeds is not written to
        // rom.cfg.
        return nullptr;
    }

    std::string cached = rom_cfg_path[0] ? read_rom_cfg() : std::string();
    if (!cached.empty() && file_opens(cached.c_str())) {
        int result = verify_quietly(cached.c_str(), out);
        if (result) {
            accept(out, "cached");
            // The remembered file was a stock image that needed the patch. Saving the patched
            // copy's path lets the next start match its hash directly.
            if (result == 2) launcher_write_rom_cfg();
            return chosen_rom;
        }
    }

    std::string folder = state_dir[0] ? state_dir : "./";
    if (scan_folder(folder, out) || scan_folder(folder + "roms", out)) {
        accept(out, "found beside the program");
        launcher_write_rom_cfg();
        return chosen_rom;
    }

    // Has to come before the loop below, which would wait for an answer nobody is there to give.
    if (launcher_unattended()) {
        std::fprintf(stderr, "[Launcher] Unattended launch requires a matching KESTREL_ROM_PATH or rom.cfg\n");
        print_search_hint(folder);
        return nullptr;
    }

    for (;;) {
        char picked[LAUNCHER_PATH_SIZE] = "";
        if (!launcher_ui_hooks.choose_file || !launcher_ui_hooks.choose_file(picked, sizeof picked) || !picked[0]) {
            chosen_rom[0] = 0;
            print_search_hint(folder);
            return nullptr;
        }
        // A file that cannot be opened brings the chooser up again, as does one that fails
        // verification. Only cancelling or an empty choice leaves the loop without an image.
        if (!file_opens(picked)) continue;
        // Not the quiet variant: the player has just picked this file and should see why it is
        // refused.
        if (launcher_verify_rom(picked, out)) break;
    }
    accept(out, nullptr);
    launcher_write_rom_cfg();
    return chosen_rom;
}

// Returns 0 for refused, 1 for accepted as it is and 2 for accepted through a patched copy. Out
// holds the path to use after a non-zero result; after a refusal its content has no meaning.
int launcher_verify_rom(const char* path, char out[LAUNCHER_PATH_SIZE]) {
    if (!path || !out) return 0;
    // Only a path that fits whole can be remembered and opened again later.
    if (!platform_copy_bounded(out, LAUNCHER_PATH_SIZE, path)) return 0;
    int count = 0;
    const uint32_t* list = game_rom_crc32_list(&count);
    if (!list) count = 0;
    uint32_t single = count == 0 ? game_rom_crc32() : 0;
    // Any CRC32 from the game decides alone: the SHA-256 is then not consulted and no patch is
    // tried. A single value of 0 means that none was given.
    if (count > 0 || single != 0) return verify_by_crc(path, list, count, single);
    return verify_by_sha256(path, out);
}

// On success the buffer belongs to the caller and out_size holds its length. On failure the result
// is null and out_size is left untouched.
uint8_t* launcher_load_rom(const char* path, int32_t* out_size) {
    if (!out_size) return nullptr;
    if (!file_opens(path)) {
        std::fprintf(stderr, "[Launcher] Cannot open ROM: %s\n", path ? path : "");
        return nullptr;
    }
    // The size is that of the file opened here, so a file swapped in after
    // the check above is held to the bound as well.
    file_read got;
    const file_read_status status = file_read_bounded(path, LAUNCHER_ROM_MAX, FILE_READ_WHOLE, &got);
    if (status == FILE_READ_NOT_REGULAR || status == FILE_READ_TOO_LARGE) {
        std::fprintf(stderr, "[Launcher] ROM is not a file of at most %llu bytes: %s\n",
                     (unsigned long long)LAUNCHER_ROM_MAX, path);
        return nullptr;
    }
    if (status != FILE_READ_OK) return nullptr;
    *out_size = int32_t(got.length);
    return got.data;
}

bool launcher_read_rom_cfg(char out[LAUNCHER_PATH_SIZE]) {
    out[0] = 0;
    file_read got;
    // Reads only a bounded prefix, because just the first line matters and the rest of the file
    // may be anything.
    if (file_read_bounded(rom_cfg_path, FILE_BOUND_FIRST_LINE, FILE_READ_PREFIX, &got) != FILE_READ_OK) return false;
    std::string text(reinterpret_cast<char*>(got.data), got.length);
    std::free(got.data);
    size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\0') != std::string::npos) return false;  // would name another file
    // A path too long to keep would have to be cut, naming another file.
    return platform_copy_bounded(out, LAUNCHER_PATH_SIZE, text) && out[0];
}

bool launcher_sha256_matches(const uint8_t* data, size_t length, const char* expected_hex) {
    if (!expected_hex) return false;
    char hex[65];
    gb_sha256_hex(data, length, hex);
    // Compares text exactly, so the expected digits must use the same letter case as gb_sha256_hex
    // writes.
    return std::strcmp(hex, expected_hex) == 0;
}

// Unlike the plain comparison, refuses null data and an empty expected hash, so a missing hash
// does not pass as a match.
bool launcher_check_sha256(const uint8_t* data, size_t length, const char* expected_hex) {
    if (!data || !expected_hex || !*expected_hex) return false;
    return launcher_sha256_matches(data, length, expected_hex);
}

// Patches an image in memory and writes no file. On success the caller owns the buffer in out; on
// failure out is null, out_length is 0 and launcher_last_error tells why. Without an expected
// hash, any result of a patch that applies is accepted.
bool launcher_patch_rom(const char* name, const uint8_t* data, size_t length, uint8_t** out, size_t* out_length,
                        const char* expected_hex) {
    // Cleared first, so text from an earlier failure is not taken for this call's.
    last_error[0] = 0;
    if (out) *out = nullptr;
    if (out_length) *out_length = 0;
    if (!name || !*name || !out || !data || !out_length) {
        set_error("internal: bad patch request");
        return false;
    }
    int patch_size = 0;
    uint8_t* patch = read_patch(name, &patch_size);
    if (!patch) {
        set_error("patch file not found next to the executable: %s", name);
        return false;
    }
    char error[BPS_ERROR_SIZE] = "";
    uint8_t* result = nullptr;
    size_t result_size = 0;
    int rc = gb_bps_apply(patch, size_t(patch_size), data, length, &result, &result_size, error, sizeof error);
    std::free(patch);
    if (rc != 0) {
        set_error("%s does not apply to this ROM: %s", name, error);
        return false;
    }
    if (expected_hex && *expected_hex && !launcher_sha256_matches(result, result_size, expected_hex)) {
        std::free(result);
        set_error("%s produced an image this build was not compiled from", name);
        return false;
    }
    *out = result;
    *out_length = result_size;
    return true;
}

const char* launcher_last_error() { return last_error; }

// Saves whatever chosen_rom holds, so accept must have run before it. Callers in the search ignore
// a failure: the image is still usable now, but the next start has to look for it again.
int launcher_write_rom_cfg() {
    std::string line = std::string(chosen_rom) + "\n";
    if (!rom_cfg_path[0] || !platform_write_file(rom_cfg_path, line.data(), line.size())) {
        std::fprintf(stderr, "[Launcher] failed to write %s\n", rom_cfg_path);
        return 0;
    }
    return 1;
}

bool launcher_default_choose_file(char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    static const desktop_file_filter filters[] = {{"Game Boy ROMs (*.gb;*.gbc)", "*.gb;*.gbc"},
                                                  {"All Files (*.*)", "*.*"}};
    std::string picked;
    bool no_chooser = false;
    if (!desktop_choose_file("Select Game Boy ROM", filters, 2, &picked, &no_chooser)) {
        if (no_chooser)
            std::fprintf(stderr,
                         "[Launcher] No file dialog program (zenity or kdialog) is installed to choose the image with.\n");
        return false;
    }
    // A path that does not fit whole is treated like a cancelled dialog.
    return platform_copy_bounded(out, size, picked) && out[0];
}

void launcher_default_wrong_rom(const char* text) {
    // The message goes to stderr when nobody is there to close a box, and also when SDL cannot
    // show one.
    if (!launcher_unattended() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Wrong ROM", text, nullptr) == 0)
        return;
    std::fprintf(stderr, "[Launcher] Wrong ROM: %s\n", text);
}
