// rom.cfg: only its first line counts, and only a line that names a path
// whole: never longer than the launcher keeps, never with its line ending.
#include <cstdlib>
#include <cstring>

#include "frontend/launcher.h"
#include "frontend/paths.h"
#include "fuzz_support.h"

namespace {

void use_scratch_state_dir() {
    static const bool set = [] {
        fuzz_state_dir();
        platform_reset_dirs();
        launcher_init_paths();
        return true;
    }();
    (void)set;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("/home/player/roms/game.gbc\n"), fuzz_bytes("C:\\roms\\game.gbc\r\n"),
            fuzz_bytes("roms/game.extended.gbc\nsecond line\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    use_scratch_state_dir();
    fuzz_write_file(fuzz_state_dir() + "rom.cfg", data, size);
    char line[LAUNCHER_PATH_SIZE];
    std::memset(line, 'x', sizeof line);
    if (launcher_read_rom_cfg(line)) {
        const size_t n = strnlen(line, sizeof line);
        FUZZ_CHECK(n > 0 && n < sizeof line);
        FUZZ_CHECK(std::memchr(line, '\n', n) == nullptr && line[n - 1] != '\r');
        FUZZ_CHECK(std::memcmp(line, data, n) == 0);
    } else {
        FUZZ_CHECK(line[0] == 0);
    }
    return 0;
}
