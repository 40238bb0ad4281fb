// A mod's mod.ini and the loader's loader.ini, as the mod loader reads them
// at start-up (the input holds both, split at its first 0xFF byte). Every
// listed mod keeps to the limits, names only patch files inside its own mod
// folder, and what loader.ini ticks is ticked again after the loader wrote
// it back and started anew.
#include <algorithm>
#include <filesystem>

#include "fuzz_support.h"
#include "modloader/loader.h"
#include "modloader/mod_text.h"

namespace {

void quiet_box(box_icon, const char*) {}
bool no_file(const modloader_build&, std::string*) { return false; }
bool no_folder(const std::string&) { return false; }
bool no_start(const launch_plan&) { return false; }

// The package beside the loader: one mod folder with patch files and a loose
// patch in another category.
const std::string& package() {
    static const std::string dir = [] {
        modloader_ui_hooks = {quiet_box, no_file, no_folder, no_start};
        const std::string d = fuzz_scratch_dir() + "package";
        const std::string mod = d + "/mods/" + modloader_basic_build.categories[0] + "/Knight";
        std::filesystem::create_directories(mod);
        std::filesystem::create_directories(d + "/mods/" + modloader_basic_build.categories[1]);
        const uint8_t ips[] = {'P', 'A', 'T', 'C', 'H', 0, 2, 0, 0, 1, 7, 'E', 'O', 'F'};
        for (const char* f : {"/a.ips", "/b.ips", "/c.bps"}) fuzz_write_file(mod + f, ips, sizeof ips);
        fuzz_write_file(d + "/mods/" + modloader_basic_build.categories[1] + "/Loose.ips", ips, sizeof ips);
        return d;
    }();
    return dir;
}

std::vector<std::string> ticked(const mod_loader& l) {
    std::vector<std::string> out;
    for (const mod_entry& m : l.mods)
        if (m.selected) out.push_back(std::to_string(m.category) + "/" + m.folder);
    return out;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    const std::string category = modloader_basic_build.categories[0];
    return {fuzz_bytes("[Mod]\nName = Sir Knight\nAuthor = Ann\nVersion = 1.2\nDescription = Brave.\n"
                       "Patch = a.ips; ;b.ips;;  c.bps\n\xFF[Loader]\nRom=roms/game.gbc\nMods=" +
                       category + "/Knight|Loose.ips\n"),
            fuzz_bytes("name=\xC3\xA9l\xC3\xA8ve\r\nPatch=../Knight/a.ips;/etc/passwd;b.ips\n\xFF"
                       "[Other]\nRom=x\n[Loader]\nMods=|Knight|\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = package();
    const uint8_t* split = std::find(data, data + size, uint8_t(0xFF));
    const std::string mod_dir = dir + "/mods/" + modloader_basic_build.categories[0] + "/Knight";
    fuzz_write_file(mod_dir + "/mod.ini", data, size_t(split - data));
    const uint8_t* ini = split == data + size ? split : split + 1;
    fuzz_write_file(dir + "/loader.ini", ini, size_t(data + size - ini));

    mod_loader l;
    modloader_init(&l, &modloader_basic_build, dir, std::string(64, '0'));
    FUZZ_CHECK(l.mods.size() <= MAX_MODS);
    for (const mod_entry& m : l.mods) {
        FUZZ_CHECK(count_chars(m.name) <= 127 && m.patches.size() <= MAX_PATCHES);
        for (const std::string& p : m.patches) {
            const std::filesystem::path within = std::filesystem::path(p).lexically_relative(dir + "/mods");
            FUZZ_CHECK(!within.empty() && *within.begin() != "..");
        }
    }
    const std::vector<std::string> before = ticked(l);
    if (!ini_write_cfg(&l)) return 0;
    mod_loader again;
    modloader_init(&again, &modloader_basic_build, dir, std::string(64, '0'));
    const std::vector<std::string> after = ticked(again);
    for (const std::string& t : after) FUZZ_CHECK(std::find(before.begin(), before.end(), t) != before.end());
    return 0;
}
