// Start-up, the image check, the mod list and loader.ini.
#include "modloader/loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend/shared/bounded_file.h"
#include "frontend/shared/gb_sha256.h"
#include "frontend/shared/os.h"
#include "modloader/mod_text.h"

const char* const kModloaderCaption = "Quorvell Mod Loader";

// The core calls message without a null check, so a replacement must always supply it. The other
// three are tested before use, and a null one acts like a failed or cancelled action.
modloader_hooks modloader_ui_hooks = {modloader_default_message, modloader_default_choose_file,
                                      modloader_default_open_folder, modloader_default_spawn};

namespace {

constexpr const char* kSection = "Loader";
constexpr const char* kDialogTitle = "Select the original Quorvell ROM (GBC)";
// Limits in characters, not bytes: cut_chars and count_chars skip UTF-8 continuation bytes, so a
// name of 127 accented letters fits although it takes more than 127 bytes.
constexpr size_t NAME_CHARS = 127, AUTHOR_CHARS = 95, VERSION_CHARS = 31, DESC_CHARS = 511;
constexpr size_t MODS_VALUE_CHARS = 8190;

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A regular file itself, not a link to one.
bool is_plain_file(const std::string& path) {
    struct stat st;
    // lstat does not follow a final link, so scan_category does not list a loose patch that is a
    // link, which could lead out of the category folder.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder's entries but "." and "..", in byte order (a listing's own
// order is arbitrary here).
std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that is missing or cannot be opened gives an empty list, so callers loop over
    // nothing and need no error path.
    if (!dir) return names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A value holding either character would spill onto a further line of loader.ini and be read back
// as something else.
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// loader.ini as it is on disk (raw bytes, as are the paths it holds); empty
// when absent. False when it exists but cannot be read whole.
bool read_ini_text(const mod_loader& l, std::string* text) {
    text->clear();
    std::vector<uint8_t> bytes;
    if (read_file(l.ini, MODLOADER_LOADER_INI_MAX, &bytes)) {
        text->assign(bytes.begin(), bytes.end());
        return true;
    }
    // An absent file counts as success with empty text, so a first save can create it. An existing
    // but unreadable one returns false, which keeps ini_write_cfg from replacing settings it has
    // not seen.
    return !exists(l.ini);
}

// The identity of a mod in loader.ini, such as "1:Foo". The category number keeps equal folder
// names in two categories apart, but it also means that reordering the build's categories moves
// saved ticks.
std::string mod_key(const mod_entry& m) { return std::to_string(m.category) + ":" + m.folder; }

std::string category_folder(const mod_loader& l, int c) {
    return l.exe_dir + "/mods/" + l.build->categories[c];
}

// A patch of a mod folder when it lies inside the folder once every link is
// followed. A piece that names nothing yet is kept when it stays inside by
// its own text (starting the game then reports it missing).
bool patch_inside(const std::string& real_folder, const std::string& piece, std::string* out) {
    // An absolute piece has to resolve to an existing path; the allowance for names that do not
    // exist yet covers relative pieces alone.
    const std::filesystem::path p(piece);
    if (p.is_absolute()) {
        *out = real_path(piece);
    } else {
        *out = real_path(real_folder + "/" + piece);
        if (out->empty() && errno == ENOENT) {
            const std::filesystem::path normal = p.lexically_normal();
            // Normalizing first folds inner steps back: "a/../b.ips" becomes "b.ips" and passes,
            // while "../b.ips" still starts with ".." and is refused.
            if (normal.empty() || *normal.begin() == "..") return false;
            // A link on the way (a dangling one, or one to a folder that
            // lacks the file) would lead outside once its target appears.
            std::string prefix = real_folder;
            for (const std::filesystem::path& part : normal) {
                prefix += "/" + part.string();
                struct stat st;
                // Nothing can exist below a component that does not, so the walk for links can
                // stop here.
                if (lstat(prefix.c_str(), &st) != 0) break;
                if (S_ISLNK(st.st_mode)) return false;
            }
            *out = real_folder + "/" + normal.string();
            return true;
        }
    }
    // Resolution that failed for another reason leaves the path empty, and it is refused like one
    // outside the folder.
    return !out->empty() && lies_inside(real_folder, *out);
}

void add_patch(mod_entry* m, const std::string& real_folder, const std::string& piece, const std::string& where) {
    std::string path;
    if (!patch_inside(real_folder, piece, &path)) {
        std::fprintf(stderr, "[Mod Loader] %s: patch \"%s\" lies outside the mod folder; skipped\n", where.c_str(),
                     piece.c_str());
        return;
    }
    m->patches.push_back(path);
}

// mod.ini's texts: UTF-8 after an optional byte-order mark, else Latin-1.
bool read_mod_ini(const std::string& folder, std::string* text) {
    std::vector<uint8_t> bytes;
    if (!read_file(folder + "/mod.ini", MODLOADER_MOD_INI_MAX, &bytes)) return false;
    // The three bytes EF BB BF are dropped, as they would otherwise stand in front of the first
    // line and hide a key there from ini_get.
    size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    *text = to_utf8(std::string(bytes.begin() + std::ptrdiff_t(skip), bytes.end()));
    return true;
}

// A mod folder; false when it yields no patch (it is then not listed).
bool read_mod_folder(const std::string& path, const std::string& where, mod_entry* m) {
    // The resolved folder becomes the root that each patch is compared with, here and again in
    // apply_patch when the game is started.
    const std::string real_folder = real_path(path);
    if (real_folder.empty()) return false;
    m->root = real_folder;
    std::string ini;
    if (read_mod_ini(path, &ini)) {
        std::string value;
        // An empty or missing Name leaves the folder's name, which scan_category has already
        // filled in.
        if (ini_get(ini, "Name", &value, NAME_CHARS) && !value.empty()) m->name = value;
        ini_get(ini, "Author", &m->author, AUTHOR_CHARS);
        ini_get(ini, "Version", &m->version, VERSION_CHARS);
        ini_get(ini, "Description", &m->desc, DESC_CHARS);
        // File names are held whole: a cut one would name another file.
        if (ini_get(ini, "Patch", &value)) {
            size_t start = 0;
            // Splits at ";" and drops leading spaces: "a.ips; b.bps" gives "a.ips" and "b.bps". An
            // empty or blank piece is passed over because first is then not below end. Order is
            // kept, as it is the order of application.
            while (start <= value.size() && m->patches.size() < MAX_PATCHES) {
                size_t end = value.find(';', start);
                if (end == std::string::npos) end = value.size();
                const size_t first = value.find_first_not_of(' ', start);
                if (first < end) add_patch(m, real_folder, value.substr(first, end - first), where);
                start = end + 1;
            }
        }
    }
    // Reached when mod.ini or its Patch key is absent, and also when none of the listed pieces was
    // accepted. The folder's own files are then taken, those ending in .bps before those ending in
    // .ips, each group in byte order.
    if (m->patches.empty()) {
        const std::vector<std::string> names = list_names(path);
        for (const char* ext : {".bps", ".ips"})
            for (const std::string& name : names)
                if (m->patches.size() < MAX_PATCHES && ends_with_any_case(name, ext) && !is_folder(path + "/" + name))
                    add_patch(m, real_folder, name, where);
    }
    return !m->patches.empty();
}

void scan_category(mod_loader* l, int c) {
    const std::string folder = category_folder(*l, c);
    std::error_code ec;
    // Creates the category folder so the player has a place to put mods. The error is ignored,
    // since a folder that could not be made simply lists as empty.
    std::filesystem::create_directories(folder, ec);
    for (const std::string& name : list_names(folder)) {
        if (name[0] == '.' || name[0] == '_') continue;
        // The limit covers all categories together, so earlier categories fill the list first.
        if (l->mods.size() >= MAX_MODS) return;
        const std::string path = folder + "/" + name;
        mod_entry m;
        m.category = c;
        m.folder = name;
        if (is_folder(path)) {
            m.name = cut_chars(name, NAME_CHARS);
            const std::string where = std::string("mods/") + l->build->categories[c] + "/" + name;
            if (read_mod_folder(path, where, &m)) l->mods.push_back(std::move(m));
        } else if (name.size() > 4 && (ends_with_any_case(name, ".ips") || ends_with_any_case(name, ".bps")) &&
                   is_plain_file(path)) {
            m.name = cut_chars(name.substr(0, name.rfind('.')), NAME_CHARS);
            // A loose patch has no folder of its own, so the category folder is the root
            // apply_patch checks it against.
            m.root = folder;
            m.patches.push_back(path);
            l->mods.push_back(std::move(m));
        }
    }
}

}  // namespace

void modloader_default_message(box_icon, const char* text) {
    std::fprintf(stderr, "%s: %s\n", kModloaderCaption, text);
}

bool modloader_default_choose_file(const modloader_build& build, std::string* out) {
    if (desktop_unattended()) return false;
    bool no_chooser = false;
    if (desktop_choose_file(kDialogTitle, build.dialog_filters, 2, out, &no_chooser)) return true;
    if (no_chooser)
        std::fprintf(stderr, "[Mod Loader] No file dialog program (zenity or kdialog) is installed to choose the ROM "
                             "with.\n");
    return false;
}

bool modloader_default_open_folder(const std::string& folder) {
    return os_spawn_detached("xdg-open", {"xdg-open", folder});
}

bool modloader_default_spawn(const launch_plan& plan) {
    return os_spawn_in_folder(plan.program, plan.args, plan.env, plan.folder);
}

std::string real_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed here after copying. On
    // failure errno tells patch_inside whether the name merely does not exist.
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out = r;
    std::free(r);
    return out;
}

