// Preset references, the two folders, display names and the preset builder
// with its "Edit Preset" section.
//
// A "saved:" reference comes from the preferences file and the environment
// as well as from the lists, and the presets window deletes what it names:
// it is taken only when it names one file directly in the saved-presets
// folder, so no reference reaches (or writes, or deletes) a file elsewhere.
#include "shaders/slang_builder.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/paths.h"
#include "frontend/prefs.h"
#include "imgui.h"
#include "shaders/slang_chain.h"
#include "shaders/slang_probe.h"
#include "shaders/slang_window.h"

namespace fs = std::filesystem;

// The file that unsaved edits run from. It has the form of an ordinary saved reference, so it
// passes slang_saved_ref_is_valid and resolves to .builder.slangp in the saved-presets folder.
const char* const SLANG_WORKING_REFERENCE = "saved:.builder.slangp";

namespace {

const char* const saved_prefix = "saved:";
// Must stay the length of saved_prefix: the substr calls below cut the prefix off by this number.
const size_t saved_prefix_size = 6;
enum : size_t { SAVE_NAME_SIZE = 96, ALIAS_SIZE = 64, FILTER_SIZE = 128 };

uint64_t default_clock_ms() { return SDL_GetTicks64(); }

// The one builder, shared by the functions below. `changed` means the passes differ from what
// `origin` names; `dirty` means there are edits not yet written to the working file. Applying
// clears `dirty` but leaves `changed` set, while saving under a name clears both.
struct builder_state {
    slang_preset preset;
    bool loaded = false;
    // Reference of the preset being edited; empty for a chain built from nothing.
    std::string origin;
    bool changed = false;
    bool dirty = false;
    // Builder clock at the latest edit; the automatic apply counts its delay from here.
    uint64_t last_edit_ms = 0;
    std::string notice;
    char save_name[SAVE_NAME_SIZE] = {};
    bool auto_apply = true;
    char shader_filter[FILTER_SIZE] = {};
    char append_filter[FILTER_SIZE] = {};
    char prepend_filter[FILTER_SIZE] = {};
};
builder_state g_builder;

// With a start position of 0, rfind can match only at the beginning, so it doesn't search the rest
// of the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string lower(std::string text) {
    // The cast matters for non-ASCII bytes: a negative char passed to tolower is undefined
    // behaviour.
    for (char& c : text) c = char(std::tolower((unsigned char)c));
    return text;
}

