// keybinds.ini as the program reads it at start-up: after the conflict rule
// no two controls share a key.
#include "frontend/keybinds.h"
#include "fuzz_support.h"

namespace {

std::string keybinds_file() { return fuzz_state_dir() + "keybinds.ini"; }

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::remove(keybinds_file().c_str());
    input_load_keybinds(nullptr);  // writes the file with the defaults
    return {fuzz_bytes(fuzz_read_file(keybinds_file())),
            fuzz_bytes("[other]\na = Q\n[controls]\n; comment\n  A = w  \nb=enter\nselect = Left Shift\nstart=Z\n"
                       "up = backslash\nturbo = space\nright\n[controls\nleft = Keypad 4\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(keybinds_file(), data, size);
    input_load_keybinds(nullptr);
    const input_keybinds_record& r = input_keybinds();
    for (int i = 0; i < KEYBIND_COUNT; ++i)
        for (int j = i + 1; j < KEYBIND_COUNT; ++j) FUZZ_CHECK(r.scancode[i] == 0 || r.scancode[i] != r.scancode[j]);
    return 0;
}
