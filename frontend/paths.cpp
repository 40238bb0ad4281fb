/*
 * Finds the asset and state directories, builds length-checked paths inside them, and offers file,
 * relaunch, exit, trash and text helpers to the front end. The directories are resolved on first
 * use into two static buffers and then handed out by pointer until a reset. An exit request stores
 * its kind and then posts an SDL quit event, so the event loop can ask for the kind when the event
 * arrives. Returning to the launcher while none waits also registers a relaunch, which two flags
 * hold to a single run.
 */
#include "frontend/paths.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend/shared/bounded_file.h"
#include "frontend/shared/os.h"

namespace {

// Empty means that no directory was found; a name joined to it is then relative to the working
// directory.
char asset_dir[PLATFORM_DIR_MAX + 1];
char state_dir[PLATFORM_DIR_MAX + 1];
bool dirs_resolved = false;

int exit_kind = 0;
bool launcher_available = false;
// Two flags for two jobs: this one stops a second atexit registration, the next one stops a second
// launch when the handler runs after a direct call.
bool relaunch_registered = false;
bool relaunch_ran = false;

// A variable set to the empty string counts as unset, so an empty override falls through to the
// next choice.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// True when `folder` (ending in "/") ends in "<name>.app/Contents/MacOS/";
// the folder holding the bundle goes to `out`.
bool bundle_parent(const std::string& folder, std::string* out) {
    // For "/opt/K.app/Contents/MacOS/" the steps upward check "MacOS", "Contents" and "K.app" in
    // turn, and `out` gets "/opt". On a mismatch `out` keeps its old value.
    std::filesystem::path p(folder);
    p = p.parent_path();  // drop the trailing separator's empty component
    if (p.filename() != "MacOS") return false;
    p = p.parent_path();
    if (p.filename() != "Contents") return false;
    p = p.parent_path();
    std::string bundle = p.filename().string();
    // The size test comes first because size() - 4 would wrap for a shorter name and make compare
    // throw.
    if (bundle.size() < 4 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) return false;
    *out = p.parent_path().string();
    return true;
}

// Each source is tried only while the buffer is still empty. Clearing both buffers first matters
// because platform_dir_of_path leaves its output alone on failure.
void resolve_dirs() {
    asset_dir[0] = 0;
    state_dir[0] = 0;
    char program[PLATFORM_DIR_MAX + 1];
    char folder[PLATFORM_DIR_MAX + 1] = "";
    if (os_program_path(program, sizeof program)) {
        // Called for its side effect: "/usr/bin/kestrel" is cut to "/usr/bin", and the next line
        // puts the separator back for `folder`.
        platform_file_name_of_path(program);
        platform_add_separator(program, folder);
    }

    if (const char* v = env_value("KESTREL_ASSET_DIR")) platform_add_separator(v, asset_dir);
    if (!asset_dir[0]) std::memcpy(asset_dir, folder, sizeof folder);

    if (const char* v = env_value("KESTREL_STATE_DIR")) platform_add_separator(v, state_dir);
    // An AppImage runs from a read-only mount, so the program's own folder cannot take saves.
    // APPIMAGE names the image file itself, and the folder around it is used.
    if (!state_dir[0])
        if (const char* v = env_value("APPIMAGE")) platform_dir_of_path(v, state_dir);
    std::string parent;
    if (!state_dir[0] && folder[0] && bundle_parent(folder, &parent)) platform_add_separator(parent.c_str(), state_dir);
    if (!state_dir[0]) std::memcpy(state_dir, folder, sizeof folder);
    dirs_resolved = true;
}

// Joining in a string first gives the full length before `out` is touched. Both the 1023-character
// bound and `size` apply, and failing either leaves an empty string, so callers detect failure by
// out[0].
char* join_into(const char* dir, const char* name, char* out, size_t size) {
    if (!out || size == 0) return out;
    std::string joined = std::string(dir) + (name ? name : "");
    if (joined.size() > PLATFORM_DIR_MAX) joined.clear();
    platform_copy_bounded(out, size, joined);
    return out;
}

// The parameter is unsigned because bytes from 0x80 up, as in UTF-8 names, would be negative in a
// signed char and count as control characters.
bool is_unsafe_name_char(unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7F; }

}  // namespace

