// runtime_prefs.ini as the program loads it at start-up, then saved and
// loaded again: whatever the file held, what the program writes reads back
// as the same settings (the second save is the first, byte for byte).
#include "frontend/input.h"
#include "frontend/prefs.h"
#include "fuzz_support.h"

namespace {

std::string prefs_file() { return fuzz_state_dir() + "runtime_prefs.ini"; }

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    const std::string file = prefs_file();  // first: it sets the state directory
    std::vector<fuzz_input> seeds;
    g_prefs = runtime_prefs{};
    prefs_save();
    seeds.push_back(fuzz_bytes(fuzz_read_file(file)));
    seeds.push_back(fuzz_bytes(
        "# settings\naudio.volume_percent=250\nwindow.scale=3\nvideo.fullscreen=7\nspeed.max_percent=400\n"
        "shader.slang=/presets/crt.slangp\nshader.slang_param.curvature=0.25\ngame.QUORVELL.border=frame.png\n"
        "relay.code=abcdefghijklmnopqrstuvwxyz0123456789\nlan.uuid=00000000-0000-0000-0000-000000000000\n"
        "keyboard.fast_forward.0=key:43\nkeyboard.pause.0=key:43\ncontroller.a.1=axis:2:+\n"
        "controller.b.0=button:1\nkeyboard.start.2=key:40\r\n"));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(prefs_file(), data, size);
    g_prefs = runtime_prefs{};
    prefs_set_game_identifier("");
    prefs_load();
    FUZZ_CHECK(prefs_save());
    const std::string first = fuzz_read_file(prefs_file());
    prefs_load();
    FUZZ_CHECK(prefs_save());
    FUZZ_CHECK(fuzz_read_file(prefs_file()) == first);
    return 0;
}
