// Patching a copy of the ROM and starting the game on it, or on the ROM
// itself.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frontend/shared/os.h"
#include "modloader/loader.h"
#include "modloader/mod_text.h"
#include "tools/cartfix/cart_header.h"

namespace {

// game_environment strips inherited copies of both variables before adding its own, so a value
// left in the player's shell cannot reach the game.
constexpr const char* kModModeVariable = "QUORVELL_MOD_MODE";
constexpr const char* kRomPathVariable = "KESTREL_ROM_PATH";
constexpr size_t IPS_HEAD = 5, IPS_RUN_TAIL = 3, IPS_EOF = 3;

// Compares device and inode, so a symbolic or hard link to the ROM counts as the ROM itself. When
// either path cannot be examined the answer is false, which lets a first launch create the cache
// file that does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Reads two bytes, high byte first: 01 20 gives 288. The caller checks beforehand that both bytes
// exist.
unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

void error_box(const char* text) { modloader_ui_hooks.message(BOX_ERROR, text); }

// The loader's environment with the hand-off variables replaced.
std::vector<std::string> game_environment(bool mod_mode, const std::string& image) {
    std::vector<std::string> env;
    for (const std::string& entry : os_environment()) {
        // An entry without "=" is compared whole, since substr with npos takes the entire string.
        const std::string name = entry.substr(0, entry.find('='));
        if (name != kModModeVariable && name != kRomPathVariable) env.push_back(entry);
    }
    // Without mods the variable is absent from the result, not set to 0.
    if (mod_mode) env.push_back(std::string(kModModeVariable) + "=1");
    env.push_back(std::string(kRomPathVariable) + "=" + image);
    return env;
}

// Every selected mod's patches, category by category and in list order.
bool apply_selected(mod_loader* l, std::vector<uint8_t>* image) {
    // Patches may touch the same bytes, so this order decides which one wins. A failure can leave
    // earlier patches in the image; launch_game then drops its copy and starts nothing.
    for (int c = 0; c < l->build->category_count; ++c) {
        for (const mod_entry& m : l->mods) {
            if (m.category != c || !m.selected) continue;
            for (const std::string& patch : m.patches) {
                std::string error;
                if (!apply_patch(*l->build, m.root, patch, image, &error)) {
                    const std::string text = "Failed to apply mod \"" + m.name + "\":\n" + error;
                    error_box(text.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool ips_apply(const modloader_build& build, const std::vector<uint8_t>& patch, std::vector<uint8_t>* image,
               std::string* error) {
    const modloader_texts& t = build.texts;
    const uint8_t* p = patch.data();
    const size_t size = patch.size();
    if (size < 8 || std::memcmp(p, "PATCH", 5) != 0) return fail(error, t.invalid_ips_header);
    // The patch is applied to a copy, so a failing record leaves the image
    // as it was.
    std::vector<uint8_t> out = *image;
    // At least three bytes remain at the top of each round: the size check ensures it for the
    // first record, the check at the loop's end for later ones. The EOF comparison therefore stays
    // within the patch, and size - pos cannot wrap.
    size_t pos = 5;
    while (std::memcmp(p + pos, "EOF", IPS_EOF) != 0) {
        if (size - pos < IPS_HEAD) return fail(error, t.truncated_ips);
        const size_t offset = size_t(p[pos]) << 16 | size_t(p[pos + 1]) << 8 | p[pos + 2];
        const size_t length = be16(p + pos + 3);
        // A plain record: 00 01 50 00 02 AA BB writes AA BB at offset 0x150 and moves pos by 5 + 2
        // = 7. It may end exactly at the image's last byte but not pass it.
        if (length > 0) {
            if (size - pos - IPS_HEAD < length) return fail(error, t.truncated_ips);
            if (offset + length > out.size()) return fail(error, t.size_changed);
            std::memcpy(out.data() + offset, p + pos + IPS_HEAD, length);
            pos += IPS_HEAD + length;
        } else {
            // Length zero marks a run: a two-byte count and one fill byte follow. 00 02 00 00 00
            // 00 10 FF fills 16 bytes at 0x200 with FF and moves pos by 8.
            if (size - pos - IPS_HEAD < IPS_RUN_TAIL) return fail(error, t.truncated_ips);
            const size_t run = be16(p + pos + IPS_HEAD);
            if (offset + run > out.size()) return fail(error, t.size_changed);
            std::memset(out.data() + offset, p[pos + IPS_HEAD + 2], run);
            pos += IPS_HEAD + IPS_RUN_TAIL;
        }
        if (size - pos < IPS_EOF) return fail(error, t.truncated_ips);
    }
    *image = std::move(out);
    return true;
}

bool apply_patch(const modloader_build& build, const std::string& root, const std::string& path,
                 std::vector<uint8_t>* image, std::string* error) {
    // Resolved again: the scan's check says nothing of a link made since.
    // The file read is the resolved one that was checked.
    const std::string real_root = real_path(root), real = real_path(path);
    if (!real.empty() && !real_root.empty() && !lies_inside(real_root, real)) {
        std::fprintf(stderr, "[Mod Loader] patch \"%s\" now lies outside its mod folder; not applied\n", path.c_str());
        return fail(error, build.texts.patch_not_found);
    }
    std::vector<uint8_t> patch;
    if (real.empty() || real_root.empty() || !read_file(real, MODLOADER_FILE_MAX, &patch))
        return fail(error, build.texts.patch_not_found);
    // The format follows the listed path, not the resolved one, so a link named a.ips is read as
    // IPS whatever its target is called.
    if (ends_with_any_case(path, ".ips")) return ips_apply(build, patch, image, error);
    if (ends_with_any_case(path, ".bps")) return build.apply_bps(build, patch, image, error);
    return fail(error, build.texts.unknown_patch_format);
}

bool launch_game(mod_loader* l, bool with_mods) {
    const modloader_texts& t = l->build->texts;
    launch_plan plan;
    plan.program = l->exe_dir + "/game/Quorvell";
    plan.args = {plan.program};
    plan.folder = l->exe_dir + "/game";
    struct stat st;
    if (stat(plan.program.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        error_box("game/Quorvell not found. Extract the complete package.");
        return false;
    }
    bool any_selected = false;
    for (const mod_entry& m : l->mods) any_selected = any_selected || m.selected;
    if (with_mods && !any_selected) {
        modloader_ui_hooks.message(BOX_INFORMATION, t.no_mod_selected);
        return false;
    }

    std::string image_path = l->rom;
    if (with_mods) {
        std::vector<uint8_t> image;
        if (!read_file(l->rom, MODLOADER_FILE_MAX, &image)) {
            error_box("Could not read the ROM.");
            return false;
        }
        if (!apply_selected(l, &image)) return false;
        // Must follow the last patch, since any changed byte can invalidate the checksums. The
        // test ensures that offset 335 (0x14F), the end of the Game Boy cartridge header, exists;
        // a shorter image is written as patched.
        if (image.size() > 335) cart::fix_checksums(image.data(), image.size());
        // The image goes to a temporary file that is renamed into place, and
        // never over the player's own ROM: the game must not start on a torn
        // or a lost file.
        const std::string cache = l->exe_dir + "/cache";
        image_path = cache + "/modded.gbc";
        std::error_code ec;
        std::filesystem::create_directories(cache, ec);
        if (same_file(image_path, l->rom) || !os_replace_file(image_path.c_str(), image.data(), image.size())) {
            error_box("Could not write cache/modded.gbc.");
            return false;
        }
    }
    plan.env = game_environment(with_mods, image_path);
    // Saved before the start, so the ticks are kept even when spawning fails. The result is
    // ignored: settings that cannot be written do not stop the game.
    ini_write_cfg(l);
    if (!modloader_ui_hooks.spawn || !modloader_ui_hooks.spawn(plan)) {
        error_box(t.start_failed);
        return false;
    }
    l->quit = true;
    return true;
}