bool lies_inside(const std::string& real_folder, const std::string& real) {
    // The added slash keeps siblings apart: "/mods/ab" is not inside "/mods/a". The folder itself
    // is not inside either. Both arguments must already be resolved, as this compares text only.
    return real.compare(0, real_folder.size() + 1, real_folder + "/") == 0;
}

bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
    // Cleared first, so a failed read leaves the vector empty, not holding older data.
    out->clear();
    file_read f;
    if (file_read_bounded(path.c_str(), limit, FILE_READ_WHOLE, &f) != FILE_READ_OK) return false;
    out->assign(f.data, f.data + f.length);
    std::free(f.data);
    return true;
}

void modloader_init(mod_loader* l, const modloader_build* build, const std::string& exe_dir,
                    const std::string& expected_sha256) {
    *l = mod_loader{};
    l->build = build;
    l->expected_sha256 = expected_sha256;
    l->exe_dir = exe_dir;
    l->ini = exe_dir + "/loader.ini";
    std::string text;
    read_ini_text(*l, &text);
    l->rom = profile_get(text, kSection, "Rom");
    // The game runs in game/, so the image is always named by its full path.
    if (!l->rom.empty() && l->rom[0] != '/') l->rom = exe_dir + "/" + l->rom;
    // A search runs only when the remembered file is gone. One that exists but has the wrong
    // digest is kept, and the silent check below reports it in the status line without a box at
    // start-up.
    if (l->rom.empty() || !exists(l->rom) || is_folder(l->rom)) {
        l->rom.clear();
        auto_find_rom(l);
    }
    scan_mods(l);
    populate(l);
    validate_rom(l, true);
}