void platform_init_dirs() {
    if (!dirs_resolved) resolve_dirs();
}

// The next lookup reads the environment again. Pointers handed out earlier still point at these
// buffers, so their text changes too.
void platform_reset_dirs() {
    asset_dir[0] = 0;
    state_dir[0] = 0;
    dirs_resolved = false;
}

const char* platform_asset_dir() {
    platform_init_dirs();
    return asset_dir;
}

const char* platform_state_dir() {
    platform_init_dirs();
    return state_dir;
}

char* platform_asset_path(const char* name, char* out, size_t size) {
    return join_into(platform_asset_dir(), name, out, size);
}

char* platform_state_path(const char* name, char* out, size_t size) {
    return join_into(platform_state_dir(), name, out, size);
}

char* platform_path_beside_executable(const char* name, char out[PLATFORM_BESIDE_EXE_SIZE]) {
    platform_asset_path(name, out, PLATFORM_BESIDE_EXE_SIZE);
    // An asset path too long for the buffer is empty here and falls through to the state
    // directory.
    if (out[0] && file_opens_for_reading(out)) return out;
    if (std::strcmp(platform_state_dir(), platform_asset_dir()) != 0)
        return platform_state_path(name, out, PLATFORM_BESIDE_EXE_SIZE);
    return out;
}

std::string platform_safe_file_name(const char* name) {
    std::string base;
    if (!name || !*name) {
        base = "game";
    } else {
        // "roms/red.gb" gives "red.gb". With nothing after the last separator, as in "roms/", the
        // whole text is kept and cleaned to "roms_".
        const char* last = name;
        for (const char* p = name; *p; ++p)
            if (*p == '/' || *p == '\\') last = p + 1;
        base = *last ? last : name;
    }
    // The name comes from the cartridge header or a caller: it names a file,
    // never a folder or a way out of the state directory.
    for (char& c : base)
        if (is_unsafe_name_char(static_cast<unsigned char>(c))) c = '_';
    if (base == "." || base == "..") base.assign(base.size(), '_');
    return base;
}

// The extension is appended as given, so it must bring its own dot. An extension already in `name`
// stays: "red.gb" without an extension argument becomes "red.gb.sav".
char* platform_save_path(char out[PLATFORM_SAVE_PATH_SIZE], const char* name, const char* extension) {
    std::string base = platform_safe_file_name(name);
    base += (extension && *extension) ? extension : ".sav";

    const char* dir = platform_state_dir();
    std::string path = dir[0] ? (std::filesystem::path(dir) / base).lexically_normal().string()
                              : std::filesystem::path(base).lexically_normal().string();
    platform_copy_bounded(out, PLATFORM_SAVE_PATH_SIZE, path);
    return out;
}

