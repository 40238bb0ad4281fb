/*
 * Moves fixed-length save data between caller-owned buffers and per-game files; the four public
 * functions differ only in direction and extension, and hand the work to one loader and one saver
 * that share no state.
 */
#include "frontend/battery_files.h"

#include <cstdlib>
#include <cstring>

#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"

namespace {

bool load_file(const char* save_name, const char* extension, uint8_t* buffer, size_t length) {
    char path[PLATFORM_SAVE_PATH_SIZE];
    // An empty path string is how platform_save_path's failure is noticed here, so no file is
    // opened without a usable name.
    if (!buffer || !platform_save_path(path, save_name, extension)[0]) return false;
    // The first `length` bytes; a shorter file (or anything but a regular
    // file) is no save.
    file_read got;
    if (file_read_bounded(path, length, FILE_READ_PREFIX, &got) != FILE_READ_OK) return false;
    // The buffer is written only after a full-length read, so a short file leaves the caller's
    // bytes as they were; got.data is freed either way.
    const bool whole = got.length == length;
    if (whole) std::memcpy(buffer, got.data, length);
    std::free(got.data);
    return whole;
}

bool save_file(const char* save_name, const char* extension, const uint8_t* data, size_t length) {
    char path[PLATFORM_SAVE_PATH_SIZE];
    if (!data || !platform_save_path(path, save_name, extension)[0]) return false;
    return platform_write_file(path, data, length);
}

}  // namespace

bool platform_load_battery_file(gb_context*, const char* save_name, uint8_t* buffer, size_t length) {
    return load_file(save_name, ".sav", buffer, length);
}

bool platform_save_battery_file(gb_context*, const char* save_name, const uint8_t* data, size_t length) {
    return save_file(save_name, ".sav", data, length);
}

bool platform_load_rtc_file(gb_context*, const char* save_name, uint8_t* buffer, size_t length) {
    return load_file(save_name, ".rtc", buffer, length);
}

bool platform_save_rtc_file(gb_context*, const char* save_name, const uint8_t* data, size_t length) {
    return save_file(save_name, ".rtc", data, length);
}
