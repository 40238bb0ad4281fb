// The one reader of files that come from outside the program (cartridge
// images, patches, settings, saves): every read takes its size from the
// descriptor it opened (fstat), refuses anything but a regular file, and
// never reads more than the bound of the file's kind. A file swapped
// between a size look-up and the read, a FIFO or device that never ends,
// or a sparse file of gigabytes therefore costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Bounds of the kinds of file the programs read.
enum : uint64_t {
    FILE_BOUND_IMAGE = 64u << 20,  // cartridge images and patches
    FILE_BOUND_TEXT = 1u << 20,    // settings and other text files
    FILE_BOUND_FIRST_LINE = 4096,  // files of which only the first line counts
};

enum file_read_status {
    FILE_READ_OK,
    FILE_READ_CANNOT_OPEN,
    FILE_READ_NOT_REGULAR,
    FILE_READ_TOO_LARGE,  // whole reads only
    FILE_READ_TOO_SMALL,  // whole reads below the least size asked for
    FILE_READ_SHORT,      // whole reads: the file ended before the size it had when opened
    FILE_READ_NO_MEMORY,
};

enum file_read_mode {
    FILE_READ_WHOLE,   // the whole file, refused when larger than the bound
    FILE_READ_PREFIX,  // at most `bound` bytes from its start, whatever its size
};

struct file_read {
    uint8_t* data = nullptr;  // malloc'd, at least one byte; the caller frees it
    size_t length = 0;        // bytes read
    uint64_t file_size = 0;   // size of the opened file (also on TOO_LARGE)
    uint64_t device = 0;      // which file it was, however it was named
    uint64_t inode = 0;
};

// Reads `path` as `mode` says. On any status but FILE_READ_OK nothing is
// allocated and `out->data` is null. Opening never blocks on a FIFO. A whole
// read of a file smaller than `least` bytes is refused before any byte is read.
file_read_status file_read_bounded(const char* path, uint64_t bound, file_read_mode mode, file_read* out,
                                   uint64_t least = 0);

// Whether `path` opens for reading (without blocking on a FIFO).
bool file_opens_for_reading(const char* path);