void modloader_window_shown(mod_loader* l) {
    if (l->rom.empty()) browse_rom(l);
}

bool rom_matches(const mod_loader& l, const std::string& path, std::string* hex) {
    if (hex) hex->clear();
    std::vector<uint8_t> data;
    if (!read_file(path, MODLOADER_FILE_MAX, &data)) return false;
    char digest[65];
    gb_sha256_hex(data.data(), data.size(), digest);
    if (hex) *hex = digest;
    // The comparison is exact, so the expected digest has to be in the same letter case as the
    // computed one.
    return l.expected_sha256 == digest;
}

void validate_rom(mod_loader* l, bool silent) {
    // Cleared before any test, so a failed check cannot leave an earlier success standing.
    l->rom_ok = false;
    std::string hex;
    if (l->rom.empty()) {
        l->status = "No ROM selected. Click \"Browse ROM...\".";
    } else if (!exists(l->rom) || is_folder(l->rom)) {
        l->status = "ROM file not found.";
    } else if (rom_matches(*l, l->rom, &hex)) {
        l->rom_ok = true;
        l->status = "Original ROM verified (SHA-256 matches). Ready to play.";
    } else {
        l->status = "This is not the expected ROM (USA). File SHA-256: " + hex.substr(0, 16) + "...";
        if (!silent)
            modloader_ui_hooks.message(BOX_WARNING,
                                       "This ROM does not match the expected version of Pallwick: Quorvell (GBC, "
                                       "USA).\n\nChoose the original, unmodified ROM.");
    }
}

void browse_rom(mod_loader* l) {
    std::string picked;
    // A cancelled or failed dialog leaves the current ROM, its status and loader.ini as they were.
    if (!modloader_ui_hooks.choose_file || !modloader_ui_hooks.choose_file(*l->build, &picked) || picked.empty())
        return;
    std::error_code ec;
    if (picked[0] != '/') picked = std::filesystem::absolute(picked, ec).string();
    l->rom = picked;
    validate_rom(l, false);
    ini_write_cfg(l);
}

