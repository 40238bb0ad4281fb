// The two-category build: Characters and Scenarios, BPS through the applier
// the game program uses.
#include <cstdlib>
#include <cstring>

#include "frontend/shared/bps_patch.h"
#include "modloader/build_table.h"

namespace {

// Tab order; the count in the table below must match this list.
constexpr const char* kCategories[] = {"Characters", "Scenarios"};
constexpr size_t BPS_ERROR_SIZE = 200;

// The applier builds its result in a buffer of its own, so the image changes only once the result
// is known to have the same size.
bool apply_shared_bps(const modloader_build& build, const std::vector<uint8_t>& patch, std::vector<uint8_t>* image,
                      std::string* error) {
    uint8_t* target = nullptr;
    size_t target_size = 0;
    char text[BPS_ERROR_SIZE] = "";
    // Nonzero means failure, and the applier's own text is passed on.
    if (gb_bps_apply(patch.data(), patch.size(), image->data(), image->size(), &target, &target_size, text,
                     sizeof text) != 0) {
        *error = text;
        return false;
    }
    const bool same_size = target_size == image->size();
    if (same_size) std::memcpy(image->data(), target, target_size);
    // Released whether or not the size matched; the copy above must come first.
    std::free(target);
    if (!same_size) *error = build.texts.size_changed;
    return same_size;
}

}  // namespace

// Entries are matched by position, so their order must follow the struct. Adjacent literals join
// into one text; a comma between them would shift the later entries. The extern declaration in
// build_table.h gives this const object external linkage.
const modloader_build modloader_basic_build = {
    "modloader_basic",
    2,
    kCategories,
    {
        "Quorvell Mod Loader (Characters, Scenarios)",
        "ROM original (Pallwick: Quorvell, GBC, USA):",
        "Open mods folder",
        "Select a mod to see its description.",
        "No mods found. Put mod folders (with mod.ini + .ips/.bps) in mods/Characters or mods/Scenarios and click "
        "Refresh List.",
        "No mod selected. Select at least one or use \"Play Without Mods\".",
        "Could not start the game.",
        "patch not found",
        "unknown patch format (use .ips or .bps)",
        "invalid IPS header",
        "truncated IPS file",
        "the patch changes the ROM size (not supported)",
    },
    {{"Game Boy ROMs (*.gbc;*.gb)", "*.gbc;*.gb"}, {"All files (*.*)  ", "*.*"}},
    apply_shared_bps,
};
