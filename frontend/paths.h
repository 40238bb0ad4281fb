// Where the program's files live. Read-only assets come from the asset
// directory; everything the player's use creates (saves, settings, caches,
// cheats) goes to the state directory. Both are resolved once per process
// and are either empty or end with "/". Every path built here is bounded:
// a result that would not fit is empty (a failure), never a shortened path
// that names some other file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

enum : size_t {
    PLATFORM_DIR_MAX = 1023,        // characters of a directory or joined path
    PLATFORM_BESIDE_EXE_SIZE = 600,  // buffer of platform_path_beside_executable
    PLATFORM_SAVE_PATH_SIZE = 512,   // buffer of platform_save_path
};

void platform_init_dirs();
void platform_reset_dirs();
const char* platform_asset_dir();
const char* platform_state_dir();

// Directory + name into `out` (an absent name counts as empty). Nothing is
// written without a buffer or size; the output is empty when the joined
// path does not fit.
char* platform_asset_path(const char* name, char* out, size_t size);
char* platform_state_path(const char* name, char* out, size_t size);

// The asset path of `name` when that file exists; otherwise, when the state
// directory differs from the asset directory, its state path; else the
// asset path.
char* platform_path_beside_executable(const char* name, char out[PLATFORM_BESIDE_EXE_SIZE]);

// The path of a save file: the last path component of `name` ("game" when
// absent or empty) with `extension` (".sav" when empty) in the state
// directory. The component is made safe as a file name: folder separators
// and control characters become "_", and "." or ".." never name a folder.
char* platform_save_path(char out[PLATFORM_SAVE_PATH_SIZE], const char* name, const char* extension);
// That file-name part on its own, without extension: the cleaned last
// component, "game" for an absent or empty name.
std::string platform_safe_file_name(const char* name);

// Copies `text` whole into `out` when it fits with its terminator; otherwise
// `out` becomes empty and the result is false (a cut path names another file).
bool platform_copy_bounded(char* out, size_t size, const std::string& text);

// The lexically normalised path; empty for an absent or empty text.
std::string platform_normalized_path(const char* text);

// The folder part of `path` through its last separator, when that is 1 to
// 1023 characters long; otherwise `out` is left as it was.
void platform_dir_of_path(const char* path, char out[PLATFORM_DIR_MAX + 1]);
// `text` with a "/" added unless it ends with one; empty for an empty text
// or one too long for the bound.
void platform_add_separator(const char* text, char out[PLATFORM_DIR_MAX + 1]);
// The text after the last "/" of `path`; the separator is overwritten so
// `path` keeps only the folder. Null (path untouched) without a separator.
char* platform_file_name_of_path(char* path);

// The whole file in a new malloc'd buffer (at least one byte), its length in
// `out_size`; null when the file cannot be opened, is not a regular file, is
// larger than `bound` (one of the FILE_BOUND_ kinds of
// frontend/shared/bounded_file.h), or the read is short. The size is that of
// the file opened, never of a path looked up before. The caller frees the
// buffer.
uint8_t* platform_read_file(const char* path, int* out_size, uint64_t bound);
// Replaces the file through a temporary file and a rename (os_replace_file);
// true only when everything was written.
bool platform_write_file(const char* path, const void* data, size_t length);

// Starts this program again with the same arguments, after removing one
// environment variable and setting another (either may be null).
bool platform_relaunch(const char* set_name, const char* value, const char* remove_name);
void platform_relaunch_launcher();  // at-exit handler
// The relaunch that a return to the launcher registered, run now, for a way
// out that ends the process without the at-exit handlers. It runs at most
// once, whichever of the two runs it; nothing when none was registered.
void platform_run_registered_relaunch();

// Exit requests: 0 quit, 1 return to the launcher.
void runtime_request_exit(int kind);
int runtime_exit_kind();
// Whether a launcher waits for the return to it (off at start).
void ui_set_launcher_available(bool available);
bool ui_launcher_available();
// "quit" requests exit kind 0; "launcher" exit kind 1, only while a launcher
// is available. False for anything else, which changes nothing.
bool runtime_leave(const char* text);

// Deleting to the trash: the freedesktop home trash ($XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash). Supported when its base folder exists; a
// move claims its name with the .trashinfo file and then renames the file
// into the trash. A file on another file system is not moved (false).
bool platform_trash_supported();
const char* platform_trash_name();
bool platform_move_to_trash(const char* path);

// Splits text into the lines a reader of `max_chars`-character lines takes
// (as fgets with a buffer of max_chars + 1): each line without its "\n", a
// longer line going on as further lines. `line` gets a terminated, writable
// copy; the text may hold any bytes.
void platform_for_each_line(const uint8_t* data, size_t size, size_t max_chars, void (*line)(char* text, void* user),
                            void* user);
template <typename F>
void platform_for_each_line(const uint8_t* data, size_t size, size_t max_chars, F&& line) {
    platform_for_each_line(
        data, size, max_chars, [](char* text, void* user) { (*static_cast<std::remove_reference_t<F>*>(user))(text); },
        &line);
}

// Small text helpers of the cheat and key-binding readers.
char* cheats_trim(char* text);
char* cheats_trim_quotes(char* text);
int cheats_hex_digit(char c);
int cheats_compare_names(const char* a, const char* b);
