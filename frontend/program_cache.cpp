// GL program binary cache.
//
// The entry points are looked up at run time: the program does not link
// against EGL, and with SDL on GLX there is no EGL display at all. Mesa
// exports eglSetBlobCacheFuncsANDROID without offering the extension, and
// calling it then crashes, so the extension must be a whole token of the
// display's extension string before anything is installed.
//
// Reads take no lock: a store writes a temporary file and renames it over
// the entry, so a reader opens either the old file or the new one. The
// mutex serialises the renames, the byte total and eviction.
#define EGL_NO_X11
#include "frontend/program_cache.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include "state/hash.h"

static_assert(std::is_same_v<EGLsizeiANDROID, int64_t>, "the callbacks' size type is EGL's");

namespace fs = std::filesystem;

namespace {

void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

struct cache_state {
    std::mutex mutex;  // the total, moving files into place, eviction
    std::atomic<uint64_t> store_counter{0};
    bool installed = false;
    std::string folder;  // set before installation, constant afterwards
    uint64_t total = 0;
    uint64_t high = PROGRAM_CACHE_HIGH_BYTES, low = PROGRAM_CACHE_LOW_BYTES;
    program_cache_lookup_fn lookup = sdl_lookup;
};
cache_state g_cache;

// True when `word` is one whole space-separated token of `list`.
bool has_token(const char* list, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == 0 || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

bool is_blob(const fs::path& p) { return p.extension() == ".blob"; }

// The sum of the ".blob" sizes; interrupted stores' temporaries older than
// an hour are removed.
uint64_t scan(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    const fs::file_time_type cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        const fs::path& p = it->path();
        if (is_blob(p)) {
            const uintmax_t size = fs::file_size(p, fec);
            if (!fec) total += size;
        } else if (p.filename().string().find(".blob.tmp") != std::string::npos) {
            const fs::file_time_type written = fs::last_write_time(p, fec);
            if (!fec && written < cutoff) fs::remove(p, fec);
        }
    }
    return total;
}

void put_u64(uint8_t out[8], uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}

uint64_t get_u64(const uint8_t in[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(in[i]) << (8 * i);
    return v;
}

// Compares the next `length` file bytes with `key` in pieces, so nothing is
// allocated for it.
bool key_matches(std::FILE* f, const uint8_t* key, uint64_t length) {
    uint8_t chunk[4096];
    while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, sizeof chunk));
        if (std::fread(chunk, 1, n, f) != n || std::memcmp(chunk, key, n) != 0) return false;
        key += n;
        length -= n;
    }
    return true;
}

// The size of a regular file, 0 when it is missing or cannot be examined.
uint64_t entry_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// Oldest entries first until the total is at most the low limit. Called
// with the mutex held.
void evict_locked() {
    struct entry {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(g_cache.folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_blob(it->path())) continue;
        std::error_code fec;
        const fs::file_time_type written = fs::last_write_time(it->path(), fec);
        if (!fec) entries.push_back({it->path(), written});
    }
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.written < b.written; });
    for (const entry& e : entries) {
        if (g_cache.total <= g_cache.low) break;
        std::error_code fec;
        const uintmax_t size = fs::file_size(e.path, fec);
        if (fec) continue;
        if (!fs::remove(e.path, fec) || fec) continue;
        g_cache.total -= std::min<uint64_t>(size, g_cache.total);
    }
}

}  // namespace

bool video_program_cache_init(const char* folder) {
    if (g_cache.installed) return true;
    if (!folder || !*folder) return false;
    using get_display_fn = EGLDisplay (*)();
    using query_string_fn = const char* (*)(EGLDisplay, EGLint);
    using set_funcs_fn = void (*)(EGLDisplay, EGLSetBlobFuncANDROID, EGLGetBlobFuncANDROID);
    auto get_display = reinterpret_cast<get_display_fn>(g_cache.lookup("eglGetCurrentDisplay"));
    auto query_string = reinterpret_cast<query_string_fn>(g_cache.lookup("eglQueryString"));
    auto set_funcs = reinterpret_cast<set_funcs_fn>(g_cache.lookup("eglSetBlobCacheFuncsANDROID"));
    if (!get_display || !query_string || !set_funcs) return false;
    EGLDisplay display = get_display();
    if (display == EGL_NO_DISPLAY) return false;
    const char* extensions = query_string(display, EGL_EXTENSIONS);
    if (!extensions || !has_token(extensions, "EGL_ANDROID_blob_cache")) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return false;
    g_cache.folder = folder;
    {
        std::lock_guard<std::mutex> lock(g_cache.mutex);
        g_cache.total = scan(g_cache.folder);
    }
    set_funcs(display, video_program_cache_set, video_program_cache_get);
    g_cache.installed = true;
    std::fprintf(stderr, "[GL] program cache: %s (%.1f MB)\n", folder, double(g_cache.total) / (1024.0 * 1024.0));
    return true;
}