bool platform_copy_bounded(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return false;
    // Equality fails too, since the terminator needs a byte: 511 characters fit a 512-byte buffer,
    // 512 do not.
    if (text.size() >= size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Works on the text alone: "a/./b/../c" becomes "a/c" without a look at the disk, so symbolic
// links are not resolved and the path need not exist.
std::string platform_normalized_path(const char* text) {
    if (!text || !*text) return {};
    return std::filesystem::path(text).lexically_normal().string();
}

void platform_dir_of_path(const char* path, char out[PLATFORM_DIR_MAX + 1]) {
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return;
    // The count takes in the slash, so "/home/k.AppImage" copies the 6 characters "/home/",
    // already in the form the directories need.
    size_t n = size_t(slash - path) + 1;
    if (n < 1 || n > PLATFORM_DIR_MAX) return;
    std::memcpy(out, path, n);
    out[n] = 0;
}

void platform_add_separator(const char* text, char out[PLATFORM_DIR_MAX + 1]) {
    out[0] = 0;
    if (!text || !*text) return;
    size_t n = std::strlen(text);
    // Room for a separator is demanded even when the text ends with one, so the longest accepted
    // text has 1021 characters.
    if (n + 2 > PLATFORM_DIR_MAX) return;
    std::memcpy(out, text, n + 1);
    if (text[n - 1] != '/') {
        out[n] = '/';
        out[n + 1] = 0;
    }
}

// The result points into the caller's buffer and lives no longer than it. For "/kestrel" the
// folder left behind is empty, not "/".
char* platform_file_name_of_path(char* path) {
    if (!path) return nullptr;
    char* slash = std::strrchr(path, '/');
    if (!slash) return nullptr;
    *slash = 0;
    return slash + 1;
}

uint8_t* platform_read_file(const char* path, int* out_size, uint64_t bound) {
    // The cap on `bound` guarantees that the length fits the int in `out_size`, which is written
    // only on success.
    if (!path || !out_size || bound > uint64_t(INT32_MAX)) return nullptr;
    file_read got;
    if (file_read_bounded(path, bound, FILE_READ_WHOLE, &got) != FILE_READ_OK) return nullptr;
    *out_size = int(got.length);
    return got.data;
}

bool platform_write_file(const char* path, const void* data, size_t length) {
    return os_replace_file(path, data, length);
}

bool platform_relaunch(const char* set_name, const char* value, const char* remove_name) {
    char program[PLATFORM_DIR_MAX + 1];
    if (!os_program_path(program, sizeof program)) return false;
    // These calls change this process's own environment, and the changes stay even when the spawn
    // fails. Removal comes first, so a name given for both ends up set.
    if (remove_name) unsetenv(remove_name);
    if (set_name && value) setenv(set_name, value, 1);
    std::vector<std::string> args = os_own_arguments();
    if (args.empty()) args.push_back(program);
    return os_spawn_detached(program, args);
}

void platform_relaunch_launcher() {
    if (!platform_relaunch("KESTREL_LAUNCHER", "1", "KESTREL_NO_LAUNCHER"))
        std::fprintf(stderr, "[SDL] Could not start the launcher again\n");
}

void platform_run_registered_relaunch() {
    if (!relaunch_registered || relaunch_ran) return;
    // Set before the launch, so the at-exit handler finds the work done after a direct call.
    relaunch_ran = true;
    platform_relaunch_launcher();
}

void runtime_request_exit(int kind) {
    // Stored before the quit event is pushed, so the code that receives SDL_QUIT reads the
    // matching kind.
    exit_kind = kind;
    if (kind == 1 && !launcher_available && !relaunch_registered) {
        relaunch_registered = true;
        std::atexit(platform_run_registered_relaunch);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

int runtime_exit_kind() { return exit_kind; }
void ui_set_launcher_available(bool available) { launcher_available = available; }
bool ui_launcher_available() { return launcher_available; }

bool runtime_leave(const char* text) {
    if (!text) return false;
    const std::string word = text;
    if (word == "quit") {
        runtime_request_exit(0);
        return true;
    }
    // Since a launcher must be waiting here, this route to exit kind 1 does not register a
    // relaunch.
    if (word == "launcher" && launcher_available) {
        runtime_request_exit(1);
        return true;
    }
    return false;
}

namespace {

// The home trash of the freedesktop trash layout: $XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash. Empty when neither base folder exists.
std::string home_trash() {
    std::string base;
    // The XDG base directory rules declare relative values invalid, so one is skipped in favour of
    // HOME.
    if (const char* data = env_value("XDG_DATA_HOME"); data && data[0] == '/')
        base = data;
    else if (const char* home = env_value("HOME"))
        base = std::string(home) + "/.local/share";
    struct stat st;
    if (base.empty() || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return base + "/Trash";
}

bool make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st;
    // EEXIST is also the answer when a plain file holds the name, hence the check for a folder.
    // Missing parents are not created, so callers make the outer folder first.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Path value of a .trashinfo file: the absolute path, every byte but
// the unreserved ones and "/" written as %XX.
std::string percent_encoded(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep isalnum defined and the table index within 0 to 15. A space, 0x20,
    // splits into 2 and 0 and gives "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Renames `from` to `to` unless `to` exists: 0 when moved, EEXIST when the
// name is taken, another errno on failure. File systems without the
// no-replace rename get a look first and a plain rename (a folder cannot be
// hard-linked).
int move_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    // lstat sees the name itself, so even a dangling symbolic link counts as taken.
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// "name", then "name.2", "name.3", ... with the number before the extension.
std::string candidate_name(const std::string& name, int n) {
    if (n == 1) return name;
    // "game.sav" with 2 becomes "game.2.sav". A leading dot does not start an extension, so
    // ".profile" becomes ".profile.2".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

}  // namespace

bool platform_trash_supported() { return !home_trash().empty(); }
const char* platform_trash_name() { return "Trash"; }

bool platform_move_to_trash(const char* path) {
    if (!path || !*path) return false;
    std::error_code ec;
    // The info file must lead back to the original place from any working directory, so the path
    // is made absolute. Normalising is textual and lstat does not follow links, so a symbolic link
    // is moved itself, not its target.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    struct stat st;
    if (ec || lstat(absolute.c_str(), &st) != 0) return false;
    const std::string trash = home_trash();
    if (trash.empty() || !make_folder(trash) || !make_folder(trash + "/files") || !make_folder(trash + "/info"))
        return false;
    const std::string name = absolute.filename().string();
    if (name.empty()) return false;
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = candidate_name(name, n);
        const std::string info = trash + "/info/" + candidate + ".trashinfo";
        // Creating the info file claims the name in the trash.
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        char date[32] = "";
        const time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local)) strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        const std::string text =
            "[Trash Info]\nPath=" + percent_encoded(absolute.string()) + "\nDeletionDate=" + date + "\n";
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        // close can report a write error late, so its result is checked before the file is moved.
        const bool closed = close(fd) == 0;
        // A file on another file system would have to be copied: that is a
        // failed deletion, and nothing is copied or removed. A file already
        // in files/ under the claimed name (one whose info file is gone) is
        // never replaced: the next name is tried.
        const int moved = written && closed ? move_without_replacing(absolute.string(), trash + "/files/" + candidate)
                                            : EIO;
        if (moved == 0) return true;
        // The claim is withdrawn on each failure so that no info file stays behind without its
        // file. Only a taken name is worth another number; other errors, such as EXDEV, end the
        // attempt.
        unlink(info.c_str());
        if (moved != EEXIST) return false;
    }
    return false;
}

void platform_for_each_line(const uint8_t* data, size_t size, size_t max_chars, void (*line)(char* text, void* user),
                            void* user) {
    if (!data || !line || max_chars == 0) return;
    // The extra byte holds the terminator. A full piece is handed on at once: with max_chars 3,
    // "abcd\n" gives "abc" and "d", while "abc\n" gives "abc" and then an empty line.
    std::vector<char> piece(max_chars + 1);
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c != '\n') piece[used++] = c;
        if (c == '\n' || used == max_chars) {
            piece[used] = 0;
            line(piece.data(), user);
            used = 0;
        }
    }
    // Delivers a last line that has no newline; text ending in "\n" gets no extra empty line.
    if (used) {
        piece[used] = 0;
        line(piece.data(), user);
    }
}

// Cuts the end in place and returns a pointer moved past the leading blanks, so an allocated text
// must be freed through its original pointer.
char* cheats_trim(char* text) {
    if (!text) return text;
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = 0;
    return text;
}

char* cheats_trim_quotes(char* text) {
    text = cheats_trim(text);
    if (!text) return text;
    size_t n = std::strlen(text);
    // The length test stops a lone quote from matching as both ends. Blanks inside the quotes
    // survive, because trimming happened before they were removed.
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        text[n - 1] = 0;
        ++text;
    }
    return text;
}

// The terminator also gives -1, so a digit loop stops at the end of the text.
int cheats_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int cheats_compare_names(const char* a, const char* b) { return std::strcmp(a, b); }