// A folder as a path text without a trailing separator.
std::string folder_text(const fs::path& folder) {
    // A lone "/" keeps its slash, because the loop stops at one character.
    std::string text = slang_path_string(folder);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The error_code form doesn't throw: a missing or unreadable path simply counts as not a folder.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Copies `text` into a fixed field, cut at a character boundary.
void set_field(char* field, size_t size, const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut steps back until the first
    // dropped byte starts a character. With size 4 and "abé" (4 bytes), n starts at 3, byte 3 is a
    // continuation, n becomes 2 and "ab" is stored. Text that fits is not shortened.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// Call it straight after the widget it describes, since ImGui tests the last item submitted. A
// disabled widget doesn't count as hovered unless `when_disabled` is set.
void tooltip(const char* text, bool when_disabled = false) {
    if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

}  // namespace

// A replaceable pointer, so the delay of the automatic apply can be driven by another clock.
uint64_t (*slang_builder_clock_ms)() = default_clock_ms;

bool slang_is_saved_ref(const std::string& reference) { return starts_with(reference, saved_prefix); }

// What follows the prefix has to be a single path component: "saved:crt.slangp" passes, while
// "saved:", "saved:.." and "saved:a/b.slangp" fail. slang_resolve_preset relies on this before it
// joins the name to the folder.
bool slang_saved_ref_is_valid(const std::string& reference) {
    if (!slang_is_saved_ref(reference)) return false;
    const std::string name = reference.substr(saved_prefix_size);
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || (unsigned char)c < 0x20) return false;
    return true;
}

std::string slang_path_to_utf8(const fs::path& path) { return path.generic_string(); }

// The preference wins, then the environment variable, and both are taken without checking that the
// folder exists. After them comes the first existing "shaders" folder, asset before state. If
// neither exists the asset path is returned anyway, so the caller gets a path and not an empty
// text.
std::string slang_shader_dir() {
    if (!g_prefs.shader_slang_dir.empty()) return folder_text(g_prefs.shader_slang_dir);
    const char* env = std::getenv("KESTREL_SHADER_DIR");
    if (env && *env) return folder_text(env);
    const std::string asset = folder_text(std::string(platform_asset_dir()) + "shaders");
    if (is_folder(asset)) return asset;
    const std::string state = folder_text(std::string(platform_state_dir()) + "shaders");
    if (is_folder(state)) return state;
    return asset;
}

std::string slang_presets_dir() { return folder_text(std::string(platform_state_dir()) + "shader_presets"); }

// An empty result means there is no usable path, and the callers here test for it before loading
// or saving. Saved names go to the presets folder, absolute paths stay as they are, and other
// references are taken relative to the shader folder.
std::string slang_resolve_preset(const std::string& reference) {
    if (reference.empty()) return "";
    if (slang_is_saved_ref(reference)) {
        if (!slang_saved_ref_is_valid(reference)) return "";
        return slang_path_string(fs::path(slang_presets_dir()) / reference.substr(saved_prefix_size));
    }
    if (reference[0] == '/') return reference;
    return slang_path_string(fs::path(slang_shader_dir()) / reference);
}

std::string slang_preset_display_name(const std::string& reference) {
    if (reference.empty()) return "Off";
    if (reference == SLANG_WORKING_REFERENCE) {
        const std::string& origin = g_prefs.shader_slang_builder_origin;
        // The second test also ends the recursion: an origin naming the working file itself would
        // call this function without end. With origin "saved:crt.slangp" the result is "Saved:
        // crt, edited (not saved)".
        if (origin.empty() || origin == SLANG_WORKING_REFERENCE) return "Built in the menu (not saved)";
        return slang_preset_display_name(origin) + ", edited (not saved)";
    }
    if (slang_is_saved_ref(reference)) {
        std::string name = reference.substr(saved_prefix_size);
        // The length test keeps a name that is nothing but ".slangp" from being shown as empty.
        if (name.size() > 7 && slang_ends_with(name, ".slangp")) name.resize(name.size() - 7);
        return "Saved: " + name;
    }
    return reference;
}

// Turns typed text into a bare file name, or an empty text if nothing usable is left. "
// my:crt?.SLANGP. " loses the colon and question mark, then the outer spaces and dots, then the
// extension in either case, giving "mycrt".
std::string slang_clean_save_name(const std::string& typed) {
    std::string name;
    for (char c : typed) {
        // Control characters are tested first; a zero byte would otherwise match the terminator
        // that strchr also searches.
        if ((unsigned char)c <= 31 || std::strchr("<>:\"/\\|?*", c)) continue;
        name += c;
    }
    // Removing leading dots also protects the working file: typing ".builder" yields "builder", so
    // a named save can't land on .builder.slangp.
    const size_t first = name.find_first_not_of(" .");
    if (first == std::string::npos) return "";
    name = name.substr(first, name.find_last_not_of(" .") - first + 1);
    if (name.size() > 7 && lower(name.substr(name.size() - 7)) == ".slangp") name.resize(name.size() - 7);
    return name;
}

// Replaces the whole editing state with the preset named, or with an empty chain for an empty
// reference. A failure is reported through `notice`, and `loaded` is set all the same, so it says
// that a load was made and not that it succeeded.
void slang_builder_load(const std::string& reference) {
    builder_state& b = g_builder;
    b.preset = slang_preset{};
    b.notice.clear();
    if (!reference.empty()) {
        const std::string path = slang_resolve_preset(reference);
        std::string error;
        if (path.empty())
            b.notice = "could not read " + reference;
        else if (!slang_preset_load(path, &b.preset, &error))
            b.notice = error;
    }
    b.loaded = true;
    b.dirty = false;
    // The working file holds edits by definition, so it loads as changed, and its real origin
    // comes from the preferences, where slang_builder_save_edits stored it.
    b.changed = reference == SLANG_WORKING_REFERENCE;
    b.origin = b.changed ? g_prefs.shader_slang_builder_origin : reference;
    // Suggests a save name from the origin without its extension: "saved:crt.slangp" gives "crt".
    // A folder in the reference stays visible in the field, but its slash is dropped on saving, so
    // "crt/x" is saved as "crtx".
    std::string name = b.origin;
    if (slang_is_saved_ref(name)) name = name.substr(saved_prefix_size);
    set_field(b.save_name, sizeof b.save_name, slang_path_to_utf8(fs::path(name).replace_extension()));
}

// Every edit of the passes has to end here, or it is neither shown as changed nor applied. A new
// edit restarts the automatic delay and removes the previous notice, so code that reports an error
// must not call this afterwards.
void slang_builder_mark_edited() {
    g_builder.changed = g_builder.dirty = true;
    g_builder.last_edit_ms = slang_builder_clock_ms();
    g_builder.notice.clear();
}

// Applies the edits by writing them to the working file and making that file the chosen preset.
// The write comes first: if it fails, the preferences keep the previous choice and `dirty` stays
// set.
void slang_builder_save_edits() {
    builder_state& b = g_builder;
    std::string error;
    if (!slang_preset_save(slang_resolve_preset(SLANG_WORKING_REFERENCE), b.preset, &error)) {
        b.notice = error;
        return;
    }
    slang_cancel_pending_test();
    g_prefs.shader_slang = SLANG_WORKING_REFERENCE;
    // Kept in the preferences so that a later load of the working file still knows which preset
    // the edits began from.
    g_prefs.shader_slang_builder_origin = b.origin;
    g_prefs.shader_slang_wanted = true;
    slang_set_retest_request();
    b.dirty = false;
    slang_list_preset_paths();
    prefs_save();
}

// Saves under a cleaned name and switches to the result. Parameter values held in the preferences
// are written into a copy of the preset, so a failed write leaves both the builder's preset and
// the preferences as they were.
void slang_builder_save(const std::string& name) {
    builder_state& b = g_builder;
    const std::string reference = std::string(saved_prefix) + name + ".slangp";
    slang_preset copy = b.preset;
    char number[64];
    for (const auto& [param, value] : g_prefs.shader_slang_params) {
        // Nine significant digits are enough to read any 32-bit float back exactly.
        std::snprintf(number, sizeof number, "%.9g", double(value));
        slang_preset_set_param(&copy, param, number);
    }
    const std::string path = slang_resolve_preset(reference);
    // Filled in beforehand because an empty path skips slang_preset_save, which would otherwise
    // supply the message.
    std::string error = "could not write " + reference;
    if (path.empty() || !slang_preset_save(path, copy, &error)) {
        b.notice = error;
        return;
    }
    slang_cancel_pending_test();
    g_prefs.shader_slang = reference;
    // These values are now in the saved file, so the separate overrides are dropped, but only
    // after the write has succeeded.
    g_prefs.shader_slang_params.clear();
    g_prefs.shader_slang_wanted = true;
    slang_set_retest_request();
    b.origin = reference;
    b.changed = b.dirty = false;
    b.notice = "Saved " + path + ".";
    slang_add_saved_preset(reference);
    prefs_save();
}

// Called once per drawn section. An empty chain is not applied, and a widget still being dragged
// or typed in holds the apply back, so half-entered values aren't written.
void slang_builder_auto_apply(bool section_open, bool item_active) {
    const builder_state& b = g_builder;
    if (!b.auto_apply || !b.dirty || b.preset.passes.empty() || !section_open || item_active) return;
    // At least 400 ms must have passed: an edit at 1000 is still waiting at 1399 and is applied at
    // 1400.
    if (slang_builder_clock_ms() - b.last_edit_ms > 399) slang_builder_save_edits();
}

slang_builder_view slang_builder_state() {
    const builder_state& b = g_builder;
    // Preset, origin and notice are passed as addresses inside g_builder, so what they point to
    // follows later edits and loads.
    return {&b.preset, b.loaded, b.changed, b.dirty, b.auto_apply, &b.origin, &b.notice};
}

// Gives write access without any bookkeeping: after changing passes through it, call
// slang_builder_mark_edited.
slang_preset& slang_builder_preset() { return g_builder.preset; }
void slang_builder_set_auto_apply(bool on) { g_builder.auto_apply = on; }

// Edits are kept as a chain of the user's own when the origin goes away. Without edits there is
// nothing to keep, so the builder is emptied.
void slang_builder_clear_origin() {
    if (g_builder.changed)
        g_builder.origin.clear();
    else
        slang_builder_load("");
}

// The chain shown is running in two cases: the working file is chosen and holds the latest edits,
// or an unchanged preset is chosen under its own reference.
bool slang_builder_is_on() {
    const builder_state& b = g_builder;
    if (g_prefs.shader_slang == SLANG_WORKING_REFERENCE && !b.dirty) return true;
    return !b.changed && g_prefs.shader_slang == b.origin;
}

// --- The "Edit Preset" section ---

namespace {

bool option_is_true(const std::string& value) {
    const std::string v = lower(value);
    return v == "true" || v == "1";
}

}  // namespace

// `labels` and `values` run in parallel, and entry 0 stands for the default. A value that matches
// no other entry is shown as entry 0 but stays in the pass until the user picks something.
bool slang_builder_combo(slang_pass* pass_ptr, const char* label, const char* key, const char* const* labels,
                         const char* const* values, int count, const char* tip) {
    slang_pass& pass = *pass_ptr;
    const std::string value = lower(slang_kv_value(pass, key));
    int current = 0;
    for (int i = 1; i < count; ++i)
        if (value == values[i]) current = i;
    int chosen = current;
    const bool changed = ImGui::Combo(label, &chosen, labels, count);
    // Placed before the early return, so the tooltip works on frames where nothing changes.
    tooltip(tip);
    if (!changed) return false;
    slang_pass_set_option(&pass, key, values[chosen]);
    slang_builder_mark_edited();
    return true;
}

bool slang_builder_checkbox(slang_pass* pass_ptr, const char* label, const char* key, const char* tip) {
    slang_pass& pass = *pass_ptr;
    bool on = option_is_true(slang_kv_value(pass, key));
    const bool changed = ImGui::Checkbox(label, &on);
    tooltip(tip);
    if (!changed) return false;
    // Switching off stores an empty text, not "false", which returns the option to its unset
    // state.
    slang_pass_set_option(&pass, key, on ? "true" : "");
    slang_builder_mark_edited();
    return true;
}

namespace {

// Draws the settings of one pass, reading each value from the pass on every frame and writing only
// what the user changes. The labels are the same for every pass, so the caller must have pushed an
// ID of its own for each.
void pass_settings(slang_pass& pass) {
    {
        static const char* const labels[] = {"Preset default", "Nearest", "Linear"};
        const std::string value = slang_kv_value(pass, "filter_linear");
        // Handled apart from slang_builder_combo, which compares texts: here "1" has to show as
        // Linear and "0" as Nearest, not as the default.
        int current = value.empty() ? 0 : option_is_true(value) ? 2 : 1;
        const bool changed = ImGui::Combo("Filter", &current, labels, 3);
        tooltip("How the next pass samples this pass's output.");
        if (changed) {
            static const char* const values[] = {"", "false", "true"};
            slang_pass_set_option(&pass, "filter_linear", values[current]);
            slang_builder_mark_edited();
        }
    }
    {
        static const char* const labels[] = {"Preset default", "Source (its input)", "Viewport (the screen)",
                                             "Absolute (pixels)"};
        static const char* const values[] = {"", "source", "viewport", "absolute"};
        slang_builder_combo(&pass, "Scale Type", "scale_type", labels, values, 4,
                            "What this pass's output size is relative to. Preset default: its input.");
    }
    const std::string scale_type = lower(slang_kv_value(pass, "scale_type"));
    if (scale_type == "absolute") {
        // atoi yields 0 for empty text and for a leftover relative scale such as "0.5", so the
        // field then starts at 1 pixel.
        int size = std::max(1, std::atoi(slang_kv_value(pass, "scale").c_str()));
        if (ImGui::InputInt("Size (pixels)", &size, 1, 16)) {
            slang_pass_set_option(&pass, "scale", std::to_string(std::max(1, size)));
            slang_builder_mark_edited();
        }
    } else if (!scale_type.empty()) {
        const std::string text = slang_kv_value(pass, "scale");
        float scale = text.empty() ? 1.0f : std::strtof(text.c_str(), nullptr);
        if (ImGui::InputFloat("Scale", &scale, 0.5f, 1.0f, "%.2f")) {
            char number[64];
            // Zero and negative entries become 0.01, so the stored scale stays positive. %g leaves
            // out needless zeros: 2.00 is stored as "2".
            std::snprintf(number, sizeof number, "%g", double(std::max(0.01f, scale)));
            slang_pass_set_option(&pass, "scale", number);
            slang_builder_mark_edited();
        }
    } else if (!slang_kv_value(pass, "scale_type_x").empty() || !slang_kv_value(pass, "scale_type_y").empty()) {
        // Reached only when no common scale_type is set; picking one above brings up the size or
        // scale field instead.
        ImGui::TextUnformatted("Scaled separately in X and Y by its preset (kept as it is).");
    }
    {
        static const char* const labels[] = {"Preset default", "Clamp to border", "Clamp to edge", "Repeat",
                                             "Mirrored repeat"};
        static const char* const values[] = {"", "clamp_to_border", "clamp_to_edge", "repeat", "mirrored_repeat"};
        slang_builder_combo(&pass, "Wrap Mode", "wrap_mode", labels, values, 5,
                            "What the next pass reads outside this pass's output.");
    }
    slang_builder_checkbox(&pass, "Float Framebuffer", "float_framebuffer", "Keep this pass's output in floating point.");
    slang_builder_checkbox(&pass, "sRGB Framebuffer", "srgb_framebuffer", "Keep this pass's output in sRGB.");
    slang_builder_checkbox(&pass, "Mipmap Input", "mipmap_input", "Give this pass mipmaps of its input.");
    int mod = std::atoi(slang_kv_value(pass, "frame_count_mod").c_str());
    const bool mod_changed = ImGui::InputInt("Frame Count Mod", &mod, 1, 10);
    tooltip("The frame count this pass sees wraps at this number (0: never).");
    if (mod_changed) {
        // Anything below 1 is stored as empty, so 0 and -3 both mean no wrapping.
        slang_pass_set_option(&pass, "frame_count_mod", mod < 1 ? "" : std::to_string(mod));
        slang_builder_mark_edited();
    }
    char alias[ALIAS_SIZE];
    // The field shows at most 63 bytes. A longer alias is cut in this buffer only, and the pass
    // keeps the full text unless the user types here.
    set_field(alias, sizeof alias, slang_kv_value(pass, "alias"));
    const bool alias_changed = ImGui::InputText("Alias", alias, sizeof alias, ImGuiInputTextFlags_CharsNoBlank);
    tooltip("The name later passes read this pass's output by.");
    if (alias_changed) {
        slang_pass_set_option(&pass, "alias", alias);
        slang_builder_mark_edited();
    }
}

// Shortens paths inside the shader folder by text alone, without touching the disk. With the
// folder "/s", "/s/crt/a.slang" becomes "crt/a.slang", while "/x/b.slang" would start with ".."
// and is shown in full.
std::string pass_label_path(const slang_pass& pass, const std::string& shader_dir) {
    const std::string relative = slang_path_to_utf8(fs::path(pass.path).lexically_relative(shader_dir));
    if (relative.empty() || starts_with(relative, "..")) return pass.path;
    return relative;
}

// Loads into a separate preset first, so an unreadable file adds nothing to the chain and leaves
// only a notice.
void add_preset(const std::string& reference, bool at_front) {
    slang_preset source;
    std::string error;
    const std::string path = slang_resolve_preset(reference);
    if (path.empty()) {
        g_builder.notice = "could not read " + reference;
        return;
    }
    if (!slang_preset_load(path, &source, &error)) {
        g_builder.notice = error;
        return;
    }
    slang_preset_merge(&g_builder.preset, source, at_front);
    slang_builder_mark_edited();
}

}  // namespace

// Draws the section and handles its input, once per frame. Edits go straight into the builder's
// preset and are marked; writing them out is left to Apply, Save or the automatic apply at the
// end.
void slang_builder_section(bool open_now) {
    builder_state& b = g_builder;
    slang_preset& preset = b.preset;
    const size_t passes = preset.passes.size();
    char header[96];
    // ImGui takes the ID only from "###" onwards, so the header stays open when the pass count in
    // its text changes.
    std::snprintf(header, sizeof header, "Edit Preset (%zu pass%s)###slang_builder", passes, passes == 1 ? "" : "es");
    if (open_now) ImGui::SetNextItemOpen(true);
    const bool open = ImGui::CollapsingHeader(header);
    if (open) {
        if (!b.origin.empty())
            ImGui::Text("Editing: %s%s", slang_preset_display_name(b.origin).c_str(), b.changed ? ", changed" : "");
        else
            ImGui::Text("Editing: a preset of your own%s", passes ? " (not saved)" : "");
        ImGui::TextWrapped(
            "The passes of the preset you pick. Change their settings, reorder or remove them, or add shader passes "
            "and whole presets, as RetroArch's Shader menu does. Changes run as a copy, so the preset's own file "
            "stays as it is until you save.");
        // Undo needs both a change and an origin to return to; a chain built from nothing has
        // none.
        ImGui::BeginDisabled(!(b.changed && !b.origin.empty()));
        const bool undo = ImGui::Button("Undo Changes");
        ImGui::EndDisabled();
        tooltip("Go back to the preset as it is saved.", true);
        if (undo) slang_select_preset(b.origin);
        ImGui::SameLine();
        if (ImGui::Button("Start Empty")) {
            // The emptied chain counts as an edit but can't be applied while it has no passes, so
            // the chosen preset stays until something is added.
            preset = slang_preset{};
            b.origin.clear();
            b.save_name[0] = 0;
            slang_builder_mark_edited();
        }
        tooltip("Remove every pass, to build a chain from nothing.");

        const std::string shader_dir = slang_shader_dir();
        // Clicks are only noted during the loop and carried out after it, because moving or
        // erasing passes there would disturb the iteration and the `pass` reference.
        int move_up = -1, move_down = -1, remove = -1;
        for (size_t i = 0; i < preset.passes.size(); ++i) {
            slang_pass& pass = preset.passes[i];
            // IDs follow the position, not the pass, so after a move the open or closed state of a
            // tree node stays with its row.
            ImGui::PushID(int(i));
            ImGui::BeginDisabled(i == 0);
            if (ImGui::ArrowButton("##up", ImGuiDir_Up)) move_up = int(i);
            ImGui::EndDisabled();
            ImGui::SameLine();
            ImGui::BeginDisabled(i + 1 == preset.passes.size());
            if (ImGui::ArrowButton("##down", ImGuiDir_Down)) move_down = int(i);
            ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button("Remove")) remove = int(i);
            ImGui::SameLine();
            std::error_code ec;
            const bool missing = !fs::exists(pass.path, ec);
            if (ImGui::TreeNode("##pass", "%d. %s%s", int(i) + 1, pass_label_path(pass, shader_dir).c_str(),
                                missing ? "  (file missing)" : "")) {
                pass_settings(pass);
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        // Greater than zero covers both "no click" (-1) and the first pass, which has nothing
        // above it. A value of 2 swaps passes 2 and 1.
        if (move_up > 0) {
            std::swap(preset.passes[size_t(move_up)], preset.passes[size_t(move_up) - 1]);
            slang_builder_mark_edited();
        }
        if (move_down >= 0 && size_t(move_down) + 1 < preset.passes.size()) {
            std::swap(preset.passes[size_t(move_down)], preset.passes[size_t(move_down) + 1]);
            slang_builder_mark_edited();
        }
        if (remove >= 0 && size_t(remove) < preset.passes.size()) {
            preset.passes.erase(preset.passes.begin() + remove);
            slang_builder_mark_edited();
        }
        if (preset.passes.empty()) ImGui::TextUnformatted("No passes yet: add a shader pass or a whole preset below.");

        const int shader = slang_preset_picker("Add Shader Pass", "Pick a .slang shader...", b.shader_filter,
                                               sizeof b.shader_filter, slang_found_shaders(), "",
                                               slang_picker_name_identity, false, false);
        // A negative result means nothing was picked this frame; otherwise it is an index into the
        // list given to the picker.
        if (shader >= 0) {
            // Found shaders are joined to the shader folder, so the pass holds a path usable
            // without it. It starts with no options set.
            preset.passes.push_back(
                {slang_path_string(fs::path(shader_dir) / slang_found_shaders()[size_t(shader)]), {}});
            slang_builder_mark_edited();
        }
        const std::vector<std::string>& list = slang_preset_list();
        const int append = slang_preset_picker("Append Preset", "Add a preset's passes after these...",
                                               b.append_filter, sizeof b.append_filter, list, "",
                                               slang_preset_display_name, false, false);
        if (append >= 0) add_preset(list[size_t(append)], false);
        const int prepend = slang_preset_picker("Prepend Preset", "Put a preset's passes first...", b.prepend_filter,
                                                sizeof b.prepend_filter, list, "", slang_preset_display_name, false,
                                                false);
        if (prepend >= 0) add_preset(list[size_t(prepend)], true);

        ImGui::Checkbox("Apply Changes Automatically", &b.auto_apply);
        tooltip(
            "Load the chain a moment after each change. Each one compiles in the\nbackground first; the current look "
            "stays until it is ready.");
        ImGui::SameLine();
        // Worked out after all the widgets above, so an edit made in this frame already enables
        // Apply and selects the right status line.
        const bool on = slang_builder_is_on();
        ImGui::BeginDisabled(preset.passes.empty() || on);
        if (ImGui::Button("Apply")) slang_builder_save_edits();
        ImGui::EndDisabled();
        if (b.dirty && !preset.passes.empty())
            ImGui::TextUnformatted("Not applied yet.");
        else if (on && b.changed)
            ImGui::TextUnformatted("Your changes are on, not saved yet.");
        else if (!b.dirty && !on && !preset.passes.empty())
            ImGui::TextUnformatted("Not on now: Apply turns this chain on.");

        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f);
        ImGui::InputTextWithHint("##save_name", "Name to save it under", b.save_name, sizeof b.save_name);
        ImGui::SameLine();
        const std::string name = slang_clean_save_name(b.save_name);
        // Has to match the reference that slang_builder_save builds, or the button would offer to
        // save where it overwrites.
        const std::string target = name.empty() ? "" : slang_resolve_preset("saved:" + name + ".slangp");
        std::error_code ec;
        const bool exists = !target.empty() && fs::exists(target, ec);
        ImGui::BeginDisabled(name.empty() || preset.passes.empty());
        if (ImGui::Button(exists ? "Overwrite Preset" : "Save Preset")) slang_builder_save(name);
        ImGui::EndDisabled();
        ImGui::TextWrapped(
            "Presets are saved to %s (a folder's own presets are never overwritten) and are listed first under Preset.",
            slang_presets_dir().c_str());
        if (!b.notice.empty()) ImGui::TextWrapped("%s", b.notice.c_str());
    }
    // Runs after the widgets, so it sees whether one is active in this frame. With the section
    // closed it does nothing, and pending edits wait until it is opened again.
    slang_builder_auto_apply(open, ImGui::IsAnyItemActive());
}
