// The three-category build: Minigames as well, reworded texts and the strict
// BPS reader.
#include "modloader/bps_strict.h"
#include "modloader/build_table.h"

namespace {

// Three entries, matching the count in the table below.
constexpr const char* kCategories[] = {"Characters", "Scenarios", "Minigames"};

// The build goes unused because the strict reader brings its own failure texts, including the one
// for a changed size; the table's `size_changed` never comes from here.
bool apply_strict_bps(const modloader_build&, const std::vector<uint8_t>& patch, std::vector<uint8_t>* image,
                      std::string* error) {
    return bps_strict::apply(patch, image, error);
}

}  // namespace

// Initialised by position like the two-category table, so a field added to the struct needs its
// entry at the same place in both. It too needs the extern declaration from build_table.h to be
// visible to other sources.
const modloader_build modloader_full_build = {
    "modloader",
    3,
    kCategories,
    {
        "Quorvell Mod Loader (Characters, Scenarios, Minigames)",
        "Original ROM (Pallwick: Quorvell, GBC, USA):",
        "Open Mods Folder",
        "Select a mod to view its description.",
        "No mods found. Place mod folders (with mod.ini + .ips/.bps) in mods/Characters, mods/Scenarios or "
        "mods/Minigames, then click Refresh List.",
        "No mods selected. Select at least one mod or choose \"Play Without Mods\".",
        "Could not launch the game.",
        "Patch not found",
        "Unknown patch format (use .ips or .bps)",
        "Invalid IPS header",
        "Truncated IPS file",
        "The patch changes the ROM size (not supported)",
    },
    {{"ROMs Game Boy (*.gbc;*.gb)", "*.gbc;*.gb"}, {"All files", "*.*"}},
    apply_strict_bps,
};