std::string video_program_cache_file(const void* key, int64_t key_size) {
    char name[32];
    const uint64_t h = key && key_size > 0 ? hash_bytes(key, size_t(key_size)) : HASH_SEED;
    std::snprintf(name, sizeof name, "%016llx.blob", (unsigned long long)h);
    return (fs::path(g_cache.folder) / name).string();
}

int64_t video_program_cache_get(const void* key, int64_t key_size, void* value, int64_t value_size) {
    if (!key || key_size <= 0 || g_cache.folder.empty()) return 0;
    // Opened without blocking, so a FIFO or device at the entry's name
    // cannot hold the GL library's thread; only a regular file is read.
    const int fd = ::open(video_program_cache_file(key, key_size).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat opened;
    std::FILE* f = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        ::close(fd);
        return 0;
    }
    int64_t result = 0;
    // The size of the file actually opened; nothing is sized from the
    // stored length.
    struct stat st;
    const uint64_t k = uint64_t(key_size);
    uint8_t header[8];
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 && uint64_t(st.st_size) - 8 >= k &&
        std::fread(header, 1, 8, f) == 8 && get_u64(header) == k &&
        key_matches(f, static_cast<const uint8_t*>(key), k)) {
        const uint64_t length = uint64_t(st.st_size) - 8 - k;
        if (length <= uint64_t(std::numeric_limits<int64_t>::max())) {
            result = int64_t(length);
            if (value && value_size >= result) {
                if (std::fread(value, 1, size_t(length), f) == size_t(length))
                    futimens(fileno(f), nullptr);  // recently used: evicted last; errors do not matter
                else
                    result = 0;
            }
        }
    }
    std::fclose(f);
    return result;
}

void video_program_cache_set(const void* key, int64_t key_size, const void* value, int64_t value_size) {
    if (!key || key_size <= 0 || value_size < 0 || (!value && value_size > 0) || g_cache.folder.empty()) return;
    const std::string path = video_program_cache_file(key, key_size);
    const std::string temp = path + ".tmp" + std::to_string((long long)getpid()) + "-" +
                             std::to_string(g_cache.store_counter.fetch_add(1) + 1);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return;
    uint8_t header[8];
    put_u64(header, uint64_t(key_size));
    bool ok = std::fwrite(header, 1, 8, f) == 8 &&
              std::fwrite(key, 1, size_t(key_size), f) == size_t(key_size) &&
              (value_size == 0 || std::fwrite(value, 1, size_t(value_size), f) == size_t(value_size));
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(temp.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    // The old size before the rename, which replaces the entry in one step:
    // a reader never finds it missing.
    const uint64_t old_size = entry_size(path);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return;
    }
    g_cache.total -= std::min(old_size, g_cache.total);
    g_cache.total += uint64_t(value_size) + uint64_t(key_size) + 8;
    if (g_cache.total > g_cache.high) evict_locked();
}

void video_program_cache_set_lookup(program_cache_lookup_fn lookup) { g_cache.lookup = lookup ? lookup : sdl_lookup; }

uint64_t video_program_cache_total() {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    return g_cache.total;
}

void video_program_cache_set_limits(uint64_t high, uint64_t low) {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    g_cache.high = high;
    g_cache.low = low;
}

void video_program_cache_reset() {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    g_cache.installed = false;
    g_cache.folder.clear();
    g_cache.total = 0;
    g_cache.high = PROGRAM_CACHE_HIGH_BYTES;
    g_cache.low = PROGRAM_CACHE_LOW_BYTES;
    g_cache.lookup = sdl_lookup;
}
