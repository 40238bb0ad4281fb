/*
 * Opens a file, judges it by fstat on the open descriptor, then copies its bytes into a malloc'd
 * buffer. The checks and the read share one descriptor, so a path renamed in between cannot switch
 * files, and the destructor of `descriptor` closes it on each return path. The size limits refuse
 * only whole-file reads; a prefix read is cut to the bound instead.
 */
#include "frontend/shared/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct descriptor {
    int fd;
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Reads until `length` bytes arrived or the file ended; the bytes read.
size_t read_up_to(int fd, uint8_t* p, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, p + got, length - got);
        // A signal can interrupt read before any byte arrives; that is retried, while end of file
        // or another error stops with the bytes so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

}  // namespace

file_read_status file_read_bounded(const char* path, uint64_t bound, file_read_mode mode, file_read* out,
                                   uint64_t least) {
    if (!out) return FILE_READ_CANNOT_OPEN;
    *out = file_read{};
    if (!path || !*path) return FILE_READ_CANNOT_OPEN;
    // Non-blocking, so a FIFO is refused below instead of waiting for a writer.
    descriptor f{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0) return FILE_READ_CANNOT_OPEN;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FILE_READ_NOT_REGULAR;
    const uint64_t size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    out->file_size = size;
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    if (mode == FILE_READ_WHOLE && size > bound) return FILE_READ_TOO_LARGE;
    if (mode == FILE_READ_WHOLE && size < least) return FILE_READ_TOO_SMALL;
    const size_t want = size_t(size < bound ? size : bound);
    // malloc(0) may return null, which would look like a lack of memory.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(want ? want : 1));
    if (!buf) return FILE_READ_NO_MEMORY;
    const size_t got = read_up_to(f.fd, buf, want);
    if (got < want && mode == FILE_READ_WHOLE) {
        std::free(buf);
        return FILE_READ_SHORT;
    }
    out->data = buf;
    out->length = got;
    return FILE_READ_OK;
}

bool file_opens_for_reading(const char* path) {
    if (!path || !*path) return false;
    descriptor f{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    return f.fd >= 0;
}
