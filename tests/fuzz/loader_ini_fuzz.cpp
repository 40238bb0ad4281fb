// loader.ini as the mod loader reads it at start, then saved: whatever the
// file held, the image path is empty or whole, and what the loader writes
// reads back as the same choices (a second start saves the same file, byte
// for byte).
#include <filesystem>

#include "fuzz_support.h"
#include "modloader/loader.h"

namespace {

void quiet(box_icon, const char*) {}
bool no_dialog(const modloader_build&, std::string*) { return false; }

const std::string& package() {
    static const std::string dir = [] {
        const std::string d = fuzz_scratch_dir() + "loader";
        const uint8_t patch[] = {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1, 9, 'E', 'O', 'F'};
        for (const char* mod : {"/mods/Characters/Knight", "/mods/Scenarios/Castle"}) {
            const std::string folder = d + mod;
            std::filesystem::create_directories(folder);
            fuzz_write_file(folder + "/a.ips", patch, sizeof patch);
        }
        fuzz_write_file(d + "/mods/Scenarios/Loose.bps", patch, sizeof patch);
        modloader_ui_hooks.message = quiet;
        modloader_ui_hooks.choose_file = no_dialog;
        return d;
    }();
    return dir;
}

std::string start_and_save() {
    mod_loader l;
    modloader_init(&l, &modloader_full_build, package(), std::string(64, '0'));
    FUZZ_CHECK(l.rom.empty() || l.rom[0] == '/');
    FUZZ_CHECK(ini_write_cfg(&l));
    return fuzz_read_file(package() + "/loader.ini");
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("[Loader]\nRom=/home/player/game.gbc\nMods=0:Knight|1:Loose.bps\n"),
            fuzz_bytes("; settings\r\n[Other]\r\nMods=1:Castle\r\n[loader]\r\n rom = roms/x.gbc \r\nmods=1:Castle|2:Gone\r\n"),
            fuzz_bytes("[Loader]\nMods=0:Knight|0:Knight|||1:\nRom=\n[Loader]\nRom=/x\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MODLOADER_LOADER_INI_MAX) return 0;
    fuzz_write_file(package() + "/loader.ini", data, size);
    const std::string first = start_and_save();
    FUZZ_CHECK(start_and_save() == first);
    return 0;
}
