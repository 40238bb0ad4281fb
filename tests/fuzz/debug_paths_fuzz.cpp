// Paths a debug client names, confined to the state directory: whatever the
// text, an accepted path is the state directory followed by the text itself,
// made only of plain components, inside an existing folder.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "debug/client_path.h"
#include "fuzz_support.h"

namespace {

bool plain_components(const std::string& text) {
    if (text.empty() || text[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        const std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// The state directory with one folder in it.
const std::string& state_dir() {
    static const std::string& dir = [] () -> const std::string& {
        mkdir((fuzz_state_dir() + "shots").c_str(), 0755);
        return fuzz_state_dir();
    }();
    return dir;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("s1.state"), fuzz_bytes("shots/a.png"), fuzz_bytes("../x"), fuzz_bytes("a/../../b"),
            fuzz_bytes("shots//a"), fuzz_bytes("/etc/passwd"), fuzz_bytes("a\\b")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = state_dir();
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    char out[512];
    std::memset(out, 'x', sizeof out);
    const bool allowed = debug_client_path(text.c_str(), out, sizeof out);
    FUZZ_CHECK(std::memchr(out, 0, sizeof out));
    if (!allowed) {
        FUZZ_CHECK(out[0] == 0);
        return 0;
    }
    FUZZ_CHECK(std::string(out) == dir + text);
    FUZZ_CHECK(plain_components(text));
    for (unsigned char c : text) FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '\\');
    const std::string folder = std::string(out).substr(0, std::string(out).rfind('/') + 1);
    struct stat st;
    FUZZ_CHECK(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    return 0;
}
