// Paths a debug client names, confined to the state directory.
#include "debug/client_path.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "frontend/paths.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Relative, made of plain components: no leading "/", no empty, "." or ".."
// component, no backslash, no control byte.
bool plain_relative_path(const char* text) {
    if (!text || !*text || *text == '/') return false;
    const char* start = text;
    for (const char* p = text;; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '/' || c == 0) {
            const size_t n = (size_t)(p - start);
            if (n == 0 || (n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.')) return false;
            if (c == 0) return true;
            start = p + 1;
        } else if (c == '\\' || is_control(c)) {
            return false;
        }
    }
}

bool folder_exists(const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool debug_client_path(const char* text, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!plain_relative_path(text)) return false;
    platform_state_path(text, out, size);
    if (!out[0]) return false;
    // The folder part must already exist; nothing is created for a client.
    const char* slash = std::strrchr(out, '/');
    const std::string folder = slash ? std::string(out, (size_t)(slash - out) + 1) : std::string(".");
    if (!folder_exists(folder)) {
        out[0] = 0;
        return false;
    }
    return true;
}
