// mod.ini of one mod folder: the mod is listed with its texts cut to their
// lengths on whole characters as valid UTF-8, and with at most eight
// patches, every one inside the mod folder whatever the Patch line names.
#include <filesystem>

#include "fuzz_support.h"
#include "modloader/loader.h"
#include "modloader/mod_text.h"

namespace {

// The folder tree is built once, on the first call; later inputs reuse it and replace only
// mod.ini.
const std::string& package() {
    static const std::string dir = [] {
        const std::string d = fuzz_scratch_dir() + "modini";
        const std::string folder = d + "/mods/Characters/Mod";
        std::filesystem::create_directories(folder + "/sub");
        std::filesystem::create_directories(d + "/outside");
        const uint8_t patch[] = {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'};
        for (const char* f : {"/a.ips", "/b.bps", "/sub/c.ips"}) fuzz_write_file(folder + f, patch, sizeof patch);
        fuzz_write_file(d + "/outside/x.ips", patch, sizeof patch);
        // With the error code, a link that already exists or that the host refuses does not throw.
        std::error_code ec;
        std::filesystem::create_symlink(d + "/outside/x.ips", folder + "/link.ips", ec);
        return d;
    }();
    return dir;
}

bool utf8_within(const std::string& text, size_t max_chars) {
    return to_utf8(text) == text && count_chars(text) <= max_chars;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("Name = Sir Knight\nAuthor=Ann\nVersion=1.2\nDescription=Brave.\nPatch = a.ips; ;sub/c.ips\n"),
            fuzz_bytes("\xEF\xBB\xBFname=Caf\xC3\xA9\nPATCH=../../../outside/x.ips;link.ips;b.bps\n"),
            fuzz_bytes("[Mod]\nName=M\xFC" "de\nPatch=/etc/passwd;;;a.ips;a.ips;a.ips;a.ips;a.ips;a.ips;a.ips;a.ips;a.ips\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = package() + "/mods/Characters/Mod";
    fuzz_write_file(folder + "/mod.ini", data, size);
    // canonical() needs the folder to exist, which package() has ensured above. The closing slash
    // keeps a sibling such as "Mod2" from matching as a prefix.
    static const std::string real = std::filesystem::canonical(folder).string() + "/";
    mod_loader l;
    l.build = &modloader_basic_build;
    l.exe_dir = package();
    l.ini = package() + "/loader.ini";
    scan_mods(&l);
    FUZZ_CHECK(l.mods.size() == 1);
    const mod_entry& m = l.mods[0];
    FUZZ_CHECK(utf8_within(m.name, 127) && !m.name.empty());
    FUZZ_CHECK(utf8_within(m.author, 95) && utf8_within(m.version, 31) && utf8_within(m.desc, 511));
    // At least one patch is required even when the input is empty or has no Patch line.
    FUZZ_CHECK(!m.patches.empty() && m.patches.size() <= MAX_PATCHES);
    // The prefix alone would accept the folder followed by "../x.ips", hence the search for
    // "/../".
    for (const std::string& p : m.patches) FUZZ_CHECK(p.compare(0, real.size(), real) == 0 && p.find("/../") == std::string::npos);
    return 0;
}