// The first file with the right digest wins: roms/ before the program's folder, and .gbc before
// .gb in each. When nothing matches, l->rom is not touched. Candidates are hashed whole, so many
// large files slow the start.
bool auto_find_rom(mod_loader* l) {
    const std::string roms = l->exe_dir + "/roms";
    const std::pair<const std::string*, const char*> places[] = {
        {&roms, ".gbc"}, {&roms, ".gb"}, {&l->exe_dir, ".gbc"}, {&l->exe_dir, ".gb"}};
    for (const auto& [folder, ext] : places) {
        for (const std::string& name : list_names(*folder)) {
            const std::string path = *folder + "/" + name;
            if (ends_with_any_case(name, ext) && !is_folder(path) && rom_matches(*l, path)) {
                l->rom = path;
                return true;
            }
        }
    }
    return false;
}

void scan_mods(mod_loader* l) {
    l->mods.clear();
    for (int c = 0; c < l->build->category_count; ++c) scan_category(l, c);
    // Ticks come from loader.ini, not from the old list, so unsaved ones are lost unless
    // ini_write_cfg runs first.
    std::string text;
    read_ini_text(*l, &text);
    const std::string ticked = profile_get(text, kSection, "Mods");
    for (mod_entry& m : l->mods) {
        const std::string key = mod_key(m);
        size_t start = 0;
        while (start <= ticked.size() && !m.selected) {
            size_t end = ticked.find('|', start);
            if (end == std::string::npos) end = ticked.size();
            // Compares a whole piece between bars: with "0:Foo|1:Bar" the key "1:Bar" matches at
            // offset 6, while "1:Ba" does not match.
            m.selected = ticked.compare(start, end - start, key) == 0;
            start = end + 1;
        }
    }
}

void populate(mod_loader* l) {
    ++l->list_generation;
    l->description = l->mods.empty() ? l->build->texts.hint_without_mods : l->build->texts.hint_with_mods;
}

bool ini_write_cfg(mod_loader* l) {
    std::string text;
    // The existing text is read and edited, not built anew, so other keys, sections and comments
    // in the file survive a save.
    if (!read_ini_text(*l, &text)) {
        std::fprintf(stderr, "[Mod Loader] %s cannot be read; the settings are not saved\n", l->ini.c_str());
        return false;
    }
    if (has_line_break(l->rom))
        std::fprintf(stderr, "[Mod Loader] the ROM path holds a line break; it is not saved\n");
    else
        text = profile_set(text, kSection, "Rom", l->rom);
    std::string ticked;
    size_t ticked_chars = 0;
    for (const mod_entry& m : l->mods) {
        if (!m.selected) continue;
        // Either would tick another mod on the next start or start a key of
        // its own.
        if (m.folder.find('|') != std::string::npos || has_line_break(m.folder)) {
            std::fprintf(stderr, "[Mod Loader] mods/%s/%s: the name holds \"|\" or a line break; its tick is not saved\n",
                         l->build->categories[m.category], m.folder.c_str());
            continue;
        }
        const std::string entry = mod_key(m);
        // The separating bar counts toward the limit as well, except before the first entry.
        const size_t chars = count_chars(entry) + (ticked.empty() ? 0 : 1);
        // An entry that would pass the limit is left out whole, since a cut key would name another
        // mod or none. The loop goes on, because a shorter entry may still fit.
        if (ticked_chars + chars > MODS_VALUE_CHARS) continue;
        if (!ticked.empty()) ticked += '|';
        ticked += entry;
        ticked_chars += chars;
    }
    text = profile_set(text, kSection, "Mods", ticked);
    if (!os_replace_file(l->ini.c_str(), text.data(), text.size())) {
        std::fprintf(stderr, "[Mod Loader] could not write %s\n", l->ini.c_str());
        return false;
    }
    return true;
}

void modloader_refresh(mod_loader* l) {
    // Has to come before the scan, which rebuilds the list and takes its ticks from the file.
    ini_write_cfg(l);
    scan_mods(l);
    populate(l);
}

void modloader_open_mods_folder(mod_loader* l) {
    if (modloader_ui_hooks.open_folder) modloader_ui_hooks.open_folder(l->exe_dir + "/mods");
}

void modloader_show_description(mod_loader* l, size_t mod_index) {
    if (mod_index >= l->mods.size()) return;
    const std::string& desc = l->mods[mod_index].desc;
    l->description = desc.empty() ? "(no description)" : desc;
}
